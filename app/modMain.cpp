/*
 * Runs a catalogue search from checked input, explains its failures, and finds and fetches the
 * picture an item offers. Messages pass through InformUser, which shows a box or, while
 * blnSilentMode is set, writes the text to standard error and picks the answer itself. Query uses
 * it for warnings, for the failure and for the offer of details, which detailsOfFailure words from
 * the search object's error records. Both DownloadImage overloads end in reportedPicture, so a
 * failed picture is reported alike from either source. The search object belongs to the caller and
 * may vanish during a wait, so Query tests it again afterwards.
 */
#include "modMain.h"

#include "FaultReport.h"
#include "ProgramFacts.h"
#include "QueryFields.h"
#include "Toolkit.h"
#include "covers/SizeTiers.h"
#include "pictures/PictureDecoding.h"
#include "pictures/PicturePrefetch.h"
#include "pictures/PictureTransfer.h"
#include "ui/ShownText.h"

#include <JacketeerCore/Download.h>
#include <JacketeerCore/ServiceConfig.h>
#include <JacketeerCore/clsMain.h>

#include <QFileInfo>
#include <QLocale>
#include <QPointer>

#include <unistd.h>

using JacketeerCore::clsMain;

namespace modMain {

namespace {

constexpr const char* MainFunctions = "Main Functions";
constexpr const char* Module = "Module";
constexpr const char* Unit = "modMain";

constexpr FaultPlace place(const char* procedure)
{
    return {MainFunctions, Module, Unit, procedure};
}

const QString CrLf = QStringLiteral("\r\n");

// The code decides which error record is read: 500 to 502 the runtime error, 402 the service's
// error, and any other code the XML parser's. Style and title start as a critical error and change
// only when the parser has nothing to tell. Both pointers are written without a test, so they must
// not be null.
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
        return QStringLiteral("The catalogue returned error code %1:")
                   .arg(ShownText::escaped(error.strCode)) +
               CrLf + CrLf + ShownText::escaped(error.strMessage);
    }
    // Without a document (a 400) there is no parser error to tell about either.
    const JacketeerCore::XMLParseError* parseError = core.XMLError();
    // The null test has to come first, as the second test reads through the pointer. Error code 0
    // is treated like a missing parser error.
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

// Sets only these two fields and leaves the others as they were. The image size is stored as the
// tier's name, not as its number.
void LoadDefaultSettings(QueryFields& fields)
{
    guarded(place("LoadDefaultSettings"), [&fields] {
        fields.server = JacketeerCore::defaultLocaleDomain();
        fields.imageSize = covers::sizeTierName(covers::DefaultSizeTier);
    });
}

qint32 InformUser(const QString& strPrompt, qint32 lngStyle, const QString& strTitle)
{
    return guarded(place("InformUser"), [&]() -> qint32 {
        if (!blnSilentMode)
            return Toolkit::messageBox({strPrompt, lngStyle, strTitle});
        WriteToStdErr(strPrompt);
        // The mask keeps the low three bits, which hold the button set, so that Question | YesNo
        // still compares equal to YesNo. In silent mode a question with a Yes button counts as
        // agreed, and any other box is answered with OK.
        const qint32 buttons = lngStyle & 0x7;
        return buttons == Toolkit::YesNo || buttons == Toolkit::YesNoCancel ? Toolkit::AnswerYes
                                                                            : Toolkit::AnswerOk;
    });
}

// Date and time follow the system's locale, so their layout differs between machines. A message
// with line breaks of its own spreads over several lines, of which only the first carries the
// stamp.
QString stdErrLine(const QString& strMessage)
{
    const QDateTime when = ProgramFacts::now();
    const QLocale locale = QLocale::system();
    const QString generalDate = locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                                locale.toString(when.time(), QLocale::LongFormat);
    const QString gap(5, QLatin1Char(' '));
    return QLatin1Char('[') + generalDate + QLatin1Char(']') + gap + ProgramFacts::argumentText() + gap +
           strMessage + CrLf;
}

void WriteToStdErr(const QString& strMessage)
{
    guarded(place("WriteToStdErr"), [&strMessage] {
        const QByteArray line = stdErrLine(strMessage).toLocal8Bit();
        // Nobody may be listening (a start from the desktop): a failed write goes unnoticed.
        qsizetype written = 0;
        // One write may take only part of the line, so the loop counts bytes of the encoded text
        // and goes on from there: if 60 of 100 bytes were taken, the next call offers 40 from
        // offset 60. A result of 0 or -1 ends it, which also keeps it from spinning.
        while (written < line.size()) {
            const ssize_t n =
                ::write(STDERR_FILENO, line.constData() + written, size_t(line.size() - written));
            if (n <= 0)
                break;
            written += n;
        }
    });
}

// Only the last suffix is cut off before the comparison, which is case-sensitive: "Graphical User
// Interface.exe" matches, "Graphical User Interface.1.exe" does not.
bool DebugMode()
{
    return guarded(place("DebugMode"), [] {
        return QFileInfo(ProgramFacts::programPath()).completeBaseName() == u"Graphical User Interface";
    });
}

// The checks run in the order keywords, server, media type and stop at the first empty one, so an
// attempt brings up one warning at most. The page limit is passed on unchecked.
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
            InformUser(
                QStringLiteral("You did not select a catalogue server for the query. Please rectify this "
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
        // Codes 200 and 600 end without a message. So does a search object released during the
        // search, and this test must stay ahead of the lines below, which read the description
        // from it.
        if (code == 200 || code == 600 || !search)
            return;

        const QString failure = QStringLiteral("The query terminated with code %1: %2")
                                    .arg(QString::number(code), search->StatusCodeDescription(code));
        if (blnSilentMode) {
            InformUser(failure, Toolkit::Critical, QStringLiteral("Error"));
            // A script tells "nothing found" from "no internet" by the service's own reason, on a
            // line of its own after the one that has always been there.
            if (code == 402 && search) {
                const JacketeerCore::AWSError error = search->AWSError();
                InformUser(QStringLiteral("The catalogue returned error code %1: %2")
                               .arg(ShownText::escaped(error.strCode), ShownText::escaped(error.strMessage)),
                           Toolkit::Critical, QStringLiteral("Error"));
            }
            return;
        }
        // The operands are evaluated from left to right, so the search object is tested after the
        // box has been answered. It may have been released while the box was open, and the details
        // are read from it.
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
        // The tier row holds a pointer to a member of the item, so one expression reads the
        // address field that belongs to the size. A size code without a row counts as not
        // available.
        const covers::SizeTierRow* tier = covers::sizeTierRow(lngImageSize);
        // Only the address decides; a picture listed without dimensions is still there.
        return tier && !(item.*tier->url).isEmpty();
    });
}

// Walks down the size codes until the item has one. Asked for 3 when only 1 exists, it tries 3, 2
// and 1 and returns 1 with blnDegrade; without it, only 3 is tried and the result is 0. A size of
// 0 or less skips the loop and also gives 0.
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

namespace {

// The decoded picture; a failure that was not a stop is told to the user.
QImage reportedPicture(const QString& url, const JacketeerCore::DownloadResult& result)
{
    // This test comes first because a stopped download has no picture either and would otherwise
    // be reported as a failure below.
    if (result.status == JacketeerCore::DownloadResult::Status::Aborted)
        return QImage();
    // A failed download and data that does not decode both leave a null picture, so the single
    // test below covers the two cases.
    QImage picture = result.succeeded() ? pictures::decodePicture(result.data) : QImage();
    if (picture.isNull()) {
        // The sample's pictures come from the hosted catalogue, whose secret is in their path.
        InformUser(QStringLiteral("Failed to load the thumbnail \"%1\".")
                       .arg(ShownText::escaped(JacketeerCore::maskSubscriptionId(url))),
                   Toolkit::OkOnly, QString());
    }
    return picture;
}

} // namespace

QImage DownloadImage(pictures::DownloadOwner& owner, const QString& strURL)
{
    // A copy: the caller's text may go while the download waits.
    return guarded(place("DownloadImage"), [&owner, url = strURL] {
        return reportedPicture(url, pictures::fetchPicture(&owner, url));
    });
}

// Differs from the other overload only in where the address and the result come from: the prefetch
// supplies both by entry number.
QImage DownloadImage(pictures::PicturePrefetch& prefetch, qint32 number)
{
    return guarded(place("DownloadImage"),
                   [&] { return reportedPicture(prefetch.url(number), prefetch.take(number)); });
}

} // namespace modMain
