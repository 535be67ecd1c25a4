// The download component as a program uses it: through the shipped library's public header only,
// with limits of its own, against the emulator over loopback.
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

Q_DECLARE_METATYPE(Catalogue::Faults)
Q_DECLARE_METATYPE(JacketeerCore::DownloadResult::Status)

namespace QTest {
template <> char* toString(const DownloadResult::Status& status)
{
    return qstrdup(QByteArray::number(int(status)).constData());
}
} // namespace QTest

namespace {

// Runs a download to its end and returns how it ended, with `finished` raised exactly once.
DownloadResult fetch(const DownloadRequest& request, QIODevice* sink = nullptr)
{
    Download download(request, sink);
    QSignalSpy finished(&download, &Download::finished);
    if (!finished.wait(20000) && finished.isEmpty())
        qWarning("the download never finished");
    QTest::qWait(50); // a second `finished` would arrive here
    if (finished.count() != 1)
        qWarning("finished was raised %d times", int(finished.count()));
    return finished.count() == 1 ? download.result() : DownloadResult();
}

// Answers every request with `head` and then, unless `piece` is empty, a body that never ends: the
// piece every 10 ms for as long as the client keeps the connection open.
class EndlessBodyServer : public QTcpServer {
public:
    EndlessBodyServer(const QByteArray& head, const QByteArray& piece)
    {
        connect(this, &QTcpServer::newConnection, this, [this, head, piece] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, this, [this] { ++m_closedByClient; });
                connect(socket, &QTcpSocket::readyRead, socket, [socket, head, piece] {
                    if (!socket->readAll().contains("\r\n\r\n") || socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    socket->write(head);
                    if (piece.isEmpty())
                        return;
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

} // namespace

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
    void abortFinishesOnce();
    void refusedWriteFailsTheDownload();

private:
    QUrl picture(const char* asinAndSize)
    {
        return QUrl(m_catalogue.server().baseUrl() + QStringLiteral("/images/") + QLatin1String(asinAndSize) +
                    QStringLiteral(".jpg"));
    }

    TestCatalogue m_catalogue;
};

void TestDownload::initTestCase()
{
    QVERIFY2(m_catalogue.start(), qPrintable(m_catalogue.catalogueError()));
}

void TestDownload::init()
{
    m_catalogue.server().setFaults({});
}

void TestDownload::pictureIntoMemory()
{
    DownloadRequest request;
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
    const DownloadResult inMemory = fetch(request);

    QTemporaryDir folder;
    QSaveFile file(folder.filePath(QStringLiteral("cover.jpg")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const DownloadResult streamed = fetch(request, &file);
    QCOMPARE(streamed.status, DownloadResult::Status::Succeeded);
    QVERIFY(streamed.data.isEmpty());
    QVERIFY(file.commit());

    QFile saved(file.fileName());
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), inMemory.data);
}

void TestDownload::failures_data()
{
    QTest::addColumn<QString>("address"); // relative to the emulator, or whole
    QTest::addColumn<Catalogue::Faults>("faults");
    QTest::addColumn<int>("stallTimeoutMs");
    QTest::addColumn<int>("deadlineMs");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<DownloadResult::Status>("status");
    QTest::addColumn<qint32>("errorCode");
    QTest::addColumn<QString>("errorText");

    const QString large = QStringLiteral("/images/S01.large.jpg");
    using Status = DownloadResult::Status;
    QTest::newRow("not http") << QStringLiteral("file:///etc/hostname") << Catalogue::Faults() << 30000
                              << 60000 << qint64(1 << 20) << Status::InvalidAddress
                              << qint32(DownloadResult::InvalidAddressCode)
                              << QStringLiteral("The address is not a valid http or https address.");
    QTest::newRow("no such picture") << QStringLiteral("/images/NONE.large.jpg") << Catalogue::Faults()
                                     << 30000 << 60000 << qint64(1 << 20) << Status::Failed
                                     << qint32(DownloadResult::DownloadFailedCode)
                                     << QStringLiteral("The server answered with HTTP status 404.");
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
    faults.latencyMs = 3000;
    QTest::newRow("no byte in time") << large << faults << 300 << 60000 << qint64(1 << 20) << Status::Stalled
                                     << qint32(DownloadResult::TimedOutCode)
                                     << QStringLiteral("No data arrived for 0.3 seconds.");
    faults = {};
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
    request.limits = {stallTimeoutMs, deadlineMs, maxBytes};
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const DownloadResult result = fetch(request, &sink);
    QCOMPARE(result.status, status);
    QCOMPARE(result.errorCode, errorCode);
    QCOMPARE(result.errorText, errorText);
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
    QTest::newRow("500, endless body")
        << QByteArray("HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\n") << block << 500;
    QTest::newRow("404, endless chunked body")
        << QByteArray("HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n")
        << "1000\r\n" + block + "\r\n" << 404;
    QTest::newRow("503, body declared but never sent")
        << QByteArray("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100000\r\n\r\n") << QByteArray() << 503;
}

// The status line decides: an error page is never read, however long it is or however slowly it comes.
void TestDownload::errorStatusEndsWithoutReadingTheBody()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, piece);
    QFETCH(int, httpStatus);
    EndlessBodyServer server(head, piece);
    QVERIFY(server.listen(QHostAddress::LocalHost));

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
    QCOMPARE(result.bytesReceived, 0);
    QCOMPARE(sink.size(), 0);
    // The connection is given up, not left to drain.
    QTRY_COMPARE_WITH_TIMEOUT(server.closedByClient(), 1, 3000);
}

// A redirect's status is no error: the transfer goes on to the address it names.
void TestDownload::redirectIsFollowed()
{
    EndlessBodyServer server("HTTP/1.1 302 Found\r\nLocation: " + picture("S01.small").toEncoded() +
                                 "\r\nContent-Length: 0\r\n\r\n",
                             {});
    QVERIFY(server.listen(QHostAddress::LocalHost));
    DownloadRequest request;
    request.url = server.url();
    const DownloadResult result = fetch(request);
    QCOMPARE(result.status, DownloadResult::Status::Succeeded);
    QCOMPARE(result.httpStatus, 200);
    QVERIFY(!QImage::fromData(result.data, "JPEG").isNull());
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
    download.abort();
    QCOMPARE(finished.count(), 1);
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
    refusing.open(QIODevice::ReadOnly);
    DownloadRequest request;
    request.url = picture("S01.large");
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): ReadOnly device");
    const DownloadResult result = fetch(request, &refusing);
    QCOMPARE(result.status, DownloadResult::Status::WriteFailed);
    QCOMPARE(result.errorCode, qint32(DownloadResult::WriteFailedCode));
    QVERIFY2(result.errorText.startsWith(QStringLiteral("The download could not be written: ")),
             qPrintable(result.errorText));
}

QTEST_GUILESS_MAIN(TestDownload)
#include "tst_download.moc"
