#include "PictureTransfer.h"

#include "LiveStore.h"
#include "Source.h"

#include <QApplication>
#include <QEventLoop>
#include <QList>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <QWindow>

using JacketeerCore::Download;

namespace pictures {

namespace {

// Pictures keep the stall limit and deadline of the catalogue's pages; a cover is far below the cap.
JacketeerCore::DownloadLimits pictureLimits()
{
    return {30000, 60000, qint64(16) * 1024 * 1024};
}

QList<QPointer<QWidget>>& inputWindows()
{
    static QList<QPointer<QWidget>> windows;
    return windows;
}

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
        return true;
    default:
        return false;
    }
}

// Keeps user input away from the program while a picture download blocks its caller, except from
// the windows that may stop the download (the progress dialog's Cancel and Esc). A dialog opened
// inside the wait runs a loop of its own and takes its input as usual.
class InputGate : public QObject {
public:
    InputGate()
        : m_loopLevel(QThread::currentThread()->loopLevel())
    {
        qApp->installEventFilter(this);
    }
    ~InputGate() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!isUserInput(event->type()) || QThread::currentThread()->loopLevel() > m_loopLevel + 1)
            return false;
        const QWindow* window = nullptr;
        if (watched->isWidgetType())
            window = static_cast<QWidget*>(watched)->window()->windowHandle();
        else if (watched->isWindowType())
            window = static_cast<QWindow*>(watched);
        for (const QPointer<QWidget>& allowed : std::as_const(inputWindows())) {
            if (window && allowed && allowed->windowHandle() == window)
                return false;
        }
        return true;
    }

private:
    int m_loopLevel;
};

} // namespace

const std::function<QUrl(const QUrl& from, const QString& location)>& pictureRedirectTarget()
{
    static const std::function<QUrl(const QUrl&, const QString&)> target =
        [rule = Catalogue::pictureRedirects(Catalogue::LiveOptions::fromEnvironment())](
            const QUrl& from, const QString& location) {
            return rule.redirectTarget(from, location);
        };
    return target;
}

std::unique_ptr<Download> startPictureDownload(DownloadOwner* owner, const QString& url, QIODevice* sink)
{
    JacketeerCore::DownloadRequest request;
    request.url = QUrl(url, QUrl::StrictMode);
    request.limits = pictureLimits();
    request.redirectTarget = pictureRedirectTarget();
    auto download = std::make_unique<Download>(request, sink);
    // The connection ends with either side: neither needs to know when the other goes.
    if (owner)
        QObject::connect(owner, &DownloadOwner::abortRequested, download.get(), &Download::abort);
    return download;
}

JacketeerCore::DownloadResult finishPictureDownload(std::unique_ptr<Download> download)
{
    if (!download->isFinished()) {
        QEventLoop loop;
        QObject::connect(download.get(), &Download::finished, &loop, &QEventLoop::quit);
        const InputGate gate;
        loop.exec();
        // The application may have asked every loop to end.
        download->abort();
    }
    JacketeerCore::DownloadResult result = download->result();
    result.data = download->takeData();
    return result;
}

JacketeerCore::DownloadResult fetchPicture(DownloadOwner* owner, const QString& url, QIODevice* sink)
{
    return finishPictureDownload(startPictureDownload(owner, url, sink));
}

void allowInputDuringDownloads(QWidget* window)
{
    QList<QPointer<QWidget>>& windows = inputWindows();
    windows.removeAll(nullptr);
    windows.append(window);
}

} // namespace pictures
