#pragma once

// A cover saved into a file: the picture's bytes as served, and only a whole picture.

#include <QByteArray>
#include <QString>

namespace pictures {

class DownloadOwner;

struct SaveOutcome {
    bool saved = false;
    bool aborted = false;    // stopped through its owner
    bool fileFailed = false; // the file could not be created or written: no download would help
    QString reason;          // why it failed
};

// Downloads a picture into a file, which is written only once the whole picture arrived. A file of
// that name, even one that appears during the download, is never replaced.
SaveOutcome DownloadToFile(DownloadOwner& owner, const QString& strURL, const QString& strFileName);
// Writes a picture fetched before into a file, replacing one of that name only once all of it
// was written; only a picture of a format the program shows becomes the file.
SaveOutcome SavePictureToFile(const QByteArray& picture, const QString& strFileName);
// Whether data beginning with `head` is a JPEG, PNG or GIF picture, the formats the program shows.
bool isCoverPicture(const QByteArray& head);

// How a save dialog offers a picture's format: the file name's extension and the dialog's filter.
struct CoverFileType {
    QString suffix; // "jpg"
    QString filter; // "JPEG Files (*.jpg)"
};
// The type that data beginning with `head` is saved as: PNG and GIF by their signatures, JPEG for
// everything else.
CoverFileType coverFileType(const QByteArray& head);
// `fileName` with its extension made `type`'s where it names another picture format.
QString withCoverSuffix(const QString& fileName, const CoverFileType& type);

} // namespace pictures
