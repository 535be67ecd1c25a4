// The program's window searching through the catalogue the program hosts itself: the live store
// with local stand-ins as its sources, and the sample catalogue.
#include "AppTestSupport.h"
#include "CatalogueServer.h"
#include "HostedService.h"
#include "ProgramState.h"
#include "SourceStandIn.h"
#include "modMain.h"

#include <JacketeerCore/ServiceConfig.h>

#include <QEventLoop>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>

using Catalogue::SourceStandIn;
using Album = Catalogue::SourceStandIn::Album;

// The metatype lets a whole Faults value travel as a column of a data-driven test, as
// failuresShowTheAddressMasked does with addColumn and QFETCH.
Q_DECLARE_METATYPE(Catalogue::Faults)

namespace {

// The status a plain client gets for an address: one that was not told the secret.
int statusOf(const QString& address)
{
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(address)};
    // A server that stays silent would leave the event loop below waiting; after 30 seconds
    // without progress the transfer is aborted, which also ends in finished.
    request.setTransferTimeout(30000);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has finished already sends no further signal to end the loop, so the loop is
    // entered just for one still under way.
    if (!reply->isFinished())
        loop.exec();
    // Without an HTTP answer the attribute is an invalid variant and the result is 0, so a failed
    // connection cannot pass for the expected 403.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace

class TestLiveWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void windowSearchThroughTheHostedLiveCatalogue();
    void sampleCatalogueIsHostedToo();
    void addressTemplateHostsNothing();
    void liveListNamesTheSourcesAsked_data();
    void liveListNamesTheSourcesAsked();
    void failuresShowTheAddressMasked_data();
    void failuresShowTheAddressMasked();

private:
    int search(const QString& keywords);

    SourceStandIn m_itunes{SourceStandIn::Kind::ITunes};
    SourceStandIn m_deezer{SourceStandIn::Kind::Deezer};
    SourceStandIn m_musicBrainz{SourceStandIn::Kind::MusicBrainz};
    // Turns null when the window is deleted, which is how cleanup() tells that it is really gone.
    QPointer<frmMain> m_form;
};

void TestLiveWindow::initTestCase()
{
    QVERIFY(m_itunes.start());
    QVERIFY(m_deezer.start());
    QVERIFY(m_musicBrainz.start());
    Catalogue::pointLiveSourcesAt(m_itunes, m_deezer, m_musicBrainz);
    qunsetenv("JACKETEER_SUBSCRIPTION_ID");
}

// Runs after each test and each data row, a failed one included. No event loop is running here, so
// the pending deletion is delivered by hand; the window must be gone before the program's state is
// reset.
void TestLiveWindow::cleanup()
{
    if (m_form)
        m_form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!m_form);
    ProgramState::reset();
}

// The click returns when the search has ended, so the list can be counted right after it. The
// service has to be started before this call, because the window is opened here.
int TestLiveWindow::search(const QString& keywords)
{
    m_form = startMainForm();
    control<QLineEdit>(m_form, "txtKeywords")->setText(keywords);
    control<QPushButton>(m_form, "cmdQuery")->click();
    return control<QListWidget>(m_form, "lvwThumbnails")->count();
}

void TestLiveWindow::windowSearchThroughTheHostedLiveCatalogue()
{
    m_itunes.setResults(QStringLiteral("abbey"), {Album{1, QStringLiteral("Abbey Road"), QStringLiteral("The Beatles")},
                                                  Album{2, QStringLiteral("Help!"), QStringLiteral("The Beatles")}});
    m_deezer.setResults(QStringLiteral("abbey"), {Album{11, QStringLiteral("Abbey Road (Remastered)"), QStringLiteral("The Beatles")},
                                                  Album{12, QStringLiteral("Abbey Lane"), QStringLiteral("Someone")},
                                                  Album{13, QStringLiteral("Abbey Sessions"), QStringLiteral("Other")}});
    // Set before start(), which goes by it; the template read afterwards then names the hosted
    // address on the loopback interface.
    qputenv("JACKETEER_SERVICE_URL", "live");
    HostedService hosted;
    QString error;
    QVERIFY2(hosted.start(&error), qPrintable(error));
    QVERIFY(hosted.isRunning());
    QVERIFY(JacketeerCore::configuredServiceUrlTemplate().startsWith(QStringLiteral("http://127.0.0.1:")));
    MessageRecorder boxes;

    // Four albums: the one both sources have is listed once.
    QCOMPARE(search(QStringLiteral("abbey")), 4);
    QVERIFY2(boxes.messages.isEmpty(), qPrintable(boxes.texts().join(u'\n')));
    QCOMPARE(m_itunes.searchRequests(), 1);
    QCOMPARE(m_deezer.searchRequests(), 1);
    // The thumbnails came from the sources' picture addresses: Deezer's own two albums from Deezer.
    QCOMPARE(m_deezer.pictureRequests(), 2);

    // The address without its secret is refused, and the sources are not asked.
    const QString urlTemplate = JacketeerCore::configuredServiceUrlTemplate();
    const QString secret = urlTemplate.section(u'/', 3, 3);
    QVERIFY2(secret.size() >= 22, qPrintable(urlTemplate));
    const int before = m_itunes.requests().size() + m_deezer.requests().size();
    // Works on a copy, since remove() and replace() change the string in place. With the secret's
    // segment cut out and the locale filled in, the address is otherwise a proper search.
    QCOMPARE(statusOf(QString(urlTemplate)
                          .remove(u'/' + secret)
                          .replace(QStringLiteral("{locale}"), QStringLiteral("amazon.com")) +
                      QStringLiteral("?Operation=ItemSearch&SearchIndex=Music&Keywords=other")),
             403);
    QCOMPARE(m_itunes.requests().size() + m_deezer.requests().size(), before);
}

void TestLiveWindow::sampleCatalogueIsHostedToo()
{
    qputenv("JACKETEER_SERVICE_URL", "sample");
    HostedService hosted;
    QString error;
    QVERIFY2(hosted.start(&error), qPrintable(error));
    MessageRecorder boxes;
    // The logs still hold what the live test asked, so the check is that the number does not grow.
    const int before = m_itunes.requests().size() + m_deezer.requests().size();
    QVERIFY(search(QStringLiteral("salt")) == 1);
    QVERIFY(boxes.messages.isEmpty());
    QCOMPARE(m_itunes.requests().size() + m_deezer.requests().size(), before);
}

void TestLiveWindow::addressTemplateHostsNothing()
{
    // A full address is no keyword for a catalogue to host: start() succeeds without running
    // anything, and the template comes back unchanged.
    qputenv("JACKETEER_SERVICE_URL", "http://127.0.0.1:9/{locale}/onca/xml");
    HostedService hosted;
    QString error;
    QVERIFY(hosted.start(&error));
    QVERIFY(!hosted.isRunning());
    QCOMPARE(JacketeerCore::configuredServiceUrlTemplate(), QStringLiteral("http://127.0.0.1:9/{locale}/onca/xml"));
}

void TestLiveWindow::liveListNamesTheSourcesAsked_data()
{
    QTest::addColumn<QByteArray>("service");
    QTest::addColumn<QString>("refusal"); // empty: it starts and asks Deezer alone

    QTest::newRow("Deezer alone") << QByteArray("live:deezer") << "";
    // Upper case, blanks and a repeated name come to the same as "live:deezer"; asking twice would
    // show as two search requests.
    QTest::newRow("case and blanks") << QByteArray("LIVE: Deezer , deezer") << "";
    // One unknown name refuses the whole list, although deezer beside it is valid.
    QTest::newRow("an unknown name") << QByteArray("live:deezer,napster")
                                     << "The service setting \"live:deezer,napster\" (Endpoint, or "
                                        "JACKETEER_SERVICE_URL) cannot be used: there is "
                                        "no source named \"napster\" (the sources are itunes, deezer, musicbrainz)";
    QTest::newRow("an empty list")
        << QByteArray("live:")
        << "The service setting \"live:\" (Endpoint, or JACKETEER_SERVICE_URL) cannot be "
           "used: no source is named (the sources are itunes, deezer, musicbrainz)";
}

void TestLiveWindow::liveListNamesTheSourcesAsked()
{
    QFETCH(QByteArray, service);
    QFETCH(QString, refusal);
    // Words of each row's own: an answer the live store keeps on disk would ask nobody.
    const QString keywords = QStringLiteral("chosen ") + QString::fromLatin1(QTest::currentDataTag());
    // iTunes has an answer ready too: were it asked, its album would show up in the count and its
    // log would not stay empty.
    m_itunes.setResults(keywords, {Album{1, QStringLiteral("Chosen Road"), QStringLiteral("The Beatles")}});
    m_deezer.setResults(keywords, {Album{11, QStringLiteral("Chosen Lane"), QStringLiteral("Someone")},
                                   Album{12, QStringLiteral("Chosen Sessions"), QStringLiteral("Other")}});
    m_itunes.clearRequests();
    m_deezer.clearRequests();
    qputenv("JACKETEER_SERVICE_URL", service);
    HostedService hosted;
    QString error;
    // The refusal is compared as a beginning, so further text may follow it. Nothing may be
    // running after a refused start.
    if (!refusal.isEmpty()) {
        QVERIFY(!hosted.start(&error));
        QVERIFY2(error.startsWith(refusal), qPrintable(error));
        QVERIFY(!hosted.isRunning());
        return;
    }
    QVERIFY2(hosted.start(&error), qPrintable(error));
    MessageRecorder boxes;
    QCOMPARE(search(keywords), 2);
    QVERIFY2(boxes.messages.isEmpty(), qPrintable(boxes.texts().join(u'\n')));
    QCOMPARE(m_itunes.requests().size(), 0);
    QCOMPARE(m_deezer.searchRequests(), 1);
}

void TestLiveWindow::failuresShowTheAddressMasked_data()
{
    QTest::addColumn<Catalogue::Faults>("faults");
    QTest::addColumn<QString>("shown");
    Catalogue::Faults refused;
    refused.httpStatus = 503;
    // The expected text is the address with its secret segment replaced by asterisks; locale and
    // path stay readable.
    QTest::newRow("search refused") << refused << "/********/amazon.com/onca/xml?";
    Catalogue::Faults broken;
    broken.brokenPicture = true;
    QTest::newRow("thumbnail broken") << broken << "/********/images/";
}

void TestLiveWindow::failuresShowTheAddressMasked()
{
    QFETCH(Catalogue::Faults, faults);
    QFETCH(QString, shown);
    qputenv("JACKETEER_SERVICE_URL", "sample");
    HostedService hosted;
    QString error;
    QVERIFY2(hosted.start(&error), qPrintable(error));
    const QString secret = JacketeerCore::configuredServiceUrlTemplate().section(u'/', 3, 3);
    QVERIFY(secret.size() >= 22);
    // The faults go to the running server, so they are set after start() and before the search.
    hosted.server()->setFaults(faults);
    MessageRecorder boxes;
    boxes.answers = {Toolkit::AnswerYes}; // the details, where the search failed
    search(QStringLiteral("salt"));
    const QString texts = boxes.texts().join(u'\n');
    QVERIFY2(texts.contains(shown), qPrintable(texts));
    // The secret may not turn up in any of the recorded boxes, the details included, not just in
    // the one that shows the masked address.
    QVERIFY2(!texts.contains(secret), qPrintable(texts));
}

QTEST_MAIN(TestLiveWindow)
#include "tst_live_window.moc"
