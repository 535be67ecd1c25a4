// The walk over a library's folders and the grouping of its tracks into albums; the formats' own
// handling is behind AudioFormat.

#include "Album.h"
#include "AudioFormat.h"
#include "PictureSize.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace Library {
namespace {

// Used as the artist of tracks that name no album artist when their own artists differ or are all
// missing.
const QString VariousArtists = QStringLiteral("Various Artists");

bool inside(const QString& path, const QString& root)
{
    // The slash added to the root keeps "/music2/a" from counting as inside "/music". The test is
    // on text alone, so both paths must be canonical where links could be involved.
    return path == root || path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

bool isCoverFileName(const QString& name)
{
    // Matches the whole name: "Folder.JPG" and "AlbumArtSmall.jpg" pass, "back.jpg" and
    // "cover1.jpg" do not.
    static const QRegularExpression coverName(
        QStringLiteral("^(?:cover|folder|front|album|albumart[^/]*)\\.(?:jpe?g|png|webp|gif)$"),
        QRegularExpression::CaseInsensitiveOption);
    return coverName.match(name).hasMatch();
}

// The audio files under a canonical root, and the cover files of each folder. Real folders first;
// links then, each only where it leads to a folder or file inside the root not walked yet, so
// nothing is read twice and no loop runs.
QStringList audioFilesUnder(const QString& root, QHash<QString, QStringList>* coverFiles,
                            QList<ScanProblem>* problems)
{
    QStringList files;
    QSet<QString> walked; // canonical folders
    QSet<QString> read;   // canonical files reached through a link
    QStringList links;
    QStringList folders{root};
    walked.insert(root);
    // Under a link the paths are not canonical: each folder's canonical path is what marks it walked.
    const auto walk = [&](bool viaLink) {
        // Drains `folders`, which subfolders are added to on the way. Links are only collected
        // here and are followed after the walk.
        while (!folders.isEmpty()) {
            const QString folder = folders.takeLast();
            const QDir dir(folder);
            // QDir::System also lists links that lead nowhere, so that they can be reported later.
            // Hidden entries are left out, as QDir::Hidden is not asked for.
            const QFileInfoList entries =
                dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
            // An unreadable folder lists as empty, just as a truly empty one does; only the second
            // test tells them apart.
            if (entries.isEmpty() && !dir.isReadable()) {
                problems->append({folder, QStringLiteral("the folder cannot be read")});
                continue;
            }
            for (const QFileInfo& entry : entries) {
                // Must come first: isDir() and isFile() answer for a link's target, so a linked
                // folder would otherwise be walked as a real one.
                if (entry.isSymLink()) {
                    links.append(entry.filePath());
                } else if (entry.isDir()) {
                    // In the first walk the root is canonical and no link is followed, so the
                    // plain path already is the canonical one and need not be resolved for each
                    // folder.
                    const QString key = viaLink ? entry.canonicalFilePath() : entry.filePath();
                    if (!walked.contains(key)) {
                        walked.insert(key);
                        // The path as reached is kept, so tracks below a link are listed under the
                        // link's path, not its target's.
                        folders.append(entry.filePath());
                    }
                } else if (entry.isFile() && formatForFile(entry.fileName())) {
                    files.append(entry.filePath());
                } else if (entry.isFile() && isCoverFileName(entry.fileName())) {
                    (*coverFiles)[folder].append(entry.filePath());
                }
            }
        }
    };
    walk(false);
    QStringList fileLinks;
    // Walking a linked folder can add further links to this list, so the loop runs until no new
    // ones turn up.
    while (!links.isEmpty()) {
        const QString link = links.takeFirst();
        const QFileInfo info(link);
        const QString target = info.canonicalFilePath();
        if (target.isEmpty() || !inside(target, root)) {
            // Only links that would have mattered are reported: a folder outside the library, or a
            // link with an audio file's name. A dead link to a folder can no longer be told to be
            // one and is passed over.
            if (info.isDir() || formatForFile(link)) {
                problems->append(
                    {link, target.isEmpty()
                               ? QStringLiteral("the link leads nowhere")
                               : QStringLiteral("not followed: the link leads out of the library")});
            }
        } else if (info.isDir() && !walked.contains(target)) {
            // Marked before the walk, so a second link to the same folder, or one inside it
            // leading back, is not followed. What is left to find here is mostly hidden folders,
            // which the first walk skips, such as one at "/music/.store".
            walked.insert(target);
            folders.append(link);
            walk(true);
        } else if (info.isFile() && formatForFile(link) && formatForFile(target)) {
            // Put off rather than read at once, because a later folder link may still walk the
            // folder that holds the target.
            fileLinks.append(link);
        }
    }
    // Once every folder is walked: a file reached through a link is read only when no walk found it.
    for (const QString& link : std::as_const(fileLinks)) {
        const QFileInfo target(QFileInfo(link).canonicalFilePath());
        // A walked folder has already given its visible audio files. A hidden one was not listed
        // there, so the link is the only way to it.
        const bool walkedOver = walked.contains(target.path()) && !target.isHidden();
        // `read` covers two links to one hidden or unwalked file: the first is taken, the second
        // dropped.
        if (!walkedOver && !read.contains(target.filePath())) {
            read.insert(target.filePath());
            files.append(link);
        }
    }
    // Makes the order independent of how the folders and links were walked.
    std::sort(files.begin(), files.end());
    return files;
}

QString folderOf(const QString& path)
{
    return QFileInfo(path).path();
}

// An album's artist and title as its folder names them: "Artist - Album", or "Artist/Album" where
// the artist's folder is inside the library.
void namesFromFolder(const QString& folder, const QString& root, QString* artist, QString* title)
{
    const QString name = QFileInfo(folder).fileName();
    const qsizetype dash = name.indexOf(QLatin1String(" - "));
    // Both sides must be non-empty. The first " - " splits, so "A - B - C" gives artist "A" and
    // title "B - C".
    if (dash > 0 && dash + 3 < name.size()) {
        *artist = name.left(dash).trimmed();
        *title = name.mid(dash + 3).trimmed();
        return;
    }
    *title = name;
    const QString parent = folderOf(folder);
    // Under the root "/music", "/music/X/Y" gives artist "X" and title "Y". For "/music/Y" the
    // parent is the root, whose name is no artist, so the artist is left unset.
    if (folder != root && parent != root && inside(parent, root)) {
        *artist = QFileInfo(parent).fileName();
    }
}

QSize largerOf(const QSize& a, const QSize& b)
{
    // Empty means no usable picture, so it never displaces a real size.
    if (b.isEmpty()) {
        return a;
    }
    return a.isEmpty() || isLarger(b, a) ? b : a;
}

struct Member {
    // Points into the track list held by groupTracks, which must neither be re-sorted nor grow
    // while members exist.
    const ScannedTrack* track;
    QString albumArtist; // the tag's, else the folder's; empty: none
};

// One album from tracks that share a folder and a title.
Album makeAlbum(const QString& folder, const QString& title, const QString& artist,
                const QList<Member>& members)
{
    Album album;
    album.folder = folder;
    album.title = title;
    album.artist = artist;
    QSize embedded;
    for (const Member& member : members) {
        const ScannedTrack& track = *member.track;
        album.tracks.append(track.path);
        // The two ids are filled separately, each from the first track in path order that has it,
        // so they may come from different tracks.
        if (album.releaseGroupId.isEmpty()) {
            album.releaseGroupId = track.tags.releaseGroupId;
        }
        if (album.releaseId.isEmpty()) {
            album.releaseId = track.tags.releaseId;
        }
        // Comparing the result with the present size moves the cover to this track only when the
        // size really changes; among equal sizes the first track stays.
        if (largerOf(embedded, track.embeddedCover) != embedded) {
            embedded = track.embeddedCover;
            album.cover.track = track.path;
        }
    }
    if (!embedded.isEmpty()) {
        album.cover.embedded = true;
        album.cover.size = embedded;
    }
    return album;
}

// The one artist of every track, else "Various Artists".
QString sharedArtist(const QList<Member>& members)
{
    QString artist;
    for (const Member& member : members) {
        const QString own = member.track->tags.artist;
        // Tracks without an artist do not count against agreement. Case is ignored, and the first
        // spelling met is the one returned.
        if (own.isEmpty()) {
            continue;
        }
        if (artist.isEmpty()) {
            artist = own;
        } else if (artist.compare(own, Qt::CaseInsensitive) != 0) {
            return VariousArtists;
        }
    }
    return artist.isEmpty() ? VariousArtists : artist;
}

// The albums among tracks of one folder and one title: one per album artist; tracks without one
// join the album of their own artist, else form one of their own.
void splitByArtist(const QString& folder, const QString& title, const QList<Member>& members,
                   QList<Album>* albums)
{
    // Kept beside the hash because a QHash has no stable order; the albums follow this list.
    QList<QString> artists; // case-folded, in first-seen order
    QHash<QString, QList<Member>> byArtist;
    QHash<QString, QString> shownArtist;
    QList<Member> without;
    for (const Member& member : members) {
        if (member.albumArtist.isEmpty()) {
            without.append(member);
            continue;
        }
        const QString key = member.albumArtist.toCaseFolded();
        if (!byArtist.contains(key)) {
            artists.append(key);
            shownArtist.insert(key, member.albumArtist);
        }
        byArtist[key].append(member);
    }
    // A second pass, since a track's own artist may match an album artist that only appears on a
    // later track.
    QList<Member> rest;
    for (const Member& member : without) {
        const QString key = member.track->tags.artist.toCaseFolded();
        if (!key.isEmpty() && byArtist.contains(key)) {
            byArtist[key].append(member);
        } else {
            rest.append(member);
        }
    }
    if (!rest.isEmpty()) {
        const QString artist = sharedArtist(rest);
        const QString key = artist.toCaseFolded();
        // The rest can still land in an existing album: when their shared artist is "Various
        // Artists" and other tracks carry that as album artist, they join those.
        if (!byArtist.contains(key)) {
            artists.append(key);
            shownArtist.insert(key, artist);
        }
        byArtist[key].append(rest);
    }
    for (const QString& key : artists) {
        QList<Member> own = byArtist.value(key);
        // Tracks without an album artist were appended after the others, so path order has to be
        // restored before makeAlbum picks ids and cover by position.
        std::sort(own.begin(), own.end(),
                  [](const Member& a, const Member& b) { return a.track->path < b.track->path; });
        albums->append(makeAlbum(folder, title, shownArtist.value(key), own));
    }
}

// The largest of a folder's cover files; an unreadable one goes to the problems.
PresentCover largestCover(const QStringList& files, QList<ScanProblem>* problems)
{
    PresentCover cover;
    for (const QString& file : files) {
        QString reason;
        const QSize size = pictureFileSize(file, &reason);
        if (size.isEmpty()) {
            problems->append({file, reason});
            continue;
        }
        // The first readable file is always taken, so the sizes are only compared once there is a
        // cover to compare with.
        if (cover.file.isEmpty() || isLarger(size, cover.size)) {
            cover.file = file;
            cover.size = size;
        }
    }
    return cover;
}

} // namespace

QByteArray embeddedFrontCover(const QString& track)
{
    const AudioFormat* format = formatForFile(track);
    TrackTags tags;
    QByteArray front;
    QString error;
    // The result is empty for a file of another kind, a failed read and a track without a cover
    // alike; the error text is dropped.
    if (!format || !format->read(track, &tags, &front, &error)) {
        return {};
    }
    return front;
}

bool isDiscFolder(const QString& name)
{
    // "CD1", "Disc 02", "disk-3" and "CD 1 (Live)" match. "CD Singles" does not for want of a
    // number, nor "CD1234" with more than three digits, nor "Disc 1 Live" without a separator
    // after the number.
    static const QRegularExpression disc(
        QStringLiteral("^(?:cd|disc|disk)\\s*[-_.#]?\\s*\\d{1,3}(?:\\s*[-_:.(\\[].*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    return disc.match(name.trimmed()).hasMatch();
}

QList<Album> groupTracks(const QString& root, QList<ScannedTrack> tracks)
{
    // Must precede the grouping, which keeps pointers to the tracks. It also makes the first track
    // by path decide the order of groups and how a title is spelled.
    std::sort(tracks.begin(), tracks.end(),
              [](const ScannedTrack& a, const ScannedTrack& b) { return a.path < b.path; });
    struct Group {
        QString folder;
        QString title;
        QList<Member> members;
    };
    QList<Group> groups;
    QHash<QString, qsizetype> groupOf; // folder and case-folded title -> group
    for (const ScannedTrack& track : tracks) {
        QString folder = folderOf(track.path);
        // Tracks in "Album/CD1" and "Album/CD2" both count as lying in "Album" and so can form one
        // album. The root itself is never left, even when it is named like a disc.
        if (folder != root && isDiscFolder(QFileInfo(folder).fileName())) {
            folder = folderOf(folder);
        }
        QString title = track.tags.album;
        QString folderArtist;
        if (title.isEmpty()) {
            namesFromFolder(folder, root, &folderArtist, &title);
        }
        // The folder's artist is only known when the title tag was missing; a track with a title
        // but no album artist goes on with an empty one, for splitByArtist to place.
        const Member member{&track, track.tags.albumArtist.isEmpty() ? folderArtist : track.tags.albumArtist};
        // The control character keeps folder and title apart, so that two different pairs do not
        // run together into one key.
        const QString key = folder + QLatin1Char('\x1f') + title.toCaseFolded();
        const auto found = groupOf.constFind(key);
        if (found == groupOf.constEnd()) {
            // An index rather than a pointer, as appending to `groups` may move its elements.
            groupOf.insert(key, groups.size());
            groups.append({folder, title, {member}});
        } else {
            groups[*found].members.append(member);
        }
    }
    QList<Album> albums;
    for (const Group& group : groups) {
        splitByArtist(group.folder, group.title, group.members, &albums);
    }
    // Counted only after the split by artist, when the number of albums in each folder is final.
    // Discs lifted to their parent count there, not in their own folders.
    QHash<QString, int> perFolder;
    for (const Album& album : albums) {
        ++perFolder[album.folder];
    }
    for (Album& album : albums) {
        album.sharesFolder = perFolder.value(album.folder) > 1;
    }
    return albums;
}

PresentCover findCoverFile(const QString& folder, QList<ScanProblem>* problems)
{
    QStringList files;
    // Looks at this one folder without a library scan; subfolders, disc folders among them, are
    // not searched.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (isCoverFileName(entry.fileName())) {
            files.append(entry.filePath());
        }
    }
    return largestCover(files, problems);
}

LibraryScan scanLibrary(const QString& root, const ScanProgress& progress)
{
    LibraryScan scan;
    const QFileInfo rootInfo(root);
    // Link targets are compared with this path, so it must be canonical. It is empty when the
    // folder does not exist.
    const QString canonicalRoot = rootInfo.canonicalFilePath();
    if (canonicalRoot.isEmpty() || !rootInfo.isDir()) {
        scan.error = QStringLiteral("%1: no such folder").arg(root);
        return scan;
    }
    if (!QDir(canonicalRoot).isReadable()) {
        scan.error = QStringLiteral("%1: the folder cannot be read").arg(root);
        return scan;
    }
    scan.readable = true;
    QHash<QString, QStringList> coverFiles; // folder -> its cover files
    const QStringList files = audioFilesUnder(canonicalRoot, &coverFiles, &scan.problems);
    QList<ScannedTrack> tracks;
    tracks.reserve(files.size());
    int filesRead = 0;
    for (const QString& path : files) {
        // The callback gets the number of files handled so far, failed ones included. When it
        // returns false the scan stops early, and the tracks read until then still become albums.
        if (progress && !progress(filesRead)) {
            break;
        }
        ++filesRead;
        ScannedTrack track;
        track.path = path;
        QByteArray picture;
        QString reason;
        // The format is never null here: audioFilesUnder lists only paths whose names have one.
        if (!formatForFile(path)->read(path, &track.tags, &picture, &reason)) {
            scan.problems.append({path, reason});
            continue;
        }
        if (!picture.isEmpty()) {
            // A picture that cannot be measured is reported but does not cost the track its place;
            // it goes on as one without an embedded cover.
            track.embeddedCover = pictureDataSize(picture, &reason);
            if (track.embeddedCover.isEmpty()) {
                scan.problems.append({path, QStringLiteral("its embedded front cover: %1").arg(reason)});
            }
        }
        tracks.append(track);
    }
    scan.albums = groupTracks(canonicalRoot, tracks);
    QHash<QString, PresentCover> covers; // by folder, sized once
    for (Album& album : scan.albums) {
        // Albums sharing a folder use one lookup, so its files are measured once and an unreadable
        // one is reported once.
        if (!covers.contains(album.folder)) {
            covers.insert(album.folder, largestCover(coverFiles.value(album.folder), &scan.problems));
        }
        const PresentCover file = covers.value(album.folder);
        if (file.exists()) {
            // Replaces the whole value, so the embedded picture's size and track set by makeAlbum
            // are dropped, even when that picture was larger.
            album.cover = file; // a picture file beside the music is what players show first
        }
    }
    return scan;
}

} // namespace Library
