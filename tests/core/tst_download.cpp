// The download component as a program uses it: through the shipped library's public header only,
// with limits of its own, against the emulator over loopback.
#include "ScriptedHttpServer.h"
#include "TestCatalogue.h"

#include <JacketeerCore/Download.h>

#include <QBuffer>
#include <QImage>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace JacketeerCore;
using namespace Qt::StringLiterals;

// Runs downloads against local servers and compares how each one ends: status, error code, text,
// HTTP status, bytes delivered and requests made. Most tests fill in a request, pass it to a
// helper that spins the event loop until the finished signal, and check the returned result; the
// abort tests hold the download themselves. The catalogue emulator supplies pictures and injected
// faults, the scripted servers supply redirects, and a small raw server sends bodies without end.
// These servers, apart from the raw one, are shared by all tests, so their state is reset before
// each test and each data row.
Q_DECLARE_METATYPE(Catalogue::Faults)
Q_DECLARE_METATYPE(JacketeerCore::DownloadResult::Status)

namespace QTest {
// QCOMPARE calls this to print a status when a comparison fails, so a failure shows the enum's
// number. QtTest releases the text with delete[], which is why it has to come from qstrdup and not
// point into the temporary byte array.
template <> char* toString(const DownloadResult::Status& status)
{
    return qstrdup(QByteArray::number(int(status)).constData());
}
} // namespace QTest

namespace {

// Runs a download to its end and returns how it ended, with `finished` raised exactly once.
DownloadResult fetch(const DownloadRequest& request, QIODevice* sink = nullptr)
{
    // The spy is attached before the event loop gets to run, so a signal raised from the loop is
    // counted from the first one on.
    Download download(request, sink);
    QSignalSpy finished(&download, &Download::finished);
    if (!finished.wait(20000) && finished.isEmpty())
        qWarning("the download never finished");
    // The wait keeps the event loop turning while the download still exists; without it a repeated
    // signal would go unnoticed.
    QTest::qWait(50); // a second `finished` would arrive here
    if (finished.count() != 1)
        qWarning("finished was raised %d times", int(finished.count()));
    // A missing or repeated signal gives back a default-constructed result, so the caller's
    // comparisons do not see the real outcome.
    return finished.count() == 1 ? download.result() : DownloadResult();
}

// Answers every request with `head` and then, unless `piece` is empty, a body that never ends: the
// piece every 10 ms for as long as the client keeps the connection open.
class EndlessBodyServer : public QTcpServer {
public:
    EndlessBodyServer(const QByteArray& head, const QByteArray& piece)
    {
        // Head and piece are captured by value because the handlers run long after the
        // constructor's arguments are gone.
        connect(this, &QTcpServer::newConnection, this, [this, head, piece] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                // This class does not close a connection itself while it runs, so a disconnect
                // counted here comes from the client's side.
                connect(socket, &QTcpSocket::disconnected, this, [this] { ++m_closedByClient; });
                connect(socket, &QTcpSocket::readyRead, socket, [socket, head, piece] {
                    // The answer waits for the blank line that ends the request's header. The
                    // property marks a socket as answered, so later data on it cannot send a
                    // second head or start a second timer.
                    if (!socket->readAll().contains("\r\n\r\n") || socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    socket->write(head);
                    if (piece.isEmpty())
                        return;
                    // The timer is a child of the socket and stops with it, so no write reaches a
                    // deleted socket. With a 4096-byte piece every 10 ms the body grows by roughly
                    // 400 kB a second.
                    auto* pump = new QTimer(socket);
                    connect(pump, &QTimer::timeout, socket, [socket, piece] { socket->write(piece); });
                    pump->start(10);
                });
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/cover.jpg").arg(serverPort())); }
    int closedByClient() const { return m_closedByClient; }

private:
    int m_closedByClient = 0;
};

// The redirect rule of these tests: only the server's own origin. An address on moved.invalid
// stands for one the rule rewrites (as http to https) and is sent to that origin instead.
std::function<QUrl(const QUrl&, const QString&)> sameOriginOnly(const QString& origin)
{
    return [origin](const QUrl& from, const QString& location) {
        QUrl target = from.resolved(QUrl(location));
        // The rewrite comes before the origin check, so the rewritten address passes it. Just the
        // path is carried over; a query would be dropped.
        if (target.host() == u"moved.invalid"_s)
            target = QUrl(origin + target.path());
        // An empty location resolves to the address it came from, which would pass the origin
        // comparison and send the download round in a circle, so it is refused separately.
        const bool allowed =
            !location.isEmpty() && target.adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString() == origin;
        return allowed ? target : QUrl();
    };
}

// Like fetch, but the download is deleted in its own `finished` handler, as an owner may do.
DownloadResult fetchDeletedOnFinish(const DownloadRequest& request, QIODevice* sink)
{
    // Allocated on the heap because the handler deletes it; a local object would be destroyed a
    // second time at the end of the scope.
    auto* download = new Download(request, sink);
    DownloadResult result;
    int finished = 0;
    QObject::connect(download, &Download::finished, [&] {
        ++finished;
        // The result is copied out before the delete, since the download's own copy goes with it.
        // Nothing may touch the download after that, so the delete comes last.
        result = download->result();
        delete download;
    });
    // The condition reads the local counter, not the download, which may already be gone when it
    // is checked.
    if (!QTest::qWaitFor([&] { return finished > 0; }, 20000)) {
        qWarning("the download never finished");
        // Here the handler has not run, so the download is still alive and has to be deleted by
        // hand. This also drops the connection whose handler refers to this function's locals.
        delete download;
    }
    // Gives events still queued after the deletion time to run, so that code reaching for the
    // deleted download would do so inside this test.
    QTest::qWait(50);
    return result;
}

} // namespace

// QtTest runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the table for the slot of the same name without the suffix, which then runs once per row.
class TestDownload : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void pictureIntoMemory();
    void pictureStreamedIntoSaveFile();
    void failures_data();
    void failures();
    void errorStatusEndsWithoutReadingTheBody_data();
    void errorStatusEndsWithoutReadingTheBody();
    void redirectIsFollowed();
    void redirectsPutToTheRule_data();
    void redirectsPutToTheRule();
    void deadlineCoversTheRedirects_data();
    void deadlineCoversTheRedirects();
    void abortDuringARedirect();
    void abortFinishesOnce();
    void refusedWriteFailsTheDownload();

private:
    // Builds an emulator address from a name and size joined by a dot: "S01.large" becomes the
    // base address followed by /images/S01.large.jpg.
    QUrl picture(const char* asinAndSize)
    {
        return QUrl(m_catalogue.server().baseUrl() + QStringLiteral("/images/") + QLatin1String(asinAndSize) +
                    QStringLiteral(".jpg"));
    }

    TestCatalogue m_catalogue;
    ScriptedHttpServer m_server;
    ScriptedHttpServer m_elsewhere; // a host outside the rule
    QByteArray m_picture;
};

// Runs once before the tests; if a check fails here, QtTest does not run them. The picture is
// encoded a single time, so later tests can compare received bytes with m_picture exactly.
void TestDownload::initTestCase()
{
    QVERIFY2(m_catalogue.start(), qPrintable(m_catalogue.catalogueError()));
    QVERIFY(m_server.start());
    QVERIFY(m_elsewhere.start());
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkYellow);
    QBuffer buffer(&m_picture);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(picture.save(&buffer, "JPEG"));
}

// Runs before each test and each data row. Without it, faults, routes and recorded requests would
// carry over, and the exact request lists compared below would be wrong.
void TestDownload::init()
{
    m_catalogue.server().setFaults({});
    m_server.clear();
    m_elsewhere.clear();
    // Clearing takes the routes away too, so the outside host's picture is registered again after
    // it.
    m_elsewhere.serve(QStringLiteral("/picture.jpg"), m_picture);
}

void TestDownload::pictureIntoMemory()
{
    DownloadRequest request;
    // The limits are left at the request's defaults, and without a device the body is collected in
    // the result's data.
    request.url = picture("S01.large");
    const DownloadResult result = fetch(request);
    QCOMPARE(result.status, DownloadResult::Status::Succeeded);
    QCOMPARE(result.errorCode, qint32(DownloadResult::NoError));
    QCOMPARE(result.httpStatus, 200);
    QCOMPARE(result.bytesReceived, result.data.size());
    QCOMPARE(QImage::fromData(result.data, "JPEG").size(), QSize(500, 500));
}

void TestDownload::pictureStreamedIntoSaveFile()
{
    DownloadRequest request;
    request.url = picture("S01.medium");
    // The same picture is first fetched into memory to give the bytes that the saved file must
    // match.
    const DownloadResult inMemory = fetch(request);

    QTemporaryDir folder;
    QSaveFile file(folder.filePath(QStringLiteral("cover.jpg")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const DownloadResult streamed = fetch(request, &file);
    QCOMPARE(streamed.status, DownloadResult::Status::Succeeded);
    QVERIFY(streamed.data.isEmpty());
    // QSaveFile writes to a temporary file and puts it under the final name on commit. The caller
    // does this after seeing the status, so the file can be read back just after this step.
    QVERIFY(file.commit());

    QFile saved(file.fileName());
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), inMemory.data);
}

void TestDownload::failures_data()
{
    QTest::addColumn<QString>("address"); // relative to the emulator, or whole
    // Faults and the status enum can be table columns because both are declared as metatypes at
    // the top.
    QTest::addColumn<Catalogue::Faults>("faults");
    QTest::addColumn<int>("stallTimeoutMs");
    QTest::addColumn<int>("deadlineMs");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<DownloadResult::Status>("status");
    QTest::addColumn<qint32>("errorCode");
    QTest::addColumn<QString>("errorText");

    const QString large = QStringLiteral("/images/S01.large.jpg");
    using Status = DownloadResult::Status;
    // The address does not start with a slash, so the test uses it whole instead of appending it
    // to the emulator's base address.
    QTest::newRow("not http") << QStringLiteral("file:///etc/hostname") << Catalogue::Faults() << 30000
                              << 60000 << qint64(1 << 20) << Status::InvalidAddress
                              << qint32(DownloadResult::InvalidAddressCode)
                              << QStringLiteral("The address is not a valid http or https address.");
    QTest::newRow("no such picture") << QStringLiteral("/images/NONE.large.jpg") << Catalogue::Faults()
                                     << 30000 << 60000 << qint64(1 << 20) << Status::Failed
                                     << qint32(DownloadResult::DownloadFailedCode)
                                     << QStringLiteral("The server answered with HTTP status 404.");
    // The cap of 1000 bytes is the one limit changed here; the rows that are not about size allow
    // 1 << 20 bytes, which is 1 MiB.
    QTest::newRow("over the cap") << large << Catalogue::Faults() << 30000 << 60000 << qint64(1000)
                                  << Status::TooLarge << qint32(DownloadResult::TooLargeCode)
                                  << QStringLiteral("The response is larger than 1000 bytes.");
    Catalogue::Faults faults;
    faults.truncatedBody = true;
    QTest::newRow("cut off") << QStringLiteral("/images/S02.large.jpg") << faults << 30000 << 60000
                             << qint64(1 << 20) << Status::Failed
                             << qint32(DownloadResult::DownloadFailedCode)
                             << QStringLiteral("Connection closed");
    faults = {};
    // The first byte is held back 3000 ms against a stall time of 300 ms, while the deadline of
    // 60000 ms stays far off. The message gives the limit in seconds, so 300 becomes 0.3.
    faults.latencyMs = 3000;
    QTest::newRow("no byte in time") << large << faults << 300 << 60000 << qint64(1 << 20) << Status::Stalled
                                     << qint32(DownloadResult::TimedOutCode)
                                     << QStringLiteral("No data arrived for 0.3 seconds.");
    faults = {};
    // Small delays between pieces keep data coming, so the stall time of 30000 ms does not run out
    // and the 500 ms deadline has to end the transfer.
    faults.trickleDelayMs = 20;
    const QString page =
        QStringLiteral("/amazon.com/onca/xml?Service=AWSECommerceService&Operation=ItemSearch"
                       "&SearchIndex=Music&Keywords=score&ItemPage=1");
    QTest::newRow("trickles past the deadline")
        << page << faults << 30000 << 500 << qint64(1 << 20) << Status::DeadlineExceeded
        << qint32(DownloadResult::TimedOutCode)
        << QStringLiteral("The download did not end within 0.5 seconds.");
}

void TestDownload::failures()
{
    QFETCH(QString, address);
    QFETCH(Catalogue::Faults, faults);
    QFETCH(int, stallTimeoutMs);
    QFETCH(int, deadlineMs);
    QFETCH(qint64, maxBytes);
    QFETCH(DownloadResult::Status, status);
    QFETCH(qint32, errorCode);
    QFETCH(QString, errorText);
    m_catalogue.server().setFaults(faults);

    DownloadRequest request;
    request.url = address.startsWith(u'/') ? QUrl(m_catalogue.server().baseUrl() + address) : QUrl(address);
    // The order matters: stall time, deadline, then the size cap. The first two are both int, so
    // swapping them would still compile.
    request.limits = {stallTimeoutMs, deadlineMs, maxBytes};
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const DownloadResult result = fetch(request, &sink);
    QCOMPARE(result.status, status);
    QCOMPARE(result.errorCode, errorCode);
    QCOMPARE(result.errorText, errorText);
    // With a device given, the body is not kept in memory as well, even when the download fails.
    QVERIFY(result.data.isEmpty());
    // An error page or the part of a body past the cap never reaches the device; what a body that
    // ended early wrote is for the caller to drop.
    if (status != DownloadResult::Status::DeadlineExceeded &&
        QByteArray(QTest::currentDataTag()) != "cut off")
        QCOMPARE(sink.size(), 0);
}

void TestDownload::errorStatusEndsWithoutReadingTheBody_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("piece");
    QTest::addColumn<int>("httpStatus");
    const QByteArray block(4096, 'x');
    // With neither a length nor chunks, the body lasts until the connection closes, so the client
    // cannot tell from the header that it has no end.
    QTest::newRow("500, endless body")
        << QByteArray("HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\n") << block << 500;
    // Chunk sizes are written in hexadecimal: 1000 is 4096, the length of the block. The two must
    // change together or the chunks become malformed.
    QTest::newRow("404, endless chunked body")
        << QByteArray("HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n")
        << "1000\r\n" + block + "\r\n"
        << 404;
    // The empty piece makes the server send the header and then stay silent, so a client waiting
    // for the 100000 bytes would run into its stall time.
    QTest::newRow("503, body declared but never sent")
        << QByteArray("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100000\r\n\r\n") << QByteArray()
        << 503;
}

// The status line decides: an error page is never read, however long it is or however slowly it comes.
void TestDownload::errorStatusEndsWithoutReadingTheBody()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, piece);
    QFETCH(int, httpStatus);
    EndlessBodyServer server(head, piece);
    QVERIFY(server.listen(QHostAddress::LocalHost));

    // If the body were read, the silent case would end after 5 seconds as stalled and the endless
    // ones after 8 at the deadline; at about 400 kB a second the 64 MiB cap is out of reach by
    // then. Both lie within the 20 seconds fetch waits, so the status comparison would show it.
    DownloadRequest request;
    request.url = server.url();
    // Limits the transfer would otherwise end on, long after the status line arrived.
    request.limits = {5000, 8000, 64 * 1024 * 1024};
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const DownloadResult result = fetch(request, &sink);
    QCOMPARE(result.status, DownloadResult::Status::Failed);
    QCOMPARE(result.errorCode, qint32(DownloadResult::DownloadFailedCode));
    QCOMPARE(result.errorText, QStringLiteral("The server answered with HTTP status %1.").arg(httpStatus));
    QCOMPARE(result.httpStatus, httpStatus);
    // Body bytes may already have arrived along with the header; they must be neither counted nor
    // written.
    QCOMPARE(result.bytesReceived, 0);
    QCOMPARE(sink.size(), 0);
    // The connection is given up, not left to drain.
    QTRY_COMPARE_WITH_TIMEOUT(server.closedByClient(), 1, 3000);
}

// A redirect's status is no error: the transfer goes on to the address it names.
void TestDownload::redirectIsFollowed()
{
    // The location is a full address on the emulator, which listens on another port, and the
    // request carries no rule. The empty piece leaves the answer at its header, complete because
    // its length is 0.
    EndlessBodyServer server("HTTP/1.1 302 Found\r\nLocation: " + picture("S01.small").toEncoded() +
                                 "\r\nContent-Length: 0\r\n\r\n",
                             {});
    QVERIFY(server.listen(QHostAddress::LocalHost));
    DownloadRequest request;
    request.url = server.url();
    const DownloadResult result = fetch(request);
    QCOMPARE(result.status, DownloadResult::Status::Succeeded);
    // The status reported is that of the last answer, not the 302 before it.
    QCOMPARE(result.httpStatus, 200);
    QVERIFY(!QImage::fromData(result.data, "JPEG").isNull());
}

void TestDownload::redirectsPutToTheRule_data()
{
    // Each route: "path status [location] [endless]"; {self} and {elsewhere} stand for the origins.
    // Any other path is answered with 404.
    QTest::addColumn<QStringList>("routes");
    QTest::addColumn<bool>("rule"); // false: no rule, Qt follows
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<int>("askedElsewhere");
    QTest::addColumn<DownloadResult::Status>("status");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<int>("httpStatus");

    using Status = DownloadResult::Status;
    // The text names just the origin of the refused address. As it is compared in full, the path
    // and the "key=secret" query of the next rows must not show up in it.
    const QString refused = QStringLiteral("The address redirected to {elsewhere}, which is not followed.");
    QTest::newRow("307, 302, then the picture")
        << QStringList{u"/a 307 /b"_s, u"/b 302 {self}/c"_s, u"/c 200"_s} << true
        << QStringList{u"/a"_s, u"/b"_s, u"/c"_s} << 0 << Status::Succeeded << QString() << 200;
    QTest::newRow("a host outside the rule")
        << QStringList{u"/a 307 {elsewhere}/picture.jpg?key=secret"_s} << true << QStringList{u"/a"_s} << 0
        << Status::Failed << refused << 307;
    QTest::newRow("a host outside the rule after a followed redirect")
        << QStringList{u"/a 302 /b"_s, u"/b 308 {elsewhere}/picture.jpg"_s} << true
        << QStringList{u"/a"_s, u"/b"_s} << 0 << Status::Failed << refused << 308;
    // Covers the five redirect codes 301, 302, 303, 307 and 308, and at the same time the largest
    // number of redirects that is still followed.
    QTest::newRow("five redirects") << QStringList{u"/1 301 /2"_s, u"/2 302 /3"_s, u"/3 303 /4"_s,
                                                   u"/4 307 /5"_s, u"/5 308 /6"_s, u"/6 200"_s}
                                    << true
                                    << QStringList{u"/1"_s, u"/2"_s, u"/3"_s, u"/4"_s, u"/5"_s, u"/6"_s} << 0
                                    << Status::Succeeded << QString() << 200;
    // The sixth answer is received and its 302 reported, but /7 is missing from the expected
    // requests: the limit applies before the next address is asked.
    QTest::newRow("a sixth redirect")
        << QStringList{u"/1 302 /2"_s, u"/2 302 /3"_s, u"/3 302 /4"_s, u"/4 302 /5"_s,
                       u"/5 302 /6"_s, u"/6 302 /7"_s, u"/7 200"_s}
        << true << QStringList{u"/1"_s, u"/2"_s, u"/3"_s, u"/4"_s, u"/5"_s, u"/6"_s} << 0 << Status::Failed
        << QStringLiteral("The address redirected more than 5 times.") << 302;
    QTest::newRow("the rule's address is asked, not the location's")
        << QStringList{u"/a 307 http://moved.invalid/c"_s, u"/c 200"_s} << true
        << QStringList{u"/a"_s, u"/c"_s} << 0 << Status::Succeeded << QString() << 200;
    QTest::newRow("a redirect without an address")
        << QStringList{u"/a 302"_s} << true << QStringList{u"/a"_s} << 0 << Status::Failed
        << QStringLiteral("The server answered with HTTP status 302 without an address to go on to.") << 302;
    QTest::newRow("an endless error page after a redirect")
        << QStringList{u"/a 307 /missing"_s, u"/missing 404 endless"_s} << true
        << QStringList{u"/a"_s, u"/missing"_s} << 0 << Status::Failed
        << QStringLiteral("The server answered with HTTP status 404.") << 404;
    // The redirect has to be acted on from its header; waiting for its body to end would hold up
    // the request for /c until a limit struck.
    QTest::newRow("a redirect whose body never ends")
        << QStringList{u"/a 307 /c endless"_s, u"/c 200"_s} << true << QStringList{u"/a"_s, u"/c"_s} << 0
        << Status::Succeeded << QString() << 200;
    // The same kind of location that is refused under the rule succeeds here, and the outside host
    // records one request.
    QTest::newRow("no rule: Qt follows to any host")
        << QStringList{u"/a 302 {elsewhere}/picture.jpg"_s} << false << QStringList{u"/a"_s} << 1
        << Status::Succeeded << QString() << 200;
}

// A redirect goes only where the caller's rule lets it, and its body never reaches the device.
void TestDownload::redirectsPutToTheRule()
{
    QFETCH(QStringList, routes);
    QFETCH(bool, rule);
    QFETCH(QStringList, asked);
    QFETCH(int, askedElsewhere);
    QFETCH(DownloadResult::Status, status);
    QFETCH(QString, errorText);
    QFETCH(int, httpStatus);
    const auto origins = [this](QString text) {
        return text.replace(QStringLiteral("{self}"), m_server.origin())
            .replace(QStringLiteral("{elsewhere}"), m_elsewhere.origin());
    };
    // Splits each route at its spaces. "/a 307 /c endless" gives location /c and an endless body;
    // "/missing 404 endless" has the word in the location's place, so the location stays empty, as
    // it does for "/a 302".
    for (const QString& route : std::as_const(routes)) {
        const QStringList parts = route.split(u' ');
        const int code = parts.at(1).toInt();
        const bool endless = parts.last() == u"endless"_s;
        const QString location = parts.size() > 2 && parts.at(2) != u"endless"_s ? parts.at(2) : QString();
        if (code == 200)
            m_server.serve(parts.at(0), m_picture);
        else
            m_server.answer(parts.at(0),
                            {code, origins(location).toUtf8(), "<html>Moved</html>", 0, endless});
    }

    DownloadRequest request;
    // The first route is the starting point: "/1 301 /2" yields "/1". The order of the other
    // routes does not matter.
    request.url = m_server.url(routes.first().section(u' ', 0, 0));
    request.limits = {5000, 10000, 1 << 20};
    if (rule)
        request.redirectTarget = sameOriginOnly(m_server.origin());
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const DownloadResult result = fetchDeletedOnFinish(request, &sink);
    QCOMPARE(result.status, status);
    QCOMPARE(result.errorText, origins(errorText));
    QCOMPARE(result.httpStatus, httpStatus);
    // Compares the paths in the order they were asked, so a repeated, skipped or extra request
    // fails the row.
    QCOMPARE(m_server.requested(), asked);
    QCOMPARE(m_elsewhere.requested().size(), askedElsewhere);
    // On success the device holds the final picture and nothing before it; after a failure it is
    // empty.
    QCOMPARE(sink.data(), result.succeeded() ? m_picture : QByteArray());
}

void TestDownload::deadlineCoversTheRedirects_data()
{
    QTest::addColumn<int>("deadlineMs");
    QTest::addColumn<DownloadResult::Status>("status");
    // Four answers 200 ms apart: each well within the stall time, together past the shorter deadline.
    QTest::newRow("within the deadline") << 3000 << DownloadResult::Status::Succeeded;
    QTest::newRow("past the deadline") << 500 << DownloadResult::Status::DeadlineExceeded;
}

void TestDownload::deadlineCoversTheRedirects()
{
    QFETCH(int, deadlineMs);
    QFETCH(DownloadResult::Status, status);
    // The four delays add up to about 800 ms. A deadline of 500 ms therefore runs out while the
    // third answer, due at about 600 ms, is pending, and the 350 ms stall time is not reached by a
    // single 200 ms wait. A deadline that began anew at each redirect would let both rows succeed.
    m_server.redirect(QStringLiteral("/1"), 302, "/2", 200);
    m_server.redirect(QStringLiteral("/2"), 307, "/3", 200);
    m_server.redirect(QStringLiteral("/3"), 302, "/4", 200);
    m_server.serve(QStringLiteral("/4"), m_picture, 200);
    DownloadRequest request;
    request.url = m_server.url(QStringLiteral("/1"));
    request.limits = {350, deadlineMs, 1 << 20};
    request.redirectTarget = sameOriginOnly(m_server.origin());
    const DownloadResult result = fetch(request);
    QCOMPARE(result.status, status);
    // The expected text is written for the 500 ms row; another row that passes its deadline would
    // need its own number.
    if (status == DownloadResult::Status::DeadlineExceeded)
        QCOMPARE(result.errorText, QStringLiteral("The download did not end within 0.5 seconds."));
    else
        QCOMPARE(result.data, m_picture);
}

void TestDownload::abortDuringARedirect()
{
    m_server.redirect(QStringLiteral("/a"), 307, "/b");
    // The 3000 ms delay keeps the second answer open, so the abort falls after the redirect was
    // followed and before the picture arrives.
    m_server.serve(QStringLiteral("/b"), m_picture, 3000);
    DownloadRequest request;
    request.url = m_server.url(QStringLiteral("/a"));
    request.redirectTarget = sameOriginOnly(m_server.origin());
    Download download(request);
    QSignalSpy finished(&download, &Download::finished);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requested(), (QStringList{u"/a"_s, u"/b"_s}), 5000);
    // The first address's connection may have closed already, so the later check looks for an
    // increase over this count and not for a fixed number.
    const int closedBefore = m_server.closedByClient();
    download.abort();
    // No event loop runs between the abort and this check, so the signal has to be raised from
    // within abort itself.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(download.result().status, DownloadResult::Status::Aborted);
    QCOMPARE(download.result().errorText, QStringLiteral("The download was cancelled."));
    // The second address's connection is given up; nothing more is asked or raised.
    QTRY_VERIFY_WITH_TIMEOUT(m_server.closedByClient() > closedBefore, 3000);
    QTest::qWait(100);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(m_server.requested().size(), 2);
}

void TestDownload::abortFinishesOnce()
{
    Catalogue::Faults faults;
    faults.latencyMs = 2000;
    m_catalogue.server().setFaults(faults);
    DownloadRequest request;
    request.url = picture("S01.small");
    Download download(request);
    QSignalSpy finished(&download, &Download::finished);
    // The download is aborted straight after it is created, before the event loop has run; the
    // 2000 ms latency keeps an answer from arriving during the wait below.
    download.abort();
    QCOMPARE(finished.count(), 1);
    // Aborting a download that has already ended must change nothing: no second signal, and the
    // same result.
    download.abort();
    QTest::qWait(100);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(download.result().status, DownloadResult::Status::Aborted);
    QCOMPARE(download.result().errorText, QStringLiteral("The download was cancelled."));
}

void TestDownload::refusedWriteFailsTheDownload()
{
    // A device that takes no writes stands for a full disk.
    QBuffer refusing;
    // Opened for reading, the buffer rejects each write, so the failure comes from the device
    // while the server answers normally.
    refusing.open(QIODevice::ReadOnly);
    DownloadRequest request;
    request.url = picture("S01.large");
    // Has to come before the download starts. QtTest also fails the test if this warning does not
    // appear, which confirms that a write was really attempted.
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): ReadOnly device");
    const DownloadResult result = fetch(request, &refusing);
    QCOMPARE(result.status, DownloadResult::Status::WriteFailed);
    QCOMPARE(result.errorCode, qint32(DownloadResult::WriteFailedCode));
    // Just the start is compared, because the reason after the colon is not fixed by this test.
    QVERIFY2(result.errorText.startsWith(QStringLiteral("The download could not be written: ")),
             qPrintable(result.errorText));
}

// Runs the tests on a QCoreApplication, so no display is needed; QImage works without one. The moc
// include has to follow because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestDownload)
#include "tst_download.moc"
