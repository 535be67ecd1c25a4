#pragma once

// A cover saved into a file: the picture's bytes as served, and only a whole picture.

#include <QByteArray>
#include <QString>

namespace pictures {

class DownloadOwner;

enum class ExistingFile { Replace, Keep };

struct SaveOutcome {
    bool saved = false;
    bool aborted = false;    // stopped through its owner
    bool fileFailed = false; // the file could not be created or written: no download would help
    QString reason;          // why it failed
};

// Downloads a picture into a file, which is written only once the whole picture arrived. With
// `Keep` a file of that name, even one that appears during the download, is never replaced.
SaveOutcome DownloadToFile(DownloadOwner& owner, const QString& strURL, const QString& strFileName,
                           ExistingFile existing);
// Whether data beginning with `head` is a JPEG, PNG or GIF picture, the formats the program shows.
bool isCoverPicture(const QByteArray& head);

} // namespace pictures
