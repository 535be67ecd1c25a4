#include "modMain.h"

#include "FaultReport.h"
#include "QueryFields.h"
#include "Toolkit.h"

#include <JacketeerCore/Download.h>
#include <JacketeerCore/ServiceConfig.h>
#include <JacketeerCore/clsMain.h>

#include <QBuffer>
#include <QEventLoop>
#include <QFileInfo>
#include <QImageReader>
#include <QList>
#include <QLocale>
#include <QPainter>
#include <QPointer>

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
        return QStringLiteral("%1 generated runtime error %2 on line %3:")
                   .arg(fault.strSource)
                   .arg(fault.lngNumber)
                   .arg(fault.lngLine) +
               CrLf + CrLf + fault.strDescription;
    }
    if (code == 402) {
        const JacketeerCore::AWSError error = core.AWSError();
        return QStringLiteral("Amazon Web Services returned error code %1:").arg(error.strCode) + CrLf +
               CrLf + error.strMessage;
    }
    // Without a document (a 400) there is no parser error to tell about either.
    const JacketeerCore::XMLParseError* parseError = core.XMLError();
    if (!parseError || parseError->errorCode() == 0) {
        *style = Toolkit::Information;
        *title = QStringLiteral("Information");
        return QStringLiteral("No additional error information available.");
    }
    return QStringLiteral("The XML parser failed with error code %1 while attempting to process document %2 "
                          "(absolute position: %3, line: %4, character: %5):")
               .arg(parseError->errorCode())
               .arg(parseError->url())
               .arg(parseError->filepos())
               .arg(parseError->line())
               .arg(parseError->linepos()) +
           CrLf + CrLf + parseError->reason();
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
                                    .arg(code)
                                    .arg(search->StatusCodeDescription(code));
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

QImage DownloadImage(const QString& strURL)
{
    return guarded(place("DownloadImage"), [&strURL] {
        const QString url = strURL;
        JacketeerCore::DownloadRequest request;
        request.url = QUrl(url, QUrl::StrictMode);
        request.limits = pictureLimits();

        Download download(request);
        runningDownloads().append(&download);
        if (!download.isFinished()) {
            // Blocks the caller without taking user input; everything else is delivered.
            QEventLoop loop;
            QObject::connect(&download, &Download::finished, &loop, &QEventLoop::quit);
            loop.exec(QEventLoop::ExcludeUserInputEvents);
            // The application may have asked every loop to end.
            download.abort();
        }
        runningDownloads().removeAll(&download);

        const JacketeerCore::DownloadResult& result = download.result();
        if (result.status == JacketeerCore::DownloadResult::Status::Aborted)
            return QImage();
        QImage picture = result.succeeded() ? decodePicture(result.data) : QImage();
        if (picture.isNull()) {
            InformUser(QStringLiteral("Failed to load the thumbnail \"%1\".").arg(url), Toolkit::OkOnly,
                       QString());
        }
        return picture;
    });
}

void abortImageDownloads()
{
    const QList<QPointer<Download>> downloads = runningDownloads();
    for (const QPointer<Download>& download : downloads) {
        if (download)
            download->abort();
    }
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
    return reader.read();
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
