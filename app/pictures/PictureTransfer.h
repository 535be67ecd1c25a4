#pragma once

// Fetching a picture: each download belongs to the owner that started it, and the caller waits
// for it in a loop that keeps user input out.

#include <JacketeerCore/Download.h>

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QIODevice;
class QWidget;

namespace pictures {

// What picture downloads are started for (a window, say). Stopping it stops its own downloads
// only; those of other owners run on.
class DownloadOwner : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The downloads under way end as aborted.
    void abortDownloads() { Q_EMIT abortRequested(); }

Q_SIGNALS:
    void abortRequested();
};

// Where a picture's redirects may lead: only onto the hosts of the catalogue's sources whose pictures
// redirect (the Cover Art Archive's), and to the origin their pictures come from where the
// environment sets one (Catalogue::pictureRedirects). Read once, at the first picture.
const std::function<QUrl(const QUrl& from, const QString& location)>& pictureRedirectTarget();

// A picture download that its owner can stop; with a `sink` the body goes there. Its redirects go
// only where pictureRedirectTarget lets them.
std::unique_ptr<JacketeerCore::Download> startPictureDownload(DownloadOwner* owner, const QString& url,
                                                              QIODevice* sink = nullptr);
// Blocks the caller until the download ended, without taking user input other than a stop;
// everything else is delivered meanwhile. Hands over the outcome and releases the download.
JacketeerCore::DownloadResult finishPictureDownload(std::unique_ptr<JacketeerCore::Download> download);
// Starts and waits for one picture.
JacketeerCore::DownloadResult fetchPicture(DownloadOwner* owner, const QString& url,
                                           QIODevice* sink = nullptr);

// A window whose user input still arrives while a picture download blocks the caller: the one
// that can stop it. All other user input waits out the download.
void allowInputDuringDownloads(QWidget* window);

} // namespace pictures
