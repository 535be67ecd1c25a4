// The program's frame without its windows: the command line, user messages, the fault report,
// the query front end's messages and the picture decoder.

#include "AppTestSupport.h"
#include "FaultReport.h"
#include "ProgramState.h"
#include "QueryFields.h"
#include "Source.h"
#include "TestCatalogue.h"
#include "modMain.h"
#include "pictures/PictureDecoding.h"

#include <JacketeerCore/ServiceConfig.h>
#include <JacketeerCore/clsMain.h>

#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QImageWriter>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtEndian>
#include <QtTest>

#include <sys/wait.h>
#include <unistd.h>

using JacketeerCore::clsMain;
using Toolkit::MessageRequest;

// Drives the program's non-window code through QtTest and compares results exactly: parsed
// options, message texts, bytes on standard error and exit status. Most checks are data driven,
// with a _data slot filling rows and the slot of the same name running once for each row. The
// front-end tests start a modMain::Query against one shared test catalogue whose faults are set
// beforehand, then read what MessageRecorder or StdErrCapture collected. Program state, clock,
// faults and the request log are put back before each row, so a fault or flag has to be set inside
// the test, ahead of the query.
Q_DECLARE_METATYPE(Catalogue::Faults)

namespace {

// Builds the expected fields of a row by applying the change to a fresh copy of the defaults, so a
// row states just what differs from them. The closing comparison covers the whole struct, so an
// option that also disturbs an unrelated field fails its row.
QueryFields with(const std::function<void(QueryFields&)>& change)
{
    QueryFields fields = defaultQueryFields();
    change(fields);
    return fields;
}

// Message texts end their lines with carriage return and line feed on this platform too, and the
// comparisons are exact. A plain line feed in an expected text would fail.
const QString CrLf = QStringLiteral("\r\n");

// Computes the CRC that PNG chunks carry, bit by bit with the reflected polynomial. The register
// starts as all ones and is complemented at the end; leaving out either step gives a value that a
// PNG reader rejects.
quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        // The cast to quint8 matters where char is signed: a byte such as 0x89 would otherwise be
        // sign-extended and flip the upper 24 bits as well.
        crc ^= quint8(byte);
        // For each bit, 0u - (crc & 1u) is all ones when the lowest bit is set and zero when it is
        // not, so the polynomial is applied or skipped without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A valid PNG whose header claims `side` x `side` pixels.
QByteArray pngClaiming(const QImage& picture, quint32 side)
{
    // The offsets below follow from the fixed start of a PNG: 8 bytes of signature, 4 of chunk
    // length, the type IHDR at 12, width at 16, height at 20, five more header bytes, then the
    // checksum at 29. The pixel data stays that of the small picture.
    QByteArray png = encoded(picture, "PNG");
    QByteArray sideBytes(4, 0);
    // PNG stores its numbers with the highest byte first, so 60000 is written as 00 00 EA 60
    // whatever the machine's own byte order is.
    qToBigEndian(side, sideBytes.data());
    png.replace(16, 4, sideBytes);
    png.replace(20, 4, sideBytes);
    QByteArray crc(4, 0);
    // The checksum has to be computed after both sides are replaced. It covers 17 bytes, 4 of type
    // and 13 of data, from offset 12 up to 28. With the old checksum a reader could refuse the
    // file as damaged and never get to judge its size.
    qToBigEndian(crc32(png.mid(12, 17)), crc.data()); // the IHDR chunk's type and data
    png.replace(29, 4, crc);
    return png;
}

} // namespace

// QtTest finds the tests through the private slots and runs them in the order declared here. A
// slot ending in _data is not a test itself but supplies the rows for the slot without that
// ending, so the two names must stay in step.
class TestFrame : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void commandLine_data();
    void commandLine();
    void silentInformUserLine();
    void silentInformUserAnswers_data();
    void silentInformUserAnswers();
    void messageBoxTextCopies();
    void messageBoxFitsTheScreen_data();
    void messageBoxFitsTheScreen();
    void faultReport_data();
    void faultReport();
    void faultWithoutDisplayIgnoresAnsweredBoxes();
    void debugModeNeedsTheExactName_data();
    void debugModeNeedsTheExactName();

    void frontEndMessages_data();
    void frontEndMessages();
    void frontEndDetailsOfAFailedLoad_data();
    void frontEndDetailsOfAFailedLoad();
    void frontEndDetailsOfAFault();
    void frontEndDetailsShowControlsEscaped();
    void frontEndSendsBlankKeywordsUntrimmed();
    void frontEndCancelledSearchSaysNothing();
    void frontEndSilentFailureLines_data();
    void frontEndSilentFailureLines();
    void frontEndFailuresNameTheCatalogue_data();
    void frontEndFailuresNameTheCatalogue();
    void manualPageReadsValuesAsTheParserDoes();

    void decoderAcceptsOnlyCoverFormats_data();
    void decoderAcceptsOnlyCoverFormats();
    void thumbnailKeepsProportions();

private:
    // One catalogue serves the whole run: it is started once and lives as long as the test object.
    // Faults and logged requests would therefore carry over from row to row if init() did not
    // clear them.
    TestCatalogue m_catalogue;
};

void TestFrame::initTestCase()
{
    // A failed check here makes QtTest skip the tests that follow, so they can rely on a running
    // server. The catalogue's own error text becomes the failure message.
    QVERIFY2(m_catalogue.start(), qPrintable(m_catalogue.catalogueError()));
    // The stamps in standard error lines use the locale's date and time formats. The C locale pins
    // them to forms like 8 Feb 2006 14:05:09, whatever language the machine is set to.
    QLocale::setDefault(QLocale::c());
}

// Runs before each test and, in data-driven ones, before each row. Tests switch silent mode on and
// do not switch it off again, so later tests that expect message boxes depend on this reset.
void TestFrame::init()
{
    ProgramState::reset();
    // With the clock standing still, a stamp written by the program and one built later for the
    // expected text are equal to the second.
    ProgramFacts::setClock([] { return QDateTime(QDate(2006, 2, 8), QTime(14, 5, 9)); });
    m_catalogue.server().setFaults({});
    m_catalogue.server().clearRequests();
}

void TestFrame::cleanup()
{
    ProgramState::reset();
}

void TestFrame::commandLine_data()
{
    // The columns are read by position when a row is filled, so each row must supply the argument
    // text, whether everything in it was applied, and the resulting fields, in this order and with
    // these exact types.
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<bool>("allApplied");
    QTest::addColumn<QueryFields>("fields");

    // No arguments at all count as success. Compare the row with a lone blank further down, which
    // is text without an option and counts as not fully applied.
    QTest::newRow("empty") << QString() << true << defaultQueryFields();
    QTest::newRow("every option") << QStringLiteral(
                                         "--jkt-keywords=night music --jkt-index=DVD --jkt-server=amazon.de "
                                         "--jkt-size=Medium --jkt-degrade=0 "
                                         "--jkt-filename=/tmp/night.jpg --jkt-silent=1 --jkt-pagelimit=3")
                                  << true << with([](QueryFields& f) {
                                         f.keywords = QStringLiteral("night music");
                                         f.mediaType = QStringLiteral("DVD");
                                         f.server = QStringLiteral("amazon.de");
                                         f.imageSize = QStringLiteral("Medium");
                                         f.degrade = 0;
                                         f.fileName = QStringLiteral("/tmp/night.jpg");
                                         f.silent = true;
                                         f.pageLimit = 3;
                                     });
    // A refused option does not stop the parse: the switch without a value makes the result false,
    // yet the keywords after it are still taken.
    QTest::newRow("silent without a value") << QStringLiteral("--jkt-silent --jkt-keywords=x") << false
                                            << with([](QueryFields& f) { f.keywords = QStringLiteral("x"); });
    // The prefix is matched in either case, but the name after it is not, as the next row shows:
    // --JKT-keywords works while --jkt-Keywords is refused.
    QTest::newRow("prefix in capitals") << QStringLiteral("--JKT-keywords=x") << true
                                        << with([](QueryFields& f) { f.keywords = QStringLiteral("x"); });
    QTest::newRow("name in other case")
        << QStringLiteral("--jkt-Keywords=x") << false << defaultQueryFields();
    // Padding is removed at both ends only. The three blanks between the words belong to the value
    // and have to survive.
    QTest::newRow("blanks around and inside")
        << QStringLiteral("--jkt-keywords=   night   music  ") << true
        << with([](QueryFields& f) { f.keywords = QStringLiteral("night   music"); });
    // A general trim would remove the tab as well. Here the trailing blank goes and the leading
    // tab stays.
    QTest::newRow("only blanks are padding")
        << QStringLiteral("--jkt-keywords=\tx ") << true
        << with([](QueryFields& f) { f.keywords = QStringLiteral("\tx"); });
    // A value runs to the next option, equals signs and all: a cut one would save elsewhere.
    QTest::newRow("equals sign in keywords")
        << QStringLiteral("--jkt-keywords=n=5") << true
        << with([](QueryFields& f) { f.keywords = QStringLiteral("n=5"); });
    QTest::newRow("equals signs in a file name")
        << QStringLiteral("--jkt-filename=/tmp/d/a=b/c.jpg= --jkt-silent=1") << true
        << with([](QueryFields& f) {
               f.fileName = QStringLiteral("/tmp/d/a=b/c.jpg=");
               f.silent = true;
           });
    // The first equals sign ends the name, so of the two in this text the second one is the whole
    // value.
    QTest::newRow("empty value with an equals sign")
        << QStringLiteral("--jkt-keywords==") << true
        << with([](QueryFields& f) { f.keywords = QStringLiteral("="); });
    QTest::newRow("page limit not a number")
        << QStringLiteral("--jkt-pagelimit=abc") << false << defaultQueryFields();
    // 2147483648 is one more than a signed 32-bit number can hold. It is refused and the default
    // limit stays, rather than wrapping to a negative number.
    QTest::newRow("page limit past 32 bits")
        << QStringLiteral("--jkt-pagelimit=2147483648") << false << defaultQueryFields();
    // The parser checks that the limit is a number of the right size, not that it makes sense: -2
    // is stored as it stands, so code that uses the limit has to cope with negative values.
    QTest::newRow("negative page limit")
        << QStringLiteral("--jkt-pagelimit=-2") << true << with([](QueryFields& f) { f.pageLimit = -2; });
    QTest::newRow("size not in the list")
        << QStringLiteral("--jkt-size=Huge") << false << defaultQueryFields();
    // Sizes and servers are compared without regard to case, but the field receives the spelling
    // of the list: small becomes Small, and in the next row AMAZON.CO.JP becomes amazon.co.jp.
    QTest::newRow("size in other case")
        << QStringLiteral("--jkt-size=small") << true
        << with([](QueryFields& f) { f.imageSize = QStringLiteral("Small"); });
    QTest::newRow("server in other case")
        << QStringLiteral("--jkt-server=AMAZON.CO.JP") << true
        << with([](QueryFields& f) { f.server = QStringLiteral("amazon.co.jp"); });
    QTest::newRow("server not in the list")
        << QStringLiteral("--jkt-server=amazon.example") << false << defaultQueryFields();
    // Unlike size and server, the index is not checked against a list, so Books passes through
    // unchanged.
    QTest::newRow("any search index") << QStringLiteral("--jkt-index=Books") << true
                                      << with([](QueryFields& f) { f.mediaType = QStringLiteral("Books"); });
    QTest::newRow("degrade grey") << QStringLiteral("--jkt-degrade=2") << true
                                  << with([](QueryFields& f) { f.degrade = 2; });
    // The rows here accept 0 and 2 and refuse 3. A refused value leaves the default in place
    // instead of being clamped to the nearest allowed one.
    QTest::newRow("degrade out of range")
        << QStringLiteral("--jkt-degrade=3") << false << defaultQueryFields();
    // A switch takes the word true in mixed case or a number, where nonzero means on, so -5 in the
    // next row switches it on too. Other words, such as yes, are refused.
    QTest::newRow("silent True") << QStringLiteral("--jkt-silent=tRUE") << true
                                 << with([](QueryFields& f) { f.silent = true; });
    QTest::newRow("silent number") << QStringLiteral("--jkt-silent=-5") << true
                                   << with([](QueryFields& f) { f.silent = true; });
    // The second option undoes the first, which shows that zero really writes false and is not
    // merely skipped. The dry run row below does the same for its own switch.
    QTest::newRow("silent zero") << QStringLiteral("--jkt-silent=1 --jkt-silent=0") << true
                                 << defaultQueryFields();
    QTest::newRow("silent yes") << QStringLiteral("--jkt-silent=yes") << false << defaultQueryFields();
    // The path contains a blank and is not quoted. It still arrives whole, because a value ends at
    // the next option prefix and not at a blank; the blank after the equals sign is padding and
    // goes.
    QTest::newRow("library with blanks and a later option")
        << QStringLiteral("--jkt-library= /music/My Albums --jkt-embed=1 --jkt-dry-run=True") << true
        << with([](QueryFields& f) {
               f.library = QStringLiteral("/music/My Albums");
               f.embed = true;
               f.dryRun = true;
           });
    // Once the padding is gone nothing is left, and an empty library is refused rather than
    // stored.
    QTest::newRow("library empty") << QStringLiteral("--jkt-library= ") << false << defaultQueryFields();
    QTest::newRow("embed not a switch")
        << QStringLiteral("--jkt-embed=always") << false << defaultQueryFields();
    QTest::newRow("dry run off") << QStringLiteral("--jkt-dry-run=1 --jkt-dry-run=0") << true
                                 << defaultQueryFields();
    // Text ahead of the first option belongs to no option. It makes the result false, but the
    // option after it still applies.
    QTest::newRow("text before the first prefix")
        << QStringLiteral("x --jkt-keywords=a") << false
        << with([](QueryFields& f) { f.keywords = QStringLiteral("a"); });
    QTest::newRow("a lone blank") << QStringLiteral(" ") << false << defaultQueryFields();
    QTest::newRow("later one wins") << QStringLiteral("--jkt-keywords=a --jkt-keywords=b") << true
                                    << with([](QueryFields& f) { f.keywords = QStringLiteral("b"); });
    // The prefix starts a new option even without a blank before it. A value can therefore not
    // contain the prefix itself: a--jkt-size=Small gives the keywords a and the size Small.
    QTest::newRow("prefix inside a value")
        << QStringLiteral("--jkt-keywords=a--jkt-size=Small") << true << with([](QueryFields& f) {
               f.keywords = QStringLiteral("a");
               f.imageSize = QStringLiteral("Small");
           });
    QTest::newRow("file name with blanks")
        << QStringLiteral("--jkt-filename= /tmp/my cover.jpg ") << true
        << with([](QueryFields& f) { f.fileName = QStringLiteral("/tmp/my cover.jpg"); });
}

void TestFrame::commandLine()
{
    QFETCH(QString, arguments);
    QFETCH(bool, allApplied);
    QFETCH(QueryFields, fields);

    // Parsing starts from the defaults because options overwrite just the fields they name. Rows
    // with refused values count on the untouched fields still holding their defaults.
    QueryFields applied = defaultQueryFields();
    QCOMPARE(applyCommandLine(arguments, applied), allApplied);
    QCOMPARE(applied, fields);
}

// Checks that in silent mode a message goes to standard error as one stamped entry, with no box
// shown and the plain OK answer returned.
void TestFrame::silentInformUserLine()
{
    modMain::blnSilentMode = true;
    MessageRecorder boxes;
    // The second, empty list covers a start without arguments: the middle part vanishes but both
    // gaps remain, so ten blanks stand between the stamp and the message.
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("--jkt-silent=1"), QStringLiteral("--jkt-x=y")}, QStringList()}) {
        ProgramFacts::setProgramArguments(QStringLiteral("/usr/bin/jacketeer"), arguments);
        // A new capture in each pass keeps the first entry out of the second comparison.
        StdErrCapture stdErr;
        QCOMPARE(modMain::InformUser(QStringLiteral("Careful.\r\nTwo lines."), Toolkit::Exclamation,
                                     QStringLiteral("Warning")),
                 qint32(Toolkit::AnswerOk));
        // The locale's short date and long time, the argument text between two five-blank gaps.
        const QString expected =
            QStringLiteral("[8 Feb 2006 14:05:09 %1]     %2     Careful.\r\nTwo lines.\r\n")
                .arg(QDateTime(QDate(2006, 2, 8), QTime(14, 5, 9)).timeZoneAbbreviation(),
                     arguments.join(QLatin1Char(' ')));
        // The line break inside the message stays as it is and one more is added at the end, so an
        // entry can span several lines.
        QCOMPARE(QString::fromLocal8Bit(stdErr.take()), expected);
    }
    QVERIFY(boxes.messages.isEmpty());
}

// The answers are those a user would give by pressing Yes (6) or OK (1), so a silent run goes
// ahead wherever it would have been asked.
void TestFrame::silentInformUserAnswers_data()
{
    QTest::addColumn<qint32>("style");
    QTest::addColumn<qint32>("answer");
    QTest::newRow("yes/no") << qint32(4) << qint32(6);
    QTest::newRow("yes/no/cancel") << qint32(3) << qint32(6);
    // 36 is 4 with 32 added, and it must still answer 6. Testing the whole style for equality with
    // 4 would miss it; the button part has to be separated from the rest first.
    QTest::newRow("question") << qint32(36) << qint32(6);
    QTest::newRow("error") << qint32(16) << qint32(1);
    QTest::newRow("information") << qint32(64) << qint32(1);
    QTest::newRow("plain") << qint32(0) << qint32(1);
}

void TestFrame::silentInformUserAnswers()
{
    QFETCH(qint32, style);
    QFETCH(qint32, answer);
    modMain::blnSilentMode = true;
    // The text is not examined here. The capture only keeps the entry out of the test program's
    // own output.
    StdErrCapture stdErr;
    QCOMPARE(modMain::InformUser(QStringLiteral("x"), style, QStringLiteral("t")), answer);
}

void TestFrame::messageBoxTextCopies()
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                    QStringLiteral("Fatal runtime error 9: x."));
    Toolkit::makeTextCopyable(&box);
    // The clipboard is emptied first, so text left there by something else cannot make the
    // comparison succeed.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&box, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Fatal runtime error 9: x."));
}

void TestFrame::messageBoxFitsTheScreen_data()
{
    QTest::addColumn<QString>("text");
    // The address is a long stretch without blanks, and 300 more characters are added to it below.
    // A label that breaks lines only between words would grow wider than the screen.
    const QString address =
        QStringLiteral("http://127.0.0.1:40000/amazon.com/onca/xml?Service=AWSECommerceService"
                       "&SubscriptionId=********************&Operation=ItemSearch"
                       "&ResponseGroup=Small%2CImages&Version=2005-10-05&Keywords=");
    QTest::newRow("a long address") << QStringLiteral(
                                           "The XML parser failed with error code -2146697211 while "
                                           "attempting to process document ") +
                                           address + QString(300, QLatin1Char('x')) +
                                           QStringLiteral(" (absolute position: 0, line: 0, character: 0):") +
                                           CrLf + CrLf + QStringLiteral("The server could not be reached.");
    QString manyLines;
    // The loop counts characters, not bytes, and stops at the first line that takes the text to
    // 921600 or more, so the last line is complete.
    for (int i = 0; manyLines.size() < 900 * 1024; ++i)
        manyLines += QStringLiteral("Line %1 of a service message that goes on and on.").arg(i) + CrLf;
    QTest::newRow("900 KB of lines") << manyLines;
    // With no blank or line break anywhere, this row leaves no natural place to wrap, the opposite
    // extreme of the many short lines above.
    QTest::newRow("900 KB in one word") << QString(900 * 1024, QLatin1Char('w'));
}

// The real box, as the user sees it: on the screen whole, its text laid out inside its label, and
// what Ctrl+C copies is the whole message.
void TestFrame::messageBoxFitsTheScreen()
{
    // The box blocks its caller until it is closed, so it is inspected from a timer that fires
    // inside the box's own event loop. The timer's function only stores what it sees; the checks
    // come after the call returns, since a failed QVERIFY inside it would leave just that function
    // and the box would stay open.
    QFETCH(QString, text);
    bool found = false;
    QRect frame;
    QRect okButton;
    bool textInsideLabel = false;
    QString copied;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        // Until the box is modal and visible its geometry is not final, so earlier ticks return
        // and the timer tries again.
        auto* seen = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!seen || !seen->isVisible())
            return;
        // Stopping first keeps a second tick from entering while the key click below is being
        // processed.
        poll.stop();
        found = true;
        frame = seen->frameGeometry();
        QAbstractButton* ok = seen->button(QMessageBox::Ok);
        okButton = QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size());
        // This is the name Qt's own message box gives its text label. If it were not found, the
        // next statement would use a null pointer.
        auto* label = seen->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        // Lays the text out again at the label's actual width, with a height of 1048576 pixels
        // standing in for no limit, and so learns how much room the text needs. More than the
        // label offers means part of it is cut off.
        const QRect laidOut = label->fontMetrics().boundingRect(
            QRect(0, 0, label->contentsRect().width(), 1 << 20), Qt::TextWordWrap, label->text());
        // One pixel of extra height is tolerated. The width has no such allowance.
        textInsideLabel = laidOut.width() <= label->contentsRect().width() &&
                          laidOut.height() <= label->contentsRect().height() + 1;
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(seen, Qt::Key_C, Qt::ControlModifier);
        copied = QGuiApplication::clipboard()->text();
        // Closing the box lets the blocked call below return, and the button passed here decides
        // its answer.
        seen->done(QMessageBox::Ok);
    });
    poll.start(10);
    QCOMPARE(Toolkit::messageBox({text, Toolkit::Critical, QStringLiteral("Error")}),
             qint32(Toolkit::AnswerOk));

    // Checked first because the rectangles and the copied text hold nothing useful if the box was
    // never seen.
    QVERIFY(found);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY2(screen.contains(frame),
             qPrintable(QStringLiteral("%1x%2").arg(frame.width()).arg(frame.height())));
    QVERIFY(screen.contains(okButton));
    QVERIFY(textInsideLabel);
    // The sizes are compared first, which gives a short and telling failure. The texts themselves
    // go through QVERIFY, which does not print them, unlike QCOMPARE with its two values of up to
    // 900 KB.
    QCOMPARE(copied.size(), text.size());
    QVERIFY(copied == text);
}

void TestFrame::faultReport_data()
{
    QTest::addColumn<qint32>("number");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("firstLine");
    QTest::newRow("plain") << qint32(9) << QStringLiteral("Subscript out of range")
                           << QStringLiteral("Fatal runtime error 9: Subscript out of range.");
    QTest::newRow("negative") << qint32(-2147024882) << QStringLiteral("Not enough storage")
                              << QStringLiteral("Fatal runtime error -2147024882: Not enough storage.");
    // The report adds its period without looking at the description, so a text that already ends
    // in one comes out with two. The expected line records exactly that.
    QTest::newRow("period kept") << qint32(5) << QStringLiteral("Invalid call.")
                                 << QStringLiteral("Fatal runtime error 5: Invalid call..");
}

void TestFrame::faultReport()
{
    QFETCH(qint32, number);
    QFETCH(QString, description);
    QFETCH(QString, firstLine);
    // The hour has one digit, which shows that the timestamp is padded: 4:05:09 has to appear as
    // 04:05:09. The time is passed in, so the fixed clock plays no part here.
    const QString text =
        faultReportText(number, description, 42, {"Main Form", "Form", "frmMain", "Form_Load"},
                        QDateTime(QDate(2006, 2, 8), QTime(4, 5, 9)));
    QCOMPARE(text,
             firstLine + CrLf + CrLf + QStringLiteral("File: Main Form") + CrLf +
                 QStringLiteral("Form: frmMain") + CrLf + QStringLiteral("Procedure: Form_Load") + CrLf +
                 QStringLiteral("Line: 42") + CrLf + QStringLiteral("Timestamp: 2006-02-08 04:05:09") + CrLf +
                 CrLf + QStringLiteral("The application is going to be terminated.") + CrLf +
                 QStringLiteral("Please copy this error report by pressing the CTRL+C keys and send it to "
                                "the support for further investigation."));
}

// The report's path follows the display alone: with none, it goes to standard error even where a
// handler would answer the box, and the process ends with status 70. In a child, which it ends.
void TestFrame::faultWithoutDisplayIgnoresAnsweredBoxes()
{
    // A precondition of the test, not its result. Run with a display present, it fails here before
    // a child process is made.
    QVERIFY(!ProgramFacts::hasDisplay());
    const FaultPlace where{"Main Form", "Form", "frmMain", "cmdQuery_Click"};
    QTemporaryFile output;
    QVERIFY(output.open());
    // Text still buffered in stderr would be copied into the child by fork() and could be written
    // a second time, into the captured output.
    std::fflush(stderr);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::dup2(output.handle(), STDERR_FILENO);
        // The exit status tells the outcomes apart: 3 means that a box was asked for, 4 that
        // guarded() came back, and 70 that the report was written and the process ended. The child
        // leaves through _exit so that it never runs the parent's remaining tests or its cleanup.
        Toolkit::setMessageBoxHandler([](const MessageRequest&) -> qint32 { ::_exit(3); });
        guarded(where, [] { throw ProgramFault{13, QStringLiteral("Type mismatch"), 42}; });
        ::_exit(4);
    }
    int status = 0;
    // Waiting also guarantees that the child has finished writing before the file is read.
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 70);
    // Parent and child share one file position because the descriptor was inherited, so after the
    // child's writing it stands at the end and has to be moved back.
    output.seek(0);
    // The child inherited the fixed clock, so the time asked for here equals the one in its
    // report. The report is followed by one line break that is not part of faultReportText().
    QCOMPARE(QString::fromLocal8Bit(output.readAll()),
             faultReportText(13, QStringLiteral("Type mismatch"), 42, where, ProgramFacts::now()) + CrLf);
}

// The name is compared with its case and without directory or extension, so the same file with
// .bin appended still counts while the lower-case spelling does not.
void TestFrame::debugModeNeedsTheExactName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("debug");
    QTest::newRow("exact") << QStringLiteral("/opt/x/Graphical User Interface") << true;
    QTest::newRow("with extension") << QStringLiteral("/opt/x/Graphical User Interface.bin") << true;
    QTest::newRow("other case") << QStringLiteral("/opt/x/graphical user interface") << false;
    QTest::newRow("program") << QStringLiteral("/usr/bin/jacketeer") << false;
}

void TestFrame::debugModeNeedsTheExactName()
{
    QFETCH(QString, path);
    QFETCH(bool, debug);
    ProgramFacts::setProgramArguments(path, {});
    QCOMPARE(modMain::DebugMode(), debug);
}

void TestFrame::frontEndMessages_data()
{
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("index");
    QTest::addColumn<qint32>("answer");
    QTest::addColumn<QList<MessageRequest>>("expected");

    const QString warning = QStringLiteral("Warning");
    const QString question = QStringLiteral("Question");
    // Appended to a failure line, this makes it a question, and such boxes have style 36. Answer 6
    // asks for the details and 7 declines them.
    const QString tail =
        CrLf + CrLf + QStringLiteral("Would you like to obtain additional error information?");
    const QString com = QStringLiteral("amazon.com");
    const QString music = QStringLiteral("Music");
    const MessageRequest keywordsMissing{
        QStringLiteral(
            "You did not enter any keywords for the query. Please rectify this problem and try again."),
        48, warning};

    // With keywords and server both missing, just the keywords are complained about. The checks
    // run in the order keywords, server, media type, and the first gap ends the query.
    QTest::newRow("keywords and locale missing")
        << QString() << QString() << music << qint32(6) << QList<MessageRequest>{keywordsMissing};
    QTest::newRow("locale missing")
        << QStringLiteral("love") << QString() << QString() << qint32(6)
        << QList<MessageRequest>{{QStringLiteral("You did not select a catalogue server for the query. "
                                                 "Please rectify this problem and try again."),
                                  48, warning}};
    QTest::newRow("index missing")
        << QStringLiteral("love") << com << QString() << qint32(6)
        << QList<MessageRequest>{{QStringLiteral("You did not enter a media type for the query. Please "
                                                 "rectify this problem and try again."),
                                  48, warning}};

    const MessageRequest awsFailure{
        QStringLiteral("The query terminated with code 402: The catalogue returned an error.") + tail, 36,
        question};
    // Declining leaves a single box in the list. The exact comparison of the list would catch a
    // details box shown without having been asked for.
    QTest::newRow("402, no details") << QStringLiteral("zzzz") << com << music << qint32(7)
                                     << QList<MessageRequest>{awsFailure};
    QTest::newRow("402, details") << QStringLiteral("zzzz") << com << music << qint32(6)
                                  << QList<MessageRequest>{
                                         awsFailure,
                                         {QStringLiteral("The catalogue returned error code "
                                                         "AWS.ECommerceService.NoExactMatches:") +
                                              CrLf + CrLf +
                                              QStringLiteral("We did not find any matches for your request."),
                                          16, QStringLiteral("Error")}};
    // Status 406 is found by the program itself in a valid answer, so there is no error text from
    // the catalogue to show, and asking for details gets a plain information box instead.
    QTest::newRow("406, nothing more to tell")
        << QStringLiteral("bare") << com << music << qint32(6)
        << QList<MessageRequest>{
               {QStringLiteral("The query terminated with code 406: Matches were found, but none of them "
                               "contained an image.") +
                    tail,
                36, question},
               {QStringLiteral("No additional error information available."), 64,
                QStringLiteral("Information")}};
}

void TestFrame::frontEndMessages()
{
    QFETCH(QString, keywords);
    QFETCH(QString, locale);
    QFETCH(QString, index);
    QFETCH(qint32, answer);
    QFETCH(QList<MessageRequest>, expected);

    MessageRecorder boxes;
    boxes.answers = {answer};
    clsMain core;
    modMain::Query(core, keywords, locale, index, 0);
    QCOMPARE(boxes.messages, expected);
    // Style 48 marks the rows with a missing entry. Those have to be stopped before anything is
    // sent, so the server must not have logged a request.
    if (expected.first().style == 48)
        QVERIFY(m_catalogue.server().requests().isEmpty());
}

void TestFrame::frontEndDetailsOfAFailedLoad_data()
{
    QTest::addColumn<QString>("keywords");
    QTest::newRow("plain keywords") << QStringLiteral("love");
    // Their escapes (%2F, %2C, %3A, %3D, %5B, %25, %3F) look like placeholders to a substitution.
    QTest::newRow("keywords that are escaped in the address") << QStringLiteral("AC/DC, a:b=c [100%5] ?");
}

void TestFrame::frontEndDetailsOfAFailedLoad()
{
    QFETCH(QString, keywords);
    Catalogue::Faults faults;
    // The HTTP status and the query's status code are separate numbers: the server answers 503,
    // the query ends with 403, and the 503 turns up only in the details.
    faults.httpStatus = 503;
    m_catalogue.server().setFaults(faults);
    MessageRecorder boxes;
    boxes.answers = {6};
    clsMain core;
    modMain::Query(core, keywords, QStringLiteral("amazon.com"), QStringLiteral("Music"), 0);

    QCOMPARE(boxes.messages.size(), 2);
    QVERIFY(boxes.messages[0].text.startsWith(QStringLiteral("The query terminated with code 403: ")));
    const QString details = boxes.messages[1].text;
    // The page's address is shown, its subscription identifier is not.
    const QString address = QString::fromUtf8(JacketeerCore::buildRequestAddress(
        JacketeerCore::configuredServiceUrlTemplate(), QStringLiteral("amazon.com"), 1,
        QStringLiteral("Music"), JacketeerCore::configuredSubscriptionId(), keywords));
    // The expected text is joined piece by piece because arg() would take the %2 of an escape such
    // as %2F for a placeholder. The error code is read back from the core instead of being written
    // here as a number.
    QCOMPARE(details, QStringLiteral("The XML parser failed with error code ") +
                          QString::number(core.XMLError()->errorCode()) +
                          QStringLiteral(" while attempting to process document ") +
                          JacketeerCore::maskSubscriptionId(address) +
                          QStringLiteral(" (absolute position: 0, line: 0, character: 0):") + CrLf + CrLf +
                          QStringLiteral("The server answered with HTTP status 503."));
    QVERIFY(core.XMLError()->errorCode() < 0);
    QVERIFY(!details.contains(QLatin1String(TestCatalogue::SubscriptionId)));
    QCOMPARE(boxes.messages[1].style, 16);
}

void TestFrame::frontEndDetailsOfAFault()
{
    // Pages past the third come without items: the library faults while parsing.
    Catalogue::Faults faults;
    // The largest signed 32-bit total makes the search go on past the pages that have items. A
    // smaller claim could end it before the faulty page is reached.
    faults.claimedTotal = 2147483647;
    m_catalogue.server().setFaults(faults);
    MessageRecorder boxes;
    boxes.answers = {6};
    clsMain core;
    modMain::Query(core, QStringLiteral("quarter"), QStringLiteral("amazon.com"), QStringLiteral("Music"), 0);

    QCOMPARE(boxes.messages.size(), 2);
    QVERIFY(boxes.messages[0].text.startsWith(QStringLiteral("The query terminated with code 501: ")));
    const JacketeerCore::RuntimeError fault = core.RuntimeError();
    // Only the end of the source is fixed, so the check holds whatever stands in front of the
    // class and method names.
    QVERIFY(fault.strSource.endsWith(QStringLiteral(" :: clsMain :: ParseResponse()")));
    // Number, line and description come from the core's own fault record. The test therefore
    // proves that the box repeats that record faithfully, not that the fault has a particular
    // number.
    QCOMPARE(boxes.messages[1].text, QStringLiteral("%1 generated runtime error %2 on line %3:")
                                             .arg(fault.strSource)
                                             .arg(fault.lngNumber)
                                             .arg(fault.lngLine) +
                                         CrLf + CrLf + fault.strDescription);
}

void TestFrame::frontEndDetailsShowControlsEscaped()
{
    // The service's words may hold a line break (a forged line) or a right-to-left override.
    Catalogue::Faults faults;
    // The control characters are given as character references because an XML parser turns a raw
    // carriage return and line feed into a single line feed. As references both reach the program
    // and both have to show up escaped.
    faults.cannedBody = QByteArrayLiteral(
        "<ItemSearchResponse xmlns=\"http://webservices.amazon.com/AWSECommerceService/2005-10-05\">"
        "<Items><Request><IsValid>False</IsValid><Errors><Error><Code>AWS.Bad&#10;Code</Code>"
        "<Message>First line.&#13;&#10;Forged line. &#x202E;desrever</Message></Error></Errors>"
        "</Request><TotalResults>0</TotalResults><TotalPages>0</TotalPages></Items></ItemSearchResponse>");
    m_catalogue.server().setFaults(faults);
    MessageRecorder boxes;
    boxes.answers = {6};
    clsMain core;
    modMain::Query(core, QStringLiteral("love"), QStringLiteral("amazon.com"), QStringLiteral("Music"), 0);

    QCOMPARE(boxes.messages.size(), 2);
    // The double backslashes stand for a visible backslash followed by u and four digits. The two
    // line breaks between heading and message are the program's own and stay real, so only the
    // service's words are escaped.
    QCOMPARE(boxes.messages[1].text,
             QStringLiteral("The catalogue returned error code AWS.Bad\\u000ACode:") + CrLf + CrLf +
                 QStringLiteral("First line.\\u000D\\u000AForged line. \\u202Edesrever"));
}

// Three blanks are not an empty entry: the query passes the check for missing keywords and sends
// them as they are. This differs from the command line, where blanks around a value are removed.
void TestFrame::frontEndSendsBlankKeywordsUntrimmed()
{
    MessageRecorder boxes;
    boxes.answers = {7};
    clsMain core;
    modMain::Query(core, QStringLiteral("   "), QStringLiteral("amazon.com"), QStringLiteral("Music"), 0);
    QCOMPARE(m_catalogue.server().requests().size(), 1);
    QCOMPARE(m_catalogue.server().requests().first().parameter(QStringLiteral("Keywords")),
             QStringLiteral("   "));
}

void TestFrame::frontEndCancelledSearchSaysNothing()
{
    MessageRecorder boxes;
    clsMain core;
    // The signal and the slot belong to the same object, so Cancel runs as soon as the work is
    // announced. A cancelled search must end without a box, since the user already knows why it
    // stopped.
    connect(&core, &clsMain::WorkStarted, &core, &clsMain::Cancel);
    modMain::Query(core, QStringLiteral("love"), QStringLiteral("amazon.com"), QStringLiteral("Music"), 0);
    QVERIFY(boxes.messages.isEmpty());
}

void TestFrame::frontEndSilentFailureLines_data()
{
    // Only the texts are listed. The test turns each one into a full entry, so the rows need not
    // repeat the stamp and the arguments.
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<QByteArray>("cannedBody"); // empty: the sample catalogue answers
    QTest::addColumn<QStringList>("lines");     // without their stamps

    const QString serviceError =
        QStringLiteral("The query terminated with code 402: The catalogue returned an error.");
    // The first line stays what it always was; the service's reason follows on a line of its own.
    QTest::newRow("nothing found") << QStringLiteral("zzzz") << QByteArray()
                                   << QStringList{serviceError,
                                                  QStringLiteral(
                                                      "The catalogue returned error code "
                                                      "AWS.ECommerceService.NoExactMatches: We did not find "
                                                      "any matches for your request.")};
    // The service's words may hold a line break (a forged line) or a right-to-left override.
    QTest::newRow("controls in the reason")
        << QStringLiteral("love")
        << QByteArrayLiteral(
               "<ItemSearchResponse xmlns=\"http://webservices.amazon.com/AWSECommerceService/2005-10-05\">"
               "<Items><Request><IsValid>False</IsValid><Errors><Error><Code>AWS.Bad&#10;Code</Code>"
               "<Message>First line.&#13;&#10;Forged line. &#x202E;desrever</Message></Error></Errors>"
               "</Request><TotalResults>0</TotalResults><TotalPages>0</TotalPages></Items>"
               "</ItemSearchResponse>")
        << QStringList{serviceError, QStringLiteral("The catalogue returned error code "
                                                    "AWS.Bad\\u000ACode: First line.\\u000D\\u000AForged "
                                                    "line. \\u202Edesrever")};
    // Not the service's error: there is no reason of its own to add.
    QTest::newRow("no pictures") << QStringLiteral("bare") << QByteArray()
                                 << QStringList{QStringLiteral("The query terminated with code 406: Matches "
                                                               "were found, but none of them contained an "
                                                               "image.")};
}

void TestFrame::frontEndSilentFailureLines()
{
    QFETCH(QString, keywords);
    QFETCH(QByteArray, cannedBody);
    QFETCH(QStringList, lines);

    Catalogue::Faults faults;
    faults.cannedBody = cannedBody;
    m_catalogue.server().setFaults(faults);
    // Silent mode has to be on before the query starts, because it decides between a box and a
    // line on standard error.
    modMain::blnSilentMode = true;
    MessageRecorder boxes;
    StdErrCapture stdErr;
    clsMain core;
    modMain::Query(core, keywords, QStringLiteral("amazon.com"), QStringLiteral("Music"), 0);
    const QString written = QString::fromLocal8Bit(stdErr.take());
    QVERIFY(boxes.messages.isEmpty());
    // Each expected entry is built with the program's own stdErrLine(), which gives the same stamp
    // as the written one because the clock is fixed. The layout of such an entry is pinned by
    // silentInformUserLine, not here.
    QStringList expected;
    for (const QString& line : lines)
        expected.append(modMain::stdErrLine(line));
    QCOMPARE(written, expected.join(QString()));
}

void TestFrame::frontEndFailuresNameTheCatalogue_data()
{
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<Catalogue::Faults>("faults");
    QTest::addColumn<qint32>("code");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("serviceCode"); // empty: no error of the catalogue's own to tell

    // Wraps the given items in a complete response, so a row spells out only the part that
    // matters. The namespace belongs to the wrapper and has to be present for the elements to be
    // recognised as the service's.
    const auto canned = [](const QByteArray& items) {
        Catalogue::Faults faults;
        faults.cannedBody =
            "<ItemSearchResponse xmlns=\"http://webservices.amazon.com/AWSECommerceService/2005-10-05\">"
            "<Items>" +
            items + "</Items></ItemSearchResponse>";
        return faults;
    };
    // Leaves the validity mark out of an otherwise ordinary answer. That ends in 403, the same
    // status that a page answered with HTTP 503 gives in the failed load test.
    Catalogue::Faults noValidity;
    noValidity.omitIsValid = true;
    Catalogue::Faults badHeight;
    badHeight.badImageHeight = true;

    QTest::newRow("402 nothing found") << QStringLiteral("zzzz") << Catalogue::Faults() << qint32(402)
                                       << QStringLiteral("The catalogue returned an error.")
                                       << QStringLiteral("AWS.ECommerceService.NoExactMatches");
    // What the live catalogue answers when no source can be reached.
    QTest::newRow("402 no source reached")
        << QStringLiteral("love")
        << canned("<Request><IsValid>False</IsValid><Errors><Error><Code>iTunes.Unreachable</Code>"
                  "<Message>The iTunes Search API could not be reached.</Message></Error></Errors>"
                  "</Request><TotalResults>0</TotalResults><TotalPages>0</TotalPages>")
        << qint32(402) << QStringLiteral("The catalogue returned an error.")
        << QStringLiteral("iTunes.Unreachable");
    QTest::newRow("403 no validity") << QStringLiteral("love") << noValidity << qint32(403)
                                     << QStringLiteral(
                                            "Unable to check the validity of the catalogue request.")
                                     << QString();
    // The answer is declared valid, so the query gets past that check and then fails on the word
    // many where a number belongs. That gives 500, while the bad image height in the next row
    // fails later, in parsing, and gives 501.
    QTest::newRow("500 total not a number")
        << QStringLiteral("love")
        << canned("<Request><IsValid>True</IsValid></Request><TotalResults>many</TotalResults>"
                  "<TotalPages>1</TotalPages>")
        << qint32(500) << QStringLiteral("A runtime error occurred while attempting to query the catalogue.")
        << QString();
    QTest::newRow("501 height not a number")
        << QStringLiteral("quarter") << badHeight << qint32(501)
        << QStringLiteral("A runtime error occurred while attempting to parse the catalogue response.")
        << QString();
}

// Each failure the user can meet, in the window and in a silent run, names the catalogue and keeps
// its codes: the status code, and the catalogue's own error code where it sent one.
void TestFrame::frontEndFailuresNameTheCatalogue()
{
    QFETCH(QString, keywords);
    QFETCH(Catalogue::Faults, faults);
    QFETCH(qint32, code);
    QFETCH(QString, description);
    QFETCH(QString, serviceCode);

    m_catalogue.server().setFaults(faults);
    const QString failure =
        QStringLiteral("The query terminated with code %1: %2").arg(code).arg(description);

    // The window: the failure line and its question, then on Yes the details.
    QString windowDetails;
    {
        MessageRecorder boxes;
        // Answering Yes brings up the second box with the details. Without it there would be
        // nothing to compare with the silent run.
        boxes.answers = {6};
        clsMain core;
        modMain::Query(core, keywords, QStringLiteral("amazon.com"), QStringLiteral("Music"), 0);
        QCOMPARE(boxes.messages.size(), 2);
        QCOMPARE(boxes.messages[0],
                 (MessageRequest{failure + CrLf + CrLf +
                                     QStringLiteral("Would you like to obtain additional error information?"),
                                 36, QStringLiteral("Question")}));
        // The details are copied out because the recorder ends with this block. The silent run
        // after it has its own recorder and its own core, so nothing from the first query can leak
        // into it.
        windowDetails = boxes.messages[1].text;
    }
    QString serviceMessage;
    if (!serviceCode.isEmpty()) {
        const QString head = QStringLiteral("The catalogue returned error code %1:").arg(serviceCode);
        QVERIFY2(windowDetails.startsWith(head + CrLf + CrLf), qPrintable(windowDetails));
        // Cuts off the heading and the two line breaks after it, which are four characters, and
        // keeps the catalogue's own message. The silent run has to repeat this very text, so the
        // two ways of reporting are checked against each other.
        serviceMessage = windowDetails.mid(head.size() + 2 * CrLf.size());
        QVERIFY(!serviceMessage.isEmpty());
    }
    // The search respects case, so a lower-case amazon.com in a shown address is allowed while the
    // name written with a capital is not.
    QVERIFY2(!windowDetails.contains(QStringLiteral("Amazon")), qPrintable(windowDetails));

    // A silent run: the failure line, and the catalogue's own code on a line of its own.
    modMain::blnSilentMode = true;
    MessageRecorder boxes;
    StdErrCapture stdErr;
    clsMain core;
    modMain::Query(core, keywords, QStringLiteral("amazon.com"), QStringLiteral("Music"), 0);
    QVERIFY(boxes.messages.isEmpty());
    // Only a catalogue error adds a second line. For the other failures the single failure line
    // must be everything that was written, even though the window offers details for them.
    QString expected = modMain::stdErrLine(failure);
    if (!serviceCode.isEmpty())
        expected += modMain::stdErrLine(
            QStringLiteral("The catalogue returned error code %1: %2").arg(serviceCode, serviceMessage));
    QCOMPARE(QString::fromLocal8Bit(stdErr.take()), expected);
}

void TestFrame::manualPageReadsValuesAsTheParserDoes()
{
    // Without the man program there is nothing to render the page with, so the test counts as
    // skipped and not as failed.
    if (QStandardPaths::findExecutable(QStringLiteral("man")).isEmpty())
        QSKIP("man is not installed (Debian package man-db)");
    QProcess man;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // The width and the UTF-8 locale are fixed so that the rendering does not depend on the
    // terminal or the user's language.
    environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("200"));
    man.setProcessEnvironment(environment);
    man.start(QStringLiteral("man"), {QStringLiteral("-l"), QStringLiteral(JKT_MANUAL_PAGE)});
    QVERIFY(man.waitForFinished(30000));
    QCOMPARE(man.exitCode(), 0);
    // Turns line breaks and runs of blanks into single blanks, so a sentence that was wrapped or
    // stretched to the margin can be matched as one piece.
    const QString text = QString::fromUtf8(man.readAllStandardOutput()).simplified();

    // The page shows a value with equals signs in it and says what it comes to; the parser agrees.
    const QRegularExpressionMatch sentence =
        QRegularExpression(QStringLiteral("--jkt-filename=(\\S+) names the file (\\S+?)\\.(?:\\s|$)"))
            .match(text);
    QVERIFY2(sentence.hasMatch(), qPrintable(text));
    QCOMPARE(sentence.captured(1), QStringLiteral("a=b=c"));
    QueryFields parsed = defaultQueryFields();
    // The value goes to the real parser exactly as printed. If the page and the parser ever
    // disagree about equals signs, the comparison below fails.
    QVERIFY(applyCommandLine(QStringLiteral("--jkt-filename=") + sentence.captured(1), parsed));
    QCOMPARE(sentence.captured(2), parsed.fileName);
    QVERIFY2(!text.contains(QStringLiteral("second equals sign")), qPrintable(text));

    // Its examples of a list of sources name the sources they say, as the service setting reads them.
    const QRegularExpressionMatch sources =
        QRegularExpression(
            QStringLiteral("live:(\\S+) asks Deezer alone, live:(\\S+) those two, and live:(\\S+) all three"))
            .match(text);
    QVERIFY2(sources.hasMatch(), qPrintable(text));
    // The same list is passed to all three calls, so the comparisons hold only if each call
    // replaces what the previous one left there.
    QStringList codes;
    QString error;
    QVERIFY2(Catalogue::parseSourceList(sources.captured(1), &codes, &error), qPrintable(error));
    QCOMPARE(codes, QStringList{QStringLiteral("deezer")});
    QVERIFY2(Catalogue::parseSourceList(sources.captured(2), &codes, &error), qPrintable(error));
    QCOMPARE(codes, (QStringList{QStringLiteral("itunes"), QStringLiteral("deezer")}));
    QVERIFY2(Catalogue::parseSourceList(sources.captured(3), &codes, &error), qPrintable(error));
    // Compares the order as well as the names. The fixed count below it fails when another source
    // is added, as the page's words about all three would then be out of date.
    QCOMPARE(codes, Catalogue::knownSourceCodes());
    QCOMPARE(codes.size(), 3);
}

// The first three rows hold the same picture, so the result depends on the format alone: the BMP
// is a perfectly good image and is still refused.
void TestFrame::decoderAcceptsOnlyCoverFormats_data()
{
    QImage picture(30, 20, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("decoded");
    QTest::newRow("jpeg") << encoded(picture, "JPEG") << true;
    QTest::newRow("png") << encoded(picture, "PNG") << true;
    QTest::newRow("bmp") << encoded(picture, "BMP") << false;
    QTest::newRow("svg") << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
                                       "<rect width=\"10\" height=\"10\"/></svg>")
                         << false;
    QTest::newRow("text") << QByteArray("This is not a picture.\n") << false;
    QTest::newRow("empty") << QByteArray() << false;
    // A PNG header that claims 60000 x 60000 pixels: past the allocation limit, not a frozen program.
    QTest::newRow("claims a huge size") << pngClaiming(picture, 60000) << false;
}

// For the huge claim, QtTest expects Qt's warning about the allocation limit and fails the row if
// it does not come. At four bytes a pixel, 60000 x 60000 would take 14.4 billion bytes. A refusal
// for some other reason, such as a wrong checksum, would therefore not pass.
void TestFrame::decoderAcceptsOnlyCoverFormats()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, decoded);
    // The huge claim must be refused by the allocation limit itself, before any decoding.
    if (QByteArray(QTest::currentDataTag()) == "claims a huge size")
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("exceeds the current allocation limit")));
    // A refused picture comes back as a null image, not as an exception. Only acceptance is
    // checked, because JPEG does not keep the pixels exactly.
    QCOMPARE(!pictures::decodePicture(data).isNull(), decoded);
}

void TestFrame::thumbnailKeepsProportions()
{
    QImage tall(52, 75, QImage::Format_RGB32);
    tall.fill(Qt::blue);
    // The longer side sets the scale: 64 / 75 is about 0.853, and 52 times that is about 44.4, so
    // 44 columns. The remaining 20 are split into 10 on each side, which puts the picture in
    // columns 10 to 53.
    const QImage thumbnail = pictures::fittedThumbnail(tall);
    QCOMPARE(thumbnail.size(), QSize(64, 64));
    // 52 x 75 fitted to 44 x 64, centred: transparent at the sides, the picture in the middle.
    QCOMPARE(qAlpha(thumbnail.pixel(0, 32)), 0);
    QCOMPARE(qAlpha(thumbnail.pixel(63, 32)), 0);
    // Blue in the top and the bottom row shows that the picture fills the full height. Stretching
    // it to a square would also pass here, but not the two checks at the sides.
    QCOMPARE(thumbnail.pixelColor(32, 0), QColor(Qt::blue));
    QCOMPARE(thumbnail.pixelColor(32, 63), QColor(Qt::blue));
}

// Supplies the main function with a Qt application object, which the message boxes and the
// clipboard need, and then runs the slots.
QTEST_MAIN(TestFrame)
#include "tst_frame.moc"
