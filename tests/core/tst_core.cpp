/*
 * Drives the query object clsMain from start to end against an emulated catalogue and checks the
 * status codes, signals, item table and error records it leaves. Before each test init() clears
 * the emulator's faults and request log and creates a fresh object; a test then sets faults, calls
 * Query and reads the results. Query pumps events while it waits, which lets handlers and timers
 * of the tests step into a running query. The service address travels through an environment
 * variable, so a test that changes it has to put it back for the tests after it. Some tests call
 * the library's helpers directly, with no query at all.
 */
#include "CoreFault.h"
#include "InternalAccess.h"
#include "RecordStrings.h"
#include "ResultPage.h"
#include "TestCatalogue.h"
#include "XmlDocument.h"

#include <JacketeerCore/Download.h>
#include <JacketeerCore/clsMain.h>

#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <libxml/xmlerror.h>

#include <limits>
#include <stdexcept>

using namespace JacketeerCore;

// Declared so that the type can be a column of a data table; the same holds for the two
// declarations below.
Q_DECLARE_METATYPE(Catalogue::Faults)
// When, inside a running Query, its owner steps in.
enum class ReleaseMoment { WorkStarted, Progress, ProgressDataAvailable, DuringTheWait, WhileItemsAreParsed };
Q_DECLARE_METATYPE(ReleaseMoment)
Q_DECLARE_METATYPE(JacketeerCore::DownloadLimits)

namespace {

// The ends of the range that page limits and item indexes can take.
constexpr qint32 Int32Max = std::numeric_limits<qint32>::max();
constexpr qint32 Int32Min = std::numeric_limits<qint32>::min();

// A file that cannot be opened gives empty bytes and no failure at this point, so look for the
// data file first when a test with a canned body fails oddly.
QByteArray testData(const char* name)
{
    QFile file(QStringLiteral(JKT_TEST_DATA_DIR "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Everything the object told its caller, in order.
class EventLog {
public:
    // The connections name no receiver that could end them, so they last as long as the object
    // does. The log therefore has to live until the last signal: run no Query on the object after
    // its log has gone out of scope.
    explicit EventLog(clsMain& core)
    {
        QObject::connect(&core, &clsMain::WorkStarted, [this] { events << QStringLiteral("WorkStarted"); });
        QObject::connect(&core, &clsMain::ProgressDataAvailable,
                         [this] { events << QStringLiteral("ProgressDataAvailable"); });
        QObject::connect(&core, &clsMain::Progress, [this](qint32 page, qint32 total) {
            events << QStringLiteral("Progress(%1,%2)").arg(page).arg(total);
        });
        QObject::connect(&core, &clsMain::Done,
                         [this](qint32 code) { events << QStringLiteral("Done(%1)").arg(code); });
    }
    // The signals as text with their arguments, such as "Progress(1,2)", so that a whole run
    // compares as one list.
    QStringList events;
};

// A server of the test's own that answers every request with the same raw bytes, for answers the
// emulator has no switch for. It runs on the test's thread: Query pumps its events while it waits.
class RawHttpServer : public QTcpServer {
public:
    // The answer is fixed when the server is built. It has to hold the status line, the headers
    // and the body, since nothing is added to it here.
    explicit RawHttpServer(const QByteArray& answer)
        : m_answer(answer)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal may announce several connections, so the loop takes them until none is
            // left.
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request may arrive in pieces. They are gathered for each socket until the
                    // blank line that ends the headers shows up; the library's requests are read
                    // no further than that.
                    QByteArray& request = m_requests[socket];
                    request += socket->readAll();
                    if (request.contains("\r\n\r\n")) {
                        socket->write(m_answer);
                        // Closes only after the written bytes have gone out, so the answer is not
                        // cut short.
                        socket->disconnectFromHost();
                    }
                });
            }
        });
    }
    // The address template that sends the library's requests here.
    QByteArray serviceUrlTemplate() const
    {
        // The port is known only once listen() has succeeded; before that it reads as 0. The
        // {locale} mark stays in the text for the library to fill in.
        return "http://127.0.0.1:" + QByteArray::number(serverPort()) + "/{locale}/onca/xml";
    }

private:
    QByteArray m_answer;
    QHash<QTcpSocket*, QByteArray> m_requests;
};

// Points the library at another service for the lifetime of the object.
class ServiceUrlOverride {
public:
    // The old address is saved before the new one is set, and the destructor restores it. That
    // also works when a failed comparison leaves the test early, which a restoring line at the end
    // of the test would not survive.
    explicit ServiceUrlOverride(const QByteArray& urlTemplate)
        : m_saved(qgetenv("JACKETEER_SERVICE_URL"))
    {
        qputenv("JACKETEER_SERVICE_URL", urlTemplate);
    }
    ~ServiceUrlOverride() { qputenv("JACKETEER_SERVICE_URL", m_saved); }

private:
    QByteArray m_saved;
};

// A page of ten pictured items whose totals claim what the caller says.
QByteArray fullPage(const QByteArray& totalResults, const QByteArray& totalPages,
                    const QByteArray& title = {})
{
    // The same ids P1 to P10 come back whatever page is asked for, so in a table filled from such
    // pages the entries 10, 20, 30 and so on are all P10.
    QList<ResultPage::Item> items;
    for (int i = 1; i <= 10; ++i)
        items.append(
            {QStringLiteral("P%1").arg(i), title, {QStringLiteral("http://127.0.0.1:9/p.jpg")}, {}, {}});
    return ResultPage::page(items, totalResults, totalPages);
}

} // namespace

// One emulator serves the whole run, while each test and each row of a table gets a query object
// of its own. The private functions in the slots section are found and called by QtTest through
// the meta object.
class TestCore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void statusCodeDescription_data();
    void statusCodeDescription();
    void createObject();
    void integerText_data();
    void integerText();
    void runtimeErrorSource_data();
    void runtimeErrorSource();
    void requestAddress();
    void configuration();

    void statusCodes_data();
    void statusCodes();
    void eventSequences_data();
    void eventSequences();
    void pageLimits_data();
    void pageLimits();
    void itemTable();
    void itemWithoutTable();
    void itemsBeyondTheTableAreSkipped();
    void claimedTotalCostsNoTable();
    void overlongPageLeavesNoFieldsInTheNextPagesEntry();
    void keywordsArriveAsOneValue_data();
    void keywordsArriveAsOneValue();
    void cancelWhilePageTwoLoads_data();
    void cancelWhilePageTwoLoads();
    void cancelBeforeQueryIsForgotten();
    void recordsResetEachQuery();
    void faultSourcesNameTheOperation_data();
    void faultSourcesNameTheOperation();
    void hostileResponses_data();
    void hostileResponses();
    void subscriptionIdMaskedInXmlError();
    void parseErrorPositions_data();
    void parseErrorPositions();
    void compressedAnswers_data();
    void compressedAnswers();
    void pageLimitZeroStopsAtThePageBound();
    void textTheEntriesHoldIsCapped();
    void releaseWhileQueryRuns_data();
    void releaseWhileQueryRuns();
    void nestedQueryIsRefused_data();
    void nestedQueryIsRefused();
    void throwingHandlerEndsWithOneDone_data();
    void throwingHandlerEndsWithOneDone();

private:
    // Declared before the query object, so it is destroyed after it and the service outlives its
    // client.
    TestCatalogue m_catalogue;
    // Made by init() and freed by cleanup(). It is null after releaseWhileQueryRuns() has taken
    // the object away.
    std::unique_ptr<clsMain> m_core;
};

// If the emulator does not start, the failed check here makes QtTest skip the tests that depend on
// it.
void TestCore::initTestCase()
{
    QVERIFY2(m_catalogue.start(), qPrintable(m_catalogue.catalogueError()));
}

// Faults stay set on the emulator until replaced, so those of the last test have to go before the
// next query. Clearing the log lets a test count requests from zero, apart from a late one of an
// abandoned transfer.
void TestCore::init()
{
    m_catalogue.server().setFaults({});
    m_catalogue.server().clearRequests();
    m_core = CreateObject(QStringLiteral("JacketeerCore.clsMain"));
}

// Frees the object while the emulator still runs; resetting a null pointer does nothing.
void TestCore::cleanup()
{
    m_core.reset();
}

void TestCore::statusCodeDescription_data()
{
    QTest::addColumn<qint32>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("200") << 200 << QStringLiteral("OK.");
    // The texts that speak of the service name the catalogue, the one thing the program asks.
    QTest::newRow("402") << 402 << QStringLiteral("The catalogue returned an error.");
    QTest::newRow("403") << 403 << QStringLiteral("Unable to check the validity of the catalogue request.");
    QTest::newRow("406") << 406 << QStringLiteral("Matches were found, but none of them contained an image.");
    QTest::newRow("500") << 500
                         << QStringLiteral(
                                "A runtime error occurred while attempting to query the catalogue.");
    QTest::newRow("501") << 501
                         << QStringLiteral(
                                "A runtime error occurred while attempting to parse the catalogue response.");
    QTest::newRow("502") << 502
                         << QStringLiteral(
                                "A runtime error occurred while attempting to validate the catalogue query.");
    QTest::newRow("600") << 600 << QStringLiteral("User initialized stop.");
    // The rows from here on hold codes without a text of their own. 201 lies right beside a known
    // code, which shows that codes are matched singly and not by their hundreds.
    QTest::newRow("0") << 0 << QStringLiteral("Unknown error.");
    QTest::newRow("-1") << -1 << QStringLiteral("Unknown error.");
    QTest::newRow("201") << 201 << QStringLiteral("Unknown error.");
    QTest::newRow("min") << Int32Min << QStringLiteral("Unknown error.");
}

void TestCore::statusCodeDescription()
{
    QFETCH(qint32, code);
    QFETCH(QString, text);
    QCOMPARE(m_core->StatusCodeDescription(code), text);
}

void TestCore::createObject()
{
    // Just the one registered name gives an object. Any other name, the empty one included, gives
    // a null pointer and no exception.
    QVERIFY(CreateObject(QStringLiteral("JacketeerCore.clsMain")));
    QVERIFY(!CreateObject(QStringLiteral("JacketeerCore.clsOther")));
    QVERIFY(!CreateObject(QString()));
}

// The rows with a fault carry 0 as their value, which is never compared when the conversion throws
// as it should.
void TestCore::integerText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("value");
    QTest::addColumn<qint32>("fault"); // 0: none
    QTest::newRow("plain") << QStringLiteral("75") << 75 << 0;
    // Blanks and a line break around the digits are ignored, as XML text often carries them.
    QTest::newRow("blanks") << QStringLiteral(" 75\n") << 75 << 0;
    QTest::newRow("negative") << QStringLiteral("-3") << -3 << 0;
    QTest::newRow("largest") << QStringLiteral("2147483647") << Int32Max << 0;
    // This is one more than the largest 32-bit value. It is a number that does not fit, and so a
    // different fault from text that is no number.
    QTest::newRow("past 32 bits") << QStringLiteral("2147483648") << 0 << FaultNumber::Overflow;
    QTest::newRow("word") << QStringLiteral("tall") << 0 << FaultNumber::TypeMismatch;
    QTest::newRow("empty") << QString() << 0 << FaultNumber::TypeMismatch;
    // A fraction is refused; it is neither rounded nor cut to 7.
    QTest::newRow("fraction") << QStringLiteral("7.5") << 0 << FaultNumber::TypeMismatch;
    QTest::newRow("sign only") << QStringLiteral("-") << 0 << FaultNumber::TypeMismatch;
}

void TestCore::integerText()
{
    QFETCH(QString, text);
    QFETCH(qint32, value);
    QFETCH(qint32, fault);
    // The second comparison catches a conversion that should have thrown. If "7.5" came back as 0,
    // the value would match its row and only the fault column would tell.
    try {
        QCOMPARE(toInteger(text), value);
        QCOMPARE(fault, 0);
    } catch (const CoreFault& raised) {
        // A row without a fault holds 0 here, so an unexpected throw fails as well.
        QCOMPARE(raised.number, fault);
    }
}

// The name of the operation is added only when the source is the library's own project name,
// letter for letter. A source that differs in case or merely begins with that name is kept as it
// is.
void TestCore::runtimeErrorSource_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");
    const QString suffix = QStringLiteral(" :: clsMain :: ParseResponse()");
    QTest::newRow("own fault") << projectName() << projectName() + suffix;
    QTest::newRow("document fault") << QStringLiteral("XmlDocument") << QStringLiteral("XmlDocument");
    QTest::newRow("case differs") << QStringLiteral("jacketeercore") << QStringLiteral("jacketeercore");
    QTest::newRow("longer name") << QStringLiteral("JacketeerCore2") << QStringLiteral("JacketeerCore2");
}

void TestCore::runtimeErrorSource()
{
    QFETCH(QString, source);
    QFETCH(QString, expected);
    // The step number is passed in beside the fault and becomes the record's line; number and
    // description are copied unchanged.
    const RuntimeError record = runtimeErrorFor(CoreFault{13, QStringLiteral("Type mismatch"), source}, 23,
                                                QStringLiteral(" :: clsMain :: ParseResponse()"));
    QCOMPARE(record.strSource, expected);
    QCOMPARE(record.lngLine, 23);
    QCOMPARE(record.lngNumber, 13);
    QCOMPARE(record.strDescription, QStringLiteral("Type mismatch"));
}

// The comparisons cover the whole address, so the order of the parameters counts too. In the
// second one, 59 characters reach exactly up to the question mark, which shows that slash,
// question mark, equals sign, number sign and at sign of the locale all stayed inside the host
// part.
void TestCore::requestAddress()
{
    // Values are percent-encoded: the blank becomes %20 and the ampersand %26, so the keywords "a
    // b&c" cannot end early and start a new parameter. The comma of the response group stays bare.
    QCOMPARE(
        buildRequestAddress(QStringLiteral("http://webservices.{locale}/onca/xml"),
                            QStringLiteral("amazon.de"), 2, QStringLiteral("DVD"), QStringLiteral("ID 1"),
                            QStringLiteral("a b&c")),
        QByteArray(
            "http://webservices.amazon.de/onca/xml?Service=AWSECommerceService&ItemPage=2&SearchIndex=DVD"
            "&SubscriptionId=ID%201&Keywords=a%20b%26c&Version=2005-10-05&ResponseGroup=Small,Images"
            "&Operation=ItemSearch"));
    // A locale that is not a domain cannot add a path, a query or a user name to the address.
    QCOMPARE(buildRequestAddress(QStringLiteral("http://webservices.{locale}/onca/xml"),
                                 QStringLiteral("evil.example/x?a=b#@"), 1, {}, {}, {})
                 .left(59),
             QByteArray("http://webservices.evil.example%2Fx%3Fa%3Db%23%40/onca/xml?"));
    // Only the identifier's value is replaced, up to the next ampersand; the other parameters stay
    // readable.
    QCOMPARE(maskSubscriptionId(QStringLiteral("http://h/x?ItemPage=1&SubscriptionId=SECRET&Keywords=k")),
             QStringLiteral("http://h/x?ItemPage=1&SubscriptionId=********&Keywords=k"));
}

// Goes through the places a setting can come from, weakest first: the built-in default, the
// settings file, the hosted service, the environment. The steps depend on what the ones before
// left set, so their order matters.
void TestCore::configuration()
{
    const QByteArray environmentUrl = qgetenv("JACKETEER_SERVICE_URL");
    const QByteArray environmentId = qgetenv("JACKETEER_SUBSCRIPTION_ID");
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    QTemporaryDir home;
    // An empty directory takes the place of the user's settings, so that a service.conf on the
    // machine that runs the tests cannot change the outcome.
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    qunsetenv("JACKETEER_SERVICE_URL");
    qunsetenv("JACKETEER_SUBSCRIPTION_ID");

    // With neither the environment nor a file to ask, the service is "live" and the identifier is
    // empty.
    QCOMPARE(configuredServiceUrlTemplate(), QStringLiteral("live"));
    QCOMPARE(configuredSubscriptionId(), QString());
    // A hosted service's address stands in for "live" and "sample" only, and only while it is set.
    setHostedServiceUrlTemplate(QStringLiteral("http://127.0.0.1:1/{locale}/onca/xml"));
    QCOMPARE(configuredServiceUrlTemplate(), QStringLiteral("http://127.0.0.1:1/{locale}/onca/xml"));
    // The two names are matched without regard to case, so the hosted address still stands in for
    // this one.
    qputenv("JACKETEER_SERVICE_URL", "Sample");
    QCOMPARE(configuredServiceUrlTemplate(), QStringLiteral("http://127.0.0.1:1/{locale}/onca/xml"));
    // An address of the user's own beats the hosted service, although that one is still set.
    qputenv("JACKETEER_SERVICE_URL", "http://other.example/{locale}");
    QCOMPARE(configuredServiceUrlTemplate(), QStringLiteral("http://other.example/{locale}"));
    // The hosted service's secret is masked in every address shown, also once the service ended.
    qputenv("JACKETEER_SERVICE_URL", "sample");
    // The second argument is the part of the path to be hidden wherever an address is shown.
    setHostedServiceUrlTemplate(QStringLiteral("http://127.0.0.1:1/s3cr3T-_x/{locale}/onca/xml"),
                                QStringLiteral("s3cr3T-_x"));
    // The address used for the request has to keep the secret, or the hosted service would not
    // accept it. Masking is a separate step for display.
    const QString address = QString::fromUtf8(
        buildRequestAddress(configuredServiceUrlTemplate(), QStringLiteral("amazon.de"), 1, {}, {}, {}));
    QVERIFY(address.startsWith(QStringLiteral("http://127.0.0.1:1/s3cr3T-_x/amazon.de/onca/xml?")));
    QVERIFY(maskSubscriptionId(address).startsWith(
        QStringLiteral("http://127.0.0.1:1/********/amazon.de/onca/xml?")));
    // Picture addresses carry the secret in their path as well and have no identifier parameter,
    // so the mask must not depend on one.
    QCOMPARE(maskSubscriptionId(QStringLiteral("http://127.0.0.1:1/s3cr3T-_x/images/A.small.jpg")),
             QStringLiteral("http://127.0.0.1:1/********/images/A.small.jpg"));
    // Takes away the setting and the hosted service, while the address built above is still at
    // hand. It could be shown later, which is why the secret has to be remembered.
    qunsetenv("JACKETEER_SERVICE_URL");
    setHostedServiceUrlTemplate({});
    QCOMPARE(maskSubscriptionId(address).indexOf(QStringLiteral("s3cr3T")), -1);
    QCOMPARE(configuredServiceUrlTemplate(), QStringLiteral("live"));
    {
        // The inner block matters: the settings are written to disk when the object is destroyed,
        // and the checks after the brace read the file.
        QSettings file(home.filePath(QStringLiteral("Jacketeer/service.conf")), QSettings::IniFormat);
        file.setValue(QStringLiteral("Service/Endpoint"), QStringLiteral("http://file.example/{locale}"));
        file.setValue(QStringLiteral("Service/SubscriptionId"), QStringLiteral("FROMFILE"));
    }
    QCOMPARE(configuredServiceUrlTemplate(), QStringLiteral("http://file.example/{locale}"));
    QCOMPARE(configuredSubscriptionId(), QStringLiteral("FROMFILE"));
    // The file still holds its identifier at this point, so the result shows that the environment
    // wins.
    qputenv("JACKETEER_SUBSCRIPTION_ID", "FROMENV");
    QCOMPARE(configuredSubscriptionId(), QStringLiteral("FROMENV"));
    // The user's contact for the live catalogue's User-Agent: the environment wins over the file.
    const QByteArray environmentContact = qgetenv("JACKETEER_CONTACT");
    // Cleared first so that a contact set on the machine does not hide the one in the file.
    qunsetenv("JACKETEER_CONTACT");
    QCOMPARE(configuredContact(), QString());
    {
        QSettings file(home.filePath(QStringLiteral("Jacketeer/service.conf")), QSettings::IniFormat);
        // The blanks around the contact are written on purpose; the reader trims them.
        file.setValue(QStringLiteral("Service/Contact"), QStringLiteral(" covers@jacketeer.dev "));
    }
    QCOMPARE(configuredContact(), QStringLiteral("covers@jacketeer.dev"));
    qputenv("JACKETEER_CONTACT", "https://jacketeer.dev/");
    QCOMPARE(configuredContact(), QStringLiteral("https://jacketeer.dev/"));
    // Put back here and not with the others at the end, since no later step needs it.
    qputenv("JACKETEER_CONTACT", environmentContact);
    // A list of sources written unquoted, as a person writes it: the file's reader would make it a
    // list of values, and the setting is still read whole.
    {
        // Written as plain text because QSettings would put quotation marks around a value with a
        // comma. Truncating also drops the keys stored before.
        QFile raw(home.filePath(QStringLiteral("Jacketeer/service.conf")));
        QVERIFY(raw.open(QIODevice::WriteOnly | QIODevice::Truncate));
        raw.write("[Service]\nEndpoint=live:itunes,deezer\n");
    }
    QCOMPARE(configuredService(), QStringLiteral("live:itunes,deezer"));
    // A hosted service is "live" alone or with a list after a colon, in any case of letters. A
    // longer word, or an address whose host is called live, does not count.
    QVERIFY(isHostedService(configuredService()));
    QVERIFY(isHostedService(QStringLiteral("LIVE:Deezer")));
    QVERIFY(!isHostedService(QStringLiteral("lived")));
    QVERIFY(!isHostedService(QStringLiteral("http://live:8080/{locale}")));

    // The later tests reach the emulator through these variables.
    qputenv("JACKETEER_SERVICE_URL", environmentUrl);
    qputenv("JACKETEER_SUBSCRIPTION_ID", environmentId);
    qputenv("XDG_CONFIG_HOME", configHome);
}

// The expected status stands first in each row's name. The codes follow the stages of a query: 401
// before anything is sent, 403 for an answer that could not be fetched, parsed or recognised, 402
// to 407 for what the answer says, 500 while the totals are read and 501 while the items are read.
void TestCore::statusCodes_data()
{
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<Catalogue::Faults>("faults");
    QTest::addColumn<QString>("serviceUrl"); // empty: the emulator's
    QTest::addColumn<qint32>("status");

    const QString quarter = QStringLiteral("quarter");
    const QString com = QStringLiteral("amazon.com");
    // Builds a default set of faults and lets the caller change it, so that a row shows just the
    // setting that matters.
    const auto with = [](auto set) {
        Catalogue::Faults faults;
        set(faults);
        return faults;
    };
    // Makes the emulator answer with the bytes of a data file in place of its own page.
    const auto canned = [&](const char* name) {
        return with([&](auto& f) { f.cannedBody = testData(name); });
    };

    QTest::newRow("200 every page read") << quarter << com << Catalogue::Faults() << QString() << 200;
    // The slash and the at sign are encoded into the host name, and a host with such characters
    // makes the address invalid. The service address is given here because the locale has to stand
    // in the host for that.
    QTest::newRow("401 locale not a domain")
        << quarter << QStringLiteral("amazon.com/x@evil") << Catalogue::Faults()
        << QStringLiteral("http://webservices.{locale}/onca/xml") << 401;
    // The address is well formed, but the library accepts no scheme like this one.
    QTest::newRow("401 not an http address") << quarter << com << Catalogue::Faults()
                                             << QStringLiteral("ftp://127.0.0.1/{locale}/onca/xml") << 401;
    QTest::newRow("402 no match") << QStringLiteral("nothingmatchesthis") << com << Catalogue::Faults()
                                  << QString() << 402;
    QTest::newRow("403 no IsValid") << quarter << com << with([](auto& f) { f.omitIsValid = true; })
                                    << QString() << 403;
    // A failed transfer ends in the same status as a malformed body; the two differ in the code of
    // the parse error.
    QTest::newRow("403 http status") << quarter << com << with([](auto& f) { f.httpStatus = 503; })
                                     << QString() << 403;
    QTest::newRow("403 malformed xml")
        << quarter << com << with([](auto& f) { f.malformedXml = true; }) << QString() << 403;
    QTest::newRow("403 body cut off")
        << quarter << com << with([](auto& f) { f.truncatedBody = true; }) << QString() << 403;
    QTest::newRow("403 connection dropped")
        << quarter << com << with([](auto& f) { f.dropConnection = true; }) << QString() << 403;
    QTest::newRow("404 no TotalResults")
        << quarter << com << with([](auto& f) { f.omitTotalResults = true; }) << QString() << 404;
    // Here items are found, but none has a picture, which is a status of its own and not the one
    // for no match.
    QTest::newRow("406 no pictures") << QStringLiteral("bare") << com << Catalogue::Faults() << QString()
                                     << 406;
    QTest::newRow("407 no TotalPages")
        << quarter << com << with([](auto& f) { f.omitTotalPages = true; }) << QString() << 407;
    // The totals are converted in Query itself, so a bad number there is a fault of the query and
    // not of the page.
    QTest::newRow("500 total not a number")
        << quarter << com << canned("total-not-a-number.xml") << QString() << 500;
    // Zero results without an error from the service is treated as a fault and not as an empty
    // success.
    QTest::newRow("500 total zero") << quarter << com << canned("total-zero.xml") << QString() << 500;
    QTest::newRow("500 total past 32 bits")
        << quarter << com << canned("total-overflow.xml") << QString() << 500;
    // The totals promise items and the page has none, which comes to light only while the page is
    // read.
    QTest::newRow("501 page without items")
        << quarter << com << with([](auto& f) { f.emptyItemPage = true; }) << QString() << 501;
    QTest::newRow("501 height not a number")
        << quarter << com << with([](auto& f) { f.badImageHeight = true; }) << QString() << 501;
    // The element has to be present, but its value alone does not refuse the answer when no error
    // goes with it.
    QTest::newRow("200 IsValid False without error")
        << quarter << com << canned("isvalid-false.xml") << QString() << 200;
    // The same body sent slowly in small parts must give the same result as when it arrives at
    // once.
    QTest::newRow("200 trickled body") << quarter << com << with([&](auto& f) {
        f.cannedBody = testData("isvalid-false.xml");
        f.trickleDelayMs = 1;
    }) << QString() << 200;
}

void TestCore::statusCodes()
{
    QFETCH(QString, keywords);
    QFETCH(QString, locale);
    QFETCH(Catalogue::Faults, faults);
    QFETCH(QString, serviceUrl);
    QFETCH(qint32, status);
    m_catalogue.server().setFaults(faults);
    const QByteArray emulatorUrl = qgetenv("JACKETEER_SERVICE_URL");
    // An empty column keeps the emulator's address.
    if (!serviceUrl.isEmpty())
        qputenv("JACKETEER_SERVICE_URL", serviceUrl.toUtf8());
    EventLog log(*m_core);

    // The address is restored right after the query and before the first comparison, because a
    // failing comparison returns from the test at once and would leave the wrong service set for
    // the rest.
    const qint32 result = m_core->Query(keywords, configuredSubscriptionId(), locale);
    qputenv("JACKETEER_SERVICE_URL", emulatorUrl);
    QCOMPARE(result, status);
    // However a query ends, it reports Done exactly once, with the code it returns, and sends
    // nothing after it.
    QCOMPARE(log.events.count(QStringLiteral("Done(%1)").arg(status)), 1);
    QCOMPARE(log.events.last(), QStringLiteral("Done(%1)").arg(status));
    const bool runtimeFault = status >= 500 && status < 600;
    // The runtime record is filled for the codes in the 500s and empty otherwise, and the
    // service's error record is filled for 402 alone.
    QCOMPARE(!m_core->RuntimeError().strSource.isEmpty(), runtimeFault);
    QCOMPARE(!m_core->AWSError().strCode.isEmpty(), status == 402);
    // The parse error object exists after a successful query too; its code is then 0.
    QVERIFY(m_core->XMLError());
    // A transfer or parse that failed fills the parse error; a document that was read does not.
    QCOMPARE(m_core->XMLError()->errorCode() != 0, status == 401 || faults.httpStatus ||
                                                       faults.malformedXml || faults.truncatedBody ||
                                                       faults.dropConnection);
    // An address that is refused never reaches the network, so the emulator's log is empty. The
    // address shown in the error still has the identifier masked.
    if (status == 401) {
        QCOMPARE(m_core->XMLError()->errorCode(), qint32(DownloadResult::InvalidAddressCode));
        QVERIFY(m_core->XMLError()->url().contains(QStringLiteral("SubscriptionId=********")));
        QVERIFY(m_catalogue.server().requests().isEmpty());
    }
}

// Progress is sent before a page is loaded and once more when the totals are known. The first call
// can only say "1 of 1", since the number of pages is not known until page 1 has arrived.
void TestCore::eventSequences_data()
{
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<qint32>("pageLimit");
    QTest::addColumn<bool>("cancelOnPageTwo");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<qint32>("tableSize"); // -1: no table

    QTest::newRow("two pages") << QStringLiteral("fifteen") << 0 << false
                               << QStringList{QStringLiteral("WorkStarted"),
                                              QStringLiteral("Progress(1,1)"),
                                              QStringLiteral("ProgressDataAvailable"),
                                              QStringLiteral("Progress(1,2)"),
                                              QStringLiteral("Progress(2,2)"),
                                              QStringLiteral("Done(200)")}
                               << 15;
    // The limit caps the total shown as well, so the second Progress repeats "1 of 1", and the
    // table has room for one page of ten.
    QTest::newRow("page limit 1") << QStringLiteral("fifteen") << 1 << false
                                  << QStringList{QStringLiteral("WorkStarted"),
                                                 QStringLiteral("Progress(1,1)"),
                                                 QStringLiteral("ProgressDataAvailable"),
                                                 QStringLiteral("Progress(1,1)"), QStringLiteral("Done(200)")}
                                  << 10;
    // Page 2 was announced before the cancel took effect, so its Progress is in the list, and the
    // table keeps the size it got from the totals.
    QTest::newRow("cancel on page 2")
        << QStringLiteral("fifteen") << 0 << true
        << QStringList{QStringLiteral("WorkStarted"),           QStringLiteral("Progress(1,1)"),
                       QStringLiteral("ProgressDataAvailable"), QStringLiteral("Progress(1,2)"),
                       QStringLiteral("Progress(2,2)"),         QStringLiteral("Done(600)")}
        << 15;
    // The service's error comes before any totals. There is no table, and ProgressDataAvailable is
    // not sent.
    QTest::newRow("service error") << QStringLiteral("nothingmatchesthis") << 0 << false
                                   << QStringList{QStringLiteral("WorkStarted"),
                                                  QStringLiteral("Progress(1,1)"),
                                                  QStringLiteral("Done(402)")}
                                   << -1;
}

void TestCore::eventSequences()
{
    QFETCH(QString, keywords);
    QFETCH(qint32, pageLimit);
    QFETCH(bool, cancelOnPageTwo);
    QFETCH(QStringList, events);
    QFETCH(qint32, tableSize);
    EventLog log(*m_core);
    // Cancelling from the handler happens after page 2 is announced and before its items are
    // stored.
    if (cancelOnPageTwo) {
        connect(m_core.get(), &clsMain::Progress, this, [this](qint32 page, qint32) {
            if (page == 2)
                m_core->Cancel();
        });
    }

    const qint32 status = m_core->Query(keywords, configuredSubscriptionId(), QStringLiteral("amazon.com"),
                                        QStringLiteral("Music"), pageLimit);
    QCOMPARE(log.events, events);
    QCOMPARE(QStringLiteral("Done(%1)").arg(status), events.last());
    // Without a table even index 0, which otherwise holds the count, is out of range.
    if (tableSize < 0) {
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, m_core->Item(0));
        return;
    }
    // Entry 0 is no item: it carries the size of the table in its large image height. The items
    // count from 1.
    QCOMPARE(m_core->Item(0).lngLargeImageHeight, tableSize);
    QCOMPARE(m_core->Item(1).strASIN, QStringLiteral("F01"));
    QCOMPARE(m_core->Item(10).strASIN, QStringLiteral("F10"));
    if (cancelOnPageTwo)
        QCOMPARE(m_core->Item(11), AWSItem());
}

// Without a limit the table is as large as the number of results. With a limit it is ten entries
// for each page of the limit, even when fewer pages exist: a limit of 5 on 20 items gives 50
// entries.
void TestCore::pageLimits_data()
{
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<qint32>("pageLimit");
    QTest::addColumn<qint32>("status");
    QTest::addColumn<QStringList>("pagesRequested");
    QTest::addColumn<qint32>("totalPages"); // as the last Progress reports it
    QTest::addColumn<qint32>("tableSize");

    const QStringList one{QStringLiteral("1")};
    const QStringList two{QStringLiteral("1"), QStringLiteral("2")};
    const QStringList three{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
    QTest::newRow("no limit, 25 items") << QStringLiteral("quarter") << 0 << 200 << three << 3 << 25;
    QTest::newRow("limit 3") << QStringLiteral("quarter") << 3 << 200 << three << 3 << 30;
    // The sign of the limit is dropped, so -3 asks for the same pages as 3.
    QTest::newRow("limit -3 like 3") << QStringLiteral("quarter") << -3 << 200 << three << 3 << 30;
    QTest::newRow("limit 2 of 3 pages") << QStringLiteral("quarter") << 2 << 200 << two << 2 << 20;
    QTest::newRow("limit 2 of 2 pages") << QStringLiteral("score") << 2 << 200 << two << 2 << 20;
    // The pages really there end the query, while the limit still sets the table's size.
    QTest::newRow("limit 5 of 2 pages") << QStringLiteral("score") << 5 << 200 << two << 2 << 50;
    // 214748364 times 10 is 2147483640, which still fits 32 bits. The query must succeed without
    // reserving memory for entries nobody filled.
    QTest::newRow("largest limit that fits")
        << QStringLiteral("score") << 214748364 << 200 << two << 2 << 2147483640;
    // One more page would make 2147483650 entries, past the largest value of 2147483647. The
    // overflow shows when the table is sized, so page 1 has already been requested.
    QTest::newRow("limit past 32 bits") << QStringLiteral("score") << 214748365 << 500 << one << 1 << -1;
    // The positive counterpart of this number does not exist in 32 bits, so dropping the sign
    // already overflows.
    QTest::newRow("largest negative") << QStringLiteral("score") << Int32Min << 500 << one << 1 << -1;
    QTest::newRow("largest positive") << QStringLiteral("score") << Int32Max << 500 << one << 1 << -1;
}

void TestCore::pageLimits()
{
    QFETCH(QString, keywords);
    QFETCH(qint32, pageLimit);
    QFETCH(qint32, status);
    QFETCH(QStringList, pagesRequested);
    QFETCH(qint32, totalPages);
    QFETCH(qint32, tableSize);
    // Overwritten by each Progress, so the value left at the end is that of the last one.
    qint32 lastTotal = 0;
    connect(m_core.get(), &clsMain::Progress, this, [&](qint32, qint32 total) { lastTotal = total; });

    QCOMPARE(m_core->Query(keywords, configuredSubscriptionId(), QStringLiteral("amazon.com"),
                           QStringLiteral("Music"), pageLimit),
             status);
    QStringList pages;
    // A transfer an earlier test cancelled may reach the server late, on a loaded machine: only
    // this query's requests count.
    for (const Catalogue::LoggedRequest& request : m_catalogue.server().requests()) {
        if (request.parameter(QStringLiteral("Keywords")) == keywords)
            pages << request.parameter(QStringLiteral("ItemPage"));
    }
    QCOMPARE(pages, pagesRequested);
    QCOMPARE(lastTotal, totalPages);
    if (tableSize < 0) {
        // The failure must be the overflow itself, and it must leave no table behind.
        QCOMPARE(m_core->RuntimeError().lngNumber, FaultNumber::Overflow);
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, m_core->Item(0));
        return;
    }
    QCOMPARE(m_core->Item(0).lngLargeImageHeight, tableSize);
    // Every delivered item sits in its slot; the rest of the table is empty.
    const qint32 delivered = keywords == u"quarter" ? qMin(25, 10 * qAbs(pageLimit ? pageLimit : 3)) : 20;
    // The items delivered are 20 for "score". For "quarter" a limit of 2 gives 20, and no limit
    // counts as three pages, which the 25 existing items cut to 25.
    QVERIFY(!m_core->Item(delivered).strASIN.isEmpty());
    // A negative index reads the entry of its positive counterpart.
    QCOMPARE(m_core->Item(-delivered), m_core->Item(delivered));
    // Where the limit made the table larger than the result, the first and the last unused entry
    // both read as blank items.
    if (delivered < tableSize) {
        QCOMPARE(m_core->Item(delivered + 1), AWSItem());
        QCOMPARE(m_core->Item(tableSize), AWSItem());
    }
    // One past the end has to throw. The test for the largest value keeps the sum itself from
    // overflowing.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range,
                             m_core->Item(tableSize == Int32Max ? Int32Min : tableSize + 1));
}

// Checks single fields of stored items, among them those with parts missing.
void TestCore::itemTable()
{
    QCOMPARE(m_core->Query(QStringLiteral("quarter")), 200);
    // The whole record is compared, so entry 0 must be blank apart from the count.
    QCOMPARE(m_core->Item(0), [] {
        AWSItem count;
        count.lngLargeImageHeight = 25;
        return count;
    }());

    // The third item of page 2 is the thirteenth entry.
    const AWSItem third = m_core->Item(13);
    QCOMPARE(third.strASIN, QStringLiteral("Q13"));
    QCOMPARE(third.strTitle, QStringLiteral("quarter title Q13"));
    QCOMPARE(third.strArtist, QStringLiteral("Artist Q13"));
    QCOMPARE(third.strProductGroup, QStringLiteral("Music"));
    // Sizes arrive as text and are stored as numbers, here one from each of the three pictures.
    QCOMPARE(third.lngSmallImageHeight, 75);
    QCOMPARE(third.lngMediumImageWidth, 160);
    QCOMPARE(third.lngLargeImageHeight, 500);
    QVERIFY(third.strSmallImageURL.endsWith(QStringLiteral("Q13.small.jpg")));
    QVERIFY(third.strLargeImageURL.endsWith(QStringLiteral("Q13.large.jpg")));
    // The negative index has to give the same item in all its fields.
    QCOMPARE(m_core->Item(-13), third);

    // A large picture alone is kept but is no thumbnail.
    const AWSItem largeOnly = m_core->Item(1);
    QCOMPARE(largeOnly.lngLargeImageHeight, 480);
    QVERIFY(!largeOnly.strLargeImageURL.isEmpty());
    // The small picture's fields stay blank and its height 0; the large one is not copied down to
    // fill them.
    QVERIFY(largeOnly.strSmallImageURL.isEmpty());
    QCOMPARE(largeOnly.lngSmallImageHeight, 0);

    // A missing artist leaves its own field empty and does not shift or drop the others.
    const AWSItem noArtist = m_core->Item(2);
    QVERIFY(noArtist.strArtist.isEmpty());
    QCOMPARE(noArtist.strTitle, QStringLiteral("quarter title Q02"));
    QVERIFY(!noArtist.strSmallImageURL.isEmpty());
}

// Item throws before the first query and again after one that failed.
void TestCore::itemWithoutTable()
{
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, m_core->Item(0));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, m_core->Item(1));
    QCOMPARE(m_core->Query(QStringLiteral("quarter")), 200);
    // A query that ends in an error also drops the table of the successful one before it, so old
    // items are not taken for new.
    QCOMPARE(m_core->Query(QStringLiteral("nothingmatchesthis")), 402);
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, m_core->Item(0));
}

// The body holds more items than the total it claims. The surplus is passed over without failing
// the query or growing the table.
void TestCore::itemsBeyondTheTableAreSkipped()
{
    Catalogue::Faults faults;
    faults.cannedBody = testData("items-beyond-total.xml");
    m_catalogue.server().setFaults(faults);
    QCOMPARE(m_core->Query(QStringLiteral("quarter")), 200);
    QCOMPARE(m_core->Item(0).lngLargeImageHeight, 5);
    QCOMPARE(m_core->Item(1).strASIN, QStringLiteral("S1"));
    QCOMPARE(m_core->Item(5).strASIN, QStringLiteral("S5"));
    // Index 6 would be the first item beyond the claimed five.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, m_core->Item(6));
}

// The claim is the largest 32-bit number, and the page limit of 0 leaves the query to choose its
// own bound. The table must be sized by that bound and not by the claim.
void TestCore::claimedTotalCostsNoTable()
{
    Catalogue::Faults faults;
    faults.claimedTotal = Int32Max;
    m_catalogue.server().setFaults(faults);
    const qint32 status = m_core->Query(QStringLiteral("quarter"), configuredSubscriptionId(),
                                        QStringLiteral("amazon.com"), QStringLiteral("Music"), 0);
    // The emulator serves the 25 items it has on three pages; page 4 comes without items.
    QCOMPARE(status, 501);
    // Past the page bound the claim reads as that bound given as the page limit.
    QCOMPARE(m_core->Item(0).lngLargeImageHeight, clsMain::MaxPagesWithoutLimit * 10);
    // The items read before the failure stay available, up to the last one the emulator has.
    QCOMPARE(m_core->Item(25).strASIN, QStringLiteral("Q25"));
    // The last entry is within range although nothing was stored there, and its negative
    // counterpart reads the same.
    QCOMPARE(m_core->Item(clsMain::MaxPagesWithoutLimit * 10), AWSItem());
    QCOMPARE(m_core->Item(-clsMain::MaxPagesWithoutLimit * 10), AWSItem());
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, m_core->Item(Int32Max));
}

void TestCore::overlongPageLeavesNoFieldsInTheNextPagesEntry()
{
    // Both pages get the same eleven items: page 1's eleventh item and page 2's first share a slot.
    Catalogue::Faults faults;
    faults.cannedBody = testData("overlong-page.xml");
    m_catalogue.server().setFaults(faults);
    QCOMPARE(m_core->Query(QStringLiteral("quarter")), 200);
    // Page 2's first item has nothing but its id. Page 1's eleventh item was written to the same
    // entry before, so any field of it still there would make this comparison fail.
    AWSItem firstOfPageTwo;
    firstOfPageTwo.strASIN = QStringLiteral("E1");
    QCOMPARE(m_core->Item(11), firstOfPageTwo);
}

// Each keyword text holds something that has a meaning in an address. If it were sent unencoded,
// the emulator would read another value or further parameters.
void TestCore::keywordsArriveAsOneValue_data()
{
    QTest::addColumn<QString>("keywords");
    QTest::newRow("blank") << QStringLiteral("fifteen title");
    QTest::newRow("ampersand") << QStringLiteral("rock & roll");
    QTest::newRow("equals") << QStringLiteral("a=b");
    QTest::newRow("number sign") << QStringLiteral("#1 hits");
    // A bare plus sign may be decoded as a blank on the other side.
    QTest::newRow("plus") << QStringLiteral("c++ guide");
    QTest::newRow("percent") << QStringLiteral("100% pure");
    QTest::newRow("non-ASCII") << QStringLiteral("Für Élise 東京");
    // Sent raw, this would change the category and the page of the request.
    QTest::newRow("parameter lookalike") << QStringLiteral("x&SearchIndex=DVD&ItemPage=9");
}

void TestCore::keywordsArriveAsOneValue()
{
    QFETCH(QString, keywords);
    // The status is not looked at, since many of these keywords match nothing; what was sent is
    // what counts.
    m_core->Query(keywords);
    const QList<Catalogue::LoggedRequest> requests = m_catalogue.server().requests();
    QVERIFY(!requests.isEmpty());
    // Later pages are built anew, so they are checked as well as the first.
    for (const Catalogue::LoggedRequest& later : requests)
        QCOMPARE(later.parameter(QStringLiteral("Keywords")), keywords);
    const Catalogue::LoggedRequest& request = requests.first();
    QCOMPARE(request.parameter(QStringLiteral("SearchIndex")), QStringLiteral("Music"));
    QCOMPARE(request.parameter(QStringLiteral("ItemPage")), QStringLiteral("1"));
    // The names are compared in order and as a complete list: a parameter slipped in through the
    // keywords would show up as a ninth.
    QStringList names;
    for (const auto& [name, value] : request.parameters)
        names << name;
    QCOMPARE(names, (QStringList{QStringLiteral("Service"), QStringLiteral("ItemPage"),
                                 QStringLiteral("SearchIndex"), QStringLiteral("SubscriptionId"),
                                 QStringLiteral("Keywords"), QStringLiteral("Version"),
                                 QStringLiteral("ResponseGroup"), QStringLiteral("Operation")}));
}

// A cancel can come before the transfer of page 2 starts or while it is under way, and both must
// end alike.
void TestCore::cancelWhilePageTwoLoads_data()
{
    QTest::addColumn<bool>("fromProgressHandler");
    QTest::newRow("from the Progress handler") << true;
    QTest::newRow("from a timer during the transfer") << false;
}

void TestCore::cancelWhilePageTwoLoads()
{
    QFETCH(bool, fromProgressHandler);
    QTimer canceller;
    canceller.setSingleShot(true);
    // Bound to the query object, so the timer cannot call into it once it is gone.
    connect(&canceller, &QTimer::timeout, m_core.get(), &clsMain::Cancel);
    connect(m_core.get(), &clsMain::Progress, this, [&](qint32 page, qint32) {
        if (page != 2)
            return;
        if (fromProgressHandler) {
            m_core->Cancel();
        } else {
            // The delay is set only when page 2 is announced, so page 1 still arrives quickly. The
            // transfer that follows waits 3000 ms, and the timer cancels it after 200.
            Catalogue::Faults slow;
            slow.latencyMs = 3000;
            m_catalogue.server().setFaults(slow);
            canceller.start(200);
        }
    });

    QCOMPARE(m_core->Query(QStringLiteral("fifteen")), 600);
    // Cancelling keeps the table at its full size with the ten items of page 1; the first entry of
    // page 2 is blank.
    QCOMPARE(m_core->Item(0).lngLargeImageHeight, 15);
    QCOMPARE(m_core->Item(10).strASIN, QStringLiteral("F10"));
    QCOMPARE(m_core->Item(11), AWSItem());
}

// Query clears an earlier cancel when it starts. Otherwise a cancel pressed after the end of one
// search would stop the next before it began.
void TestCore::cancelBeforeQueryIsForgotten()
{
    m_core->Cancel();
    QCOMPARE(m_core->Query(QStringLiteral("fifteen")), 200);
    QCOMPARE(m_core->Item(15).strASIN, QStringLiteral("F15"));
}

// Three queries on one object, each ending in another way, show that a record filled by one does
// not survive into the next.
void TestCore::recordsResetEachQuery()
{
    Catalogue::Faults faults;
    faults.cannedBody = testData("two-errors.xml");
    m_catalogue.server().setFaults(faults);
    QCOMPARE(m_core->Query(QStringLiteral("quarter")), 402);
    // The body lists two errors, and the record keeps the first.
    QCOMPARE(m_core->AWSError(), (AWSError{QStringLiteral("AWS.First"), QStringLiteral("First message.")}));
    QCOMPARE(m_core->RuntimeError(), RuntimeError());

    faults.cannedBody = testData("total-not-a-number.xml");
    m_catalogue.server().setFaults(faults);
    QCOMPARE(m_core->Query(QStringLiteral("quarter")), 500);
    // The service's error of the query before is gone, although this query failed too.
    QCOMPARE(m_core->AWSError(), AWSError());
    QVERIFY(!m_core->RuntimeError().strSource.isEmpty());

    // A successful query leaves all three records blank.
    m_catalogue.server().setFaults({});
    QCOMPARE(m_core->Query(QStringLiteral("quarter")), 200);
    QCOMPARE(m_core->AWSError(), AWSError());
    QCOMPARE(m_core->RuntimeError(), RuntimeError());
    QCOMPARE(m_core->XMLError()->errorCode(), 0);
}

// The same kind of fault is raised in two places, and the record must name the operation in which
// it arose.
void TestCore::faultSourcesNameTheOperation_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("badHeight");
    QTest::addColumn<qint32>("status");
    QTest::addColumn<QString>("source");
    QTest::addColumn<qint32>("number");
    QTest::newRow("query") << testData("total-not-a-number.xml") << false << 500
                           << QStringLiteral("JacketeerCore :: clsMain :: Query()")
                           << FaultNumber::TypeMismatch;
    // An empty body sets no canned answer, so the emulator sends its own page, with a height that
    // is not a number.
    QTest::newRow("parse") << QByteArray() << true << 501
                           << QStringLiteral("JacketeerCore :: clsMain :: ParseResponse()")
                           << FaultNumber::TypeMismatch;
}

void TestCore::faultSourcesNameTheOperation()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, badHeight);
    QFETCH(qint32, status);
    QFETCH(QString, source);
    QFETCH(qint32, number);
    Catalogue::Faults faults;
    faults.cannedBody = body;
    faults.badImageHeight = badHeight;
    m_catalogue.server().setFaults(faults);
    QCOMPARE(m_core->Query(QStringLiteral("quarter")), status);
    const RuntimeError fault = m_core->RuntimeError();
    QCOMPARE(fault.strSource, source);
    QCOMPARE(fault.lngNumber, number);
    // The step is only required to be there; its exact number is checked in
    // textTheEntriesHoldIsCapped() and throwingHandlerEndsWithOneDone().
    QVERIFY(fault.lngLine != 0);
    QVERIFY(!fault.strDescription.isEmpty());
}

// Answers that are too large, too slow or of a shape the library refuses. The limits are the time
// without data, the time for the whole download, both in milliseconds, and the size in bytes.
void TestCore::hostileResponses_data()
{
    QTest::addColumn<Catalogue::Faults>("faults");
    QTest::addColumn<DownloadLimits>("limits");
    QTest::addColumn<qint32>("errorCode");
    QTest::addColumn<QString>("reason");
    const DownloadLimits defaults = XmlDocument::PageLimits;

    // One set of faults is reused. Each row stores a copy, so changing it afterwards does not
    // touch the rows already added.
    Catalogue::Faults faults;
    faults.cannedBody = testData("external-entity.xml");
    QTest::newRow("external entity") << faults << defaults << qint32(XmlDocument::DoctypeRefused)
                                     << QStringLiteral("A document type declaration is not allowed.");
    faults.cannedBody = testData("entity-expansion.xml");
    QTest::newRow("entity expansion") << faults << defaults << qint32(XmlDocument::DoctypeRefused)
                                      << QStringLiteral("A document type declaration is not allowed.");

    // libxml2's check for repeated attributes takes minutes over this many.
    QByteArray attributes;
    // The names are all different, so this is not refused for a repeated attribute but for the
    // number alone, before the parser compares them.
    for (int i = 0; i < 80000; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"\"";
    faults.cannedBody = "<ItemSearchResponse" + attributes + "/>";
    QTest::newRow("80,000 attributes") << faults << defaults << qint32(XmlDocument::TooManyAttributes)
                                       << QStringLiteral("An element carries more than 16 attributes.");

    // The empty item is 7 bytes long, so two million of them make 14,000,000 bytes, far over the
    // cap of 1,048,576. The size refuses the body before any item is looked at.
    faults.cannedBody =
        "<ItemSearchResponse xmlns=\"http://webservices.amazon.com/AWSECommerceService/2005-10-05\">"
        "<Items><Request><IsValid>True</IsValid></Request>" +
        QByteArray("<Item/>").repeated(2000000) + "</Items></ItemSearchResponse>";
    QTest::newRow("two million empty items") << faults << defaults << qint32(DownloadResult::TooLargeCode)
                                             << QStringLiteral("The response is larger than 1048576 bytes.");

    // Starts afresh, because the canned body of the rows above would otherwise still be sent.
    faults = {};
    faults.paddingBytes = qint64(2) * 1024 * 1024;
    QTest::newRow("body over 1 MiB") << faults << defaults << qint32(DownloadResult::TooLargeCode)
                                     << QStringLiteral("The response is larger than 1048576 bytes.");

    // The first byte is held back for 3000 ms and the limit without data is 300. The whole
    // download may take a minute, so only the stall can end this one.
    faults = {};
    faults.latencyMs = 3000;
    QTest::newRow("no byte for the stall time")
        << faults << DownloadLimits{300, 60000, defaults.maxBytes} << qint32(DownloadResult::TimedOutCode)
        << QStringLiteral("No data arrived for 0.3 seconds.");
    // Data arrives every 50 ms, so the stall limit of 30 seconds is never reached. Only the limit
    // of 700 ms on the whole can end it.
    faults = {};
    faults.trickleDelayMs = 50;
    QTest::newRow("a byte now and then past the deadline")
        << faults << DownloadLimits{30000, 700, defaults.maxBytes} << qint32(DownloadResult::TimedOutCode)
        << QStringLiteral("The download did not end within 0.7 seconds.");
    // Both time limits are out of reach here. The cap of 2048 bytes must act on a body that comes
    // in small parts.
    faults = {};
    faults.trickleDelayMs = 1;
    faults.paddingBytes = 4096;
    QTest::newRow("trickle past a lowered cap")
        << faults << DownloadLimits{30000, 60000, 2048} << qint32(DownloadResult::TooLargeCode)
        << QStringLiteral("The response is larger than 2048 bytes.");
}

void TestCore::hostileResponses()
{
    QFETCH(Catalogue::Faults, faults);
    QFETCH(DownloadLimits, limits);
    QFETCH(qint32, errorCode);
    QFETCH(QString, reason);
    m_catalogue.server().setFaults(faults);
    // The limits belong to the document inside this one query object, so the next test starts with
    // the normal ones again.
    InternalAccess::document(*m_core).setTransferLimits(limits);

    // Whatever the cause, the query ends in the same status. The code and the text of the parse
    // error tell the cases apart.
    QCOMPARE(m_core->Query(QStringLiteral("quarter")), 403);
    const XMLParseError* error = m_core->XMLError();
    QVERIFY(error);
    QCOMPARE(error->errorCode(), errorCode);
    QCOMPARE(error->reason(), reason);
    // The address of the failed request goes with the error.
    QVERIFY(error->url().contains(QStringLiteral("/onca/xml?Service=AWSECommerceService")));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, m_core->Item(0));
}

// The parser's own errors keep the address for display, so the identifier has to be masked there
// while the request itself carries the real one.
void TestCore::subscriptionIdMaskedInXmlError()
{
    Catalogue::Faults faults;
    faults.malformedXml = true;
    m_catalogue.server().setFaults(faults);
    QCOMPARE(m_core->Query(QStringLiteral("quarter")), 403);
    const XMLParseError* error = m_core->XMLError();
    QVERIFY(error->errorCode() > 0);
    QVERIFY(error->line() > 0);
    QVERIFY(error->filepos() > 0);
    // Looks for the real value as well as for the mask, since a mask in one place would not prove
    // that the value is gone from another.
    QVERIFY(!error->url().contains(QLatin1String(TestCatalogue::SubscriptionId)));
    QVERIFY(error->url().contains(QStringLiteral("SubscriptionId=********")));
    // The identifier still reached the service.
    QCOMPARE(m_catalogue.server().requests().first().parameter(QStringLiteral("SubscriptionId")),
             QLatin1String(TestCatalogue::SubscriptionId));
}

void TestCore::parseErrorPositions_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint32>("errorCode");
    QTest::addColumn<qint32>("line");
    QTest::addColumn<qint32>("linepos");
    QTest::addColumn<qint32>("filepos");
    QByteArray attributes;
    // The loop runs up to and including the limit, which makes one attribute more than an element
    // may carry.
    for (int i = 0; i <= XmlDocument::MaxAttributesPerElement; ++i)
        attributes += " a" + QByteArray::number(i) + "=''";
    // The tag opens the body and a line break follows it: the position is the body's first character.
    QTest::newRow("too many attributes at the start")
        << "<r" + attributes + ">\n<x/></r>" << qint32(XmlDocument::TooManyAttributes) << 1 << 1 << 0;
    // Characters, not bytes: the two before the tag take two bytes each.
    QTest::newRow("too many attributes later on") << "<r>\n \xc3\xa9\xc3\xa9<e" + attributes + "/>\n</r>"
                                                  << qint32(XmlDocument::TooManyAttributes) << 2 << 4 << 7;
    // The parser's position of the end of the body lies one past its last character.
    QTest::newRow("cut off after a multibyte character")
        << QByteArray("<r>\xc3\xa9\xc3\xa9<a></b>") << qint32(XML_ERR_TAG_NOT_FINISHED) << 1 << 13 << 12;
}

// Line and character in the line count from 1, the absolute position from 0.
void TestCore::parseErrorPositions()
{
    QFETCH(QByteArray, body);
    QFETCH(qint32, errorCode);
    QFETCH(qint32, line);
    QFETCH(qint32, linepos);
    QFETCH(qint32, filepos);
    // The document is loaded directly, without a query, so the bytes and their positions are known
    // exactly.
    XmlDocument document;
    document.loadXml(body, "http://127.0.0.1/onca/xml");
    const XMLParseError& error = document.parseError();
    QCOMPARE(error.errorCode(), errorCode);
    QCOMPARE(error.line(), line);
    QCOMPARE(error.linepos(), linepos);
    QCOMPARE(error.filepos(), filepos);
}

void TestCore::compressedAnswers_data()
{
    // qCompress puts four bytes with the original length before the zlib stream. The first row
    // cuts them off with mid(4), because a deflate body over HTTP starts with the stream itself.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint32>("errorCode");
    QTest::addColumn<QString>("reason");
    // Eight MiB of blanks shrink to a few KiB; the cap counts what they inflate to.
    QTest::newRow("inflates past the cap")
        << qCompress(QByteArray(8 * 1024 * 1024, ' ')).mid(4) << qint32(DownloadResult::TooLargeCode)
        << QStringLiteral("The response is larger than 1048576 bytes.");
    // Qt's own reason, not the status line of a 200.
    QTest::newRow("not deflate at all")
        << QByteArray("this is not a deflate stream") << qint32(DownloadResult::DownloadFailedCode)
        << QStringLiteral("Decompression failed: ");
}

// Uses a server of its own, since the answers need a compression header.
void TestCore::compressedAnswers()
{
    QFETCH(QByteArray, body);
    QFETCH(qint32, errorCode);
    QFETCH(QString, reason);
    // The length given is that of the compressed bytes as they travel. For the first row it is
    // small, so the cap cannot be triggered by the header and has to act while the body is
    // inflated.
    RawHttpServer server("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Encoding: deflate\r\n"
                         "Connection: close\r\nContent-Length: " +
                         QByteArray::number(body.size()) + "\r\n\r\n" + body);
    // Must come before the address is asked for, which needs the port.
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // Declared after the server and so destroyed before it: the old address is back before the
    // port closes.
    const ServiceUrlOverride service(server.serviceUrlTemplate());

    QCOMPARE(m_core->Query(QStringLiteral("quarter")), 403);
    QCOMPARE(m_core->XMLError()->errorCode(), errorCode);
    QCOMPARE(m_core->XMLError()->reason(), reason);
}

void TestCore::pageLimitZeroStopsAtThePageBound()
{
    Catalogue::Faults faults;
    // The two claims fit each other: 2147483647 results at ten a page make 214748365 pages. Every
    // page comes back full, so nothing but the library's own bound ends the query.
    faults.cannedBody = fullPage("2147483647", "214748365");
    m_catalogue.server().setFaults(faults);
    qint32 lastTotal = 0;
    connect(m_core.get(), &clsMain::Progress, this,
            [&lastTotal](qint32, qint32 total) { lastTotal = total; });

    QCOMPARE(m_core->Query(QStringLiteral("quarter"), configuredSubscriptionId(),
                           QStringLiteral("amazon.com"), QStringLiteral("Music"), 0),
             200);
    // As if the bound had been given as the page limit: that many pages, ten entries each.
    QCOMPARE(lastTotal, clsMain::MaxPagesWithoutLimit);
    // The requests are counted as well, since a right total in Progress would not show that
    // loading really stopped there.
    QCOMPARE(m_catalogue.server().requests().size(), clsMain::MaxPagesWithoutLimit);
    QCOMPARE(m_catalogue.server().requests().last().parameter(QStringLiteral("ItemPage")),
             QString::number(clsMain::MaxPagesWithoutLimit));
    QCOMPARE(m_core->Item(0).lngLargeImageHeight, clsMain::MaxPagesWithoutLimit * 10);
    // The last entry is filled with the tenth item of the last page, so no page was left out at
    // the end.
    QCOMPARE(m_core->Item(clsMain::MaxPagesWithoutLimit * 10).strASIN, QStringLiteral("P10"));
}

void TestCore::textTheEntriesHoldIsCapped()
{
    // Pages just under the size cap, every item's title a tenth of it, and thousands of them claimed.
    Catalogue::Faults faults;
    // Each title is 100,000 characters long, which QString stores in 200,000 bytes.
    faults.cannedBody = fullPage("2147483647", "214748365", QByteArray(100000, 'x'));
    m_catalogue.server().setFaults(faults);

    QCOMPARE(m_core->Query(QStringLiteral("quarter"), configuredSubscriptionId(),
                           QStringLiteral("amazon.com"), QStringLiteral("Music"), 0),
             501);
    RuntimeError expected;
    // The step at which storing the text gave up; the record is compared as a whole, so a change
    // of the step numbers in the library must be followed here.
    expected.lngLine = 23;
    expected.lngNumber = FaultNumber::OutOfMemory;
    expected.strDescription = QStringLiteral("Out of memory");
    expected.strSource = QStringLiteral("JacketeerCore :: clsMain :: ParseResponse()");
    QCOMPARE(m_core->RuntimeError(), expected);
    // 64 MiB of titles at 200 kB an item: the query ends on page 34 of the 3200 it would read.
    QCOMPARE(m_catalogue.server().requests().size(), 34);
    // Entry 330 is the last of page 33 and is kept in full. 64 MiB are 67,108,864 bytes and hold
    // 335 titles of 200,000 bytes, so the limit is met within page 34.
    QCOMPARE(m_core->Item(330).strTitle.size(), 100000);
}

// An object deleted outright can no longer send Done, so none is expected. One handed to
// deleteLater still ends its query and sends it once.
void TestCore::releaseWhileQueryRuns_data()
{
    QTest::addColumn<ReleaseMoment>("moment");
    QTest::addColumn<bool>("useDeleteLater");
    QTest::addColumn<int>("doneCount");
    QTest::newRow("delete from WorkStarted") << ReleaseMoment::WorkStarted << false << 0;
    QTest::newRow("delete from Progress") << ReleaseMoment::Progress << false << 0;
    QTest::newRow("delete from ProgressDataAvailable") << ReleaseMoment::ProgressDataAvailable << false << 0;
    QTest::newRow("delete from a timer during the wait") << ReleaseMoment::DuringTheWait << false << 0;
    QTest::newRow("delete while items are parsed") << ReleaseMoment::WhileItemsAreParsed << false << 0;
    // The owners' rule: the object outlives the Query, which ends as cancelled.
    QTest::newRow("deleteLater during the wait") << ReleaseMoment::DuringTheWait << true << 1;
    QTest::newRow("deleteLater from Progress") << ReleaseMoment::Progress << true << 1;
}

// The handler destroys the object while its Query is on the stack. Query must notice this, touch
// no member afterwards and still return 600.
void TestCore::releaseWhileQueryRuns()
{
    QFETCH(ReleaseMoment, moment);
    QFETCH(bool, useDeleteLater);
    QFETCH(int, doneCount);
    Catalogue::Faults faults;
    // The answer is held back for 400 ms, and the timer started at WorkStarted acts after 100,
    // which places the release inside the wait for page 1.
    faults.latencyMs = moment == ReleaseMoment::DuringTheWait ? 400 : 0;
    m_catalogue.server().setFaults(faults);

    // The smart pointer gives the object up, because the handler deletes it; cleanup() would
    // otherwise delete it a second time.
    clsMain* core = m_core.release();
    // Turns null by itself when the object is destroyed, so it can be asked afterwards without
    // touching the object.
    const QPointer<clsMain> alive(core);
    // The captures are copies, since the function is stored in connections and timers. Cancel
    // comes first in both cases, so the query ends as stopped by its user.
    const auto release = [core, useDeleteLater] {
        core->Cancel();
        if (useDeleteLater)
            core->deleteLater();
        else
            delete core;
    };
    int done = 0;
    // Counts on the test's stack and not in the object, so the number can still be read after the
    // deletion.
    connect(core, &clsMain::Done, this, [&done] { ++done; });
    switch (moment) {
    case ReleaseMoment::WorkStarted:
        connect(core, &clsMain::WorkStarted, this, release);
        break;
    case ReleaseMoment::Progress:
        connect(core, &clsMain::Progress, this, release);
        break;
    case ReleaseMoment::ProgressDataAvailable:
        connect(core, &clsMain::ProgressDataAvailable, this, release);
        break;
    case ReleaseMoment::DuringTheWait:
        connect(core, &clsMain::WorkStarted, this, [release] { QTimer::singleShot(100, release); });
        break;
    case ReleaseMoment::WhileItemsAreParsed:
        // Every pump runs the timer once: the first pump after the totals, then items 1 and 2.
        connect(core, &clsMain::ProgressDataAvailable, this, [this, release] {
            // With an interval of 0 the timer fires each time events are pumped. The counter
            // starts at 3 and reaches 0 on the third call, which falls on item 2. The counter
            // lives in the function object, hence the mutable.
            auto* countdown = new QTimer(this);
            connect(countdown, &QTimer::timeout, countdown, [countdown, release, left = 3]() mutable {
                if (--left == 0) {
                    // The timer is inside its own signal here, so it must not be deleted directly.
                    countdown->deleteLater();
                    release();
                }
            });
            countdown->start(0);
        });
        break;
    }

    // Queried from inside an event loop, as a window's handler would.
    qint32 status = -1;
    // The loop takes the place of the program's main loop. An object handed to deleteLater needs
    // one to return to before it is destroyed.
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        status = core->Query(QStringLiteral("score"));
        loop.quit();
    });
    loop.exec();
    // The status is returned by value and checked even in the rows where the object no longer
    // exists.
    QCOMPARE(status, 600);
    QCOMPARE(done, doneCount);
    // Keeps pumping events for a while, as the deferred deletion may still be pending when the
    // loop has ended.
    QTRY_VERIFY(!alive);
}

// The same moments as for a release, but this time the handler starts a second query on the
// object.
void TestCore::nestedQueryIsRefused_data()
{
    QTest::addColumn<ReleaseMoment>("moment");
    QTest::newRow("from WorkStarted") << ReleaseMoment::WorkStarted;
    QTest::newRow("from Progress") << ReleaseMoment::Progress;
    QTest::newRow("from ProgressDataAvailable") << ReleaseMoment::ProgressDataAvailable;
    QTest::newRow("from a timer during the wait") << ReleaseMoment::DuringTheWait;
    QTest::newRow("while items are parsed") << ReleaseMoment::WhileItemsAreParsed;
}

// A nested call has to come back at once with a code of its own, and the outer query has to go on
// as if nothing had happened.
void TestCore::nestedQueryIsRefused()
{
    QFETCH(ReleaseMoment, moment);
    Catalogue::Faults faults;
    faults.latencyMs = moment == ReleaseMoment::DuringTheWait ? 300 : 0;
    m_catalogue.server().setFaults(faults);

    QList<qint32> nested;
    // Progress is sent more than once in a run; the check lets only the first call try, so the
    // list ends with a single result.
    const auto queryAgain = [this, &nested] {
        if (nested.isEmpty())
            nested << m_core->Query(QStringLiteral("fifteen"));
    };
    switch (moment) {
    case ReleaseMoment::WorkStarted:
        connect(m_core.get(), &clsMain::WorkStarted, this, queryAgain);
        break;
    case ReleaseMoment::Progress:
        connect(m_core.get(), &clsMain::Progress, this, queryAgain);
        break;
    case ReleaseMoment::ProgressDataAvailable:
        connect(m_core.get(), &clsMain::ProgressDataAvailable, this, queryAgain);
        break;
    case ReleaseMoment::DuringTheWait:
        // Started before the query, it fires 100 ms later, while the first answer is held back for
        // 300.
        QTimer::singleShot(100, this, queryAgain);
        break;
    case ReleaseMoment::WhileItemsAreParsed:
        // The call is put off to the next time events are pumped, which is after the totals are
        // read and while the items are being stored.
        connect(m_core.get(), &clsMain::ProgressDataAvailable, this,
                [queryAgain] { QTimer::singleShot(0, queryAgain); });
        break;
    }
    EventLog log(*m_core);

    QCOMPARE(m_core->Query(QStringLiteral("score")), 200);
    // The refusal is told apart from the normal status codes and is given exactly once.
    QCOMPARE(nested, QList<qint32>{clsMain::QueryAlreadyRunning});
    // The running query saw nothing of it: its own events, its own 20 items.
    QCOMPARE(log.events,
             (QStringList{QStringLiteral("WorkStarted"), QStringLiteral("Progress(1,1)"),
                          QStringLiteral("ProgressDataAvailable"), QStringLiteral("Progress(1,2)"),
                          QStringLiteral("Progress(2,2)"), QStringLiteral("Done(200)")}));
    // The table belongs to the outer keywords, from its first item to its last on page 2; the
    // nested query would have made it 15 entries.
    QCOMPARE(m_core->Item(0).lngLargeImageHeight, 20);
    QCOMPARE(m_core->Item(1).strASIN, QStringLiteral("S01"));
    QCOMPARE(m_core->Item(20).strASIN, QStringLiteral("S20"));
    // Counted by keywords: a late request of an earlier test may still reach the emulator.
    QStringList keywordsSent;
    for (const Catalogue::LoggedRequest& request : m_catalogue.server().requests())
        keywordsSent << request.parameter(QStringLiteral("Keywords"));
    // Its own two pages, and an abandoned one of the test before it (the same keywords) may arrive
    // late on a loaded machine: the nested query sent nothing.
    QVERIFY(keywordsSent.count(QStringLiteral("score")) >= 2);
    QCOMPARE(keywordsSent.count(QStringLiteral("fifteen")), 0);
    // Once it has ended, the object takes the next query.
    QCOMPARE(m_core->Query(QStringLiteral("fifteen")), 200);
}

// The step column is the place in Query where the signal was sent, and it differs for each of the
// three. The number and the text depend on what was thrown.
void TestCore::throwingHandlerEndsWithOneDone_data()
{
    QTest::addColumn<QString>("signal");
    QTest::addColumn<qint32>("number");
    QTest::addColumn<QString>("description");
    QTest::addColumn<qint32>("step");
    QTest::newRow("std exception from WorkStarted")
        << QStringLiteral("WorkStarted") << FaultNumber::Internal << QStringLiteral("handler failed") << 4;
    // The thrown value is an int and has no text to offer, so a general description takes its
    // place. The row above keeps the text of its exception.
    QTest::newRow("anything from Progress")
        << QStringLiteral("Progress") << FaultNumber::Internal << QStringLiteral("Internal error") << 51;
    // Running out of memory has a number of its own and is not reported as an internal fault.
    QTest::newRow("out of memory from ProgressDataAvailable")
        << QStringLiteral("ProgressDataAvailable") << FaultNumber::OutOfMemory
        << QStringLiteral("Out of memory") << 565;
}

void TestCore::throwingHandlerEndsWithOneDone()
{
    QFETCH(QString, signal);
    QFETCH(qint32, number);
    QFETCH(QString, description);
    QFETCH(qint32, step);
    // Each handler throws the first time its signal is sent, so the exception passes through the
    // signal back into Query.
    if (signal == u"WorkStarted")
        connect(m_core.get(), &clsMain::WorkStarted, this,
                [] { throw std::runtime_error("handler failed"); });
    else if (signal == u"Progress")
        connect(m_core.get(), &clsMain::Progress, this, [] { throw 42; });
    else
        connect(m_core.get(), &clsMain::ProgressDataAvailable, this, [] { throw std::bad_alloc(); });
    // Connected after the throwing handler. Slots run in the order they were connected, so the log
    // does not see the signal that failed, and the checks look at Done alone.
    EventLog log(*m_core);

    QCOMPARE(m_core->Query(QStringLiteral("score")), 500);
    // Query must catch the exception, turn it into a status and still send Done once. With no
    // Done, a caller that waits for it would wait for ever.
    QCOMPARE(log.events.filter(QStringLiteral("Done")), QStringList{QStringLiteral("Done(500)")});
    QCOMPARE(log.events.last(), QStringLiteral("Done(500)"));
    RuntimeError expected;
    // The whole record is compared, so the step, the number, the text and the named operation must
    // all be right.
    expected.lngLine = step;
    expected.lngNumber = number;
    expected.strDescription = description;
    expected.strSource = QStringLiteral("JacketeerCore :: clsMain :: Query()");
    QCOMPARE(m_core->RuntimeError(), expected);
}

// A core application gives Query and the timers the event loop they need, without a window system.
QTEST_GUILESS_MAIN(TestCore)
#include "tst_core.moc"
