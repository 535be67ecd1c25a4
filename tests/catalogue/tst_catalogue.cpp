// Drives the catalogue emulator over real loopback HTTP, the way the client will.
#include "CatalogueData.h"
#include "CatalogueServer.h"
#include "SearchProtocol.h"
#include "SourceStandIn.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>
#include <algorithm>

using Catalogue::Faults;
using Params = QList<QPair<QString, QString>>;

// Makes Faults known to Qt's meta type system, so a whole set of faults can be one column of a
// test table: addColumn stores it in a variant and QFETCH reads it back.
Q_DECLARE_METATYPE(Catalogue::Faults)

namespace {

// The shared server is started with this id and params() sends it by default, so a request passes
// the subscription check unless a row overrides it. The same text is searched for in answers and
// log lines to show that the id does not leak into them.
const QString SubscriptionId = QStringLiteral("test-subscription-4711");
// Marks a parameter to be left out: params() removes the key when an override carries this value.
// Tables built with P() spell the text out as a plain literal, so the two spellings must stay
// identical.
const QString Absent = QStringLiteral("<absent>");

// Parameter lists from plain literals, for readable test tables.
Params P(std::initializer_list<std::pair<const char*, const char*>> list)
{
    Params p;
    for (const auto& [key, value] : list) {
        // Literals are read as UTF-8, the encoding searchUrl() later percent-encodes them in, so
        // non-ASCII keywords keep their characters on the whole way.
        p.append({QString::fromUtf8(key), QString::fromUtf8(value)});
    }
    return p;
}

// Width and height stay text, as they stood in the answer. That lets a test compare a height such
// as "tall", which has no number, and tell an absent element (null) from an empty one.
struct Picture {
    QString url;
    QString width;
    QString height;
};

// One result as parseAnswer() read it. An image entry exists once a child of the image element has
// had text, so a size the answer does not list is missing from the map. QMap sorts its keys, which
// gives LargeImage, MediumImage, SmallImage whatever order the answer used; pictureGroups relies
// on that.
struct ParsedItem {
    QString asin;
    QString title;
    QString artist;
    QMap<QString, Picture> images; // "SmallImage" etc.
};

// The parts of an answer the tests look at; null strings mean "element absent".
struct Answer {
    // Empty when the body was well-formed. When it is set, the other fields still hold whatever
    // was read before the error, so a test should look at this one first.
    QString xmlError;
    QString namespaceUri;
    QString isValid;
    QString errorCode;
    QString errorMessage;
    QString totalResults;
    QString totalPages;
    // The request parameters as the answer echoes them, in document order and with repeated names
    // kept, which is why this is a list of pairs and not a map.
    Params arguments;
    QList<ParsedItem> items;
};

// Stand-ins of iTunes and Deezer, each with one album for "abbey"; false when either did not start.
bool startAbbeySources(Catalogue::SourceStandIn& itunes, Catalogue::SourceStandIn& deezer)
{
    if (!itunes.start() || !deezer.start())
        return false;
    // The two albums differ in id, title and artist, so a test can tell which source an answer
    // came from: the id 11 below comes back as the ASIN "deezer:11" in
    // programAsksOnlyTheChosenSources.
    itunes.setResults(QStringLiteral("abbey"), {{1, QStringLiteral("Abbey Road"), QStringLiteral("The Beatles")}});
    deezer.setResults(QStringLiteral("abbey"), {{11, QStringLiteral("Abbey Lane"), QStringLiteral("Someone")}});
    return true;
}

// Reads the body in one forward pass. A stack holds the names of the open elements, so text can be
// assigned by the name of its element and, for pictures, by the names above it. Fields of a result
// gather in one ParsedItem that joins the list when its Item element closes. A damaged body gives
// a partial Answer with xmlError set, without the item that was still open.
Answer parseAnswer(const QByteArray& body)
{
    Answer a;
    QXmlStreamReader xml(body);
    QStringList path;
    ParsedItem item;
    QString imageName;
    while (!xml.atEnd()) {
        // On a syntax error the reader returns an invalid token, which none of the branches below
        // takes, and atEnd() turns true. The loop therefore ends by itself on broken or cut-off
        // input.
        xml.readNext();
        if (xml.isStartElement()) {
            const QString name = xml.name().toString();
            path.append(name);
            const QString parent = path.size() > 1 ? path.at(path.size() - 2) : QString();
            // Depth 1 is the root element, and its namespace stands for the whole document. The
            // name comparisons elsewhere use local names, so a wrong namespace shows up in this
            // field alone.
            if (path.size() == 1) {
                a.namespaceUri = xml.namespaceUri().toString();
            } else if (name == QLatin1String("Argument")) {
                // Name and Value are attributes, so they have to be taken while the start tag is
                // the current token; the character data branch below would not see them.
                a.arguments.append({xml.attributes().value(QStringLiteral("Name")).toString(),
                                    xml.attributes().value(QStringLiteral("Value")).toString()});
            } else if (name == QLatin1String("Item")) {
                // Starts from an empty item, so a field the next result leaves out stays null
                // instead of keeping the previous result's value. catalogueFile checks this with
                // an item that has no artist.
                item = ParsedItem();
            } else if (name.endsWith(QLatin1String("Image")) && parent == QLatin1String("Item")) {
                imageName = name;
            }
            continue;
        }
        // Text made of blanks alone is skipped. That drops indentation between tags and the
        // megabytes of spaces the padding fault inserts, and it also means that an element holding
        // just blanks is reported as absent.
        if (xml.isCharacters() && !xml.isWhitespace() && !path.isEmpty()) {
            const QString& name = path.constLast();
            const QString text = xml.text().toString();
            const QString parent = path.size() > 1 ? path.at(path.size() - 2) : QString();
            // These fields are matched by element name alone, at whatever depth they stand, and a
            // later occurrence replaces an earlier one. ASIN, Title and Artist go to the item
            // being gathered.
            if (name == QLatin1String("IsValid")) {
                a.isValid = text;
            } else if (name == QLatin1String("Code")) {
                a.errorCode = text;
            } else if (name == QLatin1String("Message")) {
                a.errorMessage = text;
            } else if (name == QLatin1String("TotalResults")) {
                a.totalResults = text;
            } else if (name == QLatin1String("TotalPages")) {
                a.totalPages = text;
            } else if (name == QLatin1String("ASIN")) {
                item.asin = text;
            } else if (name == QLatin1String("Title")) {
                item.title = text;
            } else if (name == QLatin1String("Artist")) {
                item.artist = text;
            } else if (path.size() >= 3 && path.at(path.size() - 3) == QLatin1String("Item") &&
                       parent.endsWith(QLatin1String("Image"))) {
                // Reached for the path Item / SmallImage / URL and its like: the text's own
                // element is the last entry, the image element is its parent and Item is two
                // above. The index operator creates the picture on the first child, and the later
                // children fill in the same entry. A child that is neither URL nor Width is taken
                // as the height.
                Picture& p = item.images[parent];
                (name == QLatin1String("URL")     ? p.url
                 : name == QLatin1String("Width") ? p.width
                                                  : p.height) = text;
            }
        }
        if (xml.isEndElement()) {
            // The closing tag is still the top of the stack here, so this test has to come before
            // the entry is removed below.
            if (path.constLast() == QLatin1String("Item")) {
                a.items.append(item);
            }
            // Undoes the append made for the start tag. The reader reports an end element for a
            // self-closing tag too, so the stack stays balanced and is not empty when this runs.
            path.removeLast();
        }
    }
    // Covers a document that simply stops, as a truncated body does: the reader reports a
    // premature end, not a normal one.
    if (xml.hasError()) {
        a.xmlError = xml.errorString();
    }
    return a;
}

// What fetch() copies out of a finished network reply, so that tests can look at it after the
// reply object is gone.
struct Reply {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Stays 0 when the connection ended before a status line arrived; transportFaults uses that
    // value for a dropped connection.
    int status = 0;
    QByteArray contentType;
    // The length the server declared, which is not necessarily what arrived: a truncated answer
    // declares its full length and delivers half of it.
    qint64 contentLength = -1;
    QByteArray body;
    // Number of readyRead signals during the transfer. It depends on how the network groups the
    // bytes, so tests ask just for more than one piece and not for an exact count.
    int chunks = 0;
};

} // namespace

// Qt Test runs initTestCase() once, then the test slots in the order declared, once for each row
// of the matching _data() table, with cleanup() after each run. Most tests share m_server, and
// take a query through searchUrl(), fetch() and parseAnswer(). A test that needs other options
// builds its own server and hands it to searchUrl(). Requests that QNetworkAccessManager would not
// send, or whose timing matters, are written by hand to a QTcpSocket.
class TestCatalogue : public QObject {
    Q_OBJECT

private:
    // The values are positional: the first member of ServerOptions is the catalogue file, as
    // brokenCatalogueFile shows by passing one, and the second is the subscription id. Reordering
    // the members would change what this and the other positional uses mean.
    Catalogue::Server m_server{Catalogue::ServerOptions{{}, SubscriptionId, {}}};
    // Shared by the tests, so it may reuse a connection that is still open from an earlier
    // request. A test that depends on a new connection has to bring its own manager, as
    // slowClientsDoNotStallOthers does.
    QNetworkAccessManager m_network;

    // Turns Qt's asynchronous GET into a blocking call by running a local event loop until the
    // reply has finished. It fails no test itself: HTTP error statuses and network errors are
    // handed back in the Reply for the caller to judge.
    Reply fetch(const QUrl& url, const QByteArray& host = {})
    {
        QNetworkRequest request(url);
        // The connection still goes to the address in the URL; just the Host header changes. This
        // is how a test speaks under another name while staying on the loopback interface.
        if (!host.isEmpty()) {
            request.setRawHeader("Host", host);
        }
        request.setTransferTimeout(60000); // a hung server fails the test instead of hanging it
        // The caller of get() owns the reply. The pointer deletes it when this function returns,
        // which is why everything a test needs is copied into r first.
        std::unique_ptr<QNetworkReply> reply(m_network.get(request));
        Reply r;
        // The lambda refers to local variables. That works because its signals are delivered by
        // the event loop below, while those variables are still alive.
        connect(reply.get(), &QNetworkReply::readyRead, this, [&] {
            r.body += reply->readAll();
            ++r.chunks;
        });
        QEventLoop loop;
        connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // A reply that has already finished emits no second finished signal, so entering the loop
        // then would wait for something that does not come.
        if (!reply->isFinished()) {
            loop.exec();
        }
        // Picks up bytes that arrived with the end of the transfer and had no readyRead of their
        // own.
        r.body += reply->readAll();
        r.error = reply->error();
        // Without a response the attribute is an invalid variant, and toInt() makes 0 of it.
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r.contentType = reply->rawHeader("Content-Type");
        r.contentLength = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        return r;
    }

    // The program's first line on standard output, waited for up to a minute.
    static QString firstLine(QProcess& program)
    {
        // Waits in slices of at most a second, so that a program that exits early is noticed soon,
        // while the timer bounds the whole wait. The result is empty when nothing was printed, and
        // callers show standard error along with it in their failure message.
        QElapsedTimer timer;
        timer.start();
        // canReadLine() needs the line's end, so a line that has arrived in part is waited for.
        // The state check ends the wait for a program that refused its arguments and quit.
        while (!program.canReadLine() && program.state() == QProcess::Running && timer.elapsed() < 60000) {
            program.waitForReadyRead(1000);
        }
        return QString::fromUtf8(program.readLine());
    }

    // Builds a search request from a valid base set of six parameters and then applies the
    // overrides in order. A known key gets its new value in place, an unknown one goes to the end,
    // and the value Absent removes the key. With {"SearchIndex", "DVD"} and {"Keywords", "river"},
    // SearchIndex keeps its second place and Keywords becomes the seventh entry.
    static Params params(const Params& overrides)
    {
        // Keywords is not in the base set, so an empty override list gives exactly the request of
        // the "missing Keywords" row.
        Params p{{QStringLiteral("Service"), QStringLiteral("AWSECommerceService")},
                 {QStringLiteral("SearchIndex"), QStringLiteral("Music")},
                 {QStringLiteral("SubscriptionId"), SubscriptionId},
                 {QStringLiteral("Version"), QStringLiteral("2005-10-05")},
                 {QStringLiteral("ResponseGroup"), QStringLiteral("Small,Images")},
                 {QStringLiteral("Operation"), QStringLiteral("ItemSearch")}};
        for (const auto& override : overrides) {
            const QString& key = override.first;
            const QString& value = override.second;
            // Finds the first entry of that name, so overriding one key twice leaves the last
            // value and not two entries. A test that needs a repeated name writes its URL by hand,
            // as rawPlusAndOrderArePreserved does.
            auto it = std::find_if(p.begin(), p.end(), [&](const auto& kv) { return kv.first == key; });
            // Asking for the removal of a key that is not in the list has no effect.
            if (value == Absent) {
                if (it != p.end()) {
                    p.erase(it);
                }
            } else if (it != p.end()) {
                it->second = value;
            } else {
                p.append({key, value});
            }
        }
        return p;
    }

    // Fills the locale into the server's own address template and appends the parameters. Because
    // the template comes from the server, a secret in its path is carried along without the test
    // having to add it. The server must be started before, since its port is part of the address.
    QUrl searchUrl(const Params& overrides, const QString& locale = QStringLiteral("amazon.com"),
                   const Catalogue::Server* server = nullptr) const
    {
        QByteArray query;
        for (const auto& [key, value] : params(overrides)) {
            // Names and values are encoded one by one before they are joined, so separators inside
            // a value cannot be taken for separators of the query: "salt&pepper" travels as
            // salt%26pepper. A leading & is left out while the query is still empty.
            query += (query.isEmpty() ? "" : "&") + QUrl::toPercentEncoding(key) + '=' +
                     QUrl::toPercentEncoding(value);
        }
        const QString base = (server ? server : &m_server)->serviceUrlTemplate();
        // The query is already percent-encoded, so the URL is parsed from its encoded form;
        // setting it as plain text could encode the percent signs again. The template is copied
        // first because replace() changes the string it is called on.
        return QUrl::fromEncoded(QString(base).replace(QStringLiteral("{locale}"), locale).toUtf8() + '?' +
                                 query);
    }

    // For tests that care about the content of an answer alone. Status, headers and error code of
    // the transfer are dropped here, so a test that checks those calls fetch() and parseAnswer()
    // itself.
    Answer search(const Params& overrides, const QString& locale = QStringLiteral("amazon.com"))
    {
        const Reply r = fetch(searchUrl(overrides, locale));
        // Only a warning: a failed transfer gives an empty or partial Answer, and the caller's own
        // comparisons then fail, with this line in the output to explain why.
        if (r.error != QNetworkReply::NoError) {
            qWarning() << "network error" << r.error;
        }
        return parseAnswer(r.body);
    }

    // Sends bytes no well-behaved client would on a new connection; reads until the server closes it.
    QByteArray exchange(const QByteArray& request)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_server.port()));
        // An empty result stands for a failed connection; the caller's check of the status line
        // then fails.
        if (!socket.waitForConnected(30000)) {
            return {};
        }
        socket.write(request);
        QByteArray answer;
        QElapsedTimer timer;
        timer.start();
        // The loop ends when the server closes the connection, which the socket notices inside
        // waitForReadyRead(). The timer bounds it for a server that keeps the connection open;
        // what was read until then is still returned.
        while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 60000) {
            socket.waitForReadyRead(1000);
            answer += socket.readAll();
        }
        // The last bytes can arrive together with the close, after the final pass through the
        // loop.
        return answer + socket.readAll();
    }

    // Gives path and query without scheme and address, the form a request line needs: callers put
    // "GET " before it and " HTTP/1.1" after it. The target is fully encoded, so it holds no blank
    // that would split the line.
    QByteArray rawSearchTarget(const QString& keywords) const
    {
        return searchUrl({{QStringLiteral("Keywords"), keywords}})
            .toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    }

private slots:
    // Qt Test calls this before the first test. If it fails, the tests are not run, so they may
    // take a listening m_server for granted.
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        QVERIFY(m_server.port() > 0);
    }

    // Runs after each test and each table row, also after a failed one. Without it a fault would
    // carry over into the next row, and the checks that the request log holds exactly one entry
    // would count earlier requests.
    void cleanup()
    {
        m_server.setFaults({});
        m_server.clearRequests();
    }

    // Guards what the other tests take from the built-in sample: the totals they expect are
    // counted from it, so a change to the sample shows up here and in their tables.
    void sampleCoversEveryLocaleAndIndex()
    {
        const QList<Catalogue::Item> items = Catalogue::sampleCatalogue();
        QVERIFY(items.size() >= 400);
        QSet<QString> combinations, asins;
        for (const Catalogue::Item& item : items) {
            combinations.insert(item.locale + QLatin1Char('/') + item.searchIndex);
            asins.insert(item.asin);
        }
        // Error answers name three search indexes, DVD, Music and Software, so 18 different pairs
        // mean that six locales have entries.
        QCOMPARE(combinations.size(), 18);
        // ASINs must be unique over the whole sample and not just within a locale, because a
        // picture's address consists of the ASIN and the size, with no locale in it.
        QCOMPARE(asins.size(), items.size());
    }

    // The totals are chosen around the page size of 10: 34 gives three full pages and one of 4, 25
    // ends on a half-full page, and 5 fits on one page.
    void walkSearchToTheEnd_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("index");
        QTest::addColumn<QString>("keywords");
        QTest::addColumn<int>("expected");
        QTest::newRow("love, four pages") << "amazon.com"
                                          << "Music"
                                          << "love" << 34;
        QTest::newRow("river, exactly 25") << "amazon.com"
                                           << "DVD"
                                           << "River" << 25;
        QTest::newRow("Japanese") << "amazon.co.jp"
                                  << "Music"
                                  << "東京" << 12;
        QTest::newRow("German umlaut") << "amazon.de"
                                       << "Music"
                                       << "Träume" << 12;
        // The same total as the row before: "traume" has to find what "Träume" finds, so the
        // search ignores the umlaut.
        QTest::newRow("German without umlaut") << "amazon.de"
                                               << "Music"
                                               << "traume" << 12;
        QTest::newRow("French accent") << "amazon.fr"
                                       << "Music"
                                       << "été" << 12;
        // Capitals must not matter, and the 5 results against 34 for amazon.com show that a search
        // stays within its own locale.
        QTest::newRow("other locale, same word") << "amazon.co.uk"
                                                 << "Music"
                                                 << "LOVE" << 5;
    }

    void walkSearchToTheEnd()
    {
        QFETCH(QString, locale);
        QFETCH(QString, index);
        QFETCH(QString, keywords);
        QFETCH(int, expected);
        QSet<QString> seen;
        // One page is assumed so that the loop makes its first request; the real number is then
        // taken from each answer.
        int pages = 1;
        for (int page = 1; page <= pages; ++page) {
            const Answer a = search({{QStringLiteral("SearchIndex"), index},
                                     {QStringLiteral("Keywords"), keywords},
                                     {QStringLiteral("ItemPage"), QString::number(page)}},
                                    locale);
            QVERIFY2(a.xmlError.isEmpty(), qPrintable(a.xmlError));
            QCOMPARE(a.namespaceUri,
                     QStringLiteral("http://webservices.amazon.com/AWSECommerceService/2005-10-05"));
            QCOMPARE(a.isValid, QStringLiteral("True"));
            QCOMPARE(a.totalResults.toInt(), expected);
            pages = a.totalPages.toInt();
            // Division rounded up: 34 results give 43 / 10 = 4 pages and 25 give 34 / 10 = 3.
            QCOMPARE(pages, (expected + 9) / 10);
            // Pages before the last one are full. The last holds the rest: 34 - 10 * 3 = 4 for
            // "love", 25 - 10 * 2 = 5 for "River".
            QCOMPARE(a.items.size(), page < pages ? 10 : expected - 10 * (pages - 1));
            for (const ParsedItem& item : a.items) {
                // An ASIN seen before would mean that pages overlap. Together with the count after
                // the loop this shows that paging returns each result exactly once, with no gap.
                QVERIFY2(!seen.contains(item.asin), qPrintable(item.asin));
                seen.insert(item.asin);
            }
        }
        QCOMPARE(seen.size(), expected);
    }

    // Each row changes one thing about a request that would otherwise succeed, or leaves out the
    // keywords, and gives the exact code and message. The last column tells faults in the request
    // ("False") from a proper request that found nothing ("True").
    void errorAnswers_data()
    {
        QTest::addColumn<Params>("overrides");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("isValid");
        const QString invalidPage = QStringLiteral("AWS.InvalidParameterValue");
        QTest::newRow("missing Keywords")
            << Params{} << "AWS.MissingParameters"
            << "Your request is missing required parameters. Required parameters include Keywords."
            << "False";
        // Blanks alone count as no keywords, so the answer is the same as for a missing parameter.
        QTest::newRow("blank Keywords")
            << P({{"Keywords", "   "}}) << "AWS.MissingParameters"
            << "Your request is missing required parameters. Required parameters include Keywords."
            << "False";
        QTest::newRow("missing SearchIndex")
            << P({{"Keywords", "love"}, {"SearchIndex", "<absent>"}}) << "AWS.MissingParameters"
            << "Your request is missing required parameters. Required parameters include SearchIndex."
            << "False";
        QTest::newRow("unknown SearchIndex")
            << P({{"Keywords", "love"}, {"SearchIndex", "Blended"}}) << "AWS.InvalidEnumeratedParameter"
            << "The value you specified for SearchIndex is invalid. Valid values include [ "
               "'DVD','Music','Software' ]."
            << "False";
        // "love" has 34 results on 4 pages, so 5 is the first page out of range, and the message
        // names the real upper limit.
        QTest::newRow("page beyond last")
            << P({{"Keywords", "love"}, {"ItemPage", "5"}}) << "AWS.ParameterOutOfRange"
            << "The value you specified for ItemPage is invalid. Valid values must be between 1 and 4."
            << "False";
        // Zero and words are refused as values and quoted back. That needs no search, unlike a
        // page past the end, whose limit depends on the number of results.
        QTest::newRow("page zero")
            << P({{"Keywords", "love"}, {"ItemPage", "0"}}) << invalidPage
            << "0 is not a valid value for ItemPage. Please change this value and retry "
               "your request."
            << "False";
        QTest::newRow("page not a number")
            << P({{"Keywords", "love"}, {"ItemPage", "two"}}) << invalidPage
            << "two is not a valid value for ItemPage. Please change this value and retry your request."
            << "False";
        // This message does not quote the value it refuses, unlike the one for ItemPage;
        // errorAnswers checks that the id appears nowhere in the body.
        QTest::newRow("wrong subscription id")
            << P({{"Keywords", "love"}, {"SubscriptionId", "stolen-id-123"}}) << "AWS.InvalidParameterValue"
            << "The value you specified for SubscriptionId is not a valid subscription identifier."
            << "False";
        // Same code and text as for a wrong id, so the answer does not tell which of the two it
        // was.
        QTest::newRow("missing subscription id")
            << P({{"Keywords", "love"}, {"SubscriptionId", "<absent>"}}) << "AWS.InvalidParameterValue"
            << "The value you specified for SubscriptionId is not a valid subscription identifier."
            << "False";
        // The one row whose request counts as valid: finding nothing is reported through an error
        // element while IsValid stays "True".
        QTest::newRow("no match") << P({{"Keywords", "zyzzyva"}}) << "AWS.ECommerceService.NoExactMatches"
                                  << "We did not find any matches for your request."
                                  << "True";
        QTest::newRow("other operation")
            << P({{"Keywords", "love"}, {"Operation", "ItemLookup"}}) << "AWS.InvalidOperationParameter"
            << "The Operation parameter is invalid. Please modify the Operation parameter and retry. Valid "
               "values "
               "for the Operation parameter include ItemSearch."
            << "False";
        QTest::newRow("missing operation")
            << P({{"Keywords", "love"}, {"Operation", "<absent>"}}) << "AWS.InvalidOperationParameter"
            << "Your request is missing the Operation parameter. Valid values for the Operation parameter "
               "include "
               "ItemSearch."
            << "False";
    }

    // Errors of the service travel in an ordinary answer: HTTP status 200, the same content type
    // and well-formed XML. A client therefore has to look into the body to notice them.
    void errorAnswers()
    {
        QFETCH(Params, overrides);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, isValid);
        const Reply r = fetch(searchUrl(overrides));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.contentType, QByteArray("text/xml; charset=UTF-8"));
        const Answer a = parseAnswer(r.body);
        QVERIFY2(a.xmlError.isEmpty(), qPrintable(a.xmlError));
        QCOMPARE(a.errorCode, code);
        QCOMPARE(a.errorMessage, message);
        QCOMPARE(a.isValid, isValid);
        QVERIFY(a.items.isEmpty());
        // Null means that the element is absent, which is more than an empty or zero total.
        QVERIFY(a.totalResults.isNull());
        QVERIFY(!r.body.contains("stolen-id") && !r.body.contains(SubscriptionId.toUtf8()));
    }

    // The id is hidden in what leaves the server, the echoed arguments and the log line, while the
    // recorded request keeps the real value so that tests can compare it.
    void subscriptionIdIsMasked()
    {
        const Reply r = fetch(searchUrl({{QStringLiteral("Keywords"), QStringLiteral("love")}}));
        const Answer a = parseAnswer(r.body);
        QCOMPARE(a.items.size(), 10);
        QVERIFY(a.arguments.contains({QStringLiteral("SubscriptionId"), QStringLiteral("********")}));
        QVERIFY(a.arguments.contains({QStringLiteral("Keywords"), QStringLiteral("love")}));
        QVERIFY(!r.body.contains(SubscriptionId.toUtf8()));
        const auto log = m_server.requests();
        QCOMPARE(log.size(), 1);
        // The record holds the parameter as received; the masking takes place when logLine() forms
        // its text.
        QCOMPARE(log.constFirst().parameter(QStringLiteral("SubscriptionId")), SubscriptionId);
        QVERIFY(!log.constFirst().logLine().contains(SubscriptionId));
        QVERIFY(log.constFirst().logLine().contains(QStringLiteral("Keywords=\"love\"")));
    }

    void logLineEscapesControlCharacters_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("forged line") << QStringLiteral("x\nGET /forged (Host: h)")
                                     << "x\\nGET /forged (Host: h)";
        QTest::newRow("carriage return and tab") << QStringLiteral("a\rb\tc") << "a\\rb\\tc";
        QTest::newRow("terminal escape")
            << QStringLiteral("\x1b]0;owned\x07\x1b[2J") << "\\x1b]0;owned\\x07\\x1b[2J";
        // The length is given because the text contains a NUL, at which fromUtf16() would
        // otherwise stop. The four units are a, NUL, b and DEL.
        QTest::newRow("nul and delete") << QString::fromUtf16(u"a\u0000b\u007f", 4) << "a\\x00b\\x7f";
        QTest::newRow("C1 control sequence introducer") << QString::fromUtf16(u"\u009b31m") << "\\x9b31m";
        QTest::newRow("line separator and bidi override")
            << QString::fromUtf16(u"a\u2028b\u202ec") << "a\\u2028b\\u202ec";
        // An unescaped quote would end the value early, and the rest would read like a second
        // Keywords parameter.
        QTest::newRow("quote cannot close the value")
            << QStringLiteral("a\" Keywords=\"b") << "a\\\" Keywords=\\\"b";
        // The input is a backslash followed by the letter n, not a line break. Doubling the
        // backslash keeps it apart from the \n that stands for a real one.
        QTest::newRow("backslash stays unambiguous") << QStringLiteral("a\\nb") << "a\\\\nb";
        QTest::newRow("letters of any script kept") << QStringLiteral("träume 東京 été") << "träume 東京 été";
    }

    // Needs no server: a LoggedRequest is filled in by hand. The value goes into the path, the
    // host, a parameter's value and a parameter's name, so one comparison covers the four places
    // where text from a client enters the line.
    void logLineEscapesControlCharacters()
    {
        QFETCH(QString, value);
        QFETCH(QString, shown);
        Catalogue::LoggedRequest request;
        request.method = QStringLiteral("GET");
        request.path = QStringLiteral("/amazon.com/onca/xml") + value;
        request.host = value;
        request.parameters = {{QStringLiteral("Keywords"), value}, {value, QStringLiteral("v")}};
        // arg() replaces each occurrence of %1, so the expected line repeats the escaped text in
        // all four places.
        QCOMPARE(request.logLine(),
                 QStringLiteral("GET /amazon.com/onca/xml%1 (Host: %1) Keywords=\"%1\" %1=\"v\"").arg(shown));
    }

    // The same rule as the test before, but over the wire: the line break travels as %0A, is
    // decoded by the server and must come out escaped again in the log line.
    void loggedRequestCannotForgeLines()
    {
        QUrl url =
            searchUrl({{QStringLiteral("Keywords"), QStringLiteral("love\n127.0.0.1 GET /forged\x1b[31m")}});
        m_server.clearRequests();
        QCOMPARE(fetch(url).status, 200);
        const QString line = m_server.requests().constFirst().logLine();
        // Looks at each character below 0x20, so a control character that the sample text does not
        // anticipate would be noticed too.
        QVERIFY2(std::none_of(line.begin(), line.end(), [](QChar c) { return c.unicode() < 0x20; }),
                 qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral("Keywords=\"love\\n127.0.0.1 GET /forged\\x1b[31m\"")),
                 qPrintable(line));
    }

    // Covers results with no pictures, with all three sizes and with some of them. "ghost" has 15
    // results, arranged so that the first page of 10 has none and the 5 on the second page have
    // all.
    void pictureGroups_data()
    {
        QTest::addColumn<QString>("keywords");
        QTest::addColumn<int>("page");
        QTest::addColumn<QStringList>("expected"); // picture elements of each item, in order
        QTest::newRow("ghost page 1 has none") << "ghost" << 1 << QStringList(10, QString());
        QTest::newRow("ghost page 2 has all")
            << "ghost" << 2 << QStringList(5, QStringLiteral("LargeImage MediumImage SmallImage"));
        QTest::newRow("phantom has none") << "phantom" << 1 << QStringList(3, QString());
        QTest::newRow("fragments has some")
            << "fragments" << 1
            << QStringList{QStringLiteral("LargeImage"), QStringLiteral("MediumImage SmallImage"),
                           QStringLiteral("MediumImage")};
    }

    void pictureGroups()
    {
        QFETCH(QString, keywords);
        QFETCH(int, page);
        QFETCH(QStringList, expected);
        const Answer a = search(
            {{QStringLiteral("Keywords"), keywords}, {QStringLiteral("ItemPage"), QString::number(page)}});
        QStringList actual;
        for (const ParsedItem& item : a.items) {
            // The map's keys come out sorted, which is why the table lists Large before Medium
            // before Small. An item without pictures gives an empty string, equal to the QString()
            // in the table, and comparing the whole lists checks the number of items as well.
            actual.append(QStringList(item.images.keys()).join(QLatin1Char(' ')));
        }
        QCOMPARE(actual, expected);
    }

    // This sample entry has angle brackets, an ampersand and quotes in its title and artist.
    // Written unescaped, they would break the document or be read as tags, and the comparison with
    // the plain text would fail.
    void markupIsEscaped()
    {
        const Answer a = search({{QStringLiteral("Keywords"), QStringLiteral("wonders")}});
        QVERIFY2(a.xmlError.isEmpty(), qPrintable(a.xmlError));
        QCOMPARE(a.items.size(), 1);
        QCOMPARE(a.items.constFirst().title, QStringLiteral("Signs <Live> & Wonders"));
        QCOMPARE(a.items.constFirst().artist, QStringLiteral("Ellis \"Duo\""));
    }

    // Keywords are a list of words that must all occur, with no query language around them. The
    // rows feed in characters and words that a full-text engine could take for operators; where
    // the plain words match nothing together, 0 is expected.
    void keywordsArriveDecoded_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("keywords");
        QTest::addColumn<int>("expected"); // results; 0 means NoExactMatches
        QTest::newRow("ampersand") << "amazon.com"
                                   << "Salt & Pepper" << 1;
        // The ampersand separates words even without blanks around it, so this finds the same
        // entry as the row before.
        QTest::newRow("ampersand glued") << "amazon.com"
                                         << "salt&pepper" << 1;
        QTest::newRow("blanks") << "amazon.com"
                                << "  Love   Harbor " << 1;
        QTest::newRow("equals") << "amazon.com"
                                << "love=ghost" << 0;
        QTest::newRow("hash") << "amazon.com"
                              << "#love" << 34;
        QTest::newRow("plus") << "amazon.com"
                              << "love+" << 34;
        QTest::newRow("quotes") << "amazon.com"
                                << "\"love\"" << 34;
        // A quote inside a word splits it as well: "lo" and "ve" are looked for as words of their
        // own, and "love" does not match.
        QTest::newRow("unbalanced quote") << "amazon.com"
                                          << "lo\"ve" << 0;
        // The star is no wildcard. As a prefix search this would find at least the 34 results of
        // "love".
        QTest::newRow("star") << "amazon.com"
                              << "lov*" << 0;
        // The minus excludes nothing; it is dropped, and the total is that of "love" itself.
        QTest::newRow("minus") << "amazon.com"
                               << "-love" << 34;
        QTest::newRow("AND operator word") << "amazon.com"
                                           << "love AND ghost" << 0;
        // Taken as an operator, OR would give at least the 34 results of "love". As a plain word
        // it has to occur along with the other two, and nothing has all three.
        QTest::newRow("OR operator word") << "amazon.com"
                                          << "love OR ghost" << 0;
        QTest::newRow("NEAR group") << "amazon.com"
                                    << "NEAR(love ghost)" << 0;
        QTest::newRow("column filter") << "amazon.com"
                                       << "title:love" << 0;
        QTest::newRow("caret and brace") << "amazon.com"
                                         << "^love {title}" << 0;
        // Leaves no word to search for. It still counts as given keywords, so the answer is
        // NoExactMatches and not MissingParameters, which blanks alone would get.
        QTest::newRow("punctuation only") << "amazon.com"
                                          << "& ( *" << 0;
        QTest::newRow("percent and slash") << "amazon.com"
                                           << "100% a/b" << 0;
        QTest::newRow("German") << "amazon.de"
                                << "süße TRÄUME" << 6;
        QTest::newRow("French apostrophe") << "amazon.fr"
                                           << "l'été" << 6;
        QTest::newRow("Japanese") << "amazon.co.jp"
                                  << "東京 空" << 1;
    }

    void keywordsArriveDecoded()
    {
        QFETCH(QString, locale);
        QFETCH(QString, keywords);
        QFETCH(int, expected);
        const Answer a = search({{QStringLiteral("Keywords"), keywords}}, locale);
        QVERIFY2(a.xmlError.isEmpty(), qPrintable(a.xmlError));
        // A search without results has no total to compare, so the error code is checked in its
        // place.
        if (expected == 0) {
            QCOMPARE(a.errorCode, QStringLiteral("AWS.ECommerceService.NoExactMatches"));
        } else {
            QVERIFY2(a.errorCode.isNull(), qPrintable(a.errorCode));
            QCOMPARE(a.totalResults.toInt(), expected);
        }
        const auto log = m_server.requests();
        QCOMPARE(log.size(), 1);
        // The record and the echo must hold the keywords exactly as typed, outer blanks included;
        // splitting into words happens in the search and does not alter the request.
        QCOMPARE(log.constFirst().parameter(QStringLiteral("Keywords")), keywords);
        QVERIFY(a.arguments.contains({QStringLiteral("Keywords"), keywords}));
    }

    // The URL is written by hand because params() cannot give repeated names and searchUrl() would
    // encode the plus sign.
    void rawPlusAndOrderArePreserved()
    {
        const QByteArray target = m_server.baseUrl().toUtf8() +
                                  "/amazon.com/onca/xml?Keywords=a+b%2Bc%20d&Operation=x"
                                  "&Empty=&Flag&Keywords=second";
        fetch(QUrl::fromEncoded(target));
        const auto log = m_server.requests();
        QCOMPARE(log.size(), 1);
        // The value a+b%2Bc%20d becomes "a+b+c d": a bare plus stays a plus instead of turning
        // into a blank, %2B is a plus too, and %20 is the blank. A name without an equals sign has
        // an empty value, and the second Keywords is kept in its place.
        const Params expected = P({{"Keywords", "a+b+c d"},
                                   {"Operation", "x"},
                                   {"Empty", ""},
                                   {"Flag", ""},
                                   {"Keywords", "second"}});
        QCOMPARE(log.constFirst().parameters, expected);
        QCOMPARE(log.constFirst().method, QStringLiteral("GET"));
        QCOMPARE(log.constFirst().path, QStringLiteral("/amazon.com/onca/xml"));
        QCOMPARE(log.constFirst().host, QStringLiteral("127.0.0.1:%1").arg(m_server.port()));
    }

    // When the path names no locale, the host name decides. A port after the name does not matter,
    // and a name that belongs to no locale means amazon.com, which the last row confirms: the
    // German word finds nothing there.
    void hostHeaderRoute_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QString>("keywords");
        QTest::addColumn<int>("expected");
        QTest::newRow("German host") << QByteArray("webservices.amazon.de") << "träume" << 12;
        QTest::newRow("German host with port") << QByteArray("webservices.amazon.de:8080") << "träume" << 12;
        QTest::newRow("Japanese host") << QByteArray("webservices.amazon.co.jp") << "東京" << 12;
        QTest::newRow("other host means amazon.com") << QByteArray("catalogue.example.org") << "love" << 34;
        QTest::newRow("other host, German word") << QByteArray("catalogue.example.org") << "träume" << 0;
    }

    void hostHeaderRoute()
    {
        QFETCH(QByteArray, host);
        QFETCH(QString, keywords);
        QFETCH(int, expected);
        QUrl url = searchUrl({{QStringLiteral("Keywords"), keywords}});
        // Drops the locale from the path that searchUrl() built; the query stays as it is.
        url.setPath(QStringLiteral("/onca/xml"));
        const Answer a = parseAnswer(fetch(url, host).body);
        QCOMPARE(m_server.requests().constLast().host, QString::fromLatin1(host));
        // Without a match the total is absent, and converting the null text gives the 0 the table
        // expects.
        QCOMPARE(a.totalResults.toInt(), expected);
        for (const ParsedItem& item : a.items) {
            for (const Picture& p : item.images) {
                // Picture addresses are built from the name the client used, so that it can reach
                // them the same way it reached the search.
                QVERIFY2(p.url.startsWith(QStringLiteral("http://%1/images/").arg(QString::fromLatin1(host))),
                         qPrintable(p.url));
            }
        }
    }

    // A Host value is copied into each picture address, so it is used only if it has the form of a
    // host name or address with an optional port. The rows marked false must be replaced by the
    // address the server listens on.
    void unusableHostFallsBackToListenAddress_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<bool>("kept");
        QTest::newRow("name and port") << QByteArray("catalogue.example.org:8080") << true;
        QTest::newRow("bracketed IPv6") << QByteArray("[::1]:8080") << true;
        QTest::newRow("8 KB long") << QByteArray(8000, 'a') << false;
        // Three labels of 63, one of 64 and three dots make 63 * 3 + 64 + 3 = 256 characters.
        QTest::newRow("256 characters") << QByteArray(63, 'a') + '.' + QByteArray(63, 'b') + '.' +
                                               QByteArray(63, 'c') + '.' + QByteArray(64, 'd')
                                        << false;
        QTest::newRow("markup") << QByteArray("evil.example/<script>") << false;
        QTest::newRow("user part") << QByteArray("user@evil.example") << false;
        QTest::newRow("path") << QByteArray("evil.example/x") << false;
        QTest::newRow("port past 65535") << QByteArray("h.example:99999") << false;
        QTest::newRow("empty label") << QByteArray("a..example") << false;
        // One character more than the 63 that DNS allows for a label.
        QTest::newRow("label of 64") << QByteArray(64, 'a') + ".example" << false;
    }

    // An unusable Host does not make the request fail: the search is answered as usual, and just
    // the addresses in it fall back.
    void unusableHostFallsBackToListenAddress()
    {
        QFETCH(QByteArray, host);
        QFETCH(bool, kept);
        const Reply r = fetch(searchUrl({{QStringLiteral("Keywords"), QStringLiteral("love")}}), host);
        QCOMPARE(r.status, 200);
        const Answer a = parseAnswer(r.body);
        QCOMPARE(a.items.size(), 10);
        const QString expected =
            kept ? QString::fromLatin1(host) : QStringLiteral("127.0.0.1:%1").arg(m_server.port());
        // Counted so that the test cannot pass because the answer had no pictures to look at.
        int pictures = 0;
        for (const ParsedItem& item : a.items) {
            for (const Picture& p : item.images) {
                QVERIFY2(p.url.startsWith(QStringLiteral("http://%1/images/").arg(expected)),
                         qPrintable(p.url.left(100)));
                ++pictures;
            }
        }
        QVERIFY(pictures > 0);
        // With the 8000-character host copied into the addresses, 10 items of up to three pictures
        // could add up to 240,000 bytes. The limit catches that wherever in the body the host
        // might turn up.
        QVERIFY2(r.body.size() < 40000, QByteArray::number(r.body.size()).constData());
    }

    // The locale is part of the path, so an unknown one is a missing resource at HTTP level and
    // not an error element in an XML answer with status 200.
    void unknownLocaleIs404()
    {
        const Reply r = fetch(
            searchUrl({{QStringLiteral("Keywords"), QStringLiteral("love")}}, QStringLiteral("amazon.xx")));
        QCOMPARE(r.status, 404);
    }

    // The rows cover the three search indexes and, with "fragments", items that lack some sizes,
    // so both the served and the refused case occur.
    void picturesHaveStatedSizes_data()
    {
        QTest::addColumn<QString>("index");
        QTest::addColumn<QString>("keywords");
        QTest::newRow("Music") << "Music"
                               << "love";
        QTest::newRow("DVD") << "DVD"
                             << "river";
        QTest::newRow("some sizes") << "Music"
                                    << "fragments";
        QTest::newRow("Software") << "Software"
                                  << "suite";
    }

    void picturesHaveStatedSizes()
    {
        QFETCH(QString, index);
        QFETCH(QString, keywords);
        const Answer a =
            search({{QStringLiteral("Keywords"), keywords}, {QStringLiteral("SearchIndex"), index}});
        QVERIFY(!a.items.isEmpty());
        int checked = 0;
        for (const ParsedItem& item : a.items) {
            for (const QString& size :
                 {QStringLiteral("small"), QStringLiteral("medium"), QStringLiteral("large")}) {
                // Turns the size used in addresses into the element's name: "small" becomes
                // "SmallImage".
                const QString element = size.at(0).toUpper() + size.mid(1) + QStringLiteral("Image");
                // The address is put together here and not taken from the answer, so sizes the
                // answer leaves out are asked for as well and have to give 404. For the others the
                // answer must state this very address.
                const QUrl url(m_server.baseUrl() + QStringLiteral("/images/%1.%2.jpg").arg(item.asin, size));
                const Reply r = fetch(url);
                if (!item.images.contains(element)) {
                    QCOMPARE(r.status, 404);
                    continue;
                }
                QCOMPARE(item.images[element].url, url.toString());
                QCOMPARE(r.status, 200);
                QCOMPARE(r.contentType, QByteArray("image/jpeg"));
                // QBuffer takes a non-const pointer although the reader just reads from it, hence
                // the cast on the const Reply.
                QBuffer buffer(const_cast<QByteArray*>(&r.body));
                QImageReader reader(&buffer, "jpeg");
                const QImage image = reader.read();
                QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
                // Compares the decoded picture's real size with the text in the answer, which a
                // client may use for its layout before it has loaded the picture.
                QCOMPARE(image.width(), item.images[element].width.toInt());
                QCOMPARE(image.height(), item.images[element].height.toInt());
                QCOMPARE(fetch(url).body, r.body); // stable across requests
                ++checked;
            }
        }
        QVERIFY(checked > 0);
    }

    void unknownPictureIs404_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("unknown ASIN") << "/images/B0NOSUCH00.large.jpg";
        QTest::newRow("unknown size") << "/images/B0NOSUCH00.huge.jpg";
        QTest::newRow("no extension") << "/images/B0NOSUCH00.large";
    }

    void unknownPictureIs404()
    {
        QFETCH(QString, path);
        QCOMPARE(fetch(QUrl(m_server.baseUrl() + path)).status, 404);
    }

    // The program's own server: only a request that carries the secret and names the server itself
    // is answered; every other is refused before the live store asks any source.
    void onlyTheSecretHolderIsAnswered_data()
    {
        QTest::addColumn<QString>("path");    // {secret}, {other} (as long), {prefix} (one shorter)
        QTest::addColumn<QByteArray>("host"); // {authority} is the server's own, {port} its port
        QTest::addColumn<int>("status");
        // The regular search address with the secret as the first part of its path. Placeholders
        // are needed because secret and port are not known until the test has started its server.
        const QString search = QStringLiteral("/{secret}/amazon.com/onca/xml");
        const QByteArray own("{authority}");
        QTest::newRow("secret and own Host") << search << own << 200;
        QTest::newRow("no secret") << "/amazon.com/onca/xml" << own << 403;
        QTest::newRow("no secret, locale from Host") << "/onca/xml" << own << 403;
        QTest::newRow("another secret as long") << "/{other}/amazon.com/onca/xml" << own << 403;
        // A comparison that stopped at the shorter text would accept this one, and the row before
        // shows that equal length is not enough either.
        QTest::newRow("secret less its last character") << "/{prefix}/amazon.com/onca/xml" << own << 403;
        // The secret counts as the first part of the path; further on it opens nothing.
        QTest::newRow("secret further on") << "/amazon.com/{secret}/onca/xml" << own << 403;
        QTest::newRow("foreign Host") << search << QByteArray("attacker.example") << 403;
        QTest::newRow("foreign Host, same port") << search << QByteArray("attacker.example:{port}") << 403;
        // The Host must be the server's own address in its literal form. Another name for the same
        // machine is refused here, although the stand-alone program accepts it in
        // programAnswersOnlyItsOwnHost.
        QTest::newRow("loopback by name") << search << QByteArray("localhost:{port}") << 403;
        QTest::newRow("Host without the port") << search << QByteArray("127.0.0.1") << 403;
    }

    void onlyTheSecretHolderIsAnswered()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, host);
        QFETCH(int, status);
        using Catalogue::SourceStandIn;
        SourceStandIn itunes(SourceStandIn::Kind::ITunes);
        SourceStandIn deezer(SourceStandIn::Kind::Deezer);
        QVERIFY(startAbbeySources(itunes, deezer));
        // A new folder for each row, so that nothing cached by an earlier row can take the place
        // of the source requests counted below.
        QTemporaryDir cache;
        Catalogue::ServerOptions options;
        options.live = true;
        options.liveOptions.source(u"itunes").base = itunes.baseUrl();
        options.liveOptions.source(u"itunes").baseOverridden = true;
        options.liveOptions.source(u"deezer").base = deezer.baseUrl();
        options.liveOptions.source(u"deezer").baseOverridden = true;
        options.liveOptions.sources = {QStringLiteral("itunes"), QStringLiteral("deezer")}; // the stand-ins only
        options.liveOptions.cacheFolder = cache.path();
        options.accessSecret = Catalogue::Server::makeAccessSecret();
        Catalogue::Server server(options);
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const QString secret = options.accessSecret;
        // The alphabet has 64 characters, 6 bits each, so 22 of them can carry 132 bits. They can
        // also stand in a path without percent-encoding, which the plain text replacements below
        // rely on.
        QVERIFY2(secret.size() >= 22 &&
                     QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]+$")).match(secret).hasMatch(),
                 qPrintable(secret));
        QVERIFY(server.serviceUrlTemplate().startsWith(server.baseUrl() + u'/' + secret + u'/'));
        QString other = secret;
        // Changes just the first character and picks a letter that is sure to differ, so the
        // result has the right length and is still wrong.
        other[0] = secret[0] == u'A' ? u'B' : u'A';

        QUrl url = searchUrl({{QStringLiteral("Keywords"), QStringLiteral("abbey")}},
                             QStringLiteral("amazon.com"), &server);
        // Replaces the path alone; the query with the keywords stays, so the refused requests
        // differ from the accepted one in nothing but path or Host.
        url.setPath(path.replace(QStringLiteral("{secret}"), secret)
                        .replace(QStringLiteral("{other}"), other)
                        .replace(QStringLiteral("{prefix}"), secret.chopped(1)));
        host.replace("{authority}", server.baseUrl().mid(7).toLatin1())
            .replace("{port}", QByteArray::number(server.port()));
        const Reply r = fetch(url, host);
        QCOMPARE(r.status, status);
        if (status == 200) {
            QCOMPARE(parseAnswer(r.body).items.size(), 2);
            QCOMPARE(itunes.searchRequests(), 1);
            QCOMPARE(deezer.searchRequests(), 1);
        } else {
            // Counts requests of every kind, not just searches: a refused client must not cause
            // any traffic to a source.
            QCOMPARE(itunes.requests().size() + deezer.requests().size(), 0);
        }
        // The log shows where a request went, never the secret.
        QCOMPARE(server.requests().size(), 1);
        QVERIFY(!server.requests().constFirst().path.contains(secret));
        QVERIFY(!server.requests().constFirst().logLine().contains(secret));
    }

    // The addresses in an answer have to work by themselves, because a client loads pictures
    // straight from them. They therefore carry the secret, and without it or under a foreign name
    // the same picture is refused.
    void hostedPicturesCarryTheSecret()
    {
        Catalogue::ServerOptions options;
        options.accessSecret = Catalogue::Server::makeAccessSecret();
        Catalogue::Server server(options);
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const QString secret = options.accessSecret;
        const Reply r = fetch(searchUrl({{QStringLiteral("Keywords"), QStringLiteral("love")}},
                                        QStringLiteral("amazon.com"), &server));
        QCOMPARE(r.status, 200);
        const Answer a = parseAnswer(r.body);
        QCOMPARE(a.items.size(), 10);
        QStringList pictures;
        for (const ParsedItem& item : a.items) {
            for (const Picture& p : item.images) {
                QVERIFY2(p.url.startsWith(server.baseUrl() + u'/' + secret + QStringLiteral("/images/")),
                         qPrintable(p.url));
                pictures.append(p.url);
            }
        }
        QVERIFY(!pictures.isEmpty());
        QCOMPARE(fetch(QUrl(pictures.constFirst())).status, 200);
        // Takes the secret out of an address that has just worked, so its absence is the one thing
        // that can cause the refusal.
        QCOMPARE(fetch(QUrl(QString(pictures.constFirst()).remove(u'/' + secret))).status, 403);
        QCOMPARE(fetch(QUrl(pictures.constFirst()), "attacker.example").status, 403);
        const QList<Catalogue::LoggedRequest> log = server.requests();
        // One search and three picture requests. The two refused ones are recorded too.
        QCOMPARE(log.size(), 4);
        // In the recorded path the secret is replaced by stars, so the log still shows which kind
        // of address was asked for.
        QVERIFY2(log.constFirst().path.startsWith(QStringLiteral("/********/amazon.com/")),
                 qPrintable(log.constFirst().path));
        for (const Catalogue::LoggedRequest& request : log) {
            QVERIFY(!request.logLine().contains(secret));
        }
        // Two servers, two secrets.
        QVERIFY(Catalogue::Server::makeAccessSecret() != secret);
    }

    // Each row turns on one fault and lists what the whole answer should look like, so side
    // effects on the other fields show up too. A null text means that the element must be absent.
    void answerShapeFaults_data()
    {
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<QString>("isValid");
        QTest::addColumn<QString>("totalResults");
        QTest::addColumn<QString>("totalPages");
        QTest::addColumn<int>("items");
        QTest::addColumn<QString>("firstHeight");
        Faults f;
        QTest::newRow("none") << f << "True"
                              << "34"
                              << "4" << 10 << "75";
        // Resets the faults of the row before. Without these resets the faults would add up from
        // row to row.
        f = {};
        f.emptyItemPage = true;
        QTest::newRow("empty item page") << f << "True"
                                         << "34"
                                         << "4" << 0 << QString();
        f = {};
        f.omitIsValid = true;
        QTest::newRow("omit IsValid") << f << QString() << "34"
                                      << "4" << 10 << "75";
        f = {};
        f.omitTotalResults = true;
        QTest::newRow("omit TotalResults") << f << "True" << QString() << "4" << 10 << "75";
        f = {};
        f.omitTotalPages = true;
        QTest::newRow("omit TotalPages") << f << "True"
                                         << "34" << QString() << 10 << "75";
        f = {};
        // The page count follows the claimed total: (1001 + 9) / 10 = 101. The items are still the
        // real ones, 10 on the first page.
        f.claimedTotal = 1001;
        QTest::newRow("claimed total") << f << "True"
                                       << "1001"
                                       << "101" << 10 << "75";
        // Changes the total alone, as f still comes from the row above. It would need
        // 5,000,000,000 pages, more than a 32-bit integer can hold, so the page count stops at
        // 2147483647 while the total is given in full.
        f.claimedTotal = 50'000'000'000;
        QTest::newRow("claimed total, pages capped") << f << "True"
                                                     << "50000000000"
                                                     << "2147483647" << 10 << "75";
        f = {};
        f.badImageHeight = true;
        QTest::newRow("bad image height") << f << "True"
                                          << "34"
                                          << "4" << 10 << "tall";
    }

    // The faults apply to requests made after setFaults(), and cleanup() removes them. The body
    // must stay well-formed in each of these cases; a broken document is the subject of
    // malformedXml.
    void answerShapeFaults()
    {
        QFETCH(Faults, faults);
        m_server.setFaults(faults);
        const Answer a = search({{QStringLiteral("Keywords"), QStringLiteral("love")}});
        QVERIFY2(a.xmlError.isEmpty(), qPrintable(a.xmlError));
        QTEST(a.isValid, "isValid");
        QTEST(a.totalResults, "totalResults");
        QTEST(a.totalPages, "totalPages");
        QTEST(int(a.items.size()), "items");
        // The first item is looked at only if there is one, because constFirst() must not be
        // called on an empty list.
        QTEST(a.items.isEmpty() ? QString()
                                : a.items.constFirst().images.value(QStringLiteral("SmallImage")).height,
              "firstHeight");
    }

    // The page limit comes from the claimed total and not from the 34 real results. Page 50 lies
    // within the 101 claimed pages and gives an empty page without an error; page 102 lies beyond
    // them and is refused.
    void claimedTotalLetsClientPagePastRealResults()
    {
        Faults f;
        f.claimedTotal = 1001;
        m_server.setFaults(f);
        const Answer a = search({{QStringLiteral("Keywords"), QStringLiteral("love")},
                                 {QStringLiteral("ItemPage"), QStringLiteral("50")}});
        QVERIFY(a.errorCode.isNull());
        QCOMPARE(a.items.size(), 0);
        QCOMPARE(search({{QStringLiteral("Keywords"), QStringLiteral("love")},
                         {QStringLiteral("ItemPage"), QStringLiteral("102")}})
                     .errorCode,
                 QStringLiteral("AWS.ParameterOutOfRange"));
    }

    // The status says success and the body contains real results, so a client cannot notice the
    // fault until it parses the document.
    void malformedXml()
    {
        Faults f;
        f.malformedXml = true;
        m_server.setFaults(f);
        const Reply r = fetch(searchUrl({{QStringLiteral("Keywords"), QStringLiteral("love")}}));
        QCOMPARE(r.status, 200);
        QVERIFY(r.body.contains("<ASIN>"));
        QVERIFY(!parseAnswer(r.body).xmlError.isEmpty());
    }

    // Checks that a large answer is still correct: the declared length includes the padding, and
    // the spaces stand directly before the last closing tag, where a parser ignores them.
    void paddingIsStreamedBeforeClosingTag()
    {
        Faults f;
        // 3 MiB and 7 bytes, so the size is no multiple of a usual block size and the last, partly
        // filled piece has to be right as well.
        f.paddingBytes = 3 * 1024 * 1024 + 7;
        m_server.setFaults(f);
        const Reply r = fetch(searchUrl({{QStringLiteral("Keywords"), QStringLiteral("love")}}));
        QCOMPARE(r.error, QNetworkReply::NoError);
        QCOMPARE(r.contentLength, r.body.size());
        const qsizetype closing = r.body.lastIndexOf("</ItemSearchResponse>");
        QVERIFY(closing > f.paddingBytes);
        // Takes exactly as many bytes before the closing tag as were asked for; all of them must
        // be spaces, neither fewer nor mixed with markup.
        const QByteArray padding = r.body.mid(closing - f.paddingBytes, f.paddingBytes);
        QCOMPARE(padding.count(' '), f.paddingBytes);
        const Answer a = parseAnswer(r.body);
        QVERIFY2(a.xmlError.isEmpty(), qPrintable(a.xmlError));
        QCOMPARE(a.items.size(), 10);
    }

    // Truncating and trickling are separate settings, so the four rows cover their combinations.
    void cannedBody_data()
    {
        QTest::addColumn<bool>("truncate");
        QTest::addColumn<int>("trickleMs");
        QTest::newRow("verbatim") << false << 0;
        QTest::newRow("trickled") << false << 10;
        QTest::newRow("truncated") << true << 0;
        QTest::newRow("trickled and truncated") << true << 10;
    }

    // A canned body replaces the search answer, whatever the keywords are, while the content type
    // stays that of a normal answer.
    void cannedBody()
    {
        QFETCH(bool, truncate);
        QFETCH(int, trickleMs);
        Faults f;
        // The entity shows that the bytes are sent as given: escaping them again would turn &amp;
        // into &amp;amp;.
        f.cannedBody = "<?xml version=\"1.0\"?><Canned>answer &amp; more</Canned>";
        f.truncatedBody = truncate;
        f.trickleDelayMs = trickleMs;
        m_server.setFaults(f);
        const Reply r = fetch(searchUrl({{QStringLiteral("Keywords"), QStringLiteral("anything")}}));
        QCOMPARE(r.contentType, QByteArray("text/xml; charset=UTF-8"));
        // The full length is declared even for a truncated body. That is what lets the client tell
        // a cut-off transfer from a short answer and report an error.
        QCOMPARE(r.contentLength, f.cannedBody.size());
        if (truncate) {
            QCOMPARE_NE(r.error, QNetworkReply::NoError);
            // Half the length, rounded down by the integer division; the part that does arrive
            // must be unchanged.
            QCOMPARE(r.body, f.cannedBody.left(f.cannedBody.size() / 2));
        } else {
            QCOMPARE(r.error, QNetworkReply::NoError);
            QCOMPARE(r.body, f.cannedBody);
        }
        if (trickleMs > 0) {
            QVERIFY2(r.chunks > 1, "a trickled body arrives in pieces");
        }
    }

    // Truncation applies to generated answers as well as to canned ones. The full body is not
    // known here, so the declared length serves as the measure for the half that arrives.
    void truncatedSearchAnswer()
    {
        Faults f;
        f.truncatedBody = true;
        m_server.setFaults(f);
        const Reply r = fetch(searchUrl({{QStringLiteral("Keywords"), QStringLiteral("love")}}));
        QCOMPARE_NE(r.error, QNetworkReply::NoError);
        QVERIFY(r.contentLength > 0);
        QCOMPARE(r.body.size(), r.contentLength / 2);
    }

    // These faults act below the level of the catalogue, so most are tried on a search and on a
    // picture.
    void transportFaults_data()
    {
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<bool>("picture");
        QTest::addColumn<int>("status"); // 0: the client must see a network error
        QTest::addColumn<QByteArray>("body");
        Faults f;
        f.dropConnection = true;
        QTest::newRow("drop, search") << f << false << 0 << QByteArray();
        QTest::newRow("drop, picture") << f << true << 0 << QByteArray();
        f = {};
        f.httpStatus = 503;
        QTest::newRow("status, search") << f << false << 503 << QByteArray("Fault injected: HTTP 503\n");
        QTest::newRow("status, picture") << f << true << 503 << QByteArray("Fault injected: HTTP 503\n");
        // A status set to 200 is still an injected fault: the client gets the short text instead
        // of the search answer, which differs from setting no status at all.
        f.httpStatus = 200;
        QTest::newRow("status 200, search") << f << false << 200 << QByteArray("Fault injected: HTTP 200\n");
        // The two faults combine: the delay passes first, and the injected status is still what
        // arrives.
        f = {};
        f.latencyMs = 20;
        f.httpStatus = 500;
        QTest::newRow("latency then status") << f << false << 500 << QByteArray("Fault injected: HTTP 500\n");
    }

    void transportFaults()
    {
        QFETCH(Faults, faults);
        QFETCH(bool, picture);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // A normal search before the faults are set, because the address of an existing picture
        // has to come from an intact answer.
        const Answer a = search({{QStringLiteral("Keywords"), QStringLiteral("love")}});
        QVERIFY(!a.items.isEmpty());
        m_server.setFaults(faults);
        const QUrl url = picture ? QUrl(a.items.constFirst().images.value(QStringLiteral("LargeImage")).url)
                                 : searchUrl({{QStringLiteral("Keywords"), QStringLiteral("love")}});
        const Reply r = fetch(url);
        QCOMPARE(r.status, status);
        QCOMPARE(r.body, body);
        if (status == 0) {
            QCOMPARE_NE(r.error, QNetworkReply::NoError);
        }
    }

    // Status and content type look right and the body is not empty, so the fault shows only when
    // the client decodes the data. The search comes first, since its answer supplies the address.
    void brokenPicture()
    {
        const Answer a = search({{QStringLiteral("Keywords"), QStringLiteral("love")}});
        Faults f;
        f.brokenPicture = true;
        m_server.setFaults(f);
        const Reply r = fetch(QUrl(a.items.constFirst().images.value(QStringLiteral("MediumImage")).url));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.contentType, QByteArray("image/jpeg"));
        QVERIFY(!r.body.isEmpty());
        QVERIFY(QImage::fromData(r.body).isNull());
    }

    // Each request announces a body that does not arrive in full. A server that read or waited for
    // it before answering would not give the expected status line within the time exchange()
    // allows.
    void requestBodyIsNeverStored_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("statusLine");
        // The trailing blank separates the target from the HTTP version that each row appends.
        const QByteArray target = "/amazon.com/onca/xml?Keywords=love ";
        QTest::newRow("POST declaring 1 GiB")
            << "POST " + target + "HTTP/1.1\r\nHost: h\r\nContent-Length: 1073741824\r\n\r\n"
            << QByteArray("HTTP/1.1 405");
        // The chunk size is hexadecimal: 1000 means the 4096 bytes that follow. The closing chunk
        // of size 0 is missing, so the body has no end and no declared length to judge it by.
        QTest::newRow("POST chunked without end")
            << "POST " + target + "HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n" +
                   QByteArray(4096, 'x') + "\r\n"
            << QByteArray("HTTP/1.1 405");
        QTest::newRow("PUT declaring 1 GiB")
            << "PUT " + target + "HTTP/1.1\r\nHost: h\r\nContent-Length: 1073741824\r\n\r\n"
            << QByteArray("HTTP/1.1 405");
        // GET is answered without waiting for the body it declares.
        QTest::newRow("GET declaring 1 GiB")
            << "GET " + target + "HTTP/1.1\r\nHost: h\r\nContent-Length: 1073741824\r\n\r\n"
            << QByteArray("HTTP/1.1 200");
    }

    // Just the beginning of the answer is compared. The GET row gets 200 although its request has
    // no subscription id, because errors of the service also travel under that status.
    void requestBodyIsNeverStored()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, statusLine);
        const QByteArray answer = exchange(request);
        QVERIFY2(answer.startsWith(statusLine), answer.left(200).constData());
    }

    void slowClientsDoNotStallOthers()
    {
        // Each sends a header byte now and then, well inside the read timeout, and never finishes.
        std::vector<std::unique_ptr<QTcpSocket>> slow;
        for (int i = 0; i < 16; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_server.port()));
            QVERIFY(socket->waitForConnected(30000));
            // The header block is left open, without the blank line that would end it, so the
            // server cannot answer this request yet. The x characters from the timer keep
            // extending the value of the last header.
            socket->write("GET " + rawSearchTarget(QStringLiteral("love")) + " HTTP/1.1\r\nX-Slow: ");
            slow.push_back(std::move(socket));
        }
        // Declared after the sockets, so it is destroyed before them and cannot fire on a list
        // that is already gone.
        QTimer trickle;
        connect(&trickle, &QTimer::timeout, this, [&slow] {
            for (const auto& socket : slow) {
                socket->write("x");
            }
        });
        trickle.start(100);
        QTest::qWait(500); // the server has taken them all up by now
        QNetworkRequest request(searchUrl({{QStringLiteral("Keywords"), QStringLiteral("love")}}));
        QNetworkAccessManager fresh; // a new connection: none already held by a worker
        // Declared after its manager for the same kind of reason: the reply is deleted first,
        // while the manager still exists.
        std::unique_ptr<QNetworkReply> reply(fresh.get(request));
        // With every worker held by a slow client this stays unanswered for as long as they trickle.
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 30000);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(parseAnswer(reply->readAll()).items.size(), 10);
    }

    // Opens all connections before any answer is awaited and handles them through signals, so the
    // server sees them at nearly the same time.
    void manySimultaneousConnectionsAreAnswered()
    {
        constexpr int Clients = 200;
        const QByteArray request = "GET " + rawSearchTarget(QStringLiteral("love")) +
                                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        // Has its full size from the start, so each handler writes to its own entry by index and
        // the list does not move while answers arrive.
        QList<QByteArray> answers(Clients);
        int finished = 0;
        int failed = 0;
        for (int i = 0; i < Clients; ++i) {
            clients.push_back(std::make_unique<QTcpSocket>());
            QTcpSocket* socket = clients.back().get();
            connect(socket, &QTcpSocket::connected, this, [socket, &request] { socket->write(request); });
            connect(socket, &QTcpSocket::readyRead, this,
                    [socket, &answers, i] { answers[i] += socket->readAll(); });
            // The request asks for the connection to be closed after the answer, so the disconnect
            // marks the end of an answer. The last bytes are collected here first.
            connect(socket, &QTcpSocket::disconnected, this, [socket, &answers, &finished, i] {
                answers[i] += socket->readAll();
                ++finished;
            });
            connect(socket, &QTcpSocket::errorOccurred, this,
                    [socket, &failed](QAbstractSocket::SocketError error) {
                        // The server closing its side is reported as an error as well, but here it
                        // is the normal end, which the disconnected handler counts. Other errors
                        // are counted as failures.
                        if (error != QAbstractSocket::RemoteHostClosedError) {
                            qWarning() << "client error" << socket->errorString();
                            ++failed;
                        }
                    });
        }
        // Connecting starts after all handlers are in place, so no signal can be missed.
        for (const auto& socket : clients) {
            socket->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_server.port()));
        }
        // Waits until each client has an outcome, good or bad, so a refused connection shows up in
        // the check below and not as a timeout. The macro runs the event loop on which the
        // handlers depend.
        QTRY_COMPARE_WITH_TIMEOUT(finished + failed, Clients, 120000);
        QCOMPARE(failed, 0);
        for (const QByteArray& answer : answers) {
            QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.left(200).constData());
            // The last line of the document must be there, as the status line alone would not
            // reveal an answer that was cut off.
            QVERIFY(answer.endsWith("</ItemSearchResponse>\n"));
        }
    }

    void jitterLetsLaterRequestsOvertake()
    {
        // Sent 10 ms apart on connections of their own: without jitter they come back in the order sent.
        constexpr int Clients = 12;
        Faults f;
        f.latencyJitterMs = 500;
        m_server.setFaults(f);
        const QByteArray request = "GET " + rawSearchTarget(QStringLiteral("love")) +
                                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        QList<QByteArray> answers(Clients);
        QList<int> arrival;
        // Clients connect one after the other, each waiting for its connection before it sends, so
        // the index i is the order of sending. The list of arrivals records the same index on
        // disconnect.
        for (int i = 0; i < Clients; ++i) {
            clients.push_back(std::make_unique<QTcpSocket>());
            QTcpSocket* socket = clients.back().get();
            connect(socket, &QTcpSocket::readyRead, this,
                    [socket, &answers, i] { answers[i] += socket->readAll(); });
            connect(socket, &QTcpSocket::disconnected, this, [socket, &answers, &arrival, i] {
                answers[i] += socket->readAll();
                arrival.append(i);
            });
            socket->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_server.port()));
            QVERIFY(socket->waitForConnected(5000));
            socket->write(request);
            QTest::qWait(10);
        }
        QTRY_COMPARE_WITH_TIMEOUT(arrival.size(), Clients, 30000);
        for (const QByteArray& answer : answers) {
            QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.left(200).constData());
            QVERIFY(answer.endsWith("</ItemSearchResponse>\n"));
        }
        // Which request overtakes which is not fixed, so the check asks only that the arrivals are
        // not in the order 0 to 11.
        QVERIFY2(!std::is_sorted(arrival.cbegin(), arrival.cend()),
                 "every answer came back in the order sent");
    }

    // stop() must interrupt a delayed answer and not sit out the delay; the client then sees a
    // broken connection.
    void latencyIsCutShortByStop()
    {
        Catalogue::Server server;
        QVERIFY(server.start());
        Faults f;
        // Ten minutes, far longer than the 30 seconds allowed below, so the reply can end in time
        // only if stop() cuts the delay short.
        f.latencyMs = 600000;
        server.setFaults(f);
        QNetworkRequest request(searchUrl({{QStringLiteral("Keywords"), QStringLiteral("love")}},
                                          QStringLiteral("amazon.com"), &server));
        std::unique_ptr<QNetworkReply> reply(m_network.get(request));
        // A request is recorded before its delay is over, so this shows that the server has it in
        // hand. The check after the short wait then confirms that it is really being held back.
        QTRY_COMPARE(server.requests().size(), 1);
        QTest::qWait(100);
        QVERIFY(!reply->isFinished());
        server.stop();
        // A loaded machine can take longer than QTRY's default 5 s to see the connection close.
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 30000);
        QCOMPARE_NE(reply->error(), QNetworkReply::NoError);
    }

    // The same object is started and stopped three times. The address is asked for again in each
    // round because the port can change.
    void restartsOnAnotherPort()
    {
        Catalogue::Server server;
        for (int round = 0; round < 3; ++round) {
            QVERIFY2(server.start(), qPrintable(server.errorString()));
            const Answer a =
                parseAnswer(fetch(searchUrl({{QStringLiteral("Keywords"), QStringLiteral("river")},
                                             {QStringLiteral("SearchIndex"), QStringLiteral("DVD")}},
                                            QStringLiteral("amazon.com"), &server))
                                .body);
            QCOMPARE(a.totalResults, QStringLiteral("25"));
            server.stop();
        }
        // The record of requests outlives stop() and the next start(); clearRequests() is what
        // empties it.
        QCOMPARE(server.requests().size(), 3);
    }

    // Blank and empty both mean loopback. An IPv6 address needs brackets in a URL, to keep its
    // colons apart from the one before the port.
    void printedAddressIsTheOneListenedOn_data()
    {
        QTest::addColumn<QString>("bind");
        QTest::addColumn<QString>("base"); // before ":PORT"
        QTest::addColumn<bool>("reachable");
        QTest::newRow("empty means loopback") << ""
                                              << "http://127.0.0.1" << false;
        QTest::newRow("blank means loopback") << " "
                                              << "http://127.0.0.1" << false;
        QTest::newRow("loopback") << "127.0.0.1"
                                  << "http://127.0.0.1" << false;
        QTest::newRow("other loopback address") << "127.0.0.2"
                                                << "http://127.0.0.2" << false;
        QTest::newRow("IPv6 loopback") << "::1"
                                       << "http://[::1]" << false;
        // Listening on every address is no address a client could be pointed to, so the loopback
        // address is printed, while the server reports that the network can reach it.
        QTest::newRow("every IPv4 address") << "0.0.0.0"
                                            << "http://127.0.0.1" << true;
    }

    // The search at the end goes to the printed address, which shows that it is not just
    // well-formed but answered.
    void printedAddressIsTheOneListenedOn()
    {
        QFETCH(QString, bind);
        QFETCH(QString, base);
        QFETCH(bool, reachable);
        Catalogue::Server server;
        QVERIFY2(server.start(bind), qPrintable(server.errorString()));
        QCOMPARE(server.baseUrl(), QStringLiteral("%1:%2").arg(base).arg(server.port()));
        QCOMPARE(server.reachableFromNetwork(), reachable);
        const Answer a = parseAnswer(fetch(searchUrl({{QStringLiteral("Keywords"), QStringLiteral("love")}},
                                                     QStringLiteral("amazon.com"), &server))
                                         .body);
        QCOMPARE(a.items.size(), 10);
    }

    void programAsksOnlyTheChosenSources_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("refusal"); // empty: it starts and asks Deezer alone

        // Names may have blanks around them and capitals in them.
        QTest::newRow("Deezer alone")
            << QStringList{QStringLiteral("--live"), QStringLiteral("--sources"), QStringLiteral(" Deezer ")}
            << "";
        // One unknown name is enough to refuse the whole list, although the other is known, and
        // the message quotes the unknown one.
        QTest::newRow("an unknown name")
            << QStringList{QStringLiteral("--live"), QStringLiteral("--sources"),
                           QStringLiteral("deezer,napster")}
            << "--sources: there is no source named \"napster\" (the sources are itunes, deezer, musicbrainz)";
        // Written with an equals sign, the option has an empty value; as a word of its own it
        // would take the next argument.
        QTest::newRow("an empty list") << QStringList{QStringLiteral("--live"), QStringLiteral("--sources=")}
                                       << "--sources: no source is named (the sources are itunes, deezer, musicbrainz)";
        QTest::newRow("without --live")
            << QStringList{QStringLiteral("--sources"), QStringLiteral("deezer")} << "--sources needs --live";
    }

    void programAsksOnlyTheChosenSources()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, refusal);
        using Catalogue::SourceStandIn;
        SourceStandIn itunes(SourceStandIn::Kind::ITunes);
        SourceStandIn deezer(SourceStandIn::Kind::Deezer);
        QVERIFY(startAbbeySources(itunes, deezer));
        QTemporaryDir home;
        // Starts from the tester's environment, so that the program finds its libraries, and then
        // sets what would make the result depend on the machine: the sources' addresses, the cache
        // folder and the subscription id.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("JACKETEER_ITUNES_URL"), itunes.baseUrl().toString());
        environment.insert(QStringLiteral("JACKETEER_DEEZER_URL"), deezer.baseUrl().toString());
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.path());
        // The request below carries no SubscriptionId, so a value set on the tester's machine must
        // not reach the program.
        environment.remove(QStringLiteral("JACKETEER_SUBSCRIPTION_ID"));
        QProcess program;
        program.setProcessEnvironment(environment);
        // The macro has to expand to a string literal, the path of the program. Port 0 lets the
        // system choose a free port, which the program's first line then tells.
        program.start(QStringLiteral(JKT_CATALOGUE_PROGRAM),
                      arguments + QStringList{QStringLiteral("--port"), QStringLiteral("0")});
        QVERIFY(program.waitForStarted(30000));
        if (!refusal.isEmpty()) {
            QVERIFY(program.waitForFinished(30000));
            // Exit code 2 stands for refused arguments; the reason is on standard error.
            QCOMPARE(program.exitCode(), 2);
            const QString stderrText = QString::fromUtf8(program.readAllStandardError());
            QVERIFY2(stderrText.startsWith(QStringLiteral("jacketeer-catalogue: ") + refusal),
                     qPrintable(stderrText));
            QCOMPARE(itunes.requests().size() + deezer.requests().size(), 0);
            return;
        }
        // The captured template comes from the program itself, so the test asks at the address the
        // program tells its user. Filling in the locale gives the search address.
        const QString line = firstLine(program);
        const QRegularExpressionMatch listening =
            QRegularExpression(
                QStringLiteral("^Live catalogue listening on .* \\(address template (\\S+)\\)$"))
                .match(line.trimmed());
        QVERIFY2(listening.hasMatch(), qPrintable(line + QString::fromUtf8(program.readAllStandardError())));
        const QUrl url(
            listening.captured(1).replace(QStringLiteral("{locale}"), QStringLiteral("amazon.com")) +
            QStringLiteral("?Operation=ItemSearch&SearchIndex=Music&Keywords=abbey"));
        const Reply r = fetch(url);
        // Ends the program before the answer is judged, so a failed comparison below does not
        // leave it running.
        program.terminate();
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(r.status, 200);
        const Answer a = parseAnswer(r.body);
        QCOMPARE(a.items.size(), 1);
        // The ASIN consists of the source's name and the id that startAbbeySources() gave the
        // album there.
        QCOMPARE(a.items.constFirst().asin, QStringLiteral("deezer:11"));
        QCOMPARE(itunes.requests().size(), 0);
        QCOMPARE(deezer.searchRequests(), 1);
    }

    // The stand-alone program answers only requests addressed to it: a web page whose name was
    // rebound to the loopback address still sends its own name as Host.
    void programAnswersOnlyItsOwnHost_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("host"); // {port}: the port listened on
        QTest::addColumn<int>("status");
        QTest::newRow("its address") << QStringList() << QByteArray("127.0.0.1:{port}") << 200;
        // Host names are compared without regard to case.
        QTest::newRow("localhost") << QStringList() << QByteArray("LocalHost:{port}") << 200;
        QTest::newRow("IPv6 loopback") << QStringList() << QByteArray("[::1]:{port}") << 200;
        // The service's own host names select a locale, as hostHeaderRoute shows, so they are
        // accepted without being allowed by an option.
        QTest::newRow("a locale's name")
            << QStringList() << QByteArray("webservices.amazon.de:{port}") << 200;
        QTest::newRow("a rebound name") << QStringList() << QByteArray("attacker.example:{port}") << 403;
        QTest::newRow("another port") << QStringList() << QByteArray("127.0.0.1:1") << 403;
        QTest::newRow("no port") << QStringList() << QByteArray("127.0.0.1") << 403;
        // An allowed name without a port goes with the port listened on; one with a port goes with
        // that port alone. So covers.lan is accepted with the program's port and refused with
        // 8443, while proxy.lan is accepted with 8443.
        const QStringList allowed{QStringLiteral("--allow-host"), QStringLiteral("covers.lan"),
                                  QStringLiteral("--allow-host"), QStringLiteral("proxy.lan:8443")};
        QTest::newRow("an allowed name") << allowed << QByteArray("covers.lan:{port}") << 200;
        QTest::newRow("an allowed name with its port") << allowed << QByteArray("proxy.lan:8443") << 200;
        QTest::newRow("an allowed name, another port") << allowed << QByteArray("covers.lan:8443") << 403;
        // When the program listens on every address, a numeric Host is accepted whichever it is. A
        // name is still refused, since a rebound page sends a name and not a number.
        const QStringList everywhere{QStringLiteral("--bind"), QStringLiteral("0.0.0.0")};
        QTest::newRow("every address: a numeric one") << everywhere << QByteArray("192.0.2.7:{port}") << 200;
        QTest::newRow("every address: a name") << everywhere << QByteArray("attacker.example:{port}") << 403;
    }

    void programAnswersOnlyItsOwnHost()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, host);
        QFETCH(int, status);
        QProcess program;
        program.start(QStringLiteral(JKT_CATALOGUE_PROGRAM),
                      arguments + QStringList{QStringLiteral("--port"), QStringLiteral("0")});
        QVERIFY(program.waitForStarted(30000));
        // A failed check leaves the function at once, so the program is ended by a guard that runs
        // on each way out.
        const auto end = qScopeGuard([&program] {
            program.terminate();
            program.waitForFinished(30000);
        });
        const QString line = firstLine(program);
        const QRegularExpressionMatch listening =
            QRegularExpression(QStringLiteral("listening on http://127\\.0\\.0\\.1:([0-9]+) ")).match(line);
        QVERIFY2(listening.hasMatch(), qPrintable(line + QString::fromUtf8(program.readAllStandardError())));
        const QByteArray port = listening.captured(1).toLatin1();
        QUrl url = searchUrl({{QStringLiteral("Keywords"), QStringLiteral("love")}});
        // The address was built for the shared server; with the port exchanged it leads to the
        // program, which uses the same paths.
        url.setPort(port.toInt());
        const Reply r = fetch(url, QByteArray(host).replace("{port}", port));
        QCOMPARE(r.status, status);
        if (status == 200) {
            QCOMPARE(parseAnswer(r.body).items.size(), 10);
        } else {
            // The refusal names the addresses that work, quotes the Host received and points to
            // the option that adds a name. The list is the three loopback forms, also in the row
            // that allowed other names.
            QCOMPARE(r.body, "Forbidden: this catalogue answers requests addressed to 127.0.0.1:" + port +
                                 ", localhost:" + port + ", [::1]:" + port + ", not to \"" +
                                 QByteArray(host).replace("{port}", port) +
                                 "\" (jacketeer-catalogue --allow-host NAME adds a name)\n");
        }
    }

    void programWarnsWhenReachableFromNetwork_data()
    {
        QTest::addColumn<QString>("bind");
        QTest::addColumn<bool>("warns");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("loopback") << "127.0.0.1" << false;
        QTest::newRow("every address") << "0.0.0.0" << true;
    }

    // The address goes to standard output and the warning to standard error, so a script that
    // reads the first line is not disturbed by it. Standard error is read after the program has
    // ended, when it is complete.
    void programWarnsWhenReachableFromNetwork()
    {
        QFETCH(QString, bind);
        QFETCH(bool, warns);
        QProcess program;
        program.start(QStringLiteral(JKT_CATALOGUE_PROGRAM),
                      {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--bind"), bind});
        QVERIFY(program.waitForStarted(30000));
        const QString line = firstLine(program);
        program.terminate();
        QVERIFY(program.waitForFinished(30000));
        const QString stderrText = QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(line.startsWith(QStringLiteral("Catalogue emulator listening on http://127.0.0.1:")),
                 qPrintable(line));
        QCOMPARE(
            stderrText.contains(
                QStringLiteral("warning: listening on %1, so the catalogue is reachable from the network")
                    .arg(bind)),
            warns);
    }

    void busyPortIsReported()
    {
        Catalogue::Server server;
        // The shared server already holds this port on the same address, so binding must fail, and
        // the message has to name the port.
        QVERIFY(!server.start(QStringLiteral("127.0.0.1"), m_server.port()));
        QVERIFY(server.errorString().contains(QString::number(m_server.port())));
    }

    // Takes a catalogue from a file instead of the sample and covers the kinds of pictures: one
    // with a file of its own, one with just a size, and sizes that are not listed. The second item
    // has neither pictures nor artist.
    void catalogueFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The size matches the 120 by 90 that the JSON states for the large picture.
        QImage cover(120, 90, QImage::Format_RGB32);
        cover.fill(Qt::darkCyan);
        QVERIFY(cover.save(dir.filePath(QStringLiteral("cover.jpg")), "jpeg"));
        QFile coverFile(dir.filePath(QStringLiteral("cover.jpg")));
        QVERIFY(coverFile.open(QIODevice::ReadOnly));
        const QByteArray coverBytes = coverFile.readAll();
        const QByteArray json = R"({"items": [
            {"locale": "amazon.fr", "searchIndex": "DVD", "asin": "F1", "title": "Amélie & Nino",
             "artist": "Jean <Réalisateur>", "salesRank": 2,
             "images": {"large": {"width": 120, "height": 90, "file": "cover.jpg"},
                        "small": {"width": 40, "height": 30}}},
            {"locale": "amazon.fr", "searchIndex": "DVD", "asin": "F2", "title": "Amélie encore",
             "salesRank": 1}
        ]})";
        QFile file(dir.filePath(QStringLiteral("catalogue.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(json);
        file.close();

        Catalogue::ServerOptions options;
        options.catalogueFile = file.fileName();
        // This folder does not exist yet; the check for a file in it at the end shows that the
        // server creates it.
        options.imageCacheDir = dir.filePath(QStringLiteral("cache"));
        Catalogue::Server server(options);
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        // "amelie" has to find "Amélie", so accents are ignored for catalogues from a file as
        // well.
        const Answer a = parseAnswer(fetch(searchUrl({{QStringLiteral("Keywords"), QStringLiteral("amelie")},
                                                      {QStringLiteral("SearchIndex"), QStringLiteral("DVD")}},
                                                     QStringLiteral("amazon.fr"), &server))
                                         .body);
        QCOMPARE(a.totalResults, QStringLiteral("2"));
        QCOMPARE(a.items.size(), 2);
        QCOMPARE(a.items.at(0).asin, QStringLiteral("F2")); // by sales rank
        QVERIFY(a.items.at(0).images.isEmpty());
        QVERIFY(a.items.at(0).artist.isNull());
        const ParsedItem& f1 = a.items.at(1);
        QCOMPARE(f1.title, QStringLiteral("Amélie & Nino"));
        QCOMPARE(f1.artist, QStringLiteral("Jean <Réalisateur>"));
        QCOMPARE(QStringList(f1.images.keys()),
                 QStringList({QStringLiteral("LargeImage"), QStringLiteral("SmallImage")}));
        // A picture with a file is sent byte for byte, not decoded and compressed again.
        QCOMPARE(fetch(QUrl(f1.images.value(QStringLiteral("LargeImage")).url)).body, coverBytes);
        const QImage small =
            QImage::fromData(fetch(QUrl(f1.images.value(QStringLiteral("SmallImage")).url)).body);
        // No file is given for this size, so the server renders a picture of the stated 40 by 30
        // and keeps it in the cache folder, under a name made of ASIN, size and dimensions.
        QCOMPARE(small.size(), QSize(40, 30));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("cache/F1.small.40x30.jpg"))));
        QCOMPARE(fetch(QUrl(server.baseUrl() + QStringLiteral("/images/F1.medium.jpg"))).status, 404);
    }

    // The second column is a part of the expected message. It usually gives the path of the faulty
    // value, so that the author of a large catalogue can find it.
    void brokenCatalogueFile_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("problem");
        // The fields of a valid item without its braces, so that a row can repeat the item or add
        // one faulty field to it.
        const QByteArray item =
            R"("locale": "amazon.com", "searchIndex": "Music", "asin": "A1", "title": "T")";
        QTest::newRow("not JSON") << QByteArray("{\"items\": [") << "not valid JSON";
        QTest::newRow("no items") << QByteArray("{\"things\": []}") << "\"items\" array";
        QTest::newRow("top level array") << QByteArray("[]") << "\"items\" array";
        QTest::newRow("item not object") << QByteArray("{\"items\": [42]}") << "items[0] is not an object";
        QTest::newRow("unknown locale")
            << QByteArray("{\"items\": [{\"locale\": \"amazon.xx\", \"searchIndex\": \"Music\", \"asin\": "
                          "\"A\", \"title\": \"T\"}]}")
            << "items[0].locale";
        QTest::newRow("unknown index")
            << QByteArray("{\"items\": [{\"locale\": \"amazon.com\", \"searchIndex\": \"Books\", \"asin\": "
                          "\"A\", \"title\": \"T\"}]}")
            << "items[0].searchIndex";
        QTest::newRow("asin with slash")
            << QByteArray("{\"items\": [{\"locale\": \"amazon.com\", \"searchIndex\": \"Music\", \"asin\": "
                          "\"A/1\", \"title\": \"T\"}]}")
            << "items[0].asin";
        QTest::newRow("missing title")
            << QByteArray(R"({"items": [{"locale": "amazon.com", "searchIndex": "Music", "asin": "A1"}]})")
            << "items[0].title";
        // The second of the two equal items is the one named, as the first was valid when it was
        // read.
        QTest::newRow("duplicate asin") << "{\"items\": [{" + item + "}, {" + item + "}]}"
                                        << "items[1].asin";
        // Unknown names are refused and not skipped; otherwise a misspelt optional field would go
        // unnoticed.
        QTest::newRow("misspelt field") << "{\"items\": [{" + item + ", \"tilte\": \"x\"}]}"
                                        << "\"tilte\"";
        QTest::newRow("unknown size") << "{\"items\": [{" + item + R"(, "images": {"huge": {}}}]})"
                                      << "items[0].images.huge";
        QTest::newRow("zero width") << "{\"items\": [{" + item +
                                           R"(, "images": {"small": {"width": 0, "height": 75}}}]})"
                                    << "items[0].images.small.width";
        QTest::newRow("fractional height")
            << "{\"items\": [{" + item + R"(, "images": {"small": {"width": 75, "height": 7.5}}}]})"
            << "items[0].images.small.height";
        // Valid JSON, but far beyond the range of int. The limit has to be checked on the number
        // as read, since converting such a value to int is undefined in C++.
        QTest::newRow("huge width") << "{\"items\": [{" + item +
                                           R"(, "images": {"small": {"width": 1e300, "height": 75}}}]})"
                                    << "items[0].images.small.width must be a whole number from 1 to 4000";
        QTest::newRow("huge negative height")
            << "{\"items\": [{" + item + R"(, "images": {"small": {"width": 75, "height": -1e300}}}]})"
            << "items[0].images.small.height must be a whole number from 1 to 4000";
        QTest::newRow("huge sales rank") << "{\"items\": [{" + item + R"(, "salesRank": 1e300}]})"
                                         << "items[0].salesRank must be a whole number from 1 to 2147483647";
        // 2147483648 is one more than the largest 32-bit int, so this row tests the exact edge
        // where the row before tests a value far outside.
        QTest::newRow("sales rank just past int")
            << "{\"items\": [{" + item + R"(, "salesRank": 2147483648}]})"
            << "items[0].salesRank";
        // The path of a picture must stay within the folder of the catalogue file; the next row
        // checks the same for an absolute path.
        QTest::newRow("file outside folder")
            << "{\"items\": [{" + item +
                   R"(, "images": {"large": {"width": 5, "height": 5, "file": "../secret.jpg"}}}]})"
            << "inside the catalogue's folder";
        QTest::newRow("absolute file")
            << "{\"items\": [{" + item +
                   R"(, "images": {"large": {"width": 5, "height": 5, "file": "/etc/passwd"}}}]})"
            << "inside the catalogue's folder";
        QTest::newRow("missing file")
            << "{\"items\": [{" + item +
                   R"(, "images": {"large": {"width": 5, "height": 5, "file": "no.jpg"}}}]})"
            << "\"no.jpg\" cannot be read";
    }

    void brokenCatalogueFile()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("catalogue.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(json);
        file.close();
        // Creating the server does not read the file. The problem is reported by start(), which
        // returns false and leaves the reason in errorString().
        Catalogue::Server server(Catalogue::ServerOptions{file.fileName(), {}, {}});
        QVERIFY(!server.start());
        QVERIFY2(server.errorString().contains(problem), qPrintable(server.errorString()));
        QVERIFY(server.errorString().contains(file.fileName()));
    }

    // The "file" values here look harmless as text, since they contain no ".." and do not start
    // with a slash. It is the link on disk that decides where they lead.
    void pictureFileThroughSymbolicLink_data()
    {
        QTest::addColumn<QString>("linkTarget"); // relative to the catalogue's folder, or absolute
        QTest::addColumn<QString>("file");       // the catalogue's "file" value
        QTest::addColumn<bool>("accepted");
        QTest::newRow("link to a file beside the folder") << "../secret.jpg"
                                                          << "cover.jpg" << false;
        QTest::newRow("link to a system file") << "/etc/passwd"
                                               << "cover.jpg" << false;
        // Here cover.jpg is a link to the parent folder, so the path "cover.jpg/secret.jpg" goes
        // through it to the file beside the catalogue's folder.
        QTest::newRow("linked folder outside") << ".."
                                               << "cover.jpg/secret.jpg" << false;
        // Links are not forbidden as such; what counts is where they end.
        QTest::newRow("link that stays inside") << "inside/real.jpg"
                                                << "cover.jpg" << true;
    }

    void pictureFileThroughSymbolicLink()
    {
        QFETCH(QString, linkTarget);
        QFETCH(QString, file);
        QFETCH(bool, accepted);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // The layout is secret.jpg in the outer folder and, in catalogue, the JSON file, the link
        // cover.jpg and inside/real.jpg. A relative link target is resolved from the folder that
        // holds the link.
        QDir(root.path()).mkpath(QStringLiteral("catalogue/inside"));
        const QDir folder(root.filePath(QStringLiteral("catalogue")));
        QImage cover(8, 8, QImage::Format_RGB32);
        cover.fill(Qt::red);
        // A proper picture of the stated size, so a refusal can be due to its place and not to its
        // content.
        QVERIFY(cover.save(root.filePath(QStringLiteral("secret.jpg")), "jpeg"));
        QVERIFY(cover.save(folder.filePath(QStringLiteral("inside/real.jpg")), "jpeg"));
        QVERIFY(QFile::link(linkTarget, folder.filePath(QStringLiteral("cover.jpg"))));
        QFile json(folder.filePath(QStringLiteral("catalogue.json")));
        QVERIFY(json.open(QIODevice::WriteOnly));
        // The file name is put into the JSON without escaping, which works as long as the table's
        // values contain no quotes or backslashes.
        json.write(
            R"({"items": [{"locale": "amazon.com", "searchIndex": "Music", "asin": "L1", "title": "Linked",
            "images": {"large": {"width": 8, "height": 8, "file": ")" +
            file.toUtf8() + R"("}}}]})");
        json.close();
        Catalogue::Server server(Catalogue::ServerOptions{json.fileName(), {}, {}});
        QCOMPARE(server.start(), accepted);
        if (!accepted) {
            QVERIFY2(server.errorString().contains(QStringLiteral("items[0].images.large.file \"%1\" leads "
                                                                  "outside the catalogue's folder")
                                                       .arg(file)),
                     qPrintable(server.errorString()));
            return;
        }
        QFile real(folder.filePath(QStringLiteral("inside/real.jpg")));
        QVERIFY(real.open(QIODevice::ReadOnly));
        QCOMPARE(fetch(QUrl(server.baseUrl() + QStringLiteral("/images/L1.large.jpg"))).body, real.readAll());
    }

    // Calls the protocol directly, without server or network, which makes it possible to give it
    // an index that was not built and see how a failing store is reported.
    void searchProtocolWithoutSockets_data()
    {
        QTest::addColumn<Params>("overrides");
        QTest::addColumn<bool>("built"); // whether the index was built
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("errorCode");
        QTest::addColumn<QString>("totalResults");
        QTest::newRow("found") << P({{"Keywords", "love"}}) << true << 200 << QString() << "34";
        QTest::newRow("no match") << P({{"Keywords", "zyzzyva"}}) << true << 200
                                  << "AWS.ECommerceService.NoExactMatches" << QString();
        QTest::newRow("nothing searchable is no match") << P({{"Keywords", "*** ---"}}) << true << 200
                                                        << "AWS.ECommerceService.NoExactMatches" << QString();
        QTest::newRow("wrong subscription") << P({{"Keywords", "love"}, {"SubscriptionId", "other"}}) << true
                                            << 200 << "AWS.InvalidParameterValue" << QString();
        QTest::newRow("page past the end") << P({{"Keywords", "love"}, {"ItemPage", "5"}}) << true << 200
                                           << "AWS.ParameterOutOfRange" << QString();
        // A store that fails is a server fault, not an answer that nothing matched.
        QTest::newRow("store failure") << P({{"Keywords", "love"}}) << false << 500 << QString() << QString();
        // The index is not built here either, and still the request's own fault is reported: the
        // parameters are checked before the store is asked.
        QTest::newRow("request error before the store")
            << P({{"Keywords", "love"}, {"SearchIndex", "Books"}}) << false << 200
            << "AWS.InvalidEnumeratedParameter" << QString();
    }

    void searchProtocolWithoutSockets()
    {
        QFETCH(Params, overrides);
        QFETCH(bool, built);
        QFETCH(int, status);
        QFETCH(QString, errorCode);
        QFETCH(QString, totalResults);
        Catalogue::CatalogueIndex index;
        QString error;
        if (built) {
            QVERIFY2(index.build(Catalogue::sampleCatalogue(), &error), qPrintable(error));
        }
        const Catalogue::SearchProtocol protocol(index, SubscriptionId);
        Catalogue::SearchRequest request;
        // The picture addresses below must start with this host, so the protocol takes it from the
        // request and needs no server address.
        request.locale = QStringLiteral("amazon.com");
        request.host = QStringLiteral("pictures.example:81");
        request.parameters = params(overrides);
        const Catalogue::SearchAnswer answer = protocol.answer(request, {});
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.body.padding, 0);
        // The body comes in two parts with the padding between them. As there is none here,
        // joining head and tail gives the whole document.
        const QByteArray body = answer.body.head + answer.body.tail;
        if (status != 200) {
            // An internal failure is plain text with a status of its own, unlike the errors of the
            // service, which are XML under status 200.
            QCOMPARE(answer.contentType, QByteArray("text/plain"));
            QVERIFY2(body.startsWith("Internal error: the search failed: the search index is not built"),
                     body.constData());
            return;
        }
        QCOMPARE(answer.contentType, QByteArray("text/xml; charset=UTF-8"));
        const Answer a = parseAnswer(body);
        QCOMPARE(a.xmlError, QString());
        QCOMPARE(a.errorCode, errorCode);
        QCOMPARE(a.totalResults, totalResults);
        // "love" fills the first page with 10 items; the answers with an error code have none.
        QCOMPARE(a.items.size(), errorCode.isNull() ? 10 : 0);
        for (const ParsedItem& item : a.items) {
            for (const Picture& p : item.images) {
                QVERIFY2(p.url.startsWith(QStringLiteral("http://pictures.example:81/images/")),
                         qPrintable(p.url));
            }
        }
    }

    void searchProtocolShapesTheBody()
    {
        Catalogue::CatalogueIndex index;
        QString error;
        QVERIFY2(index.build(Catalogue::sampleCatalogue(), &error), qPrintable(error));
        const Catalogue::SearchProtocol protocol(index, {});
        Catalogue::SearchRequest request;
        request.locale = QStringLiteral("amazon.com");
        request.parameters = params({{QStringLiteral("Keywords"), QStringLiteral("love")}});
        Catalogue::ProtocolFaults faults;
        // 2 to the power of 32, or 4 GiB, given as a number of bytes to insert. The shift needs a
        // 64-bit operand, as shifting a 32-bit int by 32 is undefined.
        faults.paddingBytes = qint64{1} << 32; // never held in memory
        faults.malformedXml = true;
        const Catalogue::SearchAnswer answer = protocol.answer(request, faults);
        QCOMPARE(answer.body.padding, qint64{1} << 32);
        QCOMPARE(answer.body.tail, QByteArray("</ItemSearchResponse>\n"));
        QVERIFY(answer.body.head.contains("<TotalResults>34</TotalResults>"));
        // The malformed document lacks the closing tag of Items, while the tail with the outermost
        // closing tag is unchanged.
        QVERIFY(!answer.body.head.contains("</Items>"));
        // The total is the sum of head, tail and padding, computed without the padding ever being
        // created.
        QCOMPARE(answer.body.size(),
                 size_t(answer.body.head.size() + answer.body.tail.size()) + (size_t{1} << 32));
    }

    void unreadablePictureIs500_data()
    {
        QTest::addColumn<QString>("change"); // what happens to the picture file after the start
        QTest::newRow("removed") << "remove";
        QTest::newRow("replaced by a link out of the folder") << "link";
        QTest::newRow("grown past the size cap") << "grow";
    }

    // The file passes the check at the start and is then changed, so the server has to look at it
    // again when it is asked for. A picture that the catalogue lists but that cannot be served is
    // an internal error, 500, and not an unknown address, 404.
    void unreadablePictureIs500()
    {
        QFETCH(QString, change);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QDir(root.path()).mkpath(QStringLiteral("catalogue"));
        const QDir folder(root.filePath(QStringLiteral("catalogue")));
        QImage cover(8, 8, QImage::Format_RGB32);
        cover.fill(Qt::blue);
        QVERIFY(cover.save(folder.filePath(QStringLiteral("cover.jpg")), "jpeg"));
        QVERIFY(cover.save(root.filePath(QStringLiteral("outside.jpg")), "jpeg"));
        QFile json(folder.filePath(QStringLiteral("catalogue.json")));
        QVERIFY(json.open(QIODevice::WriteOnly));
        json.write(
            R"({"items": [{"locale": "amazon.com", "searchIndex": "Music", "asin": "U1", "title": "Gone",
            "images": {"large": {"width": 8, "height": 8, "file": "cover.jpg"}}}]})");
        json.close();
        Catalogue::Server server(Catalogue::ServerOptions{json.fileName(), {}, {}});
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const QUrl picture(server.baseUrl() + QStringLiteral("/images/U1.large.jpg"));
        QCOMPARE(fetch(picture).status, 200);
        const QString path = folder.filePath(QStringLiteral("cover.jpg"));
        // All three rows remove the file first; the other two then put a link or an oversized file
        // in its place.
        QVERIFY(QFile::remove(path));
        if (change == QLatin1String("link")) {
            QVERIFY(QFile::link(root.filePath(QStringLiteral("outside.jpg")), path));
        } else if (change == QLatin1String("grow")) {
            QFile grown(path);
            QVERIFY(grown.open(QIODevice::WriteOnly));
            // One byte past the cap, the smallest size that must be refused.
            QVERIFY(grown.resize(Catalogue::MaxPictureFileBytes + 1)); // sparse: costs no disk
        }
        const Reply r = fetch(picture);
        QCOMPARE(r.status, 500);
        QCOMPARE(r.body, QByteArray("Internal error: the picture cannot be read or rendered\n"));
    }

    // Here the file cannot be opened at all. The message gives its path, so a mistyped name can be
    // recognised.
    void unreadableCatalogueFile()
    {
        Catalogue::Server server(
            Catalogue::ServerOptions{QStringLiteral("/nonexistent/catalogue.json"), {}, {}});
        QVERIFY(!server.start());
        QVERIFY2(server.errorString().contains(
                     QStringLiteral("Cannot read catalogue file /nonexistent/catalogue.json")),
                 qPrintable(server.errorString()));
    }
};

// Runs the tests without a GUI application, so no display is needed; QImage works without one. The
// moc output is included below because the class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
