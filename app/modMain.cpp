#include "modMain.h"

#include "FaultReport.h"
#include "QueryFields.h"
#include "Toolkit.h"
#include "ui/ShownText.h"

#include <JacketeerCore/Download.h>
#include <JacketeerCore/ServiceConfig.h>
#include <JacketeerCore/clsMain.h>

#include <QApplication>
#include <QBuffer>
#include <QColorSpace>
#include <QEventLoop>
#include <QFileInfo>
#include <QImageReader>
#include <QList>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <sys/stat.h>
#include <unistd.h>

using JacketeerCore::clsMain;
using JacketeerCore::Download;

namespace modMain {

namespace {

const char* const MainFunctions = "Main Functions";
const char* const Module = "Module";
const char* const Unit = "modMain";

constexpr FaultPlace place(const char* procedure)
{
    return {MainFunctions, Module, Unit, procedure};
}

const QString CrLf = QStringLiteral("\r\n");
constexpr int ThumbnailSide = 64;

// Pictures keep the stall limit and deadline of the catalogue's pages; a cover is far below the cap.
JacketeerCore::DownloadLimits pictureLimits()
{
    return {30000, 60000, 16 * 1024 * 1024};
}

QList<QPointer<Download>>& runningDownloads()
{
    static QList<QPointer<Download>> downloads;
    return downloads;
}

QString detailsOfFailure(clsMain& core, qint32 code, qint32* style, QString* title)
{
    *style = Toolkit::Critical;
    *title = QStringLiteral("Error");
    if (code == 500 || code == 501 || code == 502) {
        const JacketeerCore::RuntimeError fault = core.RuntimeError();
        // One substitution for all values: a value holding "%1" is not read as a placeholder.
        return QStringLiteral("%1 generated runtime error %2 on line %3:")
                   .arg(ShownText::escaped(fault.strSource), QString::number(fault.lngNumber),
                        QString::number(fault.lngLine)) +
               CrLf + CrLf + ShownText::escaped(fault.strDescription);
    }
    if (code == 402) {
        const JacketeerCore::AWSError error = core.AWSError();
        // The service's own words: a line break or direction override in them shows as such.
        return QStringLiteral("Amazon Web Services returned error code %1:")
                   .arg(ShownText::escaped(error.strCode)) +
               CrLf + CrLf + ShownText::escaped(error.strMessage);
    }
    // Without a document (a 400) there is no parser error to tell about either.
    const JacketeerCore::XMLParseError* parseError = core.XMLError();
    if (!parseError || parseError->errorCode() == 0) {
        *style = Toolkit::Information;
        *title = QStringLiteral("Information");
        return QStringLiteral("No additional error information available.");
    }
    // The address holds escapes such as "%2F": every value goes in at once, never scanned again.
    return QStringLiteral("The XML parser failed with error code %1 while attempting to process document %2 "
                          "(absolute position: %3, line: %4, character: %5):")
               .arg(QString::number(parseError->errorCode()), ShownText::escaped(parseError->url()),
                    QString::number(parseError->filepos()), QString::number(parseError->line()),
                    QString::number(parseError->linepos())) +
           CrLf + CrLf + ShownText::escaped(parseError->reason());
}

} // namespace

void LoadDefaultSettings(QueryFields& fields)
{
    guarded(place("LoadDefaultSettings"), [&fields] {
        fields.server = JacketeerCore::defaultLocaleDomain();
        fields.imageSize = QStringLiteral("Large");
    });
}

qint32 InformUser(const QString& strPrompt, qint32 lngStyle, const QString& strTitle)
{
    return guarded(place("InformUser"), [&]() -> qint32 {
        if (!blnSilentMode)
            return Toolkit::messageBox({strPrompt, lngStyle, strTitle});
        WriteToStdErr(strPrompt);
        const qint32 buttons = lngStyle & 0x7;
        return buttons == Toolkit::YesNo || buttons == Toolkit::YesNoCancel ? Toolkit::AnswerYes
                                                                            : Toolkit::AnswerOk;
    });
}

QString stdErrLine(const QString& strMessage)
{
    const QDateTime when = Toolkit::now();
    const QLocale locale = QLocale::system();
    const QString generalDate = locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                                locale.toString(when.time(), QLocale::LongFormat);
    const QString gap(5, QLatin1Char(' '));
    return QLatin1Char('[') + generalDate + QLatin1Char(']') + gap + Toolkit::argumentText() + gap +
           strMessage + CrLf;
}

void WriteToStdErr(const QString& strMessage)
{
    guarded(place("WriteToStdErr"), [&strMessage] {
        const QByteArray line = stdErrLine(strMessage).toLocal8Bit();
        // Nobody may be listening (a start from the desktop): a failed write goes unnoticed.
        qsizetype written = 0;
        while (written < line.size()) {
            const ssize_t n =
                ::write(STDERR_FILENO, line.constData() + written, size_t(line.size() - written));
            if (n <= 0)
                break;
            written += n;
        }
    });
}

bool DebugMode()
{
    return guarded(place("DebugMode"), [] {
        return QFileInfo(Toolkit::programPath()).completeBaseName() == u"Graphical User Interface";
    });
}

void Query(clsMain& core, const QString& strKeywords, const QString& strLocale, const QString& strMediaType,
           qint32 lngPageLimit)
{
    guarded(place("Query"), [&] {
        if (strKeywords.isEmpty()) {
            InformUser(
                QStringLiteral("You did not enter any keywords for the query. Please rectify this problem "
                               "and try again."),
                Toolkit::Exclamation, QStringLiteral("Warning"));
            return;
        }
        if (strLocale.isEmpty()) {
            InformUser(QStringLiteral("You did not select an AWS server for the query. Please rectify this "
                                      "problem and try again."),
                       Toolkit::Exclamation, QStringLiteral("Warning"));
            return;
        }
        if (strMediaType.isEmpty()) {
            InformUser(
                QStringLiteral("You did not enter a media type for the query. Please rectify this problem "
                               "and try again."),
                Toolkit::Exclamation, QStringLiteral("Warning"));
            return;
        }

        // Everything can happen while the search runs, the release of the search object included.
        const QPointer<clsMain> search(&core);
        const qint32 code = core.Query(strKeywords, JacketeerCore::configuredSubscriptionId(), strLocale,
                                       strMediaType, lngPageLimit);
        if (code == 200 || code == 600 || !search)
            return;

        const QString failure = QStringLiteral("The query terminated with code %1: %2")
                                    .arg(QString::number(code), search->StatusCodeDescription(code));
        if (blnSilentMode) {
            InformUser(failure, Toolkit::Critical, QStringLiteral("Error"));
            return;
        }
        if (InformUser(failure + CrLf + CrLf +
                           QStringLiteral("Would you like to obtain additional error information?"),
                       Toolkit::Question | Toolkit::YesNo,
                       QStringLiteral("Question")) != Toolkit::AnswerYes ||
            !search)
            return;

        qint32 style = Toolkit::Critical;
        QString title;
        const QString details = detailsOfFailure(*search, code, &style, &title);
        InformUser(details, style, title);
    });
}

bool ImageSizeAvailable(const clsMain& core, qint32 lngImageSize, qint32 lngItem)
{
    return guarded(place("ImageSizeAvailable"), [&] {
        const JacketeerCore::AWSItem item = core.Item(lngItem);
        // Only the address decides; a picture listed without dimensions is still there.
        switch (lngImageSize) {
        case 3:
            return !item.strLargeImageURL.isEmpty();
        case 2:
            return !item.strMediumImageURL.isEmpty();
        case 1:
            return !item.strSmallImageURL.isEmpty();
        default:
            return false;
        }
    });
}

qint32 AvailableImageSize(const clsMain& core, qint32 lngImageSize, qint32 lngItem, bool blnDegrade)
{
    return guarded(place("AvailableImageSize"), [&]() -> qint32 {
        for (qint32 size = lngImageSize; size > 0; --size) {
            if (ImageSizeAvailable(core, size, lngItem))
                return size;
            if (!blnDegrade)
                break;
        }
        return 0;
    });
}

ImageChoice imageOfSize(const JacketeerCore::AWSItem& item, qint32 lngImageSize)
{
    switch (lngImageSize) {
    case 3:
        return {item.strLargeImageURL, item.lngLargeImageWidth, item.lngLargeImageHeight};
    case 2:
        return {item.strMediumImageURL, item.lngMediumImageWidth, item.lngMediumImageHeight};
    case 1:
        return {item.strSmallImageURL, item.lngSmallImageWidth, item.lngSmallImageHeight};
    default:
        return {};
    }
}

namespace {

// A picture download that abortImageDownloads can stop.
std::unique_ptr<Download> startPictureDownload(const QString& url, QIODevice* sink)
{
    JacketeerCore::DownloadRequest request;
    request.url = QUrl(url, QUrl::StrictMode);
    request.limits = pictureLimits();
    auto download = std::make_unique<Download>(request, sink);
    runningDownloads().append(download.get());
    return download;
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

// Blocks the caller until the download ended, without taking user input other than a stop;
// everything else is delivered meanwhile. Hands over the outcome and releases the download.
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
    runningDownloads().removeAll(download.get());
    JacketeerCore::DownloadResult result = download->result();
    result.data = download->takeData();
    return result;
}

// Stops a download nobody will wait for.
void abandonPictureDownload(const std::unique_ptr<Download>& download)
{
    runningDownloads().removeAll(download.get());
    download->abort();
}

JacketeerCore::DownloadResult fetchBlocking(const QString& url, QIODevice* sink)
{
    return finishPictureDownload(startPictureDownload(url, sink));
}

// The decoded picture; a failure that was not an abort is told to the user.
QImage reportedPicture(const QString& url, const JacketeerCore::DownloadResult& result)
{
    if (result.status == JacketeerCore::DownloadResult::Status::Aborted)
        return QImage();
    QImage picture = result.succeeded() ? decodePicture(result.data) : QImage();
    if (picture.isNull()) {
        InformUser(QStringLiteral("Failed to load the thumbnail \"%1\".").arg(ShownText::escaped(url)),
                   Toolkit::OkOnly, QString());
    }
    return picture;
}

// Passes a download on to its file and keeps the first bytes, which tell what the file holds.
class HeadKeepingDevice : public QIODevice {
public:
    explicit HeadKeepingDevice(QIODevice* target)
        : m_target(target)
    {
        open(QIODevice::WriteOnly);
    }
    QByteArray head() const { return m_head; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        if (m_head.size() < CoverSignatureBytes)
            m_head.append(data, qMin<qint64>(size, CoverSignatureBytes - m_head.size()));
        const qint64 written = m_target->write(data, size);
        if (written != size)
            setErrorString(m_target->errorString());
        return written;
    }

private:
    static constexpr qsizetype CoverSignatureBytes = 8;
    QIODevice* m_target;
    QByteArray m_head;
};

} // namespace

bool isCoverPicture(const QByteArray& head)
{
    return head.startsWith("\xFF\xD8\xFF") || head.startsWith("\x89PNG\r\n\x1A\n") ||
           head.startsWith("GIF87a") || head.startsWith("GIF89a");
}

SaveOutcome DownloadToFile(const QString& strURL, const QString& strFileName, ExistingFile existing)
{
    return guarded(place("DownloadToFile"), [&] {
        using Status = JacketeerCore::DownloadResult::Status;
        SaveOutcome outcome;
        const auto finish = [&outcome](const JacketeerCore::DownloadResult& result, QFileDevice& file,
                                       const HeadKeepingDevice& sink) {
            outcome.aborted = result.status == Status::Aborted;
            outcome.reason = result.errorText;
            outcome.fileFailed = result.status == Status::WriteFailed;
            if (outcome.fileFailed)
                outcome.reason = file.errorString();
            // A short write can still be committed as a cut-off file: every write was checked by the
            // download, and what sits in buffers must reach the disk before the file counts.
            if (result.succeeded() && !file.flush()) {
                outcome.fileFailed = true;
                outcome.reason = file.errorString();
            }
            // An error page or a drawing served as a picture is not a cover: the bytes stay as
            // served, but only a picture of a format the program shows becomes the file.
            if (result.succeeded() && outcome.reason.isEmpty() && !isCoverPicture(sink.head()))
                outcome.reason = QStringLiteral("The data is not a JPEG, PNG or GIF picture");
            return result.succeeded() && outcome.reason.isEmpty();
        };

        if (existing == ExistingFile::Replace) {
            QSaveFile file(strFileName);
            if (!file.open(QIODevice::WriteOnly)) {
                outcome.fileFailed = true;
                outcome.reason = file.errorString();
                return outcome;
            }
            HeadKeepingDevice sink(&file);
            if (finish(fetchBlocking(strURL, &sink), file, sink)) {
                outcome.saved = file.commit();
                outcome.fileFailed = !outcome.saved;
                if (!outcome.saved)
                    outcome.reason = file.errorString();
            } else {
                file.cancelWriting();
            }
            return outcome;
        }

        // Written beside the target and renamed at the end: the rename refuses a file that
        // appeared meanwhile, where a save file's commit would replace it.
        const QFileInfo target(strFileName);
        QTemporaryFile file(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                            QStringLiteral(".XXXXXX.part"));
        if (!file.open()) {
            outcome.fileFailed = true;
            outcome.reason = file.errorString();
            return outcome;
        }
        // A temporary file is private to its owner; the cover gets the mode any new file would.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(file.handle(), 0666 & ~mask);
        HeadKeepingDevice sink(&file);
        if (finish(fetchBlocking(strURL, &sink), file, sink)) {
            file.close();
            outcome.saved = file.rename(strFileName);
            if (outcome.saved)
                file.setAutoRemove(false);
            else
                outcome.reason = file.errorString();
        }
        return outcome;
    });
}

QImage DownloadImage(const QString& strURL)
{
    return guarded(place("DownloadImage"), [&strURL] {
        const QString url = strURL;
        return reportedPicture(url, fetchBlocking(url, nullptr));
    });
}

void allowInputDuringDownloads(QWidget* window)
{
    QList<QPointer<QWidget>>& windows = inputWindows();
    windows.removeAll(nullptr);
    windows.append(window);
}

void abortImageDownloads()
{
    const QList<QPointer<Download>> downloads = runningDownloads();
    for (const QPointer<Download>& download : downloads) {
        if (download)
            download->abort();
    }
}

PicturePrefetch::PicturePrefetch(QStringList urls, qint32 window)
    : m_urls(std::move(urls))
    , m_window(qMax(window, 1))
{
}

PicturePrefetch::~PicturePrefetch()
{
    for (const auto& [index, download] : m_pending)
        abandonPictureDownload(download);
}

void PicturePrefetch::fillWindowFrom(qsizetype index)
{
    m_nextToStart = qMax(m_nextToStart, index);
    while (qsizetype(m_pending.size()) < m_window && m_nextToStart < m_urls.size()) {
        if (!m_urls.at(m_nextToStart).isEmpty())
            m_pending[m_nextToStart] = startPictureDownload(m_urls.at(m_nextToStart), nullptr);
        ++m_nextToStart;
    }
}

QImage PicturePrefetch::DownloadImage(qint32 number)
{
    return guarded(place("DownloadImage"), [&] {
        const qsizetype index = number - 1;
        // Nobody will take what lies behind: it would only hold a place in the window.
        while (!m_pending.empty() && m_pending.begin()->first < index) {
            abandonPictureDownload(m_pending.begin()->second);
            m_pending.erase(m_pending.begin());
        }
        fillWindowFrom(index);
        const QString url = m_urls.value(index);
        std::unique_ptr<Download> download;
        if (const auto found = m_pending.find(index); found != m_pending.end()) {
            download = std::move(found->second);
            m_pending.erase(found);
        } else {
            download = startPictureDownload(url, nullptr);
        }
        return reportedPicture(url, finishPictureDownload(std::move(download)));
    });
}

QImage decodePicture(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // Only what covers come as: other readers (SVG above all) would render whatever they are given.
    const QByteArray format = reader.format();
    if (format != "jpeg" && format != "png" && format != "gif")
        return QImage();
    // Drawn as the camera held it, in the colours its profile means: a picture's raw values in a
    // wide colour space look washed out on an sRGB screen. Qt draws every picture as sRGB.
    reader.setAutoTransform(true);
    QImage picture = reader.read();
    if (!picture.isNull() && picture.colorSpace().isValid() && picture.colorSpace() != QColorSpace::SRgb) {
        if (picture.format() == QImage::Format_Indexed8 || picture.format() == QImage::Format_Mono ||
            picture.format() == QImage::Format_MonoLSB)
            picture.convertTo(picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        picture.convertToColorSpace(QColorSpace::SRgb);
    }
    return picture;
}

QImage fittedThumbnail(const QImage& picture)
{
    QImage square(ThumbnailSide, ThumbnailSide, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    if (picture.isNull())
        return square;
    const QImage scaled =
        picture.scaled(ThumbnailSide, ThumbnailSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&square);
    painter.drawImage((ThumbnailSide - scaled.width()) / 2, (ThumbnailSide - scaled.height()) / 2, scaled);
    return square;
}

} // namespace modMain
