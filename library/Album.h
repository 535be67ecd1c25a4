#pragma once

// A music library read into albums: what the window, the silent run and the tests see of it.

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

namespace Library {

// What one track says about its album.
struct TrackTags {
    QString album;
    QString albumArtist;
    QString artist;
    QString releaseGroupId; // MusicBrainz release group
    QString releaseId;      // MusicBrainz release ("album id")
};

// The cover an album has now: a picture file in its folder, else a front cover in its tracks.
struct PresentCover {
    QString file;  // the picture file's path; empty when the cover is embedded, or there is none
    QString track; // embedded: the track whose front cover is the largest
    QSize size;    // in pixels; empty when there is no cover (or its size cannot be read)
    bool embedded = false;
    bool exists() const { return embedded || !file.isEmpty(); }
};

struct Album {
    QString folder; // where its cover file goes: the parent of CD1, CD2, ...
    QString artist;
    QString title;
    QString releaseGroupId;
    QString releaseId;
    QStringList tracks; // paths, in order
    PresentCover cover;
    bool sharesFolder = false; // another album's tracks are in the same folder
};

// A file the scan could not read, and why.
struct ScanProblem {
    QString path;
    QString reason;
};

struct LibraryScan {
    bool readable = false; // false: the folder itself cannot be read (`error` says why)
    QString error;
    QList<Album> albums;
    QList<ScanProblem> problems;
};

// What the scan tells as it goes: the audio files read so far; false stops the scan.
using ScanProgress = std::function<bool(int filesRead)>;

// Reads every audio file under `root` (symbolic links followed only while they stay inside it,
// each folder once) and groups the tracks into albums, each with its present cover.
LibraryScan scanLibrary(const QString& root, const ScanProgress& progress = {});

// One track as the scan read it.
struct ScannedTrack {
    QString path;
    TrackTags tags;
    QSize embeddedCover; // empty: none
};

// The albums of tracks read under `root` (the album's folder and artist, the multi-disc folders and
// the names taken from folders are worked out here); covers beyond the embedded ones are not looked
// for.
QList<Album> groupTracks(const QString& root, QList<ScannedTrack> tracks);

// The front cover embedded in a track, as its bytes; empty when it has none or cannot be read.
QByteArray embeddedFrontCover(const QString& track);

// Whether a folder's name marks one disc of an album: "CD1", "Disc 2", "disk 03".
bool isDiscFolder(const QString& name);

// The cover files in a folder, as a name and a size: the largest of cover, folder, front, album and
// albumart* pictures. Unreadable picture files of those names go to `problems`.
PresentCover findCoverFile(const QString& folder, QList<ScanProblem>* problems);

} // namespace Library
