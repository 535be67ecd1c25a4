// The music library: reading a folder of real audio files into albums, which found cover matches,
// and saving covers beside the music and inside it. Tracks are encoded by ffmpeg once per run and
// copied; what the library writes is read back through ffmpeg and TagLib's generic property map.

#include "Album.h"
#include "AudioFixtures.h"
#include "CoverMatching.h"
#include "CoverSaving.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace Library;
using namespace Qt::StringLiterals;
using AudioFixtures::Kind;

namespace Library {
// QCOMPARE finds this overload by argument-dependent lookup, because it sits in the enum's own
// namespace, and prints the name when a comparison fails. QTest frees the returned text with
// delete[], so the result has to be a qstrdup copy and not the literal itself.
inline char* toString(const Finding finding)
{
    // Indexed by the enum's integer value: the names must stand in the order of the enumerators,
    // and a new enumerator needs its name added here or the lookup runs past the array.
    static const char* const names[] = {"Found", "Confirmed", "NeedsLook", "NotFound"};
    return qstrdup(names[int(finding)]);
}
inline char* toString(const SaveOutcome outcome)
{
    // Bound to the enumerators' order in the same way as the names above.
    static const char* const names[] = {"Saved", "Kept", "Failed"};
    return qstrdup(names[int(outcome)]);
}
} // namespace Library

namespace {

// Hashes the whole content, so that a test can tell whether a single byte changed between before
// and after. An unopenable file gives an empty result, unlike an empty file, whose MD5 is still 32
// hex digits.
QByteArray fileHash(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex();
}

// An empty file and one that cannot be opened both give empty bytes.
// skipsUnreadableFilesWithTheirReason leans on this: without an AAC base track the path is empty,
// the open fails, and its M4A case drops out.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the parent folders first, since QFile does not create them. An existing file is truncated,
// and a short write counts as a failure.
bool writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// An album as a line: "folder | artist | title | tracks", the folder relative to the library.
QString albumLine(const QString& root, const Album& album)
{
    // The three texts go in with one arg call, which fills %1 to %3 in a single pass; the count
    // then takes the remaining %4. The library folder itself comes out as ".".
    return QStringLiteral("%1 | %2 | %3 | %4")
        .arg(QDir(root).relativeFilePath(album.folder), album.artist, album.title)
        .arg(album.tracks.size());
}

QStringList albumLines(const QString& root, const QList<Album>& albums)
{
    QStringList lines;
    for (const Album& album : albums) {
        lines.append(albumLine(root, album));
    }
    // Sorted so that comparisons do not depend on the order in which albums were found. The
    // expected lists in the tests therefore have to be written in sorted order too.
    lines.sort();
    return lines;
}

// Asks the reader for the size instead of loading the image. A file that is no picture gives an
// invalid size, whose width is -1, so it would show up as "name:-1" in a list of files.
QSize pictureSize(const QString& path)
{
    return QImageReader(path).size();
}

} // namespace

// QTest runs the private slots in the order they are declared, initTestCase before the rest, and
// calls a slot ending in _data to fill the rows of the test it is named after. The tests share
// only the temporary folder and the base tracks made at the start; each one that needs files works
// on copies in a folder of its own, so no test depends on what another left behind.
class TestLibrary : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void groupsTracksIntoAlbums_data();
    void groupsTracksIntoAlbums();
    void tellsDiscFolders_data();
    void tellsDiscFolders();
    void readsEachFormat_data();
    void readsEachFormat();
    void findsCoverFiles_data();
    void findsCoverFiles();
    void skipsUnreadableFilesWithTheirReason();
    void followsLinksOnlyInsideTheLibrary();
    void refusesAFolderThatIsNotThere();

    void matchesByFoldedNames_data();
    void matchesByFoldedNames();
    void tellsLookalikePictures_data();
    void tellsLookalikePictures();
    void choosesTheCover_data();
    void choosesTheCover();

    void savesTheCoverFile_data();
    void savesTheCoverFile();
    void makesEmbeddableJpegs();
    void embedsIntoEachFormat_data();
    void embedsIntoEachFormat();
    void keepsTheOtherPictures_data();
    void keepsTheOtherPictures();
    void readOnlyTrackOrFolderFails_data();
    void readOnlyTrackOrFolderFails();
    void killedEmbeddingLeavesEveryTrackWhole_data();
    void killedEmbeddingLeavesEveryTrackWhole();
    void embeddingWithoutRoomLeavesEveryTrackAsItWas_data();
    void embeddingWithoutRoomLeavesEveryTrackAsItWas();

private:
    // A copy of the silent track of `kind` at `path` (inside the suite's folder), tagged.
    QString makeTrack(const QString& kind, const QString& path, const QMap<QString, QString>& fields = {});
    QString freshFolder(const QString& name);
    // One album's tracks in `root`, one of each kind, numbered from 1; empty when one cannot be made.
    QStringList makeAlbumTracks(const QString& root, const QStringList& kinds);

    // Removed with everything in it when the test object is destroyed, so a test that takes away
    // write permission inside it has to give it back.
    QTemporaryDir m_dir;
    // After initTestCase each kind is a key either here or in m_missing, so a test can look in
    // either one to decide whether to skip.
    QMap<QString, QString> m_base;    // kind -> its silent track
    QMap<QString, QString> m_missing; // kind -> why it could not be made
    // Counts up over the whole run and is never reset; it keeps folder and picture file names
    // unique across tests and data rows.
    int m_folders = 0;
};

// Encodes one silent track per kind; the tests then copy these instead of running the encoder
// again. A failed check here makes QTest leave out the other tests. An encoder that ffmpeg lacks
// is no failure, only a noted reason, but an encoder that is listed and then fails is one.
void TestLibrary::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QStringList encoders = AudioFixtures::availableEncoders();
    QVERIFY2(!encoders.isEmpty(), "ffmpeg is missing: scripts/common.sh installs it");
    for (const Kind& kind : AudioFixtures::kinds()) {
        if (!encoders.contains(kind.encoder)) {
            // This text is what QSKIP later prints for the kind.
            m_missing.insert(kind.name, QStringLiteral("ffmpeg has no %1 encoder").arg(kind.encoder));
            continue;
        }
        // Named after the kind and not only its suffix, so that two kinds with one suffix would
        // not overwrite each other's base track.
        const QString path = m_dir.filePath(QStringLiteral("base/%1.%2").arg(kind.name, kind.suffix));
        QDir().mkpath(QFileInfo(path).path());
        QString error;
        QVERIFY2(AudioFixtures::encodeSilence(kind, path, &error), qPrintable(error));
        m_base.insert(kind.name, path);
    }
}

// The counter goes up before it is used, so the first call with "links" gives "case1-links" and a
// second call with the same name gives "case2-links". Rows of one test can thus pass the same name
// without sharing files.
QString TestLibrary::freshFolder(const QString& name)
{
    const QString path = m_dir.filePath(QStringLiteral("case%1-%2").arg(++m_folders).arg(name));
    QDir().mkpath(path);
    return path;
}

// The position names both the file and the title: the kinds mp3 and flac give 1.mp3 titled "1" and
// 2.flac titled "2". All share one album and artist, so a scan has to return them as a single
// album. The tracks come back in the order of the kinds, which the killed-embedding test counts on
// when it names a track by number.
QStringList TestLibrary::makeAlbumTracks(const QString& root, const QStringList& kinds)
{
    QStringList tracks;
    for (int i = 0; i < kinds.size(); ++i) {
        const QString track = makeTrack(
            kinds.at(i),
            QStringLiteral("%1/%2.%3")
                .arg(root)
                .arg(i + 1)
                .arg(QFileInfo(m_base.value(kinds.at(i))).suffix()),
            {{u"ALBUM"_s, u"Jazz"_s}, {u"ARTIST"_s, u"Queen"_s}, {u"TITLE"_s, QString::number(i + 1)}});
        if (track.isEmpty()) {
            // One failure empties the whole result, so callers need a single check and never work
            // with fewer tracks than they asked for.
            return {};
        }
        tracks.append(track);
    }
    return tracks;
}

// Copies the base track, gives it a known mode and then tags it. An empty path means failure, be
// it a kind without a base track, a failed copy or failed tagging; callers test for that with
// isEmpty.
QString TestLibrary::makeTrack(const QString& kind, const QString& path, const QMap<QString, QString>& fields)
{
    if (!m_base.contains(kind)) {
        return {};
    }
    QDir().mkpath(QFileInfo(path).path());
    // QFile::copy refuses to overwrite, so whatever is at the path has to go first. When nothing
    // is there, remove returns false and that does not matter.
    QFile::remove(path);
    if (!QFile::copy(m_base.value(kind), path)) {
        return {};
    }
    // A copy takes over the mode of its source. Setting 0644 here makes the track writable for
    // tagging and gives the permission tests a known start.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    QString error;
    // Without fields the tagging step is left out and the track holds just what the base track
    // holds.
    if (!fields.isEmpty() && !AudioFixtures::tagTrack(path, fields, &error)) {
        qWarning("%s", qPrintable(error));
        return {};
    }
    return path;
}

// ---- Reading a library

void TestLibrary::groupsTracksIntoAlbums_data()
{
    // Each track: "path|album|artist|album artist"; each album: "folder | artist | title | tracks".
    QTest::addColumn<QStringList>("tracks");
    QTest::addColumn<QStringList>("albums");
    // The trailing bar stands for an empty album artist, so the artist shown has to come from the
    // two tracks' agreeing artist tags.
    QTest::newRow("one album") << QStringList{u"Queen - Jazz/01.mp3|Jazz|Queen|"_s,
                                              u"Queen - Jazz/02.mp3|Jazz|Queen|"_s}
                               << QStringList{u"Queen - Jazz | Queen | Jazz | 2"_s};
    // The artists differ, but both tracks name the same album artist, and that one keeps them
    // together and names the album.
    QTest::newRow("album artist over track artists")
        << QStringList{u"x/01.flac|Duets|Elton John|Elton John"_s, u"x/02.flac|Duets|Kiki Dee|Elton John"_s}
        << QStringList{u"x | Elton John | Duets | 2"_s};
    // Different artists and no album artist under one title make one album of two tracks, not two
    // albums of one.
    QTest::newRow("various artists") << QStringList{u"x/01.mp3|Now 1|Queen|"_s, u"x/02.mp3|Now 1|ABBA|"_s}
                                     << QStringList{u"x | Various Artists | Now 1 | 2"_s};
    // Three spellings of a disc folder are stepped over, so 2 + 1 + 1 tracks land in one album
    // whose folder is the parent.
    QTest::newRow("multi-disc folders under one parent")
        << QStringList{u"Queen/Live/CD1/01.mp3|Live|Queen|"_s, u"Queen/Live/CD1/02.mp3|Live|Queen|"_s,
                       u"Queen/Live/Disc 2/01.mp3|Live|Queen|"_s,
                       u"Queen/Live/disk03 (bonus)/01.mp3|Live|Queen|"_s}
        << QStringList{u"Queen/Live | Queen | Live | 4"_s};
    // With all tags empty, the folder name is split at " - " into artist and title.
    QTest::newRow("no tags: Artist - Album folder")
        << QStringList{u"Queen - Jazz/01.mp3|||"_s, u"Queen - Jazz/02.mp3|||"_s}
        << QStringList{u"Queen - Jazz | Queen | Jazz | 2"_s};
    // This folder name has no " - ", so it is the title as it stands and the parent folder gives
    // the artist.
    QTest::newRow("no tags: Artist/Album folders")
        << QStringList{u"Queen/Jazz/01.mp3|||"_s} << QStringList{u"Queen/Jazz | Queen | Jazz | 1"_s};
    // The disc folder has to be stepped over before the names are read, or the title would be
    // "CD1" and the artist "Jazz".
    QTest::newRow("no tags, multi-disc")
        << QStringList{u"Queen/Jazz/CD1/01.mp3|||"_s, u"Queen/Jazz/CD2/01.mp3|||"_s}
        << QStringList{u"Queen/Jazz | Queen | Jazz | 2"_s};
    // The two sources mix: only the missing title falls back to the folder, while the artist still
    // comes from the tags.
    QTest::newRow("no album tag: folder's title, tags' artist")
        << QStringList{u"Misc/01.mp3||Queen|"_s, u"Misc/02.mp3||Queen|"_s}
        << QStringList{u"Misc | Queen | Misc | 2"_s};
    QTest::newRow("album artist tag over the folder's artist")
        << QStringList{u"Queen/Jazz/01.mp3|||Freddie"_s} << QStringList{u"Queen/Jazz | Freddie | Jazz | 1"_s};
    // The second album is expected first because the lines are sorted, although its track comes
    // last in the input.
    QTest::newRow("two albums in one folder")
        << QStringList{u"Mixed/01.mp3|Jazz|Queen|"_s, u"Mixed/02.mp3|Jazz|Queen|"_s,
                       u"Mixed/03.mp3|Arrival|ABBA|"_s}
        << QStringList{u"Mixed | ABBA | Arrival | 1"_s, u"Mixed | Queen | Jazz | 2"_s};
    // Unlike the various-artists row, the album artists themselves differ here, and that splits
    // one title into two albums.
    QTest::newRow("one title, two album artists")
        << QStringList{u"Hits/01.mp3|Greatest Hits|Queen|Queen"_s, u"Hits/02.mp3|Greatest Hits|ABBA|ABBA"_s}
        << QStringList{u"Hits | ABBA | Greatest Hits | 1"_s, u"Hits | Queen | Greatest Hits | 1"_s};
    // The second track has only an artist, and in capitals. It joins because that artist equals
    // the first track's album artist when case is ignored, and the album keeps the album artist's
    // spelling.
    QTest::newRow("a track without album artist joins its artist's album")
        << QStringList{u"x/01.mp3|Jazz|Queen|Queen"_s, u"x/02.mp3|Jazz|QUEEN|"_s}
        << QStringList{u"x | Queen | Jazz | 2"_s};
    // The spelling of the first track is the one shown.
    QTest::newRow("title case does not split an album")
        << QStringList{u"x/01.mp3|Abbey Road|The Beatles|"_s, u"x/02.mp3|ABBEY ROAD|The Beatles|"_s}
        << QStringList{u"x | The Beatles | Abbey Road | 2"_s};
    // Folder counts as well as title and artist, so equal tags in unrelated folders stay apart.
    QTest::newRow("same title in two folders is two albums")
        << QStringList{u"a/01.mp3|Greatest Hits|Queen|"_s, u"b/01.mp3|Greatest Hits|Queen|"_s}
        << QStringList{u"a | Queen | Greatest Hits | 1"_s, u"b | Queen | Greatest Hits | 1"_s};
    QTest::newRow("disc folders right under the library: the library is the album's folder")
        << QStringList{u"CD1/01.mp3|Jazz|Queen|"_s, u"CD2/01.mp3|Jazz|Queen|"_s}
        << QStringList{u". | Queen | Jazz | 2"_s};
}

// Needs no audio files: the tracks are only paths and tags put together from the rows, and nothing
// exists under the root used here.
void TestLibrary::groupsTracksIntoAlbums()
{
    QFETCH(QStringList, tracks);
    QFETCH(QStringList, albums);
    const QString root = QStringLiteral("/music");
    QList<ScannedTrack> scanned;
    for (const QString& line : tracks) {
        // split keeps empty parts, so "Misc/01.mp3||Queen|" still gives four fields, with the
        // album and album artist empty. A row without its last bar would give three, and the read
        // of the fourth would be out of range.
        const QStringList f = line.split(QLatin1Char('|'));
        ScannedTrack track;
        track.path = root + QLatin1Char('/') + f.at(0);
        track.tags.album = f.at(1);
        track.tags.artist = f.at(2);
        track.tags.albumArtist = f.at(3);
        scanned.append(track);
    }
    const QList<Album> grouped = groupTracks(root, scanned);
    QCOMPARE(albumLines(root, grouped), albums);
    for (const Album& album : grouped) {
        // The expected flag is worked out from the result itself. The count includes the album
        // being checked, hence more than 1: the two albums in "Mixed" count 2 and share, an album
        // alone in its folder counts 1 and does not.
        const bool shared = std::count_if(grouped.begin(), grouped.end(), [&](const Album& other) {
                                return other.folder == album.folder;
                            }) > 1;
        QCOMPARE(album.sharesFolder, shared);
    }
}

void TestLibrary::tellsDiscFolders_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("disc");
    QTest::newRow("CD1") << u"CD1"_s << true;
    QTest::newRow("Disc 2") << u"Disc 2"_s << true;
    QTest::newRow("disk03") << u"disk03"_s << true;
    // Text after the number is allowed, so a disc folder may carry a name of its own.
    QTest::newRow("CD 1 - Bonus") << u"CD 1 - Bonus"_s << true;
    QTest::newRow("cd_2") << u"cd_2"_s << true;
    // The rows from here on lack one half of the rule: a disc word with no number after it, a
    // longer word that merely starts with one, as in "Disco 2000", or a number with no word.
    QTest::newRow("CD Collection") << u"CD Collection"_s << false;
    QTest::newRow("Discography") << u"Discography"_s << false;
    QTest::newRow("Disco 2000") << u"Disco 2000"_s << false;
    QTest::newRow("CD") << u"CD"_s << false;
    QTest::newRow("1999") << u"1999"_s << false;
}

void TestLibrary::tellsDiscFolders()
{
    QFETCH(QString, name);
    QFETCH(bool, disc);
    QCOMPARE(isDiscFolder(name), disc);
}

// Adds a row even for a kind whose encoder is missing, so that it shows up as skipped with its
// reason instead of vanishing from the report.
void TestLibrary::readsEachFormat_data()
{
    QTest::addColumn<QString>("kind");
    for (const Kind& kind : AudioFixtures::kinds()) {
        QTest::newRow(qPrintable(kind.name)) << kind.name;
    }
}

void TestLibrary::readsEachFormat()
{
    QFETCH(QString, kind);
    if (m_missing.contains(kind)) {
        QSKIP(qPrintable(m_missing.value(kind)));
    }
    const QString root = freshFolder(kind);
    // Taken from the base track because a kind's name need not be its suffix, as with m4a-aac.
    const QString suffix = QFileInfo(m_base.value(kind)).suffix();
    const QMap<QString, QString> fields{
        {u"ALBUM"_s, u"Jazz"_s},
        {u"ARTIST"_s, u"Freddie Mercury"_s},
        {u"ALBUMARTIST"_s, u"Queen"_s},
        {u"MUSICBRAINZ_RELEASEGROUPID"_s, u"5ce2df40-2cdf-3f7b-9c3e-0d2b0f5ee9a5"_s},
        {u"MUSICBRAINZ_ALBUMID"_s, u"b4a4d3cc-1b0a-4b4c-8e3f-7d1a2c4a9f10"_s}};
    QVERIFY(!makeTrack(kind, root + u"/Queen/Jazz/01."_s + suffix, fields).isEmpty());
    QVERIFY(!makeTrack(kind, root + u"/Queen/Jazz/02."_s + suffix, fields).isEmpty());
    // A track already carrying a front cover gives the album its size.
    const QByteArray cover = AudioFixtures::encoded(AudioFixtures::drawnPicture(320, 240, 3), "JPEG");
    // Only the second track gets the picture. That way the check on album.cover.track below proves
    // that the scan names the track that holds the cover and not simply the first one.
    const EmbedResult embedded = embedCover({root + u"/Queen/Jazz/02."_s + suffix}, cover, SaveSettings());
    QCOMPARE(embedded.written, 1);

    const LibraryScan scan = scanLibrary(root);
    QVERIFY(scan.readable);
    QVERIFY2(scan.problems.isEmpty(), qPrintable(scan.problems.value(0).reason));
    QCOMPARE(scan.albums.size(), 1);
    const Album& album = scan.albums.first();
    QCOMPARE(album.artist, QStringLiteral("Queen"));
    QCOMPARE(album.title, QStringLiteral("Jazz"));
    // The temporary folder may itself be reached through a link, and the scan works from the
    // resolved path of the library, so the expected folder is resolved as well.
    QCOMPARE(album.folder, QFileInfo(root + u"/Queen/Jazz"_s).canonicalFilePath());
    QCOMPARE(album.releaseGroupId, fields.value(u"MUSICBRAINZ_RELEASEGROUPID"_s));
    QCOMPARE(album.releaseId, fields.value(u"MUSICBRAINZ_ALBUMID"_s));
    QCOMPARE(album.tracks.size(), 2);
    // There is no picture file in the folder, so the album's cover has to come from a track, with
    // its file left empty.
    QVERIFY(album.cover.embedded);
    QVERIFY(album.cover.file.isEmpty());
    QCOMPARE(album.cover.size, QSize(320, 240));
    // The track that holds it, whose picture the window shows.
    QCOMPARE(QFileInfo(album.cover.track).fileName(), u"02."_s + suffix);
    // The bytes are compared, not just the look: a JPEG this small is embedded as it is, without
    // being compressed again.
    QCOMPARE(embeddedFrontCover(album.cover.track), cover);
}

void TestLibrary::findsCoverFiles_data()
{
    // Picture files ("name:size"); the cover the album shows ("name:size", or "" for none).
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("cover");
    QTest::newRow("cover.jpg") << QStringList{u"cover.jpg:300"_s} << u"cover.jpg:300"_s;
    // Case is ignored when the name is recognised, yet the file is reported under its own
    // spelling.
    QTest::newRow("any case") << QStringList{u"Folder.JPG:200"_s} << u"Folder.JPG:200"_s;
    QTest::newRow("front.png") << QStringList{u"front.png:100"_s} << u"front.png:100"_s;
    QTest::newRow("album.jpeg") << QStringList{u"album.jpeg:120"_s} << u"album.jpeg:120"_s;
    QTest::newRow("albumart with a suffix")
        << QStringList{u"AlbumArt_{1234}_Large.jpg:500"_s} << u"AlbumArt_{1234}_Large.jpg:500"_s;
    QTest::newRow("webp") << QStringList{u"cover.webp:256"_s} << u"cover.webp:256"_s;
    QTest::newRow("gif") << QStringList{u"folder.gif:64"_s} << u"folder.gif:64"_s;
    // Size decides, not the name or the order: 600 wins over 300 and 75.
    QTest::newRow("the largest of several")
        << QStringList{u"AlbumArtSmall.jpg:75"_s, u"folder.jpg:600"_s, u"cover.png:300"_s}
        << u"folder.jpg:600"_s;
    // The first name is no cover name, the second has "cover" only at its end, and the third has a
    // suffix that is not accepted. None of them is reported as a problem either.
    QTest::newRow("other names are no cover")
        << QStringList{u"back.jpg:500"_s, u"mycover.jpg:500"_s, u"cover.bmp:500"_s} << u""_s;
    // Side 0 makes the test write plain text in place of a picture.
    QTest::newRow("a cover file that is no picture is no cover") << QStringList{u"cover.jpg:0"_s} << u""_s;
}

void TestLibrary::findsCoverFiles()
{
    QFETCH(QStringList, files);
    QFETCH(QString, cover);
    const QString root = freshFolder(QStringLiteral("covers"));
    QVERIFY(!makeTrack(u"mp3"_s, root + u"/01.mp3"_s, {{u"ALBUM"_s, u"Jazz"_s}, {u"ARTIST"_s, u"Queen"_s}})
                 .isEmpty());
    for (const QString& file : files) {
        const QString name = file.section(QLatin1Char(':'), 0, 0);
        const int side = file.section(QLatin1Char(':'), 1).toInt();
        const QString suffix = QFileInfo(name).suffix().toLower();
        // Qt's name for the format is JPEG, so "jpg" is translated; the other suffixes in the rows
        // serve as format names as they are.
        const QByteArray format = suffix == u"jpg"_s ? "JPEG" : suffix.toLatin1();
        // The side is also passed as the seed of the drawing, so pictures of different sizes in
        // one row differ in content too.
        QVERIFY(writeAll(
            root + u"/"_s + name,
            side == 0 ? QByteArray("not a picture")
                      : AudioFixtures::encoded(AudioFixtures::drawnPicture(side, side, side), format)));
    }
    const LibraryScan scan = scanLibrary(root);
    QCOMPARE(scan.albums.size(), 1);
    const PresentCover& present = scan.albums.first().cover;
    // The pictures are square, so the width alone is enough to rebuild the "name:size" form of the
    // rows.
    const QString shown =
        present.file.isEmpty()
            ? QString()
            : QStringLiteral("%1:%2").arg(QFileInfo(present.file).fileName()).arg(present.size.width());
    QCOMPARE(shown, cover);
    // One problem is expected only in the row whose cover file holds no picture. The row of other
    // names also ends without a cover but has to stay silent, since those files are passed over
    // and not tried.
    QCOMPARE(scan.problems.size(), cover.isEmpty() && files.first().endsWith(u":0"_s) ? 1 : 0);
}

// Puts two good tracks among broken ones and checks both sides: every broken file is reported with
// a reason, and the good ones still form their album.
void TestLibrary::skipsUnreadableFilesWithTheirReason()
{
    if (!m_base.contains(u"mp3"_s) || !m_base.contains(u"flac"_s)) {
        QSKIP("the MP3 and FLAC encoders are needed");
    }
    const QString root = freshFolder(QStringLiteral("unreadable"));
    const QMap<QString, QString> tags{{u"ALBUM"_s, u"Jazz"_s}, {u"ARTIST"_s, u"Queen"_s}};
    QVERIFY(!makeTrack(u"mp3"_s, root + u"/Queen/Jazz/01.mp3"_s, tags).isEmpty());
    QVERIFY(!makeTrack(u"flac"_s, root + u"/Queen/Jazz/02.flac"_s, tags).isEmpty());
    QVERIFY(writeAll(root + u"/Queen/Jazz/03.flac"_s, "This is a text file, not a FLAC file.\n"));
    QVERIFY(writeAll(root + u"/Queen/Jazz/04.mp3"_s, QByteArray()));
    const QByteArray flac = readAll(m_base.value(u"flac"_s));
    // The marker and the first metadata block of a FLAC file take 4 + 4 + 34 = 42 bytes, so 60
    // bytes break off in what follows them.
    QVERIFY(writeAll(root + u"/Queen/Jazz/05.flac"_s, flac.left(60))); // cut inside its headers
    const QByteArray m4a = readAll(m_base.value(u"m4a-aac"_s));
    // Empty when there is no AAC base track; the cut M4A file and its expected problem are then
    // both left out.
    if (!m4a.isEmpty()) {
        QVERIFY(writeAll(root + u"/Queen/Jazz/06.m4a"_s, m4a.left(m4a.size() / 3)));
    }
    // Absent from the expected problems: a file with another suffix is ignored, not reported.
    QVERIFY(writeAll(root + u"/Queen/Jazz/notes.txt"_s, "not audio, not looked at"));

    const LibraryScan scan = scanLibrary(root);
    QStringList problems;
    for (const ScanProblem& problem : scan.problems) {
        QVERIFY2(!problem.reason.isEmpty(), qPrintable(problem.path));
        problems.append(QFileInfo(problem.path).fileName());
    }
    problems.sort();
    // Written in sorted order, which the M4A name appended last keeps.
    QStringList expected{u"03.flac"_s, u"04.mp3"_s, u"05.flac"_s};
    if (!m4a.isEmpty()) {
        expected.append(u"06.m4a"_s);
    }
    QCOMPARE(problems, expected);
    // The root is resolved as the scan resolves it; otherwise the relative path could climb out
    // through ".." and never equal "Queen/Jazz".
    QCOMPARE(albumLines(QFileInfo(root).canonicalFilePath(), scan.albums),
             QStringList{u"Queen/Jazz | Queen | Jazz | 2"_s});
    for (const ScanProblem& problem : scan.problems) {
        if (problem.path.endsWith(u"03.flac"_s)) {
            QVERIFY2(problem.reason.contains(u"FLAC"_s), qPrintable(problem.reason));
        }
    }
}

void TestLibrary::followsLinksOnlyInsideTheLibrary()
{
    if (!m_base.contains(u"mp3"_s)) {
        QSKIP(qPrintable(m_missing.value(u"mp3"_s)));
    }
    const QString root = freshFolder(QStringLiteral("links"));
    // A sibling of the library inside the temporary folder, so a link to it really leads out of
    // the library.
    const QString outside = freshFolder(QStringLiteral("outside"));
    const QMap<QString, QString> tags{{u"ALBUM"_s, u"Jazz"_s}, {u"ARTIST"_s, u"Queen"_s}};
    QVERIFY(!makeTrack(u"mp3"_s, root + u"/Queen/Jazz/01.mp3"_s, tags).isEmpty());
    // The walk passes over hidden folders, so this album can only turn up through one of the links
    // made below.
    QVERIFY(!makeTrack(u"mp3"_s, root + u"/.hidden/Arrival/01.mp3"_s,
                       {{u"ALBUM"_s, u"Arrival"_s}, {u"ARTIST"_s, u"ABBA"_s}})
                 .isEmpty());
    QVERIFY(
        !makeTrack(u"mp3"_s, outside + u"/Other/01.mp3"_s, {{u"ALBUM"_s, u"Other"_s}, {u"ARTIST"_s, u"X"_s}})
             .isEmpty());
    QVERIFY(QFile::link(root, root + u"/Queen/loop"_s));                   // a loop
    QVERIFY(QFile::link(root + u"/Queen/Jazz"_s, root + u"/again"_s));     // the same album twice
    QVERIFY(QFile::link(outside, root + u"/elsewhere"_s));                 // out of the library
    QVERIFY(QFile::link(root + u"/.hidden/Arrival"_s, root + u"/ABBA"_s)); // inside, to what the walk skips
    // The target never exists. Making the link works all the same, and the scan has to report it
    // instead of dropping it.
    QVERIFY(QFile::link(root + u"/missing.mp3"_s, root + u"/dangling.mp3"_s));
    QVERIFY(QFile::link(root + u"/.hidden"_s, root + u"/hidden-all"_s)); // holds what ABBA leads to

    const LibraryScan scan = scanLibrary(root);
    // Each album comes up once however many links lead to it. Queen/Jazz keeps its real path
    // although "again" leads there too, while the hidden album is listed under the link ABBA, the
    // path by which it was reached.
    QCOMPARE(albumLines(QFileInfo(root).canonicalFilePath(), scan.albums),
             (QStringList{u"ABBA | ABBA | Arrival | 1"_s, u"Queen/Jazz | Queen | Jazz | 1"_s}));
    QStringList problems;
    for (const ScanProblem& problem : scan.problems) {
        problems.append(QFileInfo(problem.path).fileName());
    }
    problems.sort();
    // Only the link that leaves the library and the dangling one are reported; the loop and the
    // second ways into a known album are passed over quietly.
    QCOMPARE(problems, (QStringList{u"dangling.mp3"_s, u"elsewhere"_s}));
}

void TestLibrary::refusesAFolderThatIsNotThere()
{
    const LibraryScan scan = scanLibrary(m_dir.filePath(u"no-such-folder"_s));
    // The flag and the error text carry the failure, since an empty list of albums would not say
    // why it is empty.
    QVERIFY(!scan.readable);
    QVERIFY(scan.error.contains(u"no such folder"_s));
    QVERIFY(scan.albums.isEmpty());
}

// ---- Matching and confirmation

void TestLibrary::matchesByFoldedNames_data()
{
    // The first two columns are the library's album and the next two the candidate's.
    // markedImitation is the flag a source sets, which counts even when both names agree.
    QTest::addColumn<QString>("albumArtist");
    QTest::addColumn<QString>("albumTitle");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("markedImitation");
    QTest::addColumn<bool>("matches");
    // Editions and spellings of the same album match.
    QTest::newRow("same") << u"Queen"_s << u"Jazz"_s << u"Queen"_s << u"Jazz"_s << false << true;
    QTest::newRow("case and accents")
        << u"Beyoncé"_s << u"Lemonade"_s << u"BEYONCE"_s << u"lemonade"_s << false << true;
    QTest::newRow("& and and") << u"Simon & Garfunkel"_s << u"Bookends"_s << u"Simon and Garfunkel"_s
                               << u"Bookends"_s << false << true;
    // A leading "The" is dropped before comparing. The later row "The only inside a name" guards
    // the limit of this: cutting three letters off "Theatre" would leave "atre of Tragedy" and
    // make a false match.
    QTest::newRow("leading The") << u"The Beatles"_s << u"Abbey Road"_s << u"Beatles"_s << u"Abbey Road"_s
                                 << false << true;
    // A note in brackets that only names an edition is dropped. The bracketed rows that must not
    // match show that not every bracket is: a new recording or a live one is another album.
    QTest::newRow("remaster in brackets") << u"The Beatles"_s << u"Abbey Road"_s << u"The Beatles"_s
                                          << u"Abbey Road (2019 Remaster)"_s << false << true;
    QTest::newRow("deluxe edition") << u"Adele"_s << u"25"_s << u"Adele"_s << u"25 [Deluxe Edition]"_s
                                    << false << true;
    // The tail " - EP" goes even without brackets.
    QTest::newRow("- EP tail") << u"Arctic Monkeys"_s << u"Five Minutes with Arctic Monkeys"_s
                               << u"Arctic Monkeys"_s << u"Five Minutes with Arctic Monkeys - EP"_s << false
                               << true;
    // The slash counts as a gap between words, and the closing mark and the case of "In" do not
    // count.
    QTest::newRow("punctuation") << u"AC/DC"_s << u"Back in Black"_s << u"AC DC"_s << u"Back In Black!"_s
                                 << false << true;
    // Near titles that are other albums do not.
    QTest::newRow("Taylor's Version") << u"Taylor Swift"_s << u"Fearless"_s << u"Taylor Swift"_s
                                      << u"Fearless (Taylor's Version)"_s << false << false;
    // An edition word outside brackets is part of the title, so "Love Deluxe" is not "Love".
    QTest::newRow("a word more") << u"Sade"_s << u"Love"_s << u"Sade"_s << u"Love Deluxe"_s << false << false;
    QTest::newRow("Naked") << u"The Beatles"_s << u"Let It Be"_s << u"The Beatles"_s
                           << u"Let It Be... Naked"_s << false << false;
    QTest::newRow("another artist") << u"Queen"_s << u"Greatest Hits"_s << u"ABBA"_s << u"Greatest Hits"_s
                                    << false << false;
    QTest::newRow("live") << u"Queen"_s << u"Jazz"_s << u"Queen"_s << u"Jazz (Live)"_s << false << false;
    QTest::newRow("The only inside a name")
        << u"Theatre of Tragedy"_s << u"Velvet Darkness They Fear"_s << u"atre of Tragedy"_s
        << u"Velvet Darkness They Fear"_s << false << false;
    // An imitation never matches.
    QTest::newRow("karaoke in the title")
        << u"Adele"_s << u"25"_s << u"Adele"_s << u"25 (Karaoke Version)"_s << false << false;
    QTest::newRow("tribute artist") << u"Queen"_s << u"Jazz"_s << u"Queen Tribute Band"_s << u"Jazz"_s
                                    << false << false;
    // The names are identical, so the flag alone must prevent the match.
    QTest::newRow("marked by its source")
        << u"Queen"_s << u"Jazz"_s << u"Queen"_s << u"Jazz"_s << true << false;
    // Two empty titles are equal, but that is no evidence of the same album.
    QTest::newRow("no title") << u"Queen"_s << u""_s << u"Queen"_s << u""_s << false << false;
}

void TestLibrary::matchesByFoldedNames()
{
    QFETCH(QString, albumArtist);
    QFETCH(QString, albumTitle);
    QFETCH(QString, artist);
    QFETCH(QString, title);
    QFETCH(bool, markedImitation);
    QFETCH(bool, matches);
    QCOMPARE(candidateMatches(albumArtist, albumTitle, artist, title, markedImitation), matches);
}

void TestLibrary::tellsLookalikePictures_data()
{
    QTest::addColumn<QImage>("a");
    QTest::addColumn<QImage>("b");
    QTest::addColumn<bool>("same");
    const QImage cover = AudioFixtures::drawnPicture(600, 600, 11);
    // Encodes and decodes again, so that the losses of the given quality are in the pixels that
    // get compared.
    const auto recompressed = [](const QImage& image, int quality) {
        return QImage::fromData(AudioFixtures::encoded(image, "JPEG", quality));
    };
    QImage brighter = cover;
    for (int y = 0; y < brighter.height(); ++y) {
        // The non-const scanLine first gives this image its own pixels, so cover stays as drawn.
        // The cast reads four bytes per pixel and needs a picture in a 32-bit format.
        auto* line = reinterpret_cast<QRgb*>(brighter.scanLine(y));
        for (int x = 0; x < brighter.width(); ++x) {
            const QRgb p = line[x];
            // Capped at 255 because qRgb keeps only the low eight bits: 250 + 12 = 262 would wrap
            // to 6 and turn the brightest spots dark.
            line[x] = qRgb(qMin(255, qRed(p) + 12), qMin(255, qGreen(p) + 12), qMin(255, qBlue(p) + 12));
        }
    }
    // Two flat squares have no shapes to compare; brightness is all that tells them apart.
    QImage black(300, 300, QImage::Format_RGB32);
    black.fill(Qt::black);
    QImage white(300, 300, QImage::Format_RGB32);
    white.fill(Qt::white);
    QTest::newRow("a thumbnail of it")
        << cover << cover.scaled(100, 100, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) << true;
    QTest::newRow("recompressed hard") << cover << recompressed(cover, 15) << true;
    QTest::newRow("slightly brighter") << cover << brighter << true;
    // Ten of 600 rows fewer, a squeeze of under 2 percent, which has to pass as the same cover.
    QTest::newRow("not quite square") << cover << cover.scaled(600, 590) << true;
    QTest::newRow("another cover") << cover << AudioFixtures::drawnPicture(600, 600, 12) << false;
    // Colours and shapes are the same and only their places change, so position has to count.
    QTest::newRow("mirrored") << cover << cover.mirrored(true, false) << false;
    QTest::newRow("black and white squares") << black << white << false;
    QTest::newRow("no picture") << cover << QImage() << false;
}

void TestLibrary::tellsLookalikePictures()
{
    QFETCH(QImage, a);
    QFETCH(QImage, b);
    QFETCH(bool, same);
    QCOMPARE(looksTheSame(pictureHash(a), pictureHash(b)), same);
    // Checked both ways round, since the answer must not depend on which picture comes first.
    QCOMPARE(looksTheSame(pictureHash(b), pictureHash(a)), same);
}

void TestLibrary::choosesTheCover_data()
{
    // Candidates: "source|artist|title|side|picture seed" (seed 0: an imitation's flag set).
    QTest::addColumn<QStringList>("candidates");
    QTest::addColumn<Finding>("finding");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("confirmations");
    // An index of -1 means that no candidate was chosen; otherwise it is the position in the row's
    // list.
    QTest::newRow("nothing found") << QStringList{} << Finding::NotFound << -1 << 0;
    // One candidate fails on the title, the other on the artist. Their pictures are the same, but
    // that does not make up for a name that does not match.
    QTest::newRow("no match: needs a look")
        << QStringList{u"itunes|Queen|Jazz (Live)|600|1"_s, u"deezer|ABBA|Jazz|1000|1"_s}
        << Finding::NeedsLook << -1 << 0;
    // The larger picture belongs to the live album, so the smaller one at index 1 is the only
    // match.
    QTest::newRow("one match") << QStringList{u"itunes|Queen|Jazz (Live)|1400|1"_s,
                                              u"deezer|Queen|Jazz|1000|2"_s}
                               << Finding::Found << 1 << 0;
    QTest::newRow("the largest match when none confirms")
        << QStringList{u"itunes|Queen|Jazz|600|1"_s, u"deezer|Queen|Jazz|1000|2"_s} << Finding::Found << 1
        << 0;
    // Candidates 1 and 2 show the same picture from two sources, while the largest stands alone.
    // Being confirmed goes before size, and of the two that agree the 1000 one wins, with one
    // other source behind it.
    QTest::newRow("a confirmed match over a larger unconfirmed one")
        << QStringList{u"itunes|Queen|Jazz|1400|5"_s, u"deezer|Queen|Jazz|1000|1"_s,
                       u"musicbrainz|Queen|Jazz|500|1"_s}
        << Finding::Confirmed << 1 << 1;
    // All three agree. The largest, at index 2, is chosen and the other two sources confirm it,
    // which gives 2.
    QTest::newRow("the largest confirmed, by two sources")
        << QStringList{u"itunes|Queen|Jazz|600|1"_s, u"deezer|Queen|Jazz|1000|1"_s,
                       u"musicbrainz|Queen|Jazz (Deluxe Edition)|1200|1"_s}
        << Finding::Confirmed << 2 << 2;
    // A second opinion has to come from another source, so the equal pictures count for nothing
    // and size alone picks index 1.
    QTest::newRow("one source twice confirms nothing")
        << QStringList{u"itunes|Queen|Jazz|600|1"_s, u"itunes|Queen|Jazz|1000|1"_s} << Finding::Found << 1
        << 0;
    QTest::newRow("an imitation neither matches nor confirms")
        << QStringList{u"itunes|Queen|Jazz|600|1"_s, u"deezer|Queen|Jazz|1000|0"_s} << Finding::Found << 0
        << 0;
    // The picture is the same and larger, but its title names another album, so it neither wins
    // nor confirms.
    QTest::newRow("a picture of another album confirms nothing")
        << QStringList{u"itunes|Queen|Jazz|600|1"_s, u"deezer|Queen|News of the World|1000|1"_s}
        << Finding::Found << 0 << 0;
}

void TestLibrary::choosesTheCover()
{
    QFETCH(QStringList, candidates);
    QFETCH(Finding, finding);
    QFETCH(int, index);
    QFETCH(int, confirmations);
    QList<CoverCandidate> list;
    for (const QString& line : candidates) {
        const QStringList f = line.split(QLatin1Char('|'));
        CoverCandidate c;
        c.source = f.at(0);
        c.artist = f.at(1);
        c.title = f.at(2);
        // The size a candidate claims is independent of the picture hashed below, which is drawn
        // at 100 by 100 for each of them. Only this field can make one candidate larger than
        // another.
        c.size = QSize(f.at(3).toInt(), f.at(3).toInt());
        const int seed = f.at(4).toInt();
        c.imitation = seed == 0;
        // Seed 0 is drawn as seed 1, so the imitation shows the very picture of its rival and only
        // the flag set above keeps it from confirming.
        c.hash = pictureHash(AudioFixtures::drawnPicture(100, 100, seed == 0 ? 1 : seed));
        list.append(c);
    }
    const CoverChoice choice = chooseCover(QStringLiteral("Queen"), QStringLiteral("Jazz"), list);
    QCOMPARE(choice.finding, finding);
    QCOMPARE(choice.index, index);
    QCOMPARE(choice.confirmations, confirmations);
}

// ---- Saving

void TestLibrary::savesTheCoverFile_data()
{
    // The folder's cover file before ("name:side:seed", or ""); the picture found ("format:side:seed");
    // the override; the outcome; the folder's picture files after ("name:side").
    QTest::addColumn<QString>("present");
    QTest::addColumn<QString>("found");
    QTest::addColumn<bool>("overridden");
    QTest::addColumn<SaveOutcome>("outcome");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("no cover: cover.jpg")
        << u""_s << u"JPEG:800:1"_s << false << SaveOutcome::Saved << QStringList{u"cover.jpg:800"_s};
    QTest::newRow("no cover, a PNG: cover.png")
        << u""_s << u"PNG:800:1"_s << false << SaveOutcome::Saved << QStringList{u"cover.png:800"_s};
    QTest::newRow("a small folder.jpg becomes a large folder.jpg")
        << u"folder.jpg:200:1"_s << u"JPEG:800:1"_s << false << SaveOutcome::Saved
        << QStringList{u"folder.jpg:800"_s};
    // The present file decides the name: folder.png stays although the picture found is a JPEG.
    QTest::newRow("a small folder.png stays a PNG") << u"folder.png:200:1"_s << u"JPEG:800:1"_s << false
                                                    << SaveOutcome::Saved << QStringList{u"folder.png:800"_s};
    // A GIF is not carried on. The list afterwards holds only cover.jpg, so the old file has to be
    // gone as well.
    QTest::newRow("a small cover.gif becomes cover.jpg")
        << u"cover.gif:100:1"_s << u"JPEG:800:1"_s << false << SaveOutcome::Saved
        << QStringList{u"cover.jpg:800"_s};
    QTest::newRow("never a smaller one") << u"cover.jpg:1200:1"_s << u"JPEG:800:1"_s << false
                                         << SaveOutcome::Kept << QStringList{u"cover.jpg:1200"_s};
    // Replacing takes a strictly larger picture; 800 over 800 is kept.
    QTest::newRow("not an equal one") << u"cover.jpg:800:1"_s << u"JPEG:800:1"_s << false << SaveOutcome::Kept
                                      << QStringList{u"cover.jpg:800"_s};
    // Larger by far, but seeds 1 and 2 draw different pictures, so size alone is not enough to
    // replace a cover.
    QTest::newRow("never one that looks different") << u"cover.jpg:200:1"_s << u"JPEG:800:2"_s << false
                                                    << SaveOutcome::Kept << QStringList{u"cover.jpg:200"_s};
    // The override lifts the check on looks here and the check on size in the next row.
    QTest::newRow("unless the user says so") << u"cover.jpg:200:1"_s << u"JPEG:800:2"_s << true
                                             << SaveOutcome::Saved << QStringList{u"cover.jpg:800"_s};
    QTest::newRow("a smaller one when the user says so")
        << u"cover.jpg:1200:1"_s << u"JPEG:800:1"_s << true << SaveOutcome::Saved
        << QStringList{u"cover.jpg:800"_s};
}

void TestLibrary::savesTheCoverFile()
{
    QFETCH(QString, present);
    QFETCH(QString, found);
    QFETCH(bool, overridden);
    QFETCH(SaveOutcome, outcome);
    QFETCH(QStringList, after);
    const QString root = freshFolder(QStringLiteral("save"));
    QVERIFY(!makeTrack(u"mp3"_s, root + u"/01.mp3"_s, {{u"ALBUM"_s, u"Jazz"_s}, {u"ARTIST"_s, u"Queen"_s}})
                 .isEmpty());
    // Stays empty when the row has no present file. It is read only for Kept outcomes, and the
    // rows with that outcome all have one.
    QByteArray before;
    if (!present.isEmpty()) {
        const QStringList f = present.split(QLatin1Char(':'));
        const QString suffix = QFileInfo(f.at(0)).suffix();
        before = AudioFixtures::encoded(
            AudioFixtures::drawnPicture(f.at(1).toInt(), f.at(1).toInt(), f.at(2).toInt()),
            suffix == u"jpg"_s ? "JPEG" : qPrintable(suffix));
        QVERIFY(writeAll(root + u"/"_s + f.at(0), before));
        // Group may read and others may not, a mode unlike the usual default, so a replacement
        // that lost the old mode would show below.
        QVERIFY(QFile::setPermissions(root + u"/"_s + f.at(0),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    }
    const QStringList f = found.split(QLatin1Char(':'));
    const QByteArray picture = AudioFixtures::encoded(
        AudioFixtures::drawnPicture(f.at(1).toInt(), f.at(1).toInt(), f.at(2).toInt()), qPrintable(f.at(0)));
    // Scanned after the cover file is written, because saveCoverFile takes the album as the scan
    // describes it, with the cover it already has.
    const LibraryScan scan = scanLibrary(root);
    QCOMPARE(scan.albums.size(), 1);
    const SaveResult result = saveCoverFile(scan.albums.first(), picture, SaveSettings(), overridden);
    QCOMPARE(result.outcome, outcome);
    // A reason goes with every outcome but Saved: keeping the old cover has to be explained just
    // as a failure is.
    QCOMPARE(result.reason.isEmpty(), outcome == SaveOutcome::Saved);

    // Hidden files are listed too, so a picture left behind under a hidden name with one of these
    // suffixes would break the comparison.
    QStringList files;
    for (const QFileInfo& file :
         QDir(root).entryInfoList({u"*.jpg"_s, u"*.png"_s, u"*.gif"_s}, QDir::Files | QDir::Hidden)) {
        files.append(QStringLiteral("%1:%2").arg(file.fileName()).arg(pictureSize(file.filePath()).width()));
    }
    QCOMPARE(files, after);
    if (outcome == SaveOutcome::Kept) {
        // Kept means byte for byte the same file, not merely one of the same size.
        QCOMPARE(readAll(root + u"/"_s + present.section(u':', 0, 0)), before);
    }
    // The existence check leaves out the GIF row, whose old file is gone and has no mode to
    // compare.
    if (outcome == SaveOutcome::Saved && !present.isEmpty() &&
        QFileInfo::exists(root + u"/"_s + present.section(u':', 0, 0))) {
        // Replaced under its own name, with its own mode.
        QCOMPARE(QFile::permissions(root + u"/"_s + present.section(u':', 0, 0)) & 0xf0ff,
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    }
}

void TestLibrary::makesEmbeddableJpegs()
{
    QString error;
    const QByteArray wide = AudioFixtures::encoded(AudioFixtures::drawnPicture(3000, 2000, 4), "PNG");
    const QByteArray jpeg = embeddableJpeg(wide, 1000, &error);
    QVERIFY2(!jpeg.isEmpty(), qPrintable(error));
    QImage decoded = QImage::fromData(jpeg, "JPEG");
    // The longer side is brought down to 1000 and the other follows: 2000 * 1000 / 3000 = 666.67,
    // with the fraction dropped.
    QCOMPARE(decoded.size(), QSize(1000, 666));
    QVERIFY(looksTheSame(pictureHash(decoded), pictureHash(QImage::fromData(wide))));

    const QByteArray small = AudioFixtures::encoded(AudioFixtures::drawnPicture(500, 500, 4), "JPEG");
    QCOMPARE(embeddableJpeg(small, 1000, &error), small); // a JPEG within the size goes as it is

    // Bytes that do not decode give an empty result and an error text, never a picture.
    QVERIFY(embeddableJpeg("not a picture", 1000, &error).isEmpty());
    QVERIFY(!error.isEmpty());
}

void TestLibrary::embedsIntoEachFormat_data()
{
    readsEachFormat_data();
}

void TestLibrary::embedsIntoEachFormat()
{
    QFETCH(QString, kind);
    if (m_missing.contains(kind)) {
        QSKIP(qPrintable(m_missing.value(kind)));
    }
    const QString root = freshFolder(kind);
    const QString track = makeTrack(kind, root + u"/01."_s + QFileInfo(m_base.value(kind)).suffix(),
                                    {{u"ALBUM"_s, u"Jazz"_s},
                                     {u"ARTIST"_s, u"Queen"_s},
                                     {u"TITLE"_s, u"Mustapha"_s},
                                     {u"TRACKNUMBER"_s, u"1"_s},
                                     {u"DATE"_s, u"1978"_s},
                                     {u"MUSICBRAINZ_ALBUMID"_s, u"b4a4d3cc-1b0a-4b4c-8e3f-7d1a2c4a9f10"_s}});
    QVERIFY(!track.isEmpty());
    // A mode other than the one makeTrack sets, so the check near the end can tell whether the
    // rewritten track kept it.
    QVERIFY(QFile::setPermissions(track, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const QByteArray audio = AudioFixtures::audioChecksum(track);
    // Without this, two failed checksums, both empty, would compare as equal further down.
    QVERIFY(!audio.isEmpty());
    const QString tags = AudioFixtures::tagText(track);

    // A front cover already there is replaced, not joined by a second one.
    const QByteArray old = AudioFixtures::encoded(AudioFixtures::drawnPicture(200, 200, 5), "JPEG");
    QCOMPARE(embedCover({track}, old, SaveSettings()).written, 1);
    // Both a PNG and above the size limit, so it has to be converted and shrunk: the checks below
    // decode a JPEG of 1000 by 1000.
    const QByteArray large = AudioFixtures::encoded(AudioFixtures::drawnPicture(1600, 1600, 6), "PNG");
    const EmbedResult result = embedCover({track}, large, SaveSettings());
    QVERIFY2(result.failures.isEmpty(), qPrintable(result.failures.value(0).reason));
    QCOMPARE(result.written, 1);

    const QStringList kinds = AudioFixtures::attachedPictureKinds(track);
    QCOMPARE(kinds.size(), 1);
    // An empty kind is accepted because not every format stores one; the cover in an MP4 file, for
    // example, has none.
    QVERIFY2(kinds.first().isEmpty() || kinds.first() == u"Cover (front)"_s, qPrintable(kinds.first()));
    const QImage embedded = QImage::fromData(AudioFixtures::attachedPicture(track), "JPEG");
    QCOMPARE(embedded.size(), QSize(1000, 1000));
    QVERIFY(looksTheSame(pictureHash(embedded), pictureHash(QImage::fromData(large))));
    QCOMPARE(AudioFixtures::audioChecksum(track), audio);
    QCOMPARE(AudioFixtures::tagText(track), tags);
    QCOMPARE(QFile::permissions(track) & 0xf0ff, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    QCOMPARE(QDir(root).entryList(QDir::Files | QDir::Hidden).size(), 1); // no copy left beside it
    // The library's own reading has to agree with what was read back by the fixtures.
    const LibraryScan scan = scanLibrary(root);
    QCOMPARE(scan.albums.size(), 1);
    QCOMPARE(scan.albums.first().cover.size, QSize(1000, 1000));
}

void TestLibrary::keepsTheOtherPictures_data()
{
    // The test uses the kind's name as the file suffix as well, so a row added here needs a kind
    // for which the two are the same.
    QTest::addColumn<QString>("kind");
    QTest::newRow("mp3") << "mp3";
    QTest::newRow("flac") << "flac";
}

void TestLibrary::keepsTheOtherPictures()
{
    QFETCH(QString, kind);
    if (m_missing.contains(kind)) {
        QSKIP(qPrintable(m_missing.value(kind)));
    }
    const QString root = freshFolder(u"back"_s);
    const QString plain = makeTrack(kind, root + u"/plain."_s + kind, {{u"ALBUM"_s, u"Jazz"_s}});
    QVERIFY(!plain.isEmpty());
    const QString back = root + u"/back.png"_s;
    QVERIFY(writeAll(back, AudioFixtures::encoded(AudioFixtures::drawnPicture(300, 300, 7), "PNG")));
    const QString track = root + u"/01."_s + kind;
    QString error;
    QVERIFY2(AudioFixtures::addBackCover(plain, back, track, &error), qPrintable(error));
    // Pins down the start: the track has a back cover and no front cover yet, so anything else
    // seen later comes from embedCover.
    QCOMPARE(AudioFixtures::attachedPictureKinds(track), QStringList{u"Cover (back)"_s});

    const QByteArray front = AudioFixtures::encoded(AudioFixtures::drawnPicture(500, 500, 8), "JPEG");
    QCOMPARE(embedCover({track}, front, SaveSettings()).written, 1);
    QCOMPARE(embedCover({track}, front, SaveSettings()).written, 1); // once more: still one front cover
    // The back cover survives both runs, and the front cover comes after it, once only.
    QCOMPARE(AudioFixtures::attachedPictureKinds(track),
             (QStringList{u"Cover (back)"_s, u"Cover (front)"_s}));
}

void TestLibrary::readOnlyTrackOrFolderFails_data()
{
    QTest::addColumn<bool>("folderReadOnly");
    QTest::newRow("read-only track") << false;
    QTest::newRow("read-only folder") << true;
}

// Locks either the track or its folder and tries both ways of saving. A locked track in a writable
// folder could still be replaced by renaming a copy over it, so the expected failure shows that
// the track's own mode is respected.
void TestLibrary::readOnlyTrackOrFolderFails()
{
    QFETCH(bool, folderReadOnly);
    if (!m_base.contains(u"mp3"_s)) {
        QSKIP(qPrintable(m_missing.value(u"mp3"_s)));
    }
    const QString root = freshFolder(QStringLiteral("readonly"));
    const QString track =
        makeTrack(u"mp3"_s, root + u"/01.mp3"_s, {{u"ALBUM"_s, u"Jazz"_s}, {u"ARTIST"_s, u"Queen"_s}});
    QVERIFY(!track.isEmpty());
    const QByteArray before = fileHash(track);
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    const QString locked = folderReadOnly ? root : track;
    // A folder keeps its execute bits, because without them nothing inside could be reached and
    // the scan would fail before any write was tried. That gives 0555 for the folder and 0444 for
    // the track.
    QVERIFY(QFile::setPermissions(
        locked, readOnly | (folderReadOnly ? QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther
                                           : QFile::Permissions())));
    const LibraryScan scan = scanLibrary(root);
    QCOMPARE(scan.albums.size(), 1);
    const QByteArray picture = AudioFixtures::encoded(AudioFixtures::drawnPicture(600, 600, 1), "JPEG");
    const EmbedResult embedded = embedCover(scan.albums.first().tracks, picture, SaveSettings());
    const SaveResult saved = saveCoverFile(scan.albums.first(), picture, SaveSettings());
    // Unlocked before the results are compared: a failing QCOMPARE returns at once, and a folder
    // without write permission would keep the temporary folder from being removed.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QCOMPARE(embedded.written, 0);
    QCOMPARE(embedded.failures.size(), 1);
    // The reason has to name the cause, so an unrelated failure does not pass for the expected
    // one.
    QVERIFY2(embedded.failures.first().reason.contains(u"read-only"_s),
             qPrintable(embedded.failures.first().reason));
    QCOMPARE(fileHash(track), before);
    if (folderReadOnly) {
        QCOMPARE(saved.outcome, SaveOutcome::Failed);
        QVERIFY2(saved.reason.contains(u"read-only"_s), qPrintable(saved.reason));
        QVERIFY(!QFileInfo::exists(root + u"/cover.jpg"_s));
    } else {
        QCOMPARE(saved.outcome, SaveOutcome::Saved); // the folder takes a cover file all the same
    }
}

void TestLibrary::killedEmbeddingLeavesEveryTrackWhole_data()
{
    QTest::addColumn<QString>("stage");
    QTest::addColumn<int>("at");
    // The number counts tracks from 1 and names the track at which the helper stops in the given
    // stage.
    QTest::newRow("the first track's copy made") << u"copied"_s << 1;
    QTest::newRow("the second track's copy tagged, not yet in place") << u"edited"_s << 2;
    QTest::newRow("between the first and second track") << u"replaced"_s << 1;
}

// Lets a helper process embed a cover, kills it at a chosen point and checks that each track is
// either untouched or complete. A separate process is needed because the kill must leave no chance
// to tidy up. A normal run then has to finish the work.
void TestLibrary::killedEmbeddingLeavesEveryTrackWhole()
{
    QFETCH(QString, stage);
    QFETCH(int, at);
    QStringList kinds;
    for (const QString& kind : {u"mp3"_s, u"flac"_s, u"m4a-aac"_s}) {
        if (m_base.contains(kind)) {
            kinds.append(kind);
        }
    }
    // With a single track there would be no second one to stop at.
    if (kinds.size() < 2) {
        QSKIP("two of the MP3, FLAC and AAC encoders are needed");
    }
    const QString root = freshFolder(QStringLiteral("killed"));
    const QStringList tracks = makeAlbumTracks(root, kinds);
    QVERIFY(!tracks.isEmpty());
    QMap<QString, QByteArray> wholeBefore;
    QMap<QString, QByteArray> audioBefore;
    QMap<QString, QString> tagsBefore;
    for (const QString& track : tracks) {
        wholeBefore.insert(track, fileHash(track));
        audioBefore.insert(track, AudioFixtures::audioChecksum(track));
        tagsBefore.insert(track, AudioFixtures::tagText(track));
    }
    // Kept outside the album's folder, where it would count as one more file at the end. The
    // folder counter makes the name differ from row to row.
    const QString picturePath = m_dir.filePath(QStringLiteral("killed-cover-%1.jpg").arg(m_folders));
    const QByteArray picture = AudioFixtures::encoded(AudioFixtures::drawnPicture(700, 700, 9), "JPEG");
    QVERIFY(writeAll(picturePath, picture));

    QProcess helper;
    helper.start(QStringLiteral(JKT_EMBED_HELPER),
                 QStringList{stage, QString::number(at), picturePath} + tracks);
    QVERIFY(helper.waitForStarted(30000));
    QByteArray said;
    // Output can arrive in pieces, so it is collected until the whole word has come. The loop also
    // ends when the helper exits early, and the check after it then shows what it wrote to its
    // error stream.
    while (!said.contains("stopped\n") && helper.state() == QProcess::Running) {
        helper.waitForReadyRead(60000);
        said += helper.readAllStandardOutput();
    }
    QVERIFY2(said.contains("stopped\n"), helper.readAllStandardError().constData());
    helper.kill(); // SIGKILL: no handler, no clean-up
    QVERIFY(helper.waitForFinished(30000));

    int complete = 0;
    for (const QString& track : tracks) {
        // The hash sorts the tracks into two groups: unchanged, or changed and then held to every
        // check below. A half-written track would be changed and fail them.
        if (fileHash(track) == wholeBefore.value(track)) {
            continue; // as it was
        }
        ++complete;
        // Equal bytes can be expected because a JPEG of 700 by 700 is within the size limit and is
        // embedded as it is.
        QCOMPARE(AudioFixtures::attachedPicture(track), picture);
        QCOMPARE(AudioFixtures::audioChecksum(track), audioBefore.value(track));
        QCOMPARE(AudioFixtures::tagText(track), tagsBefore.value(track));
    }
    // The tracks before the one it stopped at are done; none after it is touched.
    QCOMPARE(complete, stage == u"replaced"_s ? at : at - 1);

    // What the killed run left beside the tracks is no track of the library, and the next run
    // finishes the job.
    const LibraryScan scan = scanLibrary(root);
    QVERIFY(scan.problems.isEmpty());
    QCOMPARE(scan.albums.size(), 1);
    QCOMPARE(scan.albums.first().tracks.size(), tracks.size());
    const EmbedResult again = embedCover(tracks, picture, SaveSettings());
    // Tracks finished before the kill are written again too, so the count is that of all tracks.
    QCOMPARE(again.written, tracks.size());
    // The repeated run also has to clear away what the killed one left, hidden files included, or
    // there would be more files than tracks.
    QCOMPARE(QDir(root).entryList(QDir::Files | QDir::Hidden).size(), tracks.size());
    for (const QString& track : tracks) {
        QCOMPARE(AudioFixtures::attachedPicture(track), picture);
        QCOMPARE(AudioFixtures::audioChecksum(track), audioBefore.value(track));
    }
}

// A disk that fills up while a track is rewritten: TagLib does not report the writes that fail, so
// a copy left short must never replace the track. The helper runs under a file size limit, which
// fails writes past it as a full disk does, with the signal that would end it ignored.
void TestLibrary::embeddingWithoutRoomLeavesEveryTrackAsItWas_data()
{
    QTest::addColumn<bool>("roomForTheCopy");
    QTest::newRow("no room for the copy") << false;
    QTest::newRow("room for the copy and the cover, not for the whole track") << true;
}

void TestLibrary::embeddingWithoutRoomLeavesEveryTrackAsItWas()
{
    QFETCH(bool, roomForTheCopy);
    const QStringList kinds = m_base.keys(); // every format an encoder was found for
    if (kinds.isEmpty()) {
        QSKIP("no encoder to make tracks with");
    }
    const QString root = freshFolder(QStringLiteral("full"));
    QStringList tracks = makeAlbumTracks(root, kinds);
    QVERIFY(!tracks.isEmpty());
    QMap<QString, QByteArray> before;
    // Starts at the highest value so that the first track's size always replaces it.
    qint64 smallest = std::numeric_limits<qint64>::max();
    qint64 largest = 0;
    for (const QString& track : tracks) {
        before.insert(track, fileHash(track));
        smallest = std::min(smallest, QFileInfo(track).size());
        largest = std::max(largest, QFileInfo(track).size());
    }
    const QString picturePath = m_dir.filePath(QStringLiteral("full-cover-%1.jpg").arg(m_folders));
    const QByteArray picture = AudioFixtures::encoded(AudioFixtures::drawnPicture(900, 900, 4), "JPEG");
    QVERIFY(writeAll(picturePath, picture));
    // One byte below the smallest track, so not even that one can be copied whole.
    rlim_t limit = rlim_t(smallest - 1);
    if (roomForTheCopy) {
        // A track long enough that a tag with the cover fits in front of its audio, and the audio
        // pushed behind it does not: the copy TagLib leaves would read back whole, its end cut off.
        const QString track = root + QStringLiteral("/long.mp3");
        QProcess encoder;
        encoder.start(QStringLiteral("ffmpeg"),
                      {u"-nostdin"_s, u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                       u"sine=frequency=440:duration=20"_s, u"-c:a"_s, u"libmp3lame"_s, track});
        if (!encoder.waitForFinished(60000) || encoder.exitCode() != 0) {
            QSKIP("ffmpeg cannot encode an MP3");
        }
        tracks.append(track);
        before.insert(track, fileHash(track));
        largest = std::max(largest, QFileInfo(track).size());
        // The picture has to be smaller than the longest track, so that the cover by itself stays
        // below the limit set next.
        QVERIFY(largest > picture.size());
        // Every plain copy fits, but the longest track with the whole cover does not. With a track
        // of 160 KB and a cover of 100 KB the limit would be 210 KB, where 260 KB are needed.
        limit = rlim_t(largest + picture.size() / 2);
    }

    QProcess helper;
    // Runs in the child between fork and exec, so the limit binds the helper and not this test. An
    // ignored signal stays ignored across exec, and a write past the limit then returns an error
    // instead of ending the helper.
    helper.setChildProcessModifier([limit] {
        ::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are the same, so the helper cannot raise its own again without
        // privileges.
        const struct rlimit fileSize {
            limit, limit
        };
        ::setrlimit(RLIMIT_FSIZE, &fileSize);
    });
    // "never" is none of the stages at which the other test stops the helper; here it is expected
    // to run to its end and report.
    helper.start(QStringLiteral(JKT_EMBED_HELPER), QStringList{u"never"_s, u"1"_s, picturePath} + tracks);
    QVERIFY(helper.waitForStarted(30000));
    QVERIFY(helper.waitForFinished(120000));
    const QString said = QString::fromUtf8(helper.readAllStandardOutput());
    QVERIFY2(said.startsWith(u"written 0\n"_s), qPrintable(said));
    // Counted with the line break in front, which works for the first failure too because the
    // "written 0" line comes before it. Each track needs a failed line of its own.
    QCOMPARE(said.count(u"\nfailed "_s), tracks.size());
    if (roomForTheCopy) {
        // Shows that the failure came from the size of the finished track and not from making the
        // copy, which has room in this row.
        QVERIFY2(said.contains(u"the track would grow past the largest file"_s), qPrintable(said));
    }
    for (const QString& track : tracks) {
        QVERIFY2(fileHash(track) == before.value(track), qPrintable(track));
    }
    // No short copy may stay behind, under a hidden name or otherwise.
    QCOMPARE(QDir(root).entryList(QDir::Files | QDir::Hidden).size(), tracks.size());
}

// Runs on a QCoreApplication, so no display is needed; QImage works without one. The moc include
// has to follow because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLibrary)
#include "tst_library.moc"
