// The live store against local stand-ins of its two public catalogues, over loopback HTTP and TLS.
#include "DeezerSource.h"
#include "ITunesSource.h"
#include "LiveSources.h"
#include "LiveStore.h"
#include "SearchProtocol.h"
#include "Source.h"
#include "SilentAddress.h"
#include "SourceStandIn.h"
#include "StandInOptions.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using Catalogue::SourceStandIn;
using Album = Catalogue::SourceStandIn::Album;
using StandInFaults = Catalogue::SourceStandIn::Faults;

Q_DECLARE_METATYPE(StandInFaults)
Q_DECLARE_METATYPE(Album)

namespace {

// Compared word for word with the end of the store's message, so a change of this sentence in the
// store needs the same change here. failingSource() expects it when no source that was asked could
// be reached, and noSourceReached() expects it once, however many sources failed.
const QString OfflineAdvice = QStringLiteral(
    "The internet could not be reached; the bundled sample catalogue (sample) works offline.");

// A width or height of 0 means the element was absent or held no number, which is how tests
// recognise a size the store did not serve.
struct Picture {
    QString url;
    int width = 0;
    int height = 0;
};

// The images are keyed by XML element name. A size the answer left out has no key, so looking it
// up in a const item yields a default Picture with an empty address and 0x0 pixels;
// recordedCoverArt() relies on that for its missing large picture.
struct LiveItem {
    QString asin;
    QString title;
    QString artist;
    QString productGroup;
    QMap<QString, Picture> images; // "SmallImage", "MediumImage", "LargeImage"
};

// What a test sees of one reply. An empty errorCode stands for a reply without an error. Since
// parse() fills the fields as it goes, a reply that breaks off half way still leaves its first
// items here, and wellFormed is what tells the two apart.
struct Answer {
    bool wellFormed = false;
    QString errorCode;
    QString errorMessage;
    // Starts at -1 so that a reply without the element differs from one that counts zero results;
    // the same holds for totalPages.
    qint64 totalResults = -1;
    qint64 totalPages = -1;
    QList<LiveItem> items;
    // Keeps the order in which the items were served. Most ranking and merging tests compare this
    // list as a whole, so a changed order fails them just as a missing item does.
    QStringList asins() const
    {
        QStringList list;
        for (const LiveItem& item : items) {
            list.append(item.asin);
        }
        return list;
    }
};

// Reads the reply as a stream, keeping the chain of open elements in a stack. Text belongs to the
// innermost open element, so fields are recognised by that name alone, apart from URL, Width and
// Height, which count just while an image element is open. An item is collected in one variable
// and appended when its Item element closes.
Answer parse(const QByteArray& xml)
{
    Answer a;
    // The reader reports end elements that match their start elements or else an error, so the
    // stack below is popped once for each push and cannot run empty at takeLast().
    QXmlStreamReader r(xml);
    LiveItem item;
    // Name of the image element now open, empty outside one. It decides which of the item's
    // pictures a URL, Width or Height belongs to; without it those elements could not be told
    // apart, as their names are the same for the three sizes.
    QString image;
    QStringList path;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            path.append(r.name().toString());
            const QString name = path.last();
            if (name == u"Item") {
                // Starts from a blank item. Otherwise a field missing from this item would show
                // the previous one's value, and Title and Artist, which are appended to, would
                // grow from item to item.
                item = LiveItem{};
            } else if (name.endsWith(u"Image") && !path.contains(QStringLiteral("ImageSets"))) {
                // Remembered until the same element closes. Images below ImageSets are passed over
                // here and again at the text, because their element names repeat those of the
                // item's own images and would overwrite them.
                image = name;
            }
            continue;
        }
        if (r.isEndElement()) {
            const QString name = path.takeLast();
            if (name == u"Item") {
                a.items.append(item);
            } else if (name == image) {
                // From here a URL outside an image is ignored again.
                image.clear();
            }
            continue;
        }
        // Skips comments, declarations and the like, and text outside the root element, where
        // there is no innermost name to look up.
        if (!r.isCharacters() || path.isEmpty()) {
            continue;
        }
        const QString name = path.last();
        const QString text = r.text().toString();
        // The whole subtree is skipped, at whatever depth below ImageSets the text lies.
        if (path.contains(QStringLiteral("ImageSets"))) {
            continue;
        }
        if (name == u"Code") {
            a.errorCode = text;
        } else if (name == u"Message") {
            a.errorMessage = text;
        } else if (name == u"TotalResults") {
            a.totalResults = text.toLongLong();
        } else if (name == u"TotalPages") {
            a.totalPages = text.toLongLong();
        } else if (name == u"ASIN") {
            item.asin = text;
        } else if (name == u"Title") {
            // Appended rather than assigned, since one element's text can reach the reader as
            // several character tokens, for example a CDATA section beside plain text. An
            // assignment would keep the last piece alone. Artist is treated the same way.
            item.title += text;
        } else if (name == u"Artist") {
            item.artist += text;
        } else if (name == u"ProductGroup") {
            item.productGroup = text;
        } else if (!image.isEmpty() && name == u"URL") {
            item.images[image].url = text;
        } else if (!image.isEmpty() && name == u"Width") {
            item.images[image].width = text.toInt();
        } else if (!image.isEmpty() && name == u"Height") {
            item.images[image].height = text.toInt();
        }
    }
    // atEnd() is also true after an error, so the loop ends early on broken XML. This flag is the
    // sole sign of it, which is why tests with awkward text check wellFormed before anything else.
    a.wellFormed = !r.hasError();
    return a;
}

// Returns an empty array when the file cannot be opened. Several callers check for that, directly
// or through the parsed result, so that a missing recording is not mistaken for a source that
// found nothing.
QByteArray recorded(const QString& name)
{
    QFile file(QStringLiteral(JKT_LIVE_DATA_DIR "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An album shown with another album's pictures.
Album withArtworkOf(Album album, qint64 artworkId)
{
    // The parameter is a copy, so the album passed in keeps its own artwork. The id, title and
    // artist stay as they were; twins() uses this to make two ids that share one cover.
    album.artworkId = artworkId;
    return album;
}

// Ids count up from firstId while titles and artists are numbered from 1: albums(11, 3, "Deezer")
// gives ids 11 to 13 titled "Deezer 1" to "Deezer 3" by "Artist 1" to "Artist 3". Two sources
// filled this way share artist names, so their title prefixes must differ, or the store would
// merge their albums.
QList<Album> albums(qint64 firstId, int count, const QString& titlePrefix)
{
    QList<Album> list;
    for (int i = 0; i < count; ++i) {
        list.append(Album{firstId + i, QStringLiteral("%1 %2").arg(titlePrefix).arg(i + 1),
                          QStringLiteral("Artist %1").arg(i + 1)});
    }
    return list;
}

// A file's permission bits in octal, as ls would show them.
QString modeOf(const QString& path)
{
    // Zeroed first, then filled by stat(), which follows symbolic links: the mode is that of the
    // link's target.
    struct stat info {};
    // Any failure reads as "missing", not just an absent file. Comparing that word with an
    // expected mode then fails with a readable message.
    if (stat(QFile::encodeName(path).constData(), &info) != 0) {
        return QStringLiteral("missing");
    }
    // The mask drops the file type and keeps the permission, set-id and sticky bits: a regular
    // file's 0100600 becomes "600".
    return QString::number(info.st_mode & 07777, 8);
}
// A port that takes connections and never says a word: a TLS handshake there never finishes.
class MuteListener {
public:
    // The class has no accept() call. The kernel completes TCP connections to a listening socket
    // by itself while its backlog has room, so a client connects, sends its TLS greeting and then
    // waits for an answer nobody writes.
    MuteListener() { m_socket = listenOnLoopback(&m_port); }
    // A failed listenOnLoopback() leaves a negative descriptor, which must not be closed.
    ~MuteListener()
    {
        if (m_socket >= 0) {
            ::close(m_socket);
        }
    }
    // The object owns its descriptor; a copy would close the same number a second time, perhaps
    // after another file had been given it.
    MuteListener(const MuteListener&) = delete;
    MuteListener& operator=(const MuteListener&) = delete;
    int port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
};

// A name lookup that hangs until opened; the lookups it holds are counted.
struct Gate {
    // Guards open and waiting. Tests keep the Gate in a shared_ptr that the lookup function holds
    // too, so a lookup thread that outlives the store still finds a valid mutex to wait on.
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    int waiting = 0;

    // Runs on the thread that performs the lookup. Waiting gives up the mutex, so held() and
    // release() can get in meanwhile. The predicate covers spurious wake-ups and a lookup that
    // arrives after release(), which passes straight through.
    QStringList lookUp()
    {
        std::unique_lock lock(mutex);
        ++waiting;
        opened.wait(lock, [this] { return open; });
        --waiting;
        return {QStringLiteral("127.0.0.1")};
    }
    // Opens the gate for good: nothing sets open back to false. Everyone is woken, because several
    // lookups may be held at once.
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
    // Counts lookups blocked at this moment, not those made so far; after release() it falls back
    // to 0 as the threads leave. Tests read it to know that a page really is stuck in the lookup.
    int held()
    {
        std::lock_guard lock(mutex);
        return waiting;
    }
};

// A server that answers the first request of each connection and keeps it alive, then takes the
// second one and, once released, closes the connection without a word: a kept-alive connection the
// server has closed meanwhile.
class OneAnswerPerConnection {
public:
    // If no listener could be made, no thread is started and the port is not a usable one, which
    // tests check through port() before they begin.
    OneAnswerPerConnection()
    {
        m_listener = listenOnLoopback(&m_port);
        if (m_listener >= 0) {
            m_acceptor = std::thread([this] { acceptAll(); });
        }
    }
    // The order matters. release() frees threads parked on a second request, shutdown() makes the
    // blocked accept4() fail so the acceptor ends, and the acceptor is joined before the
    // connection threads are walked, since it is what adds to that list. A thread idle in recv()
    // ends once its client closes the connection, so tests declare the server before the Upstream,
    // which is then destroyed first.
    ~OneAnswerPerConnection()
    {
        release();
        ::shutdown(m_listener, SHUT_RDWR);
        // Not joinable when the listener could not be opened and the thread was never started;
        // joining it then would throw.
        if (m_acceptor.joinable()) {
            m_acceptor.join();
        }
        ::close(m_listener);
        // Joined without holding m_mutex, because a connection thread may still need that mutex on
        // its way out. No lock is needed for the list itself: the acceptor has ended.
        for (std::thread& t : m_connections) {
            t.join();
        }
    }
    OneAnswerPerConnection(const OneAnswerPerConnection&) = delete;
    OneAnswerPerConnection& operator=(const OneAnswerPerConnection&) = delete;
    int port() const { return m_port; }
    // Counts connections since the start, closed ones included. The stale-connection tests use the
    // difference to prove that a repeated request came over a new connection.
    int accepted()
    {
        std::lock_guard lock(m_mutex);
        return m_accepted;
    }
    // True as soon as some connection has had its second request read and not answered. Gives up
    // after 30 seconds and returns false, so a client that never reuses its connection fails the
    // test instead of hanging it. The count is not reset, so a later call returns at once.
    bool waitForSecondRequest()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_seconds > 0; });
    }
    // Lasting, like the Gate's: second requests that arrive later find m_released already set and
    // their connections are closed without a wait. everyStaleConnectionIsLeft() calls it before
    // its first fetch for that reason.
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    void acceptAll()
    {
        for (;;) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            // Any error ends the loop; in normal use it is the destructor's shutdown() of the
            // listener.
            if (fd < 0) {
                return;
            }
            // Covers both the count and the list of threads. The new thread may start while the
            // lock is held, which is harmless: serve() asks for the mutex at a second request and
            // no earlier.
            std::lock_guard lock(m_mutex);
            ++m_accepted;
            m_connections.emplace_back([this, fd] { serve(fd); });
        }
    }
    // Serves one connection on its own thread: headers are collected until a blank line, the first
    // request gets a two-byte answer, the second is parked until release() and then dropped by
    // closing the socket. The thread owns the descriptor and closes it on each way out of the
    // loop.
    void serve(int fd)
    {
        QByteArray received;
        char buffer[4096];
        for (int requests = 0;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // Zero means the client closed the connection, a negative value an error; either way
            // nobody is left to answer.
            if (n <= 0) {
                break;
            }
            received.append(buffer, n);
            // Headers may arrive in several pieces, so reading goes on until the blank line that
            // ends them. Requests are expected to have no body, as a body would be taken for the
            // beginning of the next request.
            if (!received.contains("\r\n\r\n")) {
                continue;
            }
            // Emptied so that the next blank line found belongs to the next request and not to
            // this one again.
            received.clear();
            if (++requests == 1) {
                // The array includes a terminating zero, hence the size less one at send().
                // Content-Length 2 matches the body "ok", so the client knows the answer is
                // complete and can keep the connection. MSG_NOSIGNAL turns a vanished client into
                // an error return instead of a SIGPIPE that would end the test program.
                const char answer[] =
                    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok";
                ::send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
                continue;
            }
            std::unique_lock lock(m_mutex);
            // Counted after the request has been read in full and before the wait, so a test woken
            // by it knows that the request was taken and that no byte of an answer has been sent.
            ++m_seconds;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
            break;
        }
        ::close(fd);
    }

    int m_listener = -1;
    int m_port = 0;
    std::thread m_acceptor;
    std::vector<std::thread> m_connections;
    // Guards the two counters, m_released and m_connections while the acceptor runs. m_changed
    // signals changes in both directions: a second request to the test, the release to the
    // connection threads.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_accepted = 0;
    int m_seconds = 0;
    bool m_released = false;
};

// How the store reaches the iTunes Search API in a test of its waits.
enum class Way { StandIn, HangingLookUp, MuteTls };

// A source's result as "prefix:id|artist|title|side": its pictures are `side` pixels square at
// every size (0: none of known size).
Catalogue::LiveEntry entryOf(const QString& text)
{
    // Four parts are needed; a text with fewer would be read past its end. The id itself contains
    // the colon, for example "caa:3|the beatles|Abbey Road|1200".
    const QStringList parts = text.split(QLatin1Char('|'));
    Catalogue::LiveEntry entry;
    const QString prefix = parts[0].section(QLatin1Char(':'), 0, 0);
    // ASINs from the Cover Art Archive begin with "caa", while the source they belong to is
    // registered as "musicbrainz"; the other prefixes are source keys already.
    entry.source = Catalogue::sourceId(prefix == u"caa" ? QStringLiteral("musicbrainz") : prefix);
    entry.asin = parts[0];
    entry.artist = parts[1];
    entry.title = parts[2];
    entry.searchIndex = QStringLiteral("Music");
    const int side = parts[3].toInt();
    // With side 1200 the three widths are 1200*2/4 = 600, 1200*3/4 = 900 and 1200; with side 0
    // they are 0, which stands for a picture whose size is not known.
    for (int size = 0; size < 3; ++size) {
        // Each size smaller than the next, all from one picture of the entry's own.
        const int width = side * (size + 2) / 4;
        // The entry's ASIN becomes the first path segment of the address. threeSourceMerge() reads
        // it back from there to tell which source's picture was chosen after entries were merged.
        entry.pictures[size].append(Catalogue::PictureCandidate{
            QStringLiteral("https://pictures.example/%1/%2.jpg").arg(entry.asin).arg(size), width, width, entry.source});
    }
    return entry;
}

} // namespace

// Needed to pass a Way through a test's data table. It stands outside the unnamed namespace
// because the macro specialises a Qt template, which has to be done at global scope.
Q_DECLARE_METATYPE(Way)

class TestLive : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void albumKey_data();
    void albumKey();
    void pictureRule_data();
    void pictureRule();
    void redirectTarget_data();
    void redirectTarget();
    void secureArtworkUrl_data();
    void secureArtworkUrl();
    void pictureSizeFromBytes();
    void cleanText_data();
    void cleanText();

    void recordedAnswers_data();
    void recordedAnswers();
    void recordedHttpArtworkIsUpgraded();
    void musicMergesBothSources();
    void threeSourceMerge_data();
    void threeSourceMerge();
    void oneSourcePerItem_data();
    void oneSourcePerItem();
    void twins_data();
    void twins();
    void bestMatchesFirst_data();
    void bestMatchesFirst();
    void imitation_data();
    void imitation();
    void recordedKaraokeIsMarked();
    void bestMatchServedFirst_data();
    void bestMatchServedFirst();
    void sourceList_data();
    void sourceList();
    void sourcesFromTheirDescriptions();
    void onlyTheChosenSourcesAreAsked_data();
    void onlyTheChosenSourcesAreAsked();
    void requestsPerIndexAndLocale_data();
    void requestsPerIndexAndLocale();
    void softwareDesktopFirst();
    void pagingAcrossBatches();
    void deezerBatchesFollowNext_data();
    void deezerBatchesFollowNext();
    void deezerNoData();
    void itunesCooldown();
    void trueSizes();
    void failingSource_data();
    void failingSource();
    void noSourceReached();
    void recordedCoverArt_data();
    void recordedCoverArt();
    void coverArtThroughRedirects_data();
    void coverArtThroughRedirects();
    void coverArtArchiveUnreachable();
    void moreReleaseGroupsThanAsked();
    void musicBrainzPacing();
    void slowSourceIsServedLater();
    void slowSourceIsNotWaitedFor();
    void nextPagesAreReadAhead();
    void sizesAreReadWhileASlowerSourceIsAwaited();
    void stopEndsTheReadsOfAGrace();
    void readsThatCannotChangeTheChoice_data();
    void readsThatCannotChangeTheChoice();
    void everyFailureIsNamed_data();
    void everyFailureIsNamed();
    void musicBrainzPaceIsShared_data();
    void musicBrainzPaceIsShared();
    void musicBrainzRefusals_data();
    void musicBrainzRefusals();
    void userAgent_data();
    void userAgent();
    void oneFailingSourceLeavesTheOther();
    void hostileText();
    void foreignPictureHosts();
    void pacing();
    void cache();
    void cacheIsBounded();
    void cacheIsPrivate_data();
    void cacheIsPrivate();
    void budget_data();
    void budget();
    void stopEndsEveryWait_data();
    void stopEndsEveryWait();
    void keptAliveConnectionsOverTls();
    void unknownAuthorityIsRefused();
    void everyAddressIsTried_data();
    void everyAddressIsTried();
    void staleConnectionIsAskedAgain_data();
    void staleConnectionIsAskedAgain();
    void everyStaleConnectionIsLeft();
    void cacheOpensOnce();

private:
    Catalogue::LiveOptions options() const;
    // Performs one page request and returns the parsed reply. Pages count from 1, and the default
    // locale asks for the US shop.
    Answer search(Catalogue::LiveStore& store, const QString& keywords, const QString& index = QStringLiteral("Music"),
                  int page = 1, const QString& locale = QStringLiteral("amazon.com"));

    // Like options(), with iTunes reached in the given way; it may also create m_gate or m_mute,
    // which cleanup() then takes down.
    Catalogue::LiveOptions reaching(Way way, StandInFaults faults);
    Catalogue::LiveOptions overTls(SourceStandIn& itunes, SourceStandIn& deezer) const;

    std::unique_ptr<SourceStandIn> m_itunes;
    std::unique_ptr<SourceStandIn> m_deezer;
    std::unique_ptr<SourceStandIn> m_musicBrainz;
    std::unique_ptr<QTemporaryDir> m_cache;
    // Shared with the lookup function given to the store, because a lookup that hangs cannot be
    // interrupted and its thread may still be inside the Gate when the store is gone.
    std::shared_ptr<Gate> m_gate;
    std::unique_ptr<MuteListener> m_mute;
    // The time in seconds that stores and caches see through their clock. It stands still unless a
    // test moves it, so ages, cooldowns and expiry can be tested to the minute without waiting. It
    // has no effect on timeouts, pacing or page budgets.
    qint64 m_now = 1800000000;
};

void TestLive::init()
{
    m_itunes = std::make_unique<SourceStandIn>(SourceStandIn::Kind::ITunes);
    m_deezer = std::make_unique<SourceStandIn>(SourceStandIn::Kind::Deezer);
    m_musicBrainz = std::make_unique<SourceStandIn>(SourceStandIn::Kind::MusicBrainz);
    QVERIFY(m_itunes->start());
    QVERIFY(m_deezer->start());
    QVERIFY(m_musicBrainz->start());
    m_cache = std::make_unique<QTemporaryDir>();
}

void TestLive::cleanup()
{
    if (m_gate) {
        m_gate->release(); // its lookups end; their threads hold the gate, not the test
        m_gate.reset();
    }
    m_mute.reset();
    m_itunes.reset();
    m_deezer.reset();
    m_musicBrainz.reset();
    m_cache.reset();
}

Catalogue::LiveOptions TestLive::options() const
{
    Catalogue::LiveOptions o =
        Catalogue::standInOptions(*m_itunes, *m_deezer, *m_musicBrainz, m_cache->path());
    // Short enough for the faults used in failingSource() to run into them: an answer delayed by
    // 3500 ms, and a body of more than 300000 bytes against 256 * 1024 = 262144. Tests that need a
    // slow source to count as slow rather than failed set their own, longer limits.
    o.searchLimits = Catalogue::FetchLimits{2000, 2000, 3000, 256 * 1024};
    // Captures the test object, so it reads the current m_now at each call; advancing m_now takes
    // effect in stores that are already open.
    o.clock = [this] { return m_now; };
    return o;
}

// Goes through SearchProtocol rather than asking the store directly, so a reply has been paged,
// turned into XML and given its error code just as a client would receive it. The parsed result is
// all that tests see of it.
Answer TestLive::search(Catalogue::LiveStore& store, const QString& keywords, const QString& index, int page,
                        const QString& locale)
{
    // Built anew for each call and dropped after it. Whatever persists between two searches, such
    // as cached answers or a running cooldown, is therefore held by the store.
    const Catalogue::SearchProtocol protocol(store, {});
    Catalogue::SearchRequest request;
    request.locale = locale;
    // The protocol wants the host it was addressed under. No connection is made to it here; the
    // request is handed over in memory.
    request.host = QStringLiteral("127.0.0.1:1");
    request.parameters = {{QStringLiteral("Operation"), QStringLiteral("ItemSearch")},
                          {QStringLiteral("SearchIndex"), index},
                          {QStringLiteral("Keywords"), keywords},
                          {QStringLiteral("ItemPage"), QString::number(page)}};
    const Catalogue::SearchAnswer answer = protocol.answer(request, {});
    const Catalogue::Body& body = answer.body;
    // The slice takes the body from its first byte to its full size, and is read by parse() as one
    // complete document.
    return parse(QByteArray::fromStdString(body.slice(0, body.size())));
}

// Pairs of artist and title with the verdict whether they are one album. Folded away are case,
// accents, punctuation, "&" against "and", a trailing "- Single" or "- EP", and a bracketed or
// dashed part made up of edition words and numbers alone. A part with any other word in it stays
// and keeps the albums apart.
void TestLive::albumKey_data()
{
    QTest::addColumn<QString>("artistA");
    QTest::addColumn<QString>("titleA");
    QTest::addColumn<QString>("artistB");
    QTest::addColumn<QString>("titleB");
    QTest::addColumn<bool>("same");

    QTest::newRow("case") << "The Beatles" << "Abbey Road" << "THE BEATLES" << "abbey road" << true;
    // Accents are folded on both sides, not just on the one that is being looked up: the first
    // artist carries one here and the second title carries another.
    QTest::newRow("accents") << "Édith Piaf" << "La Vie en rose" << "Edith Piaf" << "La vie en Rosé" << true;
    QTest::newRow("punctuation") << "Guns N' Roses" << "Appetite for Destruction" << "Guns N Roses"
                                 << "Appetite For Destruction!" << true;
    QTest::newRow("ampersand") << "Simon & Garfunkel" << "Bookends" << "Simon and Garfunkel" << "Bookends" << true;
    QTest::newRow("remastered") << "Queen" << "A Night at the Opera (2011 Remaster)" << "Queen"
                                << "A Night At The Opera" << true;
    QTest::newRow("deluxe edition") << "Adele" << "25 [Deluxe Edition]" << "Adele" << "25" << true;
    QTest::newRow("single suffix") << "Adele" << "Hello - Single" << "Adele" << "Hello" << true;
    QTest::newRow("EP suffix") << "Artistnameleon & Reef Muny" << "Above and Beyond - EP"
                               << "Artistnameleon and Reef Muny" << "Above & Beyond" << true;
    // The tail is dropped while the bracket before it stays: both sides come down to "Lost
    // (Live)". Its counterpart below makes sure that the same title is not taken for plain "Lost".
    QTest::newRow("single suffix after a kept part") << "ArtistName" << "Lost (Live) - Single" << "ArtistName"
                                                     << "Lost (Live)" << true;
    // Numbers such as an ordinal do not save a bracket whose words are otherwise about the
    // edition.
    QTest::newRow("year and ordinal") << "Nirvana" << "Nevermind (20th Anniversary Super Deluxe Edition)"
                                      << "Nirvana" << "Nevermind" << true;
    QTest::newRow("legacy edition") << "Pearl Jam" << "Ten [Legacy Edition]" << "Pearl Jam" << "Ten" << true;
    // Two forms of the same thing on either side, a dashed tail and a bracket with a year, have to
    // reduce to the bare title.
    QTest::newRow("remaster tail") << "Queen" << "Jazz - 2011 Remaster" << "Queen" << "Jazz (1978 Reissue)" << true;
    // Tails are taken off from the end one after another: first "EP", then "2019 Remaster", which
    // leaves "1999". The title itself is a number, yet it must not be taken for a year and
    // dropped.
    QTest::newRow("tails one after another") << "Prince" << "1999 - 2019 Remaster - EP" << "Prince" << "1999" << true;
    // A title made up of edition words alone must still have a usable key: "Deluxe" outside
    // brackets is the title, and just the bracketed "(Remastered)" goes.
    QTest::newRow("all edition words") << "Someone" << "Deluxe" << "Someone" << "Deluxe (Remastered)" << true;
    // Any other word keeps its part: these are other albums, whichever side carries the part.
    QTest::newRow("Taylor's Version") << "Taylor Swift" << "Fearless (Taylor's Version)" << "Taylor Swift"
                                      << "Fearless" << false;
    QTest::newRow("Taylor's Version, other side") << "Taylor Swift" << "Fearless" << "Taylor Swift"
                                                  << "Fearless (Taylor's Version)" << false;
    QTest::newRow("live version") << "Nirvana" << "Unplugged (Live Version)" << "Nirvana" << "Unplugged" << false;
    QTest::newRow("live tail") << "Nirvana" << "Unplugged - Live Version" << "Nirvana" << "Unplugged" << false;
    // "Special" is not among the words that may be dropped, so the bracket is kept; the bonus
    // track version is the same kind of case.
    QTest::newRow("special edition") << "The Beatles" << "Help! (Special Edition)" << "The Beatles" << "Help!" << false;
    QTest::newRow("bonus track version") << "Jack Johnson" << "In Between Dreams (Bonus Track Version)"
                                         << "Jack Johnson" << "In Between Dreams" << false;
    QTest::newRow("acoustic") << "Someone" << "Songs (Acoustic) - EP" << "Someone" << "Songs" << false;
    QTest::newRow("live single is not the single") << "ArtistName" << "Lost (Live) - Single" << "ArtistName" << "Lost"
                                                   << false;
    // Edition words count just within brackets or a dashed tail. Were they dropped anywhere, this
    // album would merge with one called "Love".
    QTest::newRow("edition words outside brackets stay") << "Sade" << "Love Deluxe" << "Sade" << "Love" << false;
    QTest::newRow("edition words outside brackets, other side") << "Adele" << "21" << "Adele"
                                                                << "21 Deluxe Edition Remastered" << false;
    QTest::newRow("live is another album") << "Queen" << "A Night at the Opera" << "Queen"
                                           << "A Night at the Opera (Live)" << false;
    QTest::newRow("other artist") << "Queen" << "Greatest Hits" << "ABBA" << "Greatest Hits" << false;
    QTest::newRow("japanese") << "宇多田ヒカル" << "First Love" << "宇多田ヒカル" << "First Love (Remastered)" << true;
}

// Only equality of the two keys is tested, never their text, so the key's form may change freely
// as long as it groups the same albums.
void TestLive::albumKey()
{
    QFETCH(QString, artistA);
    QFETCH(QString, titleA);
    QFETCH(QString, artistB);
    QFETCH(QString, titleB);
    QFETCH(bool, same);
    QCOMPARE(Catalogue::albumKey(artistA, titleA) == Catalogue::albumKey(artistB, titleB), same);
}

void TestLive::pictureRule_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("overriddenBase");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");

    // Sources travel through the table as plain integers and become SourceId again in the test
    // function.
    const int itunes = int(Catalogue::sourceId(u"itunes"));
    const int deezer = int(Catalogue::sourceId(u"deezer"));
    QTest::newRow("iTunes CDN") << itunes << "" << "https://is1-ssl.mzstatic.com/image/thumb/a/100x100bb.jpg" << true;
    QTest::newRow("plain http") << itunes << "" << "http://is1-ssl.mzstatic.com/image/a.jpg" << false;
    // The known name has to stand at the end of the host; finding it at the front must not do.
    QTest::newRow("look-alike host") << itunes << "" << "https://mzstatic.com.evil.example/a.jpg" << false;
    // The match must begin at a dot. A mere comparison of the last characters would accept this
    // host.
    QTest::newRow("suffix without dot") << itunes << "" << "https://evilmzstatic.com/a.jpg" << false;
    QTest::newRow("user name") << itunes << "" << "https://x@is1.mzstatic.com/a.jpg" << false;
    QTest::newRow("other port") << itunes << "" << "https://is1.mzstatic.com:8443/a.jpg" << false;
    QTest::newRow("other source's CDN") << itunes << "" << "https://cdn-images.dzcdn.net/a.jpg" << false;
    QTest::newRow("Deezer CDN") << deezer << "" << "https://e-cdns-images.dzcdn.net/images/cover/x/56x56.jpg" << true;
    QTest::newRow("loopback without override") << deezer << "" << "http://127.0.0.1:8080/a.jpg" << false;
    // Scheme, host and port are what is compared: the base's path "/api" does not limit where its
    // pictures may lie. The two rows after it change the port and the host spelling, and both are
    // refused.
    QTest::newRow("overridden base's origin") << deezer << "http://127.0.0.1:8080/api" << "http://127.0.0.1:8080/a.jpg"
                                              << true;
    QTest::newRow("overridden base, other port") << deezer << "http://127.0.0.1:8080" << "http://127.0.0.1:8081/a.jpg"
                                                 << false;
    QTest::newRow("overridden base, other host") << deezer << "http://127.0.0.1:8080" << "http://localhost:8080/a.jpg"
                                                 << false;
}

// An empty overriddenBase becomes an empty QUrl, which stands for a source at its built-in
// address.
void TestLive::pictureRule()
{
    QFETCH(int, source);
    QFETCH(QString, overriddenBase);
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    const auto rule = Catalogue::PictureRule::forSource(Catalogue::SourceId(source), QUrl(overriddenBase));
    QCOMPARE(rule.allows(QUrl(url)), allowed);
}

// Where a redirect from one picture address may lead. The rule resolves the Location header
// against the address it came from and returns the target to ask next, or an empty address when
// the redirect must not be followed.
void TestLive::redirectTarget_data()
{
    QTest::addColumn<QString>("overriddenBase");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("target"); // empty: not followed

    // The built-in first address of a front cover, used as the starting point in the rows without
    // an override.
    const QString front = QStringLiteral("https://coverartarchive.org/release-group/1/front-1200");
    QTest::newRow("to the archive") << "" << front << "https://archive.org/download/mbid-1/1_thumb1200.jpg"
                                    << "https://archive.org/download/mbid-1/1_thumb1200.jpg";
    // The storage host is not listed by name; it passes because it lies below a listed domain.
    QTest::newRow("to a storage host") << "" << "https://archive.org/download/mbid-1/1.jpg"
                                       << "https://ia800105.us.archive.org/12/items/mbid-1/1.jpg"
                                       << "https://ia800105.us.archive.org/12/items/mbid-1/1.jpg";
    // A plain http target on an allowed host is rewritten to https before it is asked, rather than
    // refused.
    QTest::newRow("http asked as https") << "" << front << "http://ia601.ca.archive.org/items/mbid-1/1.jpg"
                                         << "https://ia601.ca.archive.org/items/mbid-1/1.jpg";
    QTest::newRow("relative") << "" << front << "/release/2/front-1200" << "https://coverartarchive.org/release/2/front-1200";
    QTest::newRow("foreign host") << "" << front << "https://evil.example/1.jpg" << "";
    // The host is checked as well as the scheme: upgrading a foreign address to https does not
    // make it acceptable.
    QTest::newRow("foreign host over http") << "" << front << "http://evil.example/1.jpg" << "";
    QTest::newRow("look-alike host") << "" << front << "https://archive.org.evil.example/1.jpg" << "";
    // An explicit port rules out the upgrade, since https on that port would be a different
    // service.
    QTest::newRow("http on another port") << "" << front << "http://archive.org:8080/1.jpg" << "";
    QTest::newRow("user name") << "" << front << "https://x@archive.org/1.jpg" << "";
    QTest::newRow("not http") << "" << front << "file:///etc/passwd" << "";
    QTest::newRow("empty") << "" << front << "" << "";
    // An overridden base is plain http on loopback, and a relative target stays with it: no
    // upgrade to https takes place within that origin.
    QTest::newRow("overridden base's origin") << "http://127.0.0.1:8080" << "http://127.0.0.1:8080/release-group/1/front"
                                              << "/download/1.jpg" << "http://127.0.0.1:8080/download/1.jpg";
    QTest::newRow("overridden base, other port") << "http://127.0.0.1:8080" << "http://127.0.0.1:8080/front"
                                                 << "http://127.0.0.1:9090/1.jpg" << "";
}

void TestLive::redirectTarget()
{
    QFETCH(QString, overriddenBase);
    QFETCH(QString, from);
    QFETCH(QString, location);
    QFETCH(QString, target);
    // The same two domains for each row; the override is added to them and does not replace them.
    const Catalogue::PictureRule rule({QStringLiteral("coverartarchive.org"), QStringLiteral("archive.org")},
                                      QUrl(overriddenBase));
    // A refused redirect gives an empty QUrl, whose text is the empty string used in the table.
    QCOMPARE(rule.redirectTarget(QUrl(from), location).toString(), target);
}

// Old iTunes answers name pictures by http on hosts "is" plus a number; the same picture is served
// by https on that host with "-ssl" added. Addresses that do not fit this pattern exactly come
// back unchanged, not emptied, and it is left to the picture rule to refuse them.
void TestLive::secureArtworkUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("secure");

    const QString path = QStringLiteral("/image/thumb/Music3/v4/3c/b5/17/x/source/100x100bb.jpg");
    QTest::newRow("old address") << QStringLiteral("http://is2.mzstatic.com") + path << QStringLiteral("https://is2-ssl.mzstatic.com") + path;
    QTest::newRow("two digits") << QStringLiteral("http://is12.mzstatic.com") + path << QStringLiteral("https://is12-ssl.mzstatic.com") + path;
    QTest::newRow("already https") << QStringLiteral("https://is2-ssl.mzstatic.com") + path << QStringLiteral("https://is2-ssl.mzstatic.com") + path;
    QTest::newRow("other mzstatic host") << QStringLiteral("http://a1.mzstatic.com") + path << QStringLiteral("http://a1.mzstatic.com") + path;
    QTest::newRow("look-alike host") << QStringLiteral("http://is2.mzstatic.com.evil.example") + path
                                     << QStringLiteral("http://is2.mzstatic.com.evil.example") + path;
    QTest::newRow("with a port") << QStringLiteral("http://is2.mzstatic.com:8080") + path << QStringLiteral("http://is2.mzstatic.com:8080") + path;
}

void TestLive::secureArtworkUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, secure);
    QCOMPARE(Catalogue::secureArtworkUrl(url), secure);
}

// Reads a picture's dimensions from the first bytes of a download. Feeds it real JPEG and PNG
// files and a GIF header, then each shorter prefix of them, to prove that a partial download
// yields either the right size or a request for more.
void TestLive::pictureSizeFromBytes()
{
    // Width and height differ and neither is a round number, so swapped or misread fields cannot
    // pass by luck.
    QImage image(37, 91, QImage::Format_RGB32);
    image.fill(Qt::red);
    // Qt writes no GIF: its header is enough here.
    const QByteArray gif = QByteArray("GIF89a\x25\x00\x5b\x00\xf0\x00\x00", 13);
    // The GIF array is given its length of 13 because it contains zero bytes, which would
    // otherwise end it early: six bytes of signature, then 0x25 = 37 and 0x5b = 91 as
    // little-endian 16-bit numbers, and three more bytes.
    for (const char* format : {"JPEG", "PNG", "GIF"}) {
        QByteArray bytes = qstrcmp(format, "GIF") == 0 ? gif : QByteArray();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // For GIF the bytes are there already, so the condition is met without calling save();
        // JPEG and PNG are encoded into the buffer here.
        QVERIFY(!bytes.isEmpty() || image.save(&buffer, format));
        int width = 0;
        int height = 0;
        QCOMPARE(Catalogue::pictureSizeFromBytes(bytes, &width, &height), Catalogue::SizeRead::Known);
        QCOMPARE(QSize(width, height), QSize(37, 91));
        // Five bytes are too few for the size in any of the three formats, yet they must not be
        // judged to be no picture.
        QCOMPARE(Catalogue::pictureSizeFromBytes(bytes.left(5), &width, &height), Catalogue::SizeRead::NeedMore);
        // A download stops at the first answer that is not NeedMore: no prefix may decide otherwise.
        for (qsizetype length = 0; length < bytes.size(); ++length) {
            const Catalogue::SizeRead read = Catalogue::pictureSizeFromBytes(bytes.left(length), &width, &height);
            QVERIFY2(read == Catalogue::SizeRead::NeedMore ||
                         (read == Catalogue::SizeRead::Known && QSize(width, height) == QSize(37, 91)),
                     qPrintable(QStringLiteral("%1: %2 bytes").arg(QLatin1String(format)).arg(length)));
        }
    }
    // A byte that cannot start a segment is refused at once, with or without what follows.
    for (const QByteArray& notJpeg : {QByteArray("\xff\xd8\x37"), QByteArray("\xff\xd8\x37\x37")}) {
        int width = 0;
        int height = 0;
        QCOMPARE(Catalogue::pictureSizeFromBytes(notJpeg, &width, &height), Catalogue::SizeRead::NotAPicture);
    }
    int width = 0;
    int height = 0;
    // An error page sent in place of a picture has to be recognised from its beginning, so that no
    // more of it is read.
    QCOMPARE(Catalogue::pictureSizeFromBytes("<html>not a picture</html>", &width, &height),
             Catalogue::SizeRead::NotAPicture);
}

// Recorded answers of the real services, by file name. An empty Deezer name means that Deezer is
// given no results in that row.
void TestLive::recordedAnswers_data()
{
    QTest::addColumn<QString>("index");
    QTest::addColumn<QString>("itunes");
    QTest::addColumn<QString>("deezer");

    QTest::newRow("albums of both sources") << "Music" << "itunes-album-artistname.json" << "deezer-album-eminem.json";
    QTest::newRow("albums with http addresses") << "Music" << "itunes-album-bobdylan-http.json" << "";
    QTest::newRow("films") << "DVD" << "itunes-movie-leonardo-dicaprio.json" << "";
    // The same application answers both the desktop and the phone search.
    QTest::newRow("applications") << "Software" << "itunes-software-iqif-http.json" << "";
}

void TestLive::recordedAnswers()
{
    QFETCH(QString, index);
    QFETCH(QString, itunes);
    QFETCH(QString, deezer);
    // What each recorded result must become: its ASIN and its title as the source names it.
    QMap<QString, QString> expected;
    // A missing file or broken JSON ends up as an empty array at this point, which the next line
    // turns into a failure.
    const QJsonArray itunesResults = QJsonDocument::fromJson(recorded(itunes)).object().value(u"results").toArray();
    QVERIFY(!itunesResults.isEmpty());
    for (const QJsonValue& v : itunesResults) {
        const QJsonObject r = v.toObject();
        // iTunes names albums by collection and films or applications by track, so both the id and
        // the title come from different members depending on the index.
        const bool album = index == u"Music";
        // JSON numbers arrive as doubles; the cast keeps the id from being printed with an
        // exponent. The map holds one entry per ASIN, so an application that answers both the
        // desktop and the phone search is expected once.
        expected.insert(QStringLiteral("itunes:%1").arg(qint64(r.value(album ? u"collectionId" : u"trackId").toDouble())),
                        r.value(album ? u"collectionName" : u"trackName").toString());
    }
    m_itunes->replay(QStringLiteral("recorded"), recorded(itunes));
    if (!deezer.isEmpty()) {
        const QJsonArray data = QJsonDocument::fromJson(recorded(deezer)).object().value(u"data").toArray();
        QVERIFY(!data.isEmpty());
        for (const QJsonValue& v : data) {
            expected.insert(QStringLiteral("deezer:%1").arg(qint64(v.toObject().value(u"id").toDouble())),
                            v.toObject().value(u"title").toString());
        }
        m_deezer->replay(QStringLiteral("recorded"), recorded(deezer));
    }
    Catalogue::LiveStore store(options());
    QString error;
    QVERIFY(store.open(&error));

    QMap<QString, QString> served;
    const Answer first = search(store, QStringLiteral("recorded"), index);
    QCOMPARE(first.errorCode, QString());
    // Equal to the number of recorded results, so albums of the two sources must not have been
    // merged with one another in these recordings.
    QCOMPARE(first.totalResults, expected.size());
    for (int page = 1; page <= first.totalPages; ++page) {
        // Page 1 was fetched already to learn the number of pages and is not asked for again.
        const Answer a = page == 1 ? first : search(store, QStringLiteral("recorded"), index, page);
        for (const LiveItem& item : a.items) {
            QVERIFY2(!served.contains(item.asin), qPrintable(item.asin + QStringLiteral(" served twice")));
            served.insert(item.asin, item.title);
            QCOMPARE(item.productGroup, index);
            QCOMPARE(item.images.size(), 3);
            for (const Picture& picture : item.images) {
                QVERIFY2(picture.width > 0 && picture.height > 0, qPrintable(item.asin));
                const SourceStandIn& from = item.asin.startsWith(u"itunes") ? *m_itunes : *m_deezer;
                QVERIFY2(picture.url.startsWith(from.baseUrl().toString() + QStringLiteral("/recorded/")),
                         qPrintable(picture.url));
            }
        }
    }
    QCOMPARE(served, expected);
    if (!deezer.isEmpty()) {
        // Deezer's answer held 5 results and named index 25 for the next batch: that is where it was asked.
        QStringList indexes;
        for (const SourceStandIn::Request& r : m_deezer->requests()) {
            if (r.path == u"/search/album") {
                indexes.append(r.parameter(QStringLiteral("index")));
            }
        }
        QCOMPARE(indexes, (QStringList{QStringLiteral("0"), QStringLiteral("25")}));
    }
}

void TestLive::recordedHttpArtworkIsUpgraded()
{
    const Catalogue::ParsedAnswer answer =
        Catalogue::parseITunesAnswer(recorded(QStringLiteral("itunes-album-bobdylan-http.json")), QStringLiteral("Music"),
                                     Catalogue::PictureRule::forSource(Catalogue::sourceId(u"itunes")));
    QVERIFY(answer.ok);
    QCOMPARE(answer.entries.size(), 3);
    for (const Catalogue::LiveEntry& entry : answer.entries) {
        for (int size = 0; size < 3; ++size) {
            // One candidate per size: had the plain http address been refused rather than
            // upgraded, the lists would be empty.
            QCOMPARE(entry.pictures[size].size(), 1);
            QVERIFY2(QRegularExpression(QStringLiteral("^https://is[245]-ssl\\.mzstatic\\.com/image/thumb/"))
                         .match(entry.pictures[size].first().url)
                         .hasMatch(),
                     qPrintable(entry.pictures[size].first().url));
        }
    }
    // Index 2 is the largest size. Its address differs from the recorded one in the host and in
    // the requested box, while the path between them is kept.
    QCOMPARE(answer.entries[0].pictures[2].first().url,
             QStringLiteral("https://is2-ssl.mzstatic.com/image/thumb/Music3/v4/3c/b5/17/"
                            "3cb51796-17b5-dc1b-9070-a4f30c2b642f/source/3000x3000bb.jpg"));
}

// Text from the sources as it may go into XML: runs of blanks become one, the ends are trimmed,
// control characters and lone surrogates are dropped, and the length is held to 400 UTF-16 units.
void TestLive::cleanText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cleaned");
    // Needs two UTF-16 units, which makes it the case for cutting and for judging characters one
    // unit at a time.
    const QString note = QString::fromUtf8("\xf0\x9f\x8e\xb5"); // U+1F3B5, two UTF-16 units
    // The line separator U+2028 counts as a blank like tab and line feed, and a run of them mixed
    // together becomes one space.
    QTest::newRow("blanks collapse") << (QStringLiteral("  Kind\tof\n") + QChar(0x2028) + QStringLiteral("Blue ")) << QStringLiteral("Kind of Blue");
    QTest::newRow("blank before a supplementary character") << (QStringLiteral("Love ") + note)
                                                           << (QStringLiteral("Love ") + note);
    // U+0080 is a control character although it lies above ASCII. Both it and the unpaired
    // surrogate vanish without leaving a blank in their place.
    QTest::newRow("lone surrogate and controls dropped") << (QStringLiteral("A") + QChar(0x80) + QChar(0xd800) + QStringLiteral("B")) << QStringLiteral("AB");
    // The blank falls on the 400th character: the next word does not fit.
    QTest::newRow("a blank at the limit") << (QString(399, u'x') + QStringLiteral(" yz")) << QString(399, u'x');
    // 399 units and a pair would make 401. The pair is left out whole, so the result has 399 units
    // rather than 400 with half a character at the end.
    QTest::newRow("a pair at the limit") << (QString(399, u'x') + note) << QString(399, u'x');
}

void TestLive::cleanText()
{
    QFETCH(QString, text);
    QFETCH(QString, cleaned);
    const QString out = Catalogue::cleanText(text);
    QCOMPARE(out, cleaned);
    // Checked apart from the text because the limit counts UTF-16 units and not characters.
    QVERIFY(out.size() <= 400);
}

// One search over two sources that share an album. iTunes lists 1, 2, 3 and Deezer 10, 11, 12, 13,
// where 2 and 10 are the same. Taking turns gives 1, 10, 2, 11, 3, 12, 13; album 2 joins 10, which
// came first, and 10 then moves to the front as the one match for the keyword.
void TestLive::musicMergesBothSources()
{
    QList<Album> fromITunes = albums(1, 3, QStringLiteral("Apple"));
    // Its cover is 800 pixels square, smaller than Deezer's 1000, so the merged item has to show
    // Deezer's pictures.
    fromITunes[1] = Album{2, QStringLiteral("Abbey Road"), QStringLiteral("The Beatles"), 800, 800};
    QList<Album> fromDeezer = albums(11, 3, QStringLiteral("Deezer"));
    // Deezer's copy comes first in its list, under an edition name; its largest picture is larger.
    fromDeezer.insert(0, Album{10, QStringLiteral("Abbey Road (Remastered)"), QStringLiteral("the beatles")});
    m_itunes->setResults(QStringLiteral("abbey"), fromITunes);
    m_deezer->setResults(QStringLiteral("abbey"), fromDeezer);
    Catalogue::LiveStore store(options());
    QString error;
    QVERIFY(store.open(&error));

    const Answer a = search(store, QStringLiteral("abbey"));
    QVERIFY(a.wellFormed);
    QCOMPARE(a.errorCode, QString());
    // Interleaved in each source's order, the shared album once; it alone holds the keyword, so it
    // is served first and the rest keep the interleaved order.
    QCOMPARE(a.asins(), (QStringList{QStringLiteral("deezer:10"), QStringLiteral("itunes:1"),
                                     QStringLiteral("deezer:11"), QStringLiteral("itunes:3"),
                                     QStringLiteral("deezer:12"), QStringLiteral("deezer:13")}));
    // Three and four results less the one they share.
    QCOMPARE(a.totalResults, 6);
    QCOMPARE(a.totalPages, 1);
    const LiveItem& shared = a.items[0];
    // Title and artist are those of the copy that was met first, unchanged, edition name included;
    // the other copy contributes nothing visible here.
    QCOMPARE(shared.title, QStringLiteral("Abbey Road (Remastered)"));
    QCOMPARE(shared.artist, QStringLiteral("the beatles"));
    QCOMPARE(shared.productGroup, QStringLiteral("Music"));
    // All three sizes are Deezer's cover, whose 1000 pixels beat iTunes' 800, though iTunes' small
    // and medium sizes are larger: one cover, never two mixed.
    QCOMPARE(shared.images[QStringLiteral("SmallImage")].width, 56);
    QCOMPARE(shared.images[QStringLiteral("MediumImage")].width, 500);
    QCOMPARE(shared.images[QStringLiteral("LargeImage")].width, 1000);
    for (const Picture& picture : shared.images) {
        QVERIFY2(picture.url.startsWith(m_deezer->baseUrl().toString()), qPrintable(picture.url));
    }
    // One request each shows that neither merging nor ranking asks a source again.
    QCOMPARE(m_itunes->searchRequests(), 1);
    QCOMPARE(m_deezer->searchRequests(), 1);
}

// Lists of the three sources in entryOf()'s notation and what merging makes of them. The source
// lists are taken in turns in the order iTunes, Deezer, MusicBrainz. A later twin joins the
// earlier item and offers its pictures, from which the source with the largest one is chosen for
// the three sizes together.
void TestLive::threeSourceMerge_data()
{
    QTest::addColumn<QStringList>("itunes");
    QTest::addColumn<QStringList>("deezer");
    QTest::addColumn<QStringList>("musicBrainz");
    QTest::addColumn<QStringList>("expected"); // "asin<-asin of the pictures shown"

    const QString a1 = QStringLiteral("itunes:1|The Beatles|Abbey Road|800");
    const QString a2 = QStringLiteral("deezer:2|The Beatles|Abbey Road (Remastered)|1000");
    const QString a3 = QStringLiteral("caa:3|the beatles|Abbey Road|1200");
    // Taking turns gives 1, 5, 3, 4, 2, 6. Entries 3 and 2 are twins of 1 and disappear into it,
    // which leaves 1, 5, 4, 6. Entry 1 shows the pictures of 3, whose 1200 pixels beat 800 and
    // 1000.
    QTest::newRow("all three: one item at its first place, the largest's pictures")
        << QStringList{a1, QStringLiteral("itunes:4|X|Help|600")} << QStringList{QStringLiteral("deezer:5|Y|Rubber Soul|1000"), a2}
        << QStringList{a3, QStringLiteral("caa:6|Z|Revolver|1200")}
        << QStringList{QStringLiteral("itunes:1<-caa:3"), QStringLiteral("deezer:5<-deezer:5"),
                       QStringLiteral("itunes:4<-itunes:4"), QStringLiteral("caa:6<-caa:6")};
    QTest::newRow("the middle source's largest")
        << QStringList{a1} << QStringList{a2} << QStringList{QStringLiteral("caa:3|the beatles|Abbey Road|500")}
        << QStringList{QStringLiteral("itunes:1<-deezer:2")};
    // At equal size the item keeps the pictures of the source that gave it its place, so a tie
    // does not mix one source's names with another's cover.
    QTest::newRow("a tie: the item's own source")
        << QStringList{} << QStringList{QStringLiteral("deezer:2|The Beatles|Abbey Road|1200")} << QStringList{a3}
        << QStringList{QStringLiteral("deezer:2<-deezer:2")};
    // The item's own picture has no known size and cannot win. Of the two others, equal at 1200
    // pixels, the one from the earlier source is taken.
    QTest::newRow("a tie between the others: the first listed")
        << QStringList{QStringLiteral("itunes:1|The Beatles|Abbey Road|0")} << QStringList{QStringLiteral("deezer:2|The Beatles|Abbey Road|1200")}
        << QStringList{a3} << QStringList{QStringLiteral("itunes:1<-deezer:2")};
    // The twins stand second and third in the order of sources, so merging must not depend on
    // iTunes taking part.
    QTest::newRow("only the second and third")
        << QStringList{QStringLiteral("itunes:4|X|Help|600")} << QStringList{a2} << QStringList{a3}
        << QStringList{QStringLiteral("itunes:4<-itunes:4"), QStringLiteral("deezer:2<-caa:3")};
    // Two release groups of one name (an album and its reissue): one joins, the other stays apart.
    QTest::newRow("a second twin of one source stays apart")
        << QStringList{a1} << QStringList{} << QStringList{a3, QStringLiteral("caa:7|The Beatles|Abbey Road|900")}
        << QStringList{QStringLiteral("itunes:1<-caa:3"), QStringLiteral("caa:7<-caa:7")};
    // A source that has run out is passed over and the others go on in their own order. The last
    // entry's pictures have no known size, so nothing is shown for it.
    QTest::newRow("unequal lengths keep each order")
        << QStringList{} << QStringList{QStringLiteral("deezer:5|Y|Rubber Soul|1000")}
        << QStringList{QStringLiteral("caa:6|Z|Revolver|1200"), QStringLiteral("caa:8|Z|Let It Be|1200"), QStringLiteral("caa:9|Z|Yellow Submarine|0")}
        << QStringList{QStringLiteral("deezer:5<-deezer:5"), QStringLiteral("caa:6<-caa:6"),
                       QStringLiteral("caa:8<-caa:8"), QStringLiteral("caa:9<-")};
}

void TestLive::threeSourceMerge()
{
    QFETCH(QStringList, itunes);
    QFETCH(QStringList, deezer);
    QFETCH(QStringList, musicBrainz);
    QFETCH(QStringList, expected);
    // The position in this list stands for the source's place in the order, whichever entries it
    // holds.
    QList<QList<Catalogue::LiveEntry>> lists(3);
    for (const QString& text : std::as_const(itunes)) {
        lists[0].append(entryOf(text));
    }
    for (const QString& text : std::as_const(deezer)) {
        lists[1].append(entryOf(text));
    }
    for (const QString& text : std::as_const(musicBrainz)) {
        lists[2].append(entryOf(text));
    }
    QStringList merged;
    for (const Catalogue::LiveEntry& entry : Catalogue::mergeResults(lists)) {
        // One pointer per size, null where the entry has no picture to show. They are looked into
        // right away, while the entry is alive.
        const std::array<const Catalogue::PictureCandidate*, 3> shown = Catalogue::chosenPictures(entry);
        // All three sizes come from one source's picture.
        const QString from = shown[2] ? shown[2]->url.section(QLatin1Char('/'), 3, 3) : QString();
        for (const Catalogue::PictureCandidate* picture : shown) {
            QCOMPARE(picture ? picture->url.section(QLatin1Char('/'), 3, 3) : QString(), from);
        }
        merged.append(entry.asin + QStringLiteral("<-") + from);
    }
    QCOMPARE(merged, expected);
}

// The decision between two sources' covers, this time through the whole store with sizes read from
// the pictures.
void TestLive::oneSourcePerItem_data()
{
    QTest::addColumn<int>("itunesSize"); // the iTunes cover's own size; Deezer's is 1000 pixels
    QTest::addColumn<bool>("fromITunes");

    QTest::newRow("Deezer's larger") << 800 << false;
    QTest::newRow("iTunes' larger") << 1400 << true;
    QTest::newRow("a tie goes to the first listed") << 1000 << true;
}

// iTunes lists 1 and 2, Deezer 11 and 12. Taking turns gives 1, 11, 2, 12, and 12, the single, is
// the same album as 1. What remains is 1, 11, 2, with the pictures of the first item depending on
// the sizes.
void TestLive::oneSourcePerItem()
{
    QFETCH(int, itunesSize);
    QFETCH(bool, fromITunes);
    m_itunes->setResults(QStringLiteral("fearless"),
                         {Album{1, QStringLiteral("Fearless"), QStringLiteral("Taylor Swift"), itunesSize, itunesSize},
                          Album{2, QStringLiteral("Fearless (Taylor's Version)"), QStringLiteral("Taylor Swift")}});
    m_deezer->setResults(QStringLiteral("fearless"), {Album{11, QStringLiteral("Fearless (Platinum Edition)"), QStringLiteral("Taylor Swift")},
                                                      Album{12, QStringLiteral("Fearless - Single"), QStringLiteral("Taylor Swift")}});
    Catalogue::LiveStore store(options());
    QString error;
    QVERIFY(store.open(&error));

    const Answer a = search(store, QStringLiteral("fearless"));
    // "Platinum" keeps its part; the single is the album; Taylor's Version is another album.
    QCOMPARE(a.asins(), (QStringList{QStringLiteral("itunes:1"), QStringLiteral("deezer:11"), QStringLiteral("itunes:2")}));
    const SourceStandIn& from = fromITunes ? *m_itunes : *m_deezer;
    // iTunes fits a picture into the box asked for and does not enlarge it, so the medium size is
    // 600 or the cover's own width if that is smaller. Deezer's three sizes are fixed.
    const QList<int> sizes = fromITunes ? QList<int>{100, std::min(600, itunesSize), itunesSize} : QList<int>{56, 500, 1000};
    const QStringList names{QStringLiteral("SmallImage"), QStringLiteral("MediumImage"), QStringLiteral("LargeImage")};
    for (int size = 0; size < 3; ++size) {
        const Picture picture = a.items[0].images.value(names[size]);
        QVERIFY2(picture.url.startsWith(from.baseUrl().toString()), qPrintable(picture.url));
        QCOMPARE(picture.width, sizes[size]);
    }
}

// Repeats within a single source's list. Two results are one when both their names and their cover
// agree, or when the id repeats; a difference in either the name or the cover keeps them apart.
void TestLive::twins_data()
{
    QTest::addColumn<bool>("deezer");
    QTest::addColumn<QList<Album>>("list");
    QTest::addColumn<QStringList>("expected");

    const Album crue{1, QStringLiteral("Dr. Feelgood"), QStringLiteral("Mötley Crüe")};
    const Album show{3, QStringLiteral("The Eminem Show"), QStringLiteral("Eminem")};
    // The rule has to hold for both sources, so each case is run with each of them and the row's
    // name gets a prefix.
    for (const bool deezer : {false, true}) {
        const QString source = deezer ? QStringLiteral("deezer:") : QStringLiteral("itunes:");
        const char* prefix = deezer ? "Deezer: " : "iTunes: ";
        // The second album has an id of its own and shows album 1's artwork, as shops do for the
        // explicit and the cleaned edition of a record. The first one listed stays.
        QTest::addRow("%sexplicit and cleaned editions", prefix)
            << deezer << QList<Album>{crue, show, withArtworkOf(Album{2, crue.title, crue.artist}, 1)} << QStringList{source + u'1', source + u'3'};
        QTest::addRow("%sa repeated id", prefix)
            << deezer << QList<Album>{crue, show, crue} << QStringList{source + u'1', source + u'3'};
        // The same name with another cover is another edition to choose from.
        QTest::addRow("%ssame name, other cover", prefix)
            << deezer << QList<Album>{show, Album{4, show.title, show.artist}}
            << QStringList{source + u'3', source + u'4'};
        QTest::addRow("%ssame cover, other album", prefix)
            << deezer << QList<Album>{crue, withArtworkOf(Album{5, QStringLiteral("Dr. Feelgood (Live)"), crue.artist}, 1)}
            << QStringList{source + u'1', source + u'5'};
    }
}

// The total is compared as well as the list, since a dropped twin must not be counted either;
// otherwise paging would promise an item that does not exist.
void TestLive::twins()
{
    QFETCH(bool, deezer);
    QFETCH(QList<Album>, list);
    QFETCH(QStringList, expected);
    (deezer ? *m_deezer : *m_itunes).setResults(QStringLiteral("twins"), list);
    Catalogue::LiveStore store(options());
    QString error;
    QVERIFY(store.open(&error));
    const Answer a = search(store, QStringLiteral("twins"));
    QCOMPARE(a.asins(), expected);
    QCOMPARE(a.totalResults, expected.size());
}

// Ranking by how many of the keywords an item's artist and title contain together, most first,
// with equal counts kept in their given order. Imitations such as karaoke versions and tributes go
// behind the rest and are ranked among themselves in the same way.
void TestLive::bestMatchesFirst_data()
{
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<QList<QStringList>>("results"); // ASIN, artist, title: the merged list's order
    QTest::addColumn<QString>("markedBySource");     // ASINs their source marked as imitations
    QTest::addColumn<QString>("expected");           // ASINs

    // Builds one result and reads its strings as UTF-8, which the rows with accents need.
    const auto r = [](const char* asin, const char* artist, const char* title) {
        return QStringList{QString::fromUtf8(asin), QString::fromUtf8(artist), QString::fromUtf8(title)};
    };
    QTest::newRow("every keyword first")
        << "abbey road"
        << QList<QStringList>{r("a", "Someone", "Abbey Lane"), r("b", "The Beatles", "Abbey Road")} << ""
        << "b a";
    // Artist and title are searched as one set of words: "beatles" is found in the one and "abbey"
    // in the other, which makes two against one.
    QTest::newRow("keywords split across artist and title")
        << "beatles abbey"
        << QList<QStringList>{r("a", "Studio Band", "Abbey Road"), r("b", "The Beatles", "Abbey Road")} << ""
        << "b a";
    // Most keywords next; results holding as many keep the merged order, none held included.
    QTest::newRow("partial matches by how many")
        << "queen night opera"
        << QList<QStringList>{r("a", "Someone", "Night Songs"), r("b", "Other", "Opera Night"),
                              r("c", "Nobody", "Elsewhere"), r("d", "Imagine Dragons", "Night Visions"),
                              r("e", "Queen", "A Night at the Opera")}
        << ""
        << "e b a d c";
    QTest::newRow("nothing held keeps the merged order")
        << "zebra"
        << QList<QStringList>{r("a", "One", "First"), r("b", "Two", "Second"), r("c", "Three", "Third")} << ""
        << "a b c";
    QTest::newRow("accents and case")
        << "edith PIAF la vie en rose"
        << QList<QStringList>{r("a", "Grace Jones", "La Vie en Rose"), r("b", "Édith Piaf", "LA VIE EN ROSÉ")}
        << ""
        << "b a";
    QTest::newRow("ampersand and punctuation")
        << "simon & garfunkel bookends!"
        << QList<QStringList>{r("a", "Simon", "Bookends"), r("b", "Simon and Garfunkel", "Bookends")} << ""
        << "b a";
    // Edition words are words like any other here: asked for, they count.
    QTest::newRow("edition words count when asked for")
        << "nevermind deluxe"
        << QList<QStringList>{r("a", "Nirvana", "Nevermind"), r("b", "Nirvana", "Nevermind (Deluxe Edition)")}
        << ""
        << "b a";
    // "Lovers" does not count as "love": words are compared whole.
    QTest::newRow("whole words only")
        << "love" << QList<QStringList>{r("a", "Sade", "Lovers Rock"), r("b", "Sade", "Love Deluxe")} << ""
        << "b a";
    // A tribute one source lists first holds every keyword too, and still goes after the album.
    QTest::newRow("a tribute album listed first")
        << "beatles abbey road"
        << QList<QStringList>{r("itunes:1", "Studio Musicians", "Abbey Road (A Tribute to the Beatles)"),
                              r("deezer:2", "Someone", "Abbey Road Sessions"),
                              r("itunes:3", "The Beatles", "Let It Be"),
                              r("deezer:4", "The Beatles", "Abbey Road")}
        << ""
        << "deezer:4 deezer:2 itunes:3 itunes:1";
    // After every other result, even one that holds fewer keywords.
    QTest::newRow("a karaoke version")
        << "adele hello"
        << QList<QStringList>{r("a", "Karaoke Pro",
                                "Hello (Originally Performed by Adele) [Karaoke Version] - Single"),
                              r("b", "Adele", "25")}
        << ""
        << "b a";
    // Neither name shows that it is an imitation, so the mark set by the source must count by
    // itself.
    QTest::newRow("marked by its source alone")
        << "adele hello" << QList<QStringList>{r("a", "Sing Along", "Hello"), r("b", "Adele", "Hello")} << "a"
        << "b a";
    // With nothing but imitations the ranking still works within them: b holds three keywords, a
    // and c hold one each and keep their order.
    QTest::newRow("all results imitations")
        << "queen bohemian rhapsody"
        << QList<QStringList>{r("a", "Various Artists", "A Tribute to Queen"),
                              r("b", "Karaoke Hits", "Bohemian Rhapsody (In the Style of Queen)"),
                              r("c", "Piano Tribute Players", "Piano Tribute to Queen")}
        << ""
        << "b a c";
    // Both results hold the three keywords. "Tribute to" marks the first as an imitation, while
    // the bare title "Tribute" does not mark the second.
    QTest::newRow("a title named Tribute is an album")
        << "ozzy osbourne tribute"
        << QList<QStringList>{r("a", "Various Artists", "A Tribute to Ozzy Osbourne"),
                              r("b", "Ozzy Osbourne", "Tribute")}
        << ""
        << "b a";
    // Without keywords there is nothing to count, and putting imitations last is the sole change
    // to the order.
    QTest::newRow("no keywords") << ""
                                 << QList<QStringList>{r("a", "Tribute Band", "Songs"), r("b", "One", "Two")}
                                 << ""
                                 << "b a";
}

// Calls the ranking by itself, without a store. The imitation flag is set just where the row says
// that the source gave it; in other rows the function has to recognise the imitation from the
// names.
void TestLive::bestMatchesFirst()
{
    QFETCH(QString, keywords);
    QFETCH(QList<QStringList>, results);
    QFETCH(QString, markedBySource);
    QFETCH(QString, expected);
    QList<Catalogue::LiveEntry> entries;
    for (const QStringList& result : results) {
        Catalogue::LiveEntry entry;
        entry.asin = result[0];
        entry.artist = result[1];
        entry.title = result[2];
        // Splitting an empty list gives one empty string, which equals none of the ASINs, so no
        // entry is marked then.
        entry.imitation = markedBySource.split(u' ').contains(entry.asin);
        entries.append(entry);
    }
    QStringList ordered;
    for (const Catalogue::LiveEntry& entry : Catalogue::bestMatchesFirst(entries, keywords)) {
        ordered.append(entry.asin);
    }
    QCOMPARE(ordered.join(u' '), expected);
}

// Artist and title pairs and whether they name an imitation. The word "karaoke" is enough
// anywhere; "tribute" needs a following "to" in the title or a place within a longer artist name;
// the remaining labels are whole phrases.
void TestLive::imitation_data()
{
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("imitation");

    // As the shops name them.
    QTest::newRow("karaoke version") << "Singer's Edge Karaoke"
                                     << "Fukumean (Originally Performed By Gunna) [Karaoke]" << true;
    QTest::newRow("karaoke artist") << "Karaoke Pro"
                                    << "The Box - Single" << true;
    QTest::newRow("originally performed by")
        << "Vega Orgel"
        << "Christmas Eve (Originally Performed by Tatsuro Yamashita)" << true;
    QTest::newRow("in the style of") << "Ameritz"
                                     << "Bohemian Rhapsody (In the Style of Queen)" << true;
    QTest::newRow("made famous by") << "Studio Group"
                                    << "My Heart Will Go On (Made Famous by Celine Dion)" << true;
    QTest::newRow("made popular by") << "Studio Group"
                                     << "Jolene (Made Popular by Dolly Parton)" << true;
    QTest::newRow("tribute to") << "Vitamin String Quartet"
                                << "The String Quartet Tribute to Radiohead" << true;
    QTest::newRow("tribute artist") << "Piano Tribute Players"
                                    << "Reputation" << true;
    QTest::newRow("case and accents") << "Someone"
                                      << "HELLO (KARAOKÉ VERSION)" << true;
    QTest::newRow("hyphenated") << "Someone"
                                << "Hello (Karaoke-Version)" << true;
    // Whole words, and only the labels: names that merely look alike are albums.
    QTest::newRow("Tributes") << "Some Band"
                              << "Tributes" << false;
    QTest::newRow("Tribute alone") << "Ozzy Osbourne"
                                   << "Tribute" << false;
    // The artist is called just that, with no other word around it, unlike "Piano Tribute Players"
    // above.
    QTest::newRow("a band named Tribute") << "Tribute"
                                          << "Breaking Barriers" << false;
    QTest::newRow("contribute") << "Someone"
                                << "Contribute" << false;
    QTest::newRow("style without the phrase") << "Someone"
                                              << "Style of Living" << false;
    // "Performed by" marks an imitation after "originally", not on its own.
    QTest::newRow("performed by alone") << "Someone"
                                        << "Songs Performed by Friends" << false;
    QTest::newRow("plain album") << "The Beatles"
                                 << "Abbey Road" << false;
}

// Goes by names alone. The mark from a source's genre is tested in recordedKaraokeIsMarked().
void TestLive::imitation()
{
    QFETCH(QString, artist);
    QFETCH(QString, title);
    QFETCH(bool, imitation);
    QCOMPARE(Catalogue::isImitation(artist, title), imitation);
}

void TestLive::recordedKaraokeIsMarked()
{
    // A recorded karaoke single: its genre marks it, as do its names.
    const Catalogue::ParsedAnswer recordedAnswer = Catalogue::parseITunesAnswer(
        recorded(QStringLiteral("itunes-karaoke-diamonds-http.json")), QStringLiteral("Music"),
        Catalogue::PictureRule::forSource(Catalogue::sourceId(u"itunes")));
    // Both the genre and the names would mark this recording, so it cannot show which of them did;
    // the hand-written answer below separates them by giving the first result harmless names.
    QVERIFY(recordedAnswer.ok);
    QCOMPARE(recordedAnswer.entries.size(), 1);
    QVERIFY(recordedAnswer.entries[0].imitation);
    // The genre alone is enough; another genre marks nothing.
    const QByteArray plain = R"({"resultCount": 2, "results": [
        {"collectionId": 1, "collectionName": "Hello", "artistName": "Sing Along", "primaryGenreName": "Karaoke"},
        {"collectionId": 2, "collectionName": "25", "artistName": "Adele", "primaryGenreName": "Pop"}]})";
    const Catalogue::ParsedAnswer answer = Catalogue::parseITunesAnswer(
        plain, QStringLiteral("Music"), Catalogue::PictureRule::forSource(Catalogue::sourceId(u"itunes")));
    // Two entries, so the imitation is marked and kept, not dropped: it is still served, in the
    // last place.
    QCOMPARE(answer.entries.size(), 2);
    QVERIFY(answer.entries[0].imitation);
    QVERIFY(!answer.entries[1].imitation);
}

// The same ranking as above, seen through a whole search with two sources.
void TestLive::bestMatchServedFirst_data()
{
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<QString>("itunesRecorded"); // a recorded iTunes answer, else itunesAlbums
    QTest::addColumn<QList<Album>>("itunesAlbums");
    QTest::addColumn<QList<Album>>("deezerAlbums");
    QTest::addColumn<QString>("expected"); // ASINs

    // Taking turns gives 1, 11, 2, 12. Keywords found are two for 11, one for 2 and three for 12,
    // and 1 is an imitation, so 12, 11, 2, 1 is served.
    QTest::newRow("not the tribute album iTunes lists first")
        << "beatles abbey road"
        << ""
        << QList<Album>{Album{1, QStringLiteral("Abbey Road (A Tribute to the Beatles)"),
                              QStringLiteral("Studio Musicians")},
                        Album{2, QStringLiteral("Let It Be"), QStringLiteral("The Beatles")}}
        << QList<Album>{Album{11, QStringLiteral("Abbey Road Sessions"), QStringLiteral("Someone")},
                        Album{12, QStringLiteral("Abbey Road"), QStringLiteral("The Beatles")}}
        << "deezer:12 deezer:11 itunes:2 itunes:1";
    // The karaoke single holds every keyword ("Rihanna" is in its title), and is still served last.
    QTest::newRow("not the recorded karaoke single")
        << "rihanna diamonds"
        << "itunes-karaoke-diamonds-http.json" << QList<Album>{}
        << QList<Album>{Album{21, QStringLiteral("Unapologetic"), QStringLiteral("Rihanna")},
                        Album{22, QStringLiteral("Diamonds"), QStringLiteral("Rihanna")}}
        << "deezer:22 deezer:21 itunes:566534668";
}

// Checks the order, the total and that the pictures moved together with their item.
void TestLive::bestMatchServedFirst()
{
    QFETCH(QString, keywords);
    QFETCH(QString, itunesRecorded);
    QFETCH(QList<Album>, itunesAlbums);
    QFETCH(QList<Album>, deezerAlbums);
    QFETCH(QString, expected);
    // A recorded file takes the place of made-up iTunes albums when the row names one.
    if (itunesRecorded.isEmpty()) {
        m_itunes->setResults(keywords, itunesAlbums);
    } else {
        m_itunes->replay(keywords, recorded(itunesRecorded));
    }
    m_deezer->setResults(keywords, deezerAlbums);
    Catalogue::LiveStore store(options());
    QString error;
    QVERIFY(store.open(&error));
    const Answer a = search(store, keywords);
    QCOMPARE(a.errorCode, QString());
    QCOMPARE(a.asins().join(u' '), expected);
    // The expected ASINs are separated by single blanks, so their number is one more than the
    // blanks.
    QCOMPARE(a.totalResults, expected.count(u' ') + 1);
    // The first item carries its own pictures, not those of the result listed first.
    QVERIFY(
        a.items[0].images.value(QStringLiteral("LargeImage")).url.startsWith(m_deezer->baseUrl().toString()));
}

// Each source's settings, variables and picture redirects come from its own description: a source
// whose variable is not read, or whose key or place is shared, is a fault of the list.
void TestLive::sourcesFromTheirDescriptions()
{
    // Walks through the registry rather than naming sources, so a source added later is checked
    // without a change here.
    const auto& sources = Catalogue::registeredSources();
    QCOMPARE(Catalogue::sourceCount(), int(sources.size()));
    QStringList keys;
    QList<QByteArray> variables;
    for (const Catalogue::SourceDescription* source : sources) {
        const QString key = Catalogue::sourceKey(*source);
        // Two sources with one key could not be told apart in settings or in the user's list of
        // sources.
        QVERIFY2(!keys.contains(key), qPrintable(key));
        keys.append(key);
        // Goes from key to id and from id back to the description. The second comparison is of
        // addresses: describe() must return the registered object itself and not a copy.
        QCOMPARE(Catalogue::sourceId(key), Catalogue::idOf(*source));
        QCOMPARE(&Catalogue::describe(Catalogue::idOf(*source)), source);
        // Either variable may be null; not each source has a second address to override.
        for (const char* variable : {source->baseVariable, source->listingBaseVariable}) {
            if (variable) {
                variables.append(variable);
            }
        }
    }
    QCOMPARE(keys, Catalogue::knownSourceCodes());
    // MusicBrainz has two: its searches and the Cover Art Archive.
    const qsizetype coverArtArchive = variables.indexOf("JACKETEER_COVERARTARCHIVE_URL");
    QVERIFY(coverArtArchive >= 0);
    // The variable at position i is later given port 9000 + i, so this is a picture on what will
    // be the archive's overridden address.
    const QString archivePicture = QStringLiteral("http://127.0.0.1:%1/1.jpg").arg(9000 + coverArtArchive);

    // A different port for each variable. If a source read another one's variable, two addresses
    // would be equal and the set of bases below would come out too small.
    for (qsizetype i = 0; i < variables.size(); ++i) {
        qputenv(variables[i].constData(), QByteArray("http://127.0.0.1:") + QByteArray::number(9000 + i));
    }
    // Read once while the variables are set. They are removed straight after, since the
    // environment belongs to the whole process and later tests would otherwise see them.
    const Catalogue::LiveOptions options = Catalogue::LiveOptions::fromEnvironment();
    for (const QByteArray& variable : std::as_const(variables)) {
        qunsetenv(variable.constData());
    }
    QSet<QString> bases;
    for (const Catalogue::SourceDescription* source : sources) {
        const Catalogue::SourceSettings& settings = options.source(Catalogue::sourceKey(*source));
        QVERIFY(settings.baseOverridden);
        bases.insert(settings.base.toString());
        // A source that has no second variable must not report its second address as overridden.
        QCOMPARE(settings.listingBaseOverridden, source->listingBaseVariable != nullptr);
        if (source->listingBaseVariable) {
            bases.insert(settings.listingBase.toString());
        }
        QCOMPARE(settings.batch, source->defaults.batch);
        QCOMPARE(settings.paceRequests, source->defaults.paceRequests);
    }
    // As many different addresses as variables: each was read, and each by one setting.
    QCOMPARE(bases.size(), variables.size());

    // The program's picture redirects: onto the hosts of the sources whose pictures redirect only.
    const Catalogue::PictureRule redirects = Catalogue::pictureRedirects(Catalogue::LiveOptions());
    const QUrl front(QStringLiteral("https://coverartarchive.org/release-group/1/front-1200"));
    QCOMPARE(redirects.redirectTarget(front, QStringLiteral("https://ia800105.us.archive.org/1.jpg")).toString(),
             QStringLiteral("https://ia800105.us.archive.org/1.jpg"));
    // An allowed host for iTunes' own pictures is still no target for a redirect, because iTunes'
    // pictures are not fetched through redirects.
    QVERIFY(redirects.redirectTarget(front, QStringLiteral("https://is1-ssl.mzstatic.com/1.jpg")).isEmpty());
    // Refused without the override and, one line on, accepted with it: the same loopback address
    // becomes a valid target just through the option.
    QVERIFY(redirects.redirectTarget(front, archivePicture).isEmpty());
    QCOMPARE(Catalogue::pictureRedirects(options).redirectTarget(front, archivePicture).toString(), archivePicture);
}

// The user's text of source names, what it is read as and how a refusal begins. Names are trimmed,
// compared without regard to case and listed once, at their first place; empty places between
// commas are skipped.
void TestLive::sourceList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("codes");   // read, blank-separated; empty: refused
    QTest::addColumn<QString>("refusal"); // the start of the message

    QTest::newRow("one") << "deezer"
                         << "deezer"
                         << "";
    QTest::newRow("two") << "itunes,deezer"
                         << "itunes deezer"
                         << "";
    QTest::newRow("blanks around names") << "  itunes ,\tdeezer  "
                                         << "itunes deezer"
                                         << "";
    QTest::newRow("case") << "DEEZER,ITunes"
                          << "deezer itunes"
                          << "";
    QTest::newRow("duplicates") << "deezer, Deezer ,itunes,deezer"
                                << "deezer itunes"
                                << "";
    QTest::newRow("an empty place between commas") << "itunes,,deezer"
                                                   << "itunes deezer"
                                                   << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "no source is named";
    QTest::newRow("only commas and blanks") << " , ,"
                                            << ""
                                            << "no source is named";
    QTest::newRow("unknown") << "itunes, Spotify"
                             << ""
                             << "there is no source named \"Spotify\"";
    // Blanks are trimmed at the ends of a name and not removed within it.
    QTest::newRow("a blank inside a name") << "i tunes"
                                           << ""
                                           << "there is no source named \"i tunes\"";
    QTest::newRow("a stray colon") << "itunes:"
                                   << ""
                                   << "there is no source named \"itunes:\"";
}

void TestLive::sourceList()
{
    QFETCH(QString, text);
    QFETCH(QString, codes);
    QFETCH(QString, refusal);
    const QStringList known = Catalogue::knownSourceCodes();
    // Just the first two are fixed here, so the list may grow at its end. The refusal message is
    // built from the full list below.
    QCOMPARE(known.mid(0, 2), (QStringList{QStringLiteral("itunes"), QStringLiteral("deezer")}));
    // A marker to see whether the output is written. On a refusal it has to be found unchanged, so
    // a caller keeps the list it had.
    QStringList read{QStringLiteral("untouched")};
    QString error;
    const bool ok = Catalogue::parseSourceList(text, &read, &error);
    QCOMPARE(ok, refusal.isEmpty());
    if (ok) {
        QCOMPARE(read.join(u' '), codes);
        QCOMPARE(error, QString());
    } else {
        // The message names every source there is, so the user can put it right.
        QCOMPARE(error,
                 QStringLiteral("%1 (the sources are %2)").arg(refusal, known.join(QStringLiteral(", "))));
        QCOMPARE(read, QStringList{QStringLiteral("untouched")});
    }
}

// An empty list stands for all sources. MusicBrainz has no results for the keyword, so it does not
// show in the expected ASINs of the first row.
void TestLive::onlyTheChosenSourcesAreAsked_data()
{
    QTest::addColumn<QStringList>("sources");
    QTest::addColumn<QString>("expected"); // ASINs

    QTest::newRow("all") << QStringList{} << "itunes:1 deezer:11";
    QTest::newRow("Deezer") << QStringList{QStringLiteral("deezer")} << "deezer:11";
    QTest::newRow("iTunes") << QStringList{QStringLiteral("itunes")} << "itunes:1";
    // The order the user names them in is not the order they are interleaved in.
    QTest::newRow("both, named the other way")
        << QStringList{QStringLiteral("deezer"), QStringLiteral("itunes")} << "itunes:1 deezer:11";
}

// Proves the choice by the requests that arrived, not just by the results: a source that was left
// out must receive nothing at all, no picture request either.
void TestLive::onlyTheChosenSourcesAreAsked()
{
    QFETCH(QStringList, sources);
    QFETCH(QString, expected);
    m_itunes->setResults(QStringLiteral("chosen"),
                         {Album{1, QStringLiteral("Apple"), QStringLiteral("One")}});
    m_deezer->setResults(QStringLiteral("chosen"),
                         {Album{11, QStringLiteral("Deezer"), QStringLiteral("Two")}});
    // Reused below with a name that does not exist. A LiveStore gets its options at construction,
    // so a second one is needed for that.
    Catalogue::LiveOptions o = options();
    o.sources = sources;
    Catalogue::LiveStore store(o);
    QString error;
    QVERIFY2(store.open(&error), qPrintable(error));
    const Answer a = search(store, QStringLiteral("chosen"));
    QCOMPARE(a.asins().join(u' '), expected);
    // The comparison yields a bool; as a number it is the one search expected of a chosen source
    // and 0 for the others.
    QCOMPARE(m_itunes->searchRequests(), int(expected.contains(u"itunes")));
    QCOMPARE(m_deezer->searchRequests(), int(expected.contains(u"deezer")));
    QCOMPARE(m_itunes->requests().isEmpty(), !expected.contains(u"itunes"));
    QCOMPARE(m_deezer->requests().isEmpty(), !expected.contains(u"deezer"));

    // A store told of a source there is not opens not at all, rather than asking nothing.
    o.sources.append(QStringLiteral("nowhere"));
    Catalogue::LiveStore wrong(o);
    QVERIFY(!wrong.open(&error));
    QVERIFY2(error.startsWith(QStringLiteral("there is no source named \"nowhere\"")), qPrintable(error));
}

// How a search index and a shop's locale turn into the parameters of an iTunes request, and
// whether Deezer is asked too. The entities are listed in the order in which they must be asked.
void TestLive::requestsPerIndexAndLocale_data()
{
    QTest::addColumn<QString>("index");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("country");
    QTest::addColumn<QString>("media");
    QTest::addColumn<QStringList>("entities");
    QTest::addColumn<bool>("asksDeezer");

    const QStringList album{QStringLiteral("album")};
    const QStringList movie{QStringLiteral("movie")};
    // The locale's domain decides the country: "amazon.co.uk" has to become "gb" and not "uk".
    QTest::newRow("Music ca") << "Music" << "amazon.ca" << "ca" << "music" << album << true;
    QTest::newRow("Music jp") << "Music" << "amazon.co.jp" << "jp" << "music" << album << true;
    QTest::newRow("Music gb") << "Music" << "amazon.co.uk" << "gb" << "music" << album << true;
    QTest::newRow("DVD us") << "DVD" << "amazon.com" << "us" << "movie" << movie << false;
    QTest::newRow("DVD de") << "DVD" << "amazon.de" << "de" << "movie" << movie << false;
    // Desktop applications first: phone ones alone are not what a Software cover means.
    QTest::newRow("Software fr") << "Software" << "amazon.fr" << "fr" << "software"
                                 << QStringList{QStringLiteral("macSoftware"), QStringLiteral("software")} << false;
}

void TestLive::requestsPerIndexAndLocale()
{
    QFETCH(QString, index);
    QFETCH(QString, locale);
    QFETCH(QString, country);
    QFETCH(QString, media);
    QFETCH(QStringList, entities);
    QFETCH(bool, asksDeezer);
    const QString keywords = QStringLiteral("salt & pepper+1");
    // For Software the desktop and the phone search both return this one item, which must still be
    // listed once.
    m_itunes->setResults(keywords, {Album{7, QStringLiteral("Salt"), QStringLiteral("Maker")}});
    Catalogue::LiveStore store(options());
    QString error;
    QVERIFY(store.open(&error));

    const Answer a = search(store, keywords, index, 1, locale);
    QVERIFY2(!m_itunes->requests().isEmpty(), qPrintable(a.errorCode));
    QCOMPARE(m_itunes->requests().first().parameter(QStringLiteral("term")), keywords);
    QCOMPARE(a.asins(), QStringList{QStringLiteral("itunes:7")});
    QCOMPARE(a.items[0].productGroup, index);
    QCOMPARE(a.items[0].artist, QStringLiteral("Maker"));
    QStringList askedEntities;
    for (const SourceStandIn::Request& asked : m_itunes->requests()) {
        if (asked.path != u"/search") {
            continue;
        }
        askedEntities.append(asked.parameter(QStringLiteral("entity")));
        QCOMPARE(asked.parameter(QStringLiteral("term")), keywords);
        QCOMPARE(asked.parameter(QStringLiteral("country")), country);
        QCOMPARE(asked.parameter(QStringLiteral("media")), media);
        QCOMPARE(asked.parameter(QStringLiteral("limit")), QStringLiteral("200"));
        QVERIFY2(asked.userAgent.startsWith(QStringLiteral("Jacketeer/")), qPrintable(asked.userAgent));
    }
    // Order counts as well as content: "macSoftware" before "software", as desktop applications
    // are to come first.
    QCOMPARE(askedEntities, entities);
    QCOMPARE(m_deezer->searchRequests(), asksDeezer ? 1 : 0);
    if (asksDeezer) {
        QCOMPARE(m_deezer->requests().first().path, QStringLiteral("/search/album"));
        QCOMPARE(m_deezer->requests().first().parameter(QStringLiteral("q")), keywords);
        QVERIFY(m_deezer->requests().first().userAgent.startsWith(QStringLiteral("Jacketeer/")));
    }
}

// Both searches of the Software index together: desktop applications are put ahead of those found
// by the phone search, each group in the order the source gave.
void TestLive::softwareDesktopFirst()
{
    QList<Album> list;
    for (int i = 1; i <= 4; ++i) {
        Album app{i, QStringLiteral("Ledger %1").arg(i), QStringLiteral("Maker")};
        // Even numbers are desktop applications, so from 1, 2, 3, 4 the expected order is 2, 4, 1,
        // 3.
        app.desktop = i % 2 == 0;
        list.append(app);
    }
    m_itunes->setResults(QStringLiteral("ledger"), list);
    Catalogue::LiveStore store(options());
    QString error;
    QVERIFY(store.open(&error));
    const Answer a = search(store, QStringLiteral("ledger"), QStringLiteral("Software"));
    QCOMPARE(a.asins(), (QStringList{QStringLiteral("itunes:2"), QStringLiteral("itunes:4"), QStringLiteral("itunes:1"),
                                     QStringLiteral("itunes:3")}));

    // A refused desktop search does not keep the phone one from being asked.
    m_itunes->clearRequests();
    // New keywords are used with the fault, because the first search would be answered from the
    // cache without asking.
    m_itunes->setFaults(StandInFaults::answering(503));
    const Answer refused = search(store, QStringLiteral("ledger two"), QStringLiteral("Software"));
    QCOMPARE(refused.errorCode, QStringLiteral("iTunes.Refused"));
    QCOMPARE(m_itunes->searchRequests(), 2);
}

// 13 iTunes and 12 Deezer albums make 25 results on pages of 10, 10 and 5. The source's batches
// and the store's pages are independent of each other, and collecting the pages must give each
// album once.
void TestLive::pagingAcrossBatches()
{
    m_itunes->setResults(QStringLiteral("many"), albums(100, 13, QStringLiteral("Apple")));
    m_deezer->setResults(QStringLiteral("many"), albums(200, 12, QStringLiteral("Deezer")));
    Catalogue::LiveOptions o = options();
    // Twelve results in batches of five need three requests. The last asks for 2, the number left,
    // as the indexes 0/5, 5/5 and 10/2 further down show.
    o.source(u"deezer").batch = 5; // 12 results: three batches
    Catalogue::LiveStore store(o);
    QString error;
    QVERIFY(store.open(&error));

    QStringList seen;
    for (int page = 1; page <= 3; ++page) {
        const Answer a = search(store, QStringLiteral("many"), QStringLiteral("Music"), page);
        QCOMPARE(a.errorCode, QString());
        QCOMPARE(a.totalResults, 25);
        QCOMPARE(a.totalPages, 3);
        QCOMPARE(a.items.size(), page < 3 ? 10 : 5);
        seen += a.asins();
    }
    // A set drops repeats, so 25 in it means that no page served an item of another page.
    QCOMPARE(QSet<QString>(seen.begin(), seen.end()).size(), 25);
    QCOMPARE(m_itunes->searchRequests(), 1);
    QCOMPARE(m_deezer->searchRequests(), 3);
    QStringList indexes;
    for (const SourceStandIn::Request& r : m_deezer->requests()) {
        if (r.path == u"/search/album") {
            indexes.append(r.parameter(QStringLiteral("index")) + QLatin1Char('/') + r.parameter(QStringLiteral("limit")));
        }
    }
    QCOMPARE(indexes, (QStringList{QStringLiteral("0/5"), QStringLiteral("5/5"), QStringLiteral("10/2")}));

    // Page 4 lies beyond the three there are. It is refused from what is known already: one iTunes
    // and three Deezer requests are still the total afterwards.
    const Answer past = search(store, QStringLiteral("many"), QStringLiteral("Music"), 4);
    QCOMPARE(past.errorCode, QStringLiteral("AWS.ParameterOutOfRange"));
    QCOMPARE(m_itunes->searchRequests() + m_deezer->searchRequests(), 4);
}

// Deezer's answers may hold fewer results than they count, and its "next" link says where to go
// on. These rows give the batches that have to be requested when following it.
void TestLive::deezerBatchesFollowNext_data()
{
    QTest::addColumn<QList<Album>>("list");
    QTest::addColumn<int>("nextBack");
    QTest::addColumn<QStringList>("asked"); // index/limit of each batch
    QTest::addColumn<int>("served");

    // Two albums are counted by the source and left out of its answers, one in the first batch of
    // five and one in the second. The first batch brings four, yet the next begins at 5; going on
    // from 4 would fetch an album twice. Ten of twelve can be served.
    QList<Album> withheld = albums(200, 12, QStringLiteral("Deezer"));
    withheld[1].withheld = true;
    withheld[7].withheld = true;
    // A batch short of what it counts: the next one starts where `next` says, not after what arrived.
    QTest::newRow("withheld results") << withheld << 0
                                      << QStringList{QStringLiteral("0/5"), QStringLiteral("5/5"), QStringLiteral("10/2")}
                                      << 10;
    // Batches that overlap: the ids already held are dropped.
    QTest::newRow("overlapping batches") << albums(200, 12, QStringLiteral("Deezer")) << 2
                                         << QStringList{QStringLiteral("0/5"), QStringLiteral("3/5"), QStringLiteral("6/5"),
                                                        QStringLiteral("9/3")}
                                         << 12;
}

// Compares the batches that were requested and the albums served, so both the way through the
// source and the result are fixed.
void TestLive::deezerBatchesFollowNext()
{
    QFETCH(QList<Album>, list);
    QFETCH(int, nextBack);
    QFETCH(QStringList, asked);
    QFETCH(int, served);
    m_deezer->setResults(QStringLiteral("many"), list);
    StandInFaults faults;
    faults.deezerNextBack = nextBack;
    m_deezer->setFaults(faults);
    Catalogue::LiveOptions o = options();
    o.source(u"deezer").batch = 5;
    Catalogue::LiveStore store(o);
    QString error;
    QVERIFY(store.open(&error));

    QStringList seen;
    // Rounds up to whole pages of ten: 10 served need one page, 12 need two.
    for (int page = 1; page <= (served + 9) / 10; ++page) {
        const Answer a = search(store, QStringLiteral("many"), QStringLiteral("Music"), page);
        QCOMPARE(a.errorCode, QString());
        QCOMPARE(a.totalResults, served);
        seen += a.asins();
    }
    // The first check counts different albums and the second counts served ones; together they
    // rule out both a gap and a repeat.
    QCOMPARE(QSet<QString>(seen.begin(), seen.end()).size(), served);
    QCOMPARE(seen.size(), served);
    QStringList indexes;
    for (const SourceStandIn::Request& r : m_deezer->requests()) {
        if (r.path == u"/search/album") {
            indexes.append(r.parameter(QStringLiteral("index")) + QLatin1Char('/') + r.parameter(QStringLiteral("limit")));
        }
    }
    QCOMPARE(indexes, asked);
}

// Deezer reports "no data" as an error with code 800. It is to be treated as an empty answer, not
// as a failure.
void TestLive::deezerNoData()
{
    StandInFaults noData;
    noData.deezerErrorCode = 800;
    m_deezer->setFaults(noData);
    m_itunes->setResults(QStringLiteral("found"), albums(1, 2, QStringLiteral("Apple")));
    Catalogue::LiveStore store(options());
    QString error;
    QVERIFY(store.open(&error));

    // "No data" is nothing found: no error, and the result is kept as a whole one.
    const Answer found = search(store, QStringLiteral("found"));
    QCOMPARE(found.errorCode, QString());
    QCOMPARE(found.asins(), (QStringList{QStringLiteral("itunes:1"), QStringLiteral("itunes:2")}));
    // A result with a failed source is kept for five minutes. Ten minutes on, Deezer still has not
    // been asked again, so its answer was counted as a complete one.
    m_now += 10 * 60;
    QCOMPARE(search(store, QStringLiteral("found")).asins(), found.asins());
    QCOMPARE(m_deezer->searchRequests(), 1);

    // The same with a recorded answer, straight through the parser: successful and without
    // entries.
    const Catalogue::ParsedAnswer recordedNoData = Catalogue::parseDeezerAnswer(
        recorded(QStringLiteral("deezer-error-800.json")), Catalogue::PictureRule::forSource(Catalogue::sourceId(u"deezer")));
    QVERIFY(recordedNoData.ok);
    QVERIFY(recordedNoData.entries.isEmpty());
    const Answer nothing = search(store, QStringLiteral("nothing"));
    QVERIFY(nothing.wellFormed);
    // When no source finds anything and none fails, the client gets the protocol's own code for an
    // empty result, in a well-formed reply.
    QCOMPARE(nothing.errorCode, QStringLiteral("AWS.ECommerceService.NoExactMatches"));
}

// Follows one clock through a refusal and the wait after it. iTunes answers at minute 0, refuses
// at minute 4 and may be asked again at minute 9; at minute 6 it is left alone. Later refusals, an
// hour apart, lengthen the wait until an answer resets it. The count of iTunes requests after each
// stage shows whether the store kept still.
void TestLive::itunesCooldown()
{
    m_itunes->setResults(QStringLiteral("kept"), albums(1, 2, QStringLiteral("Apple")));
    m_itunes->setResults(QStringLiteral("other"), albums(5, 1, QStringLiteral("Other")));
    m_deezer->setFaults(StandInFaults::answering(503));
    Catalogue::LiveStore store(options());
    QString error;
    QVERIFY(store.open(&error));
    const auto itunesAsked = [this] { return m_itunes->searchRequests(); };

    // A Music result whose Deezer half failed is kept five minutes; its iTunes answer is cached.
    QCOMPARE(search(store, QStringLiteral("kept")).items.size(), 2);
    m_now += 4 * 60;
    m_itunes->setFaults(StandInFaults::answering(403));
    // The DVD index asks iTunes and not Deezer, so the refusal is what the reply reports.
    const Answer refused = search(store, QStringLiteral("other"), QStringLiteral("DVD"));
    QCOMPARE(refused.errorCode, QStringLiteral("iTunes.Throttled"));
    QVERIFY2(refused.errorMessage.contains(QStringLiteral("HTTP 403")), qPrintable(refused.errorMessage));
    QVERIFY2(refused.errorMessage.contains(QStringLiteral("again in 5 minutes, at ")), qPrintable(refused.errorMessage));
    QCOMPARE(itunesAsked(), 2);

    // Meanwhile iTunes is not asked, though it would answer; the cache and Deezer still serve.
    m_itunes->setFaults({});
    m_deezer->setFaults({});
    m_deezer->setResults(QStringLiteral("kept"), albums(11, 1, QStringLiteral("Deezer")));
    m_now += 2 * 60;
    // Two of the five minutes are over, so the message has to count down to three instead of
    // repeating the first wait.
    const Answer waiting = search(store, QStringLiteral("other"), QStringLiteral("DVD"));
    QCOMPARE(waiting.errorCode, QStringLiteral("iTunes.Throttled"));
    QVERIFY2(waiting.errorMessage.contains(QStringLiteral("again in 3 minutes")), qPrintable(waiting.errorMessage));
    // Six minutes old, the half-failed result is put together again: iTunes' part comes from the
    // cache in spite of the cooldown, and Deezer, now well, is asked.
    QCOMPARE(search(store, QStringLiteral("kept")).asins(),
             (QStringList{QStringLiteral("itunes:1"), QStringLiteral("deezer:11"), QStringLiteral("itunes:2")}));
    QCOMPARE(itunesAsked(), 2);

    // Each refusal that follows doubles the wait, up to an hour; an answer ends the series.
    m_itunes->setFaults(StandInFaults::answering(429));
    // After the first refusal's 5 minutes come 10, 20 and 40; the next doubling would give 80 and
    // is cut to 60, where it stays. The clock moves an hour before each search so that the
    // previous wait, however long, is over.
    for (const int minutes : {10, 20, 40, 60, 60}) {
        m_now += 60 * 60;
        const Answer again = search(store, QStringLiteral("other"), QStringLiteral("DVD"));
        QVERIFY2(again.errorMessage.contains(QStringLiteral("again in %1 minutes").arg(minutes)),
                 qPrintable(again.errorMessage));
    }
    QCOMPARE(itunesAsked(), 7);
    m_itunes->setFaults({});
    m_now += 60 * 60;
    // The eighth request, and the first to be answered after the refusals. It ends the series, so
    // the refusal that follows starts again at 5 minutes instead of another hour.
    QCOMPARE(search(store, QStringLiteral("other"), QStringLiteral("DVD")).asins(), QStringList{QStringLiteral("itunes:5")});
    m_itunes->setFaults(StandInFaults::answering(403));
    QVERIFY(search(store, QStringLiteral("third"), QStringLiteral("DVD")).errorMessage.contains(QStringLiteral("again in 5 minutes")));
    QCOMPARE(itunesAsked(), 9);
}

// Served dimensions are those of the picture really delivered, not of the box it was asked to fit.
void TestLive::trueSizes()
{
    // A film poster is 2:3; asked to fit 600x600 it is 400x600.
    m_itunes->setResults(QStringLiteral("river"), {Album{5, QStringLiteral("River"), QStringLiteral("Director"), 1000, 1500}});
    m_deezer->setResults(QStringLiteral("river"), {Album{6, QStringLiteral("River Songs"), QStringLiteral("Band")}});
    Catalogue::LiveStore store(options());
    QString error;
    QVERIFY(store.open(&error));

    const Answer dvd = search(store, QStringLiteral("river"), QStringLiteral("DVD"));
    QCOMPARE(dvd.items.size(), 1);
    const LiveItem& poster = dvd.items[0];
    // A 1000x1500 poster fitted into 100x100 is 66.7 wide, rounded to 67, and 100 high. In the 600
    // box it is 400x600, and the largest is its own size.
    QCOMPARE(QSize(poster.images[QStringLiteral("SmallImage")].width, poster.images[QStringLiteral("SmallImage")].height),
             QSize(67, 100));
    QCOMPARE(QSize(poster.images[QStringLiteral("MediumImage")].width, poster.images[QStringLiteral("MediumImage")].height),
             QSize(400, 600));
    QCOMPARE(QSize(poster.images[QStringLiteral("LargeImage")].width, poster.images[QStringLiteral("LargeImage")].height),
             QSize(1000, 1500));
    // One read per size. For a picture that is not square the smaller sizes are read too, while a
    // square one takes a single read, as the TLS test shows.
    const int probes = m_itunes->pictureRequests();
    QCOMPARE(probes, 3);

    // Deezer's sizes are fixed: nothing is read from its pictures.
    const Answer music = search(store, QStringLiteral("river"));
    const LiveItem& album = music.items[1];
    QCOMPARE(album.asin, QStringLiteral("deezer:6"));
    QCOMPARE(album.images[QStringLiteral("SmallImage")].width, 56);
    QCOMPARE(album.images[QStringLiteral("MediumImage")].width, 500);
    QCOMPARE(album.images[QStringLiteral("LargeImage")].height, 1000);
    QCOMPARE(m_deezer->pictureRequests(), 0);
    // The poster's sizes were kept: the same pictures are not read twice.
    QCOMPARE(m_itunes->pictureRequests(), probes);
}

// One source fails in one way per row, with the error code expected for it. The prefix names the
// source, and the second part tells being out of reach, being slow, being refused and sending
// something unreadable apart.
void TestLive::failingSource_data()
{
    QTest::addColumn<QString>("failing"); // "iTunes", "Deezer", "MusicBrainz"
    QTest::addColumn<StandInFaults>("faults");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("offline"); // no source asked could be reached

    // Lets a row change one field of the default faults in place.
    const auto with = [](auto set) {
        StandInFaults f;
        set(f);
        return f;
    };
    // DVD asks iTunes alone, so nothing could be reached and the advice about working offline is
    // due. When Deezer is down the others have answered, and the advice would be wrong.
    QTest::newRow("iTunes down") << "iTunes" << StandInFaults{} << true << "iTunes.Unreachable" << true;
    // The 3500 ms lie beyond the 3000 in options()' search limits.
    QTest::newRow("iTunes slow") << "iTunes" << with([](StandInFaults& f) { f.latencyMs = 3500; }) << false
                                 << "iTunes.TimedOut" << false;
    QTest::newRow("iTunes throttles") << "iTunes" << with([](StandInFaults& f) { f.status = 429; }) << false
                                      << "iTunes.Throttled" << false;
    QTest::newRow("iTunes refuses") << "iTunes" << with([](StandInFaults& f) { f.status = 503; }) << false
                                    << "iTunes.Refused" << false;
    QTest::newRow("iTunes garbage") << "iTunes" << with([](StandInFaults& f) { f.body = "<html>oops"; }) << false
                                    << "iTunes.BadAnswer" << false;
    // Valid JSON, but 300000 blanks go past the 262144 bytes allowed, so the size alone makes it a
    // bad answer.
    QTest::newRow("iTunes huge") << "iTunes"
                                 << with([](StandInFaults& f) { f.body = "{\"results\":[" + QByteArray(300000, ' ') + "]}"; })
                                 << false << "iTunes.BadAnswer" << false;
    // 5000 arrays within one another: the parser has to refuse the depth as an error.
    QTest::newRow("iTunes deep") << "iTunes"
                                 << with([](StandInFaults& f) {
                                        f.body = "{\"results\":" + QByteArray(5000, '[') + QByteArray(5000, ']') + "}";
                                    })
                                 << false << "iTunes.BadAnswer" << false;
    QTest::newRow("Deezer down") << "Deezer" << StandInFaults{} << true << "Deezer.Unreachable" << false;
    // The refusal comes within an ordinary answer, as an error code in the JSON, and must still
    // count as being asked too often.
    QTest::newRow("Deezer quota") << "Deezer" << with([](StandInFaults& f) { f.deezerErrorCode = 4; }) << false
                                  << "Deezer.Throttled" << false;
    QTest::newRow("Deezer garbage") << "Deezer" << with([](StandInFaults& f) { f.body = "{\"data\": 12}"; }) << false
                                    << "Deezer.BadAnswer" << false;
    QTest::newRow("MusicBrainz down") << "MusicBrainz" << StandInFaults{} << true << "MusicBrainz.Unreachable" << false;
    // Asked more often than once a second: asked again at once, not after a long wait.
    QTest::newRow("MusicBrainz throttles") << "MusicBrainz" << with([](StandInFaults& f) { f.status = 503; }) << false
                                           << "MusicBrainz.Throttled" << false;
    QTest::newRow("MusicBrainz garbage") << "MusicBrainz" << with([](StandInFaults& f) { f.body = "{\"release-groups\": {}}"; })
                                         << false << "MusicBrainz.BadAnswer" << false;
}

// First the failure as the user reads it, then recovery: once the fault is lifted the same search
// must ask again and find its three albums.
void TestLive::failingSource()
{
    QFETCH(QString, failing);
    QFETCH(StandInFaults, faults);
    QFETCH(bool, stopped);
    QFETCH(QString, code);
    QFETCH(bool, offline);
    SourceStandIn& source = failing == u"iTunes" ? *m_itunes : failing == u"Deezer" ? *m_deezer : *m_musicBrainz;
    // An iTunes failure is tested where iTunes is asked alone. The two others take part in Music
    // searches just there, so their rows need that index, with the remaining sources finding
    // nothing.
    const QString index = failing == u"iTunes" ? QStringLiteral("DVD") : QStringLiteral("Music");
    source.setResults(QStringLiteral("gone"), albums(1, 3, QStringLiteral("Lost")));
    source.setFaults(faults);
    Catalogue::LiveStore store(options()); // the stand-ins' base addresses are taken now
    QString error;
    QVERIFY(store.open(&error));
    if (stopped) {
        source.stop();
    }

    // The other source finds nothing, so the failure is what the user gets to read.
    const Answer a = search(store, QStringLiteral("gone"), index);
    QVERIFY(a.wellFormed);
    QCOMPARE(a.errorCode, code);
    // The message calls iTunes by a longer name than its error code does; the other two go by the
    // same name in both.
    QVERIFY2(a.errorMessage.startsWith(failing == u"iTunes" ? QStringLiteral("The iTunes Search API ") : failing + u' '),
             qPrintable(a.errorMessage));
    QCOMPARE(a.items.size(), 0);
    QCOMPARE(a.errorMessage.endsWith(OfflineAdvice), offline);

    // A failure is not kept: once the source is back, the same search asks again (after a
    // refusal as too frequent, once the store's wait for iTunes is over).
    if (!stopped) {
        source.setFaults({});
        if (code == u"iTunes.Throttled") {
            m_now += 5 * 60;
        }
        const Answer again = search(store, QStringLiteral("gone"), index);
        QCOMPARE(again.errorCode, QString());
        QCOMPARE(again.items.size(), 3);
    }
}

// iTunes refuses as too frequent and Deezer has no such album: MusicBrainz answers, its covers
// read from the Cover Art Archive's front pictures through their redirects.
// MusicBrainz's and the Cover Art Archive's own recorded answers, through the store.
void TestLive::recordedCoverArt_data()
{
    QTest::addColumn<QString>("searchFile");
    QTest::addColumn<QString>("listing");
    QTest::addColumn<int>("listingStatus");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QList<int>>("sides"); // small, medium, large; 0: none

    // Recorded listings and searches in the forms the services have used: addresses by http and
    // https, scores as a number or as a string, and pictures without the largest thumbnail. 0 in
    // the last column stands for a size that is not there.
    QTest::newRow("http addresses, 1200 px thumbnail")
        << "musicbrainz-rg-grainheim.json" << "caa-release-1200-http.json" << 200 << QStringLiteral("Gråinheim")
        << QList<int>{250, 500, 1200};
    QTest::newRow("front beside a back image")
        << "musicbrainz-rg-grainheim.json" << "caa-release-1200-https.json" << 200 << QStringLiteral("Gråinheim")
        << QList<int>{250, 500, 1200};
    QTest::newRow("older listing: small and large only, score as a string")
        << "musicbrainz-rg-weezer-string-score.json" << "caa-release-small-large-only.json" << 200
        << QStringLiteral("Weezer") << QList<int>{250, 500, 0};
    // No sizes at all: the archive answers with an HTML page and status 404, and the release group
    // must not be listed.
    QTest::newRow("no cover: the archive's 404 page")
        << "musicbrainz-rg-grainheim.json" << "caa-404-no-cover.html" << 404 << QString() << QList<int>{};
}

// The search recording supplies the release group's id, under which the listing is then replayed
// with the row's status.
void TestLive::recordedCoverArt()
{
    QFETCH(QString, searchFile);
    QFETCH(QString, listing);
    QFETCH(int, listingStatus);
    QFETCH(QString, artist);
    QFETCH(QList<int>, sides);
    const QByteArray answer = recorded(searchFile);
    QVERIFY(!answer.isEmpty());
    // Indexing into JSON that lacks one of these steps gives an undefined value and in the end an
    // empty string, which is checked next.
    const QString mbid = QJsonDocument::fromJson(answer)[QLatin1String("release-groups")][0][QLatin1String("id")].toString();
    QVERIFY(!mbid.isEmpty());
    m_musicBrainz->replay(QStringLiteral("recorded"), answer);
    m_musicBrainz->replayListing(mbid, recorded(listing), listingStatus);
    Catalogue::LiveStore store(options());
    QString error;
    QVERIFY(store.open(&error));

    const Answer a = search(store, QStringLiteral("recorded"));
    if (sides.isEmpty()) {
        QCOMPARE(a.errorCode, QStringLiteral("AWS.ECommerceService.NoExactMatches"));
        // Only the front's address was asked; its 404 is kept like any answer.
        QCOMPARE(m_musicBrainz->pictureRequests(), 1);
        // A second store on the same cache folder. The count of picture requests stays at one, so
        // it learnt of the missing cover from disk and did not ask again.
        Catalogue::LiveStore later(options());
        QVERIFY(later.open(&error));
        QCOMPARE(search(later, QStringLiteral("recorded")).errorCode,
                 QStringLiteral("AWS.ECommerceService.NoExactMatches"));
        QCOMPARE(m_musicBrainz->pictureRequests(), 1);
        return;
    }
    QCOMPARE(a.errorCode, QString());
    QCOMPARE(a.asins(), QStringList{QStringLiteral("caa:") + mbid});
    QCOMPARE(a.items[0].artist, artist);
    const QStringList names{QStringLiteral("SmallImage"), QStringLiteral("MediumImage"),
                            QStringLiteral("LargeImage")};
    for (int size = 0; size < 3; ++size) {
        const Picture picture = a.items[0].images.value(names[size]);
        // For a size the item lacks, the lookup gives a default Picture of 0x0, which equals the 0
        // in the table.
        QCOMPARE(QSize(picture.width, picture.height), QSize(sides[size], sides[size]));
        if (sides[size] > 0) {
            // The release group's front at the archive, its box named.
            QCOMPARE(picture.url,
                     m_musicBrainz->baseUrl().toString() +
                         QStringLiteral("/release-group/%1/front-%2").arg(mbid).arg(sides[size]));
        }
    }
}

void TestLive::coverArtThroughRedirects_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("loopback") << false;
    QTest::newRow("TLS under the archive's own names") << true;
}

// Seven release groups, each with another kind of cover, searched once. Checks which are listed,
// with what sizes, and how many requests it took to find out. Over TLS the store runs with its
// built-in addresses, so the checks of host names along the redirects are those of normal use.
void TestLive::coverArtThroughRedirects()
{
    QFETCH(bool, tls);
    Catalogue::LiveOptions o = options();
    std::unique_ptr<SourceStandIn> overTls;
    SourceStandIn* archive = m_musicBrainz.get();
    if (tls) {
        overTls = std::make_unique<SourceStandIn>(SourceStandIn::Kind::MusicBrainz, SourceStandIn::Transport::Tls);
        QVERIFY(overTls->start());
        archive = overTls.get();
        o.source(u"musicbrainz") = Catalogue::LiveOptions().source(u"musicbrainz");
        o.routes = archive->routes();
        o.caFile = SourceStandIn::authorityFile();
    }
    Album front{1, QStringLiteral("Abbey Road"), QStringLiteral("The Beatles")};
    // 1400x1000 within a box of 1200 is 1200x857, within 500 it is 500x357 and within 250 it is
    // 250x179, each height rounded.
    Album scan{2, QStringLiteral("Help!"), QStringLiteral("The Beatles"), 1400, 1000}; // wider than tall
    Album older{3, QStringLiteral("Rubber Soul"), QStringLiteral("The Beatles")};
    older.listing = Album::Listing::OlderFront;
    Album back{4, QStringLiteral("Revolver"), QStringLiteral("The Beatles")};
    back.listing = Album::Listing::NoFront;
    Album missing{5, QStringLiteral("Let It Be"), QStringLiteral("The Beatles")};
    missing.listing = Album::Listing::Missing;
    Album foreign{6, QStringLiteral("Yellow Submarine"), QStringLiteral("The Beatles")};
    foreign.listing = Album::Listing::ForeignRedirect;
    Album endless{7, QStringLiteral("Magical Mystery Tour"), QStringLiteral("The Beatles")};
    endless.listing = Album::Listing::EndlessRedirect;
    archive->setResults(QStringLiteral("beatles"), {front, scan, older, back, missing, foreign, endless});
    m_itunes->setResults(QStringLiteral("beatles"), albums(1, 2, QStringLiteral("Apple")));
    // Refused as too frequent, so iTunes' two albums stay out of the result and the list below is
    // the archive's alone.
    m_itunes->setFaults(StandInFaults::answering(429));
    Catalogue::LiveStore store(o);
    QString error;
    QVERIFY(store.open(&error));

    const Answer a = search(store, QStringLiteral("beatles"));
    QCOMPARE(a.errorCode, QString());
    const auto caa = [](qint64 id) {
        return QStringLiteral("caa:") + SourceStandIn::mbidOf(id);
    };
    // Without a front cover (the archive's 404), or with pictures that all redirect outside the
    // archive's hosts or on and on, a release group is not listed.
    QCOMPARE(a.asins(), (QStringList{caa(1), caa(2), caa(3)}));
    QCOMPARE(a.totalResults, 3);
    QCOMPARE(a.items[0].artist, QStringLiteral("The Beatles"));
    const QStringList names{QStringLiteral("SmallImage"), QStringLiteral("MediumImage"),
                            QStringLiteral("LargeImage")};
    // Puts an invalid QSize where the item has no picture, so a missing size can be compared like
    // the others.
    const auto sizes = [&](const LiveItem& item) {
        QList<QSize> list;
        for (const QString& name : names) {
            list.append(item.images.contains(name) ? QSize(item.images[name].width, item.images[name].height)
                                                   : QSize());
        }
        return list;
    };
    // The 1200 px front is read; the smaller boxes follow from it, whatever its shape.
    QCOMPARE(sizes(a.items[0]), (QList<QSize>{QSize(250, 250), QSize(500, 500), QSize(1200, 1200)}));
    QCOMPARE(sizes(a.items[1]), (QList<QSize>{QSize(250, 179), QSize(500, 357), QSize(1200, 857)}));
    // An older picture has no 1200 px thumbnail: the 500 px one is read instead.
    QCOMPARE(sizes(a.items[2]), (QList<QSize>{QSize(250, 250), QSize(500, 500), QSize()}));
    const QString frontBase =
        (tls ? QStringLiteral("https://coverartarchive.org") : archive->baseUrl().toString()) +
        QStringLiteral("/release-group/") + SourceStandIn::mbidOf(1) + QStringLiteral("/front-");
    // The address served is the first one, at the archive itself, and not the storage host it was
    // redirected to.
    QCOMPARE(a.items[0].images[QStringLiteral("LargeImage")].url, frontBase + QStringLiteral("1200"));
    QCOMPARE(a.items[0].images[QStringLiteral("SmallImage")].url, frontBase + QStringLiteral("250"));

    // No listing is asked. Each hop counted: a chain of three (the archive, archive.org, storage) for
    // each scan, two such chains for the older one (its 1200 px thumbnail missing at storage, then the 500 px
    // one), the archive's 404 of the two without a front, the outside redirect refused at its
    // first hop, never followed, and the endless one given up after five.
    QCOMPARE(archive->listingRequests(), 0);
    // By album: 3 for the front, 3 for the scan, 2 * 3 = 6 for the older one, 2 for the two
    // without a front, 1 for the foreign redirect, and for the endless one the first request plus
    // the number of redirects allowed.
    const int chains = 3 + 3 + 2 * 3 + 2 + 1 + (1 + Catalogue::MaxPictureRedirects);
    QCOMPARE(archive->pictureRequests(), chains);
    // Collects the host names that picture requests were sent to. Over TLS they must be exactly
    // the three of one redirect chain.
    QSet<QString> hosts;
    for (const SourceStandIn::Request& r : archive->requests()) {
        QVERIFY2(!r.path.startsWith(QStringLiteral("/outside/")), qPrintable(r.path));
        if (r.path.startsWith(QStringLiteral("/ws/2/"))) {
            QVERIFY2(r.userAgent.startsWith(QStringLiteral("Jacketeer/")), qPrintable(r.userAgent));
            QVERIFY2(r.parameter(QStringLiteral("query")).contains(QStringLiteral("releasegroup:beatles")),
                     qPrintable(r.parameter(QStringLiteral("query"))));
            QCOMPARE(r.parameter(QStringLiteral("fmt")), QStringLiteral("json"));
        } else {
            hosts.insert(r.host);
        }
    }
    if (tls) {
        QCOMPARE(hosts, (QSet<QString>{QStringLiteral("coverartarchive.org"), QStringLiteral("archive.org"),
                                       QStringLiteral("ia800105.us.archive.org")}));
    }
    // A redirect's page is read, not cut off: its connection is kept for the next hop, so no origin
    // takes more connections than its pool holds (over loopback all four are the stand-in's one).
    const int origins = tls ? 4 : 1;
    QVERIFY2(archive->connections() <= origins * o.pictureProbesAtOnce,
             qPrintable(QString::number(archive->connections())));

    // Every front is kept, a missing one too: the same search from a new store asks nothing.
    const qsizetype asked = archive->requests().size();
    Catalogue::LiveStore later(o);
    QVERIFY(later.open(&error));
    // Same folder, new store: the covers that failed for good are remembered along with those that
    // were found, otherwise requests would be added here.
    QCOMPARE(search(later, QStringLiteral("beatles")).asins(), a.asins());
    QCOMPARE(archive->requests().size(), asked);
}

// No front address answered: the Cover Art Archive is named, not MusicBrainz.
void TestLive::coverArtArchiveUnreachable()
{
    QUrl gone;
    {
        // Lives just long enough to be given a port and tell its address. After the block nothing
        // listens there, so a connection to it is refused at once.
        SourceStandIn archive(SourceStandIn::Kind::MusicBrainz);
        QVERIFY(archive.start());
        gone = archive.coverArtUrl();
    }
    m_musicBrainz->setResults(QStringLiteral("gone"), albums(1, 3, QStringLiteral("Lost")));
    Catalogue::LiveOptions o = options();
    o.source(u"musicbrainz").listingBase = gone;
    Catalogue::LiveStore store(o);
    QString error;
    QVERIFY(store.open(&error));
    const Answer a = search(store, QStringLiteral("gone"));
    QCOMPARE(a.errorCode, QStringLiteral("CoverArtArchive.Unreachable"));
    QVERIFY2(a.errorMessage.startsWith(QStringLiteral("The Cover Art Archive could not be reached: ")),
             qPrintable(a.errorMessage));
    // Release groups were found, but as none of their covers could be looked up, none is listed.
    QCOMPARE(a.items.size(), 0);
    QCOMPARE(m_musicBrainz->searchRequests(), 1);
}

// MusicBrainz asks for one request a second: a second search within it waits its turn.
// An answer with more release groups than were asked for costs no more fronts than asked.
void TestLive::moreReleaseGroupsThanAsked()
{
    const QList<Album> five = albums(1, 5, QStringLiteral("Many"));
    m_musicBrainz->setResults(QStringLiteral("listed"), five); // their fronts
    QJsonArray groups;
    for (const Album& album : five) {
        groups.append(QJsonObject{{QStringLiteral("id"), SourceStandIn::mbidOf(album.id)},
                                  {QStringLiteral("title"), album.title},
                                  {QStringLiteral("artist-credit"),
                                   QJsonArray{QJsonObject{{QStringLiteral("name"), album.artist}}}}});
    }
    StandInFaults faults;
    faults.body = QJsonDocument(QJsonObject{{QStringLiteral("count"), 5}, {QStringLiteral("release-groups"), groups}})
                      .toJson(QJsonDocument::Compact);
    m_musicBrainz->setFaults(faults);
    Catalogue::LiveOptions o = options();
    // Two are asked for, so two are listed, and their covers cost three requests each: the first
    // address and two redirects.
    o.source(u"musicbrainz").batch = 2;
    Catalogue::LiveStore store(o);
    QString error;
    QVERIFY(store.open(&error));
    const Answer a = search(store, QStringLiteral("many"));
    QCOMPARE(a.asins(), (QStringList{QStringLiteral("caa:") + SourceStandIn::mbidOf(1),
                                     QStringLiteral("caa:") + SourceStandIn::mbidOf(2)}));
    QCOMPARE(m_musicBrainz->pictureRequests(), 2 * 3);
}

// Every request a stand-in received, asked once only.
void expectNothingAskedTwice(const SourceStandIn& source)
{
    // Each request becomes one line of host, path, parameters and byte range. The range belongs to
    // it because reading another part of the same picture is a different request.
    QStringList asked;
    for (const SourceStandIn::Request& r : source.requests()) {
        QStringList parameters;
        for (const auto& [name, value] : r.parameters) {
            parameters.append(name + u'=' + value);
        }
        asked.append(r.host + r.path + u'?' + parameters.join(u'&') + u'#' + r.range);
    }
    const QSet<QString> once(asked.begin(), asked.end());
    // Returns from this helper alone when it fails: the test is marked as failed but its caller
    // goes on.
    QVERIFY2(once.size() == asked.size(), qPrintable(asked.join(u'\n')));
}

// The archive answers after some five seconds, iTunes and Deezer at once: the page is served with
// theirs, and the archive's albums, kept, are there at the next search.
void TestLive::slowSourceIsServedLater()
{
    m_itunes->setResults(QStringLiteral("abbey"), albums(1, 8, QStringLiteral("Apple")));
    m_deezer->setResults(QStringLiteral("abbey"), albums(20, 8, QStringLiteral("Deez")));
    m_musicBrainz->setResults(QStringLiteral("abbey"), albums(40, 3, QStringLiteral("Brainz")));
    StandInFaults slow;
    // Three hops of 1700 ms make 5.1 seconds, more than the page waits for a source that is late.
    slow.pictureLatencyMs = 1700; // each of the front's three hops
    m_musicBrainz->setFaults(slow);
    Catalogue::LiveStore store(options());
    QString error;
    QVERIFY(store.open(&error));
    const auto fromArchive = [](const Answer& a) {
        return std::count_if(a.items.begin(), a.items.end(), [](const LiveItem& item) {
            return item.asin.startsWith(QStringLiteral("caa:"));
        });
    };

    QElapsedTimer clock;
    clock.start();
    const Answer first = search(store, QStringLiteral("abbey"));
    // Well below the 5.1 seconds, so the page cannot have waited for the covers. Its 16 results
    // are the eight of iTunes and the eight of Deezer.
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(first.errorCode, QString());
    QCOMPARE(first.totalResults, 16);
    QCOMPARE(fromArchive(first), 0);
    // The same search's next page comes from the same list, whatever arrived since.
    const Answer second = search(store, QStringLiteral("abbey"), QStringLiteral("Music"), 2);
    QCOMPARE(second.totalResults, 16);
    QCOMPARE(second.items.size(), 6);

    // The next search has the archive's albums once they are in; until then it is served as before.
    QTRY_VERIFY_WITH_TIMEOUT(search(store, QStringLiteral("abbey")).totalResults == 19, 30000);
    QCOMPARE(fromArchive(search(store, QStringLiteral("abbey"))), 3);
    QCOMPARE(search(store, QStringLiteral("abbey"), QStringLiteral("Music"), 2).totalResults, 19);
    QCOMPARE(m_musicBrainz->searchRequests(), 1);
    expectNothingAskedTwice(*m_itunes);
    expectNothingAskedTwice(*m_deezer);
    expectNothingAskedTwice(*m_musicBrainz);
}

// A source that missed its grace three times in a row is not waited for, until a while has passed.
void TestLive::slowSourceIsNotWaitedFor()
{
    Catalogue::LiveOptions o = options();
    // The three times are set in order: the page waits 2000 ms, MusicBrainz answers after 3000 ms,
    // and a fetch may take 5000 ms. So the source is late for the page without ever failing, which
    // is the case to be counted.
    o.graceMs = 2000;
    o.searchLimits = Catalogue::FetchLimits{5000, 5000, 8000, 256 * 1024}; // slow, not failing
    const QStringList words{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"),
                            QStringLiteral("four"), QStringLiteral("five")};
    for (qsizetype i = 0; i < words.size(); ++i) {
        // Different keywords for each search, as a repeated one would be served from what is
        // already known and tell nothing about waiting.
        m_itunes->setResults(words[i], albums(100 * i + 1, 2, words[i]));
        m_musicBrainz->setResults(words[i], albums(100 * i + 50, 1, words[i] + QStringLiteral(" Brainz")));
    }
    StandInFaults slow;
    slow.latencyMs = 3000;
    m_musicBrainz->setFaults(slow);
    Catalogue::LiveStore store(o);
    QString error;
    QVERIFY(store.open(&error));
    const auto caa = [](const Answer& a) {
        return a.asins().filter(QStringLiteral("caa:")).size();
    };
    // Three misses in a row, each page served with iTunes' two albums.
    for (qsizetype i = 0; i < 3; ++i) {
        const Answer a = search(store, words[i]);
        QCOMPARE(a.totalResults, 2);
        QCOMPARE(caa(a), 0);
    }

    // Held now: a search that waited for it would take the whole grace.
    StandInFaults held;
    held.holdSearches = true;
    m_musicBrainz->setFaults(held);
    QElapsedTimer clock;
    clock.start();
    const Answer skipped = search(store, words[3]);
    // Far below the 2000 ms of grace, which a page that still waited would have used up in full,
    // the source being held.
    QVERIFY2(clock.elapsed() < 1200, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(skipped.totalResults, 2);
    m_musicBrainz->setFaults({});
    // Lets the held search end, so that it does not weigh on the next one.
    m_musicBrainz->release();

    // Ten minutes on it is waited for again.
    m_now += 10 * 60;
    const Answer again = search(store, words[4]);
    // Two albums from iTunes and one from MusicBrainz, within the first page: the source is waited
    // for again.
    QCOMPARE(again.totalResults, 3);
    QCOMPARE(caa(again), 1);
}

// While the first page is served, the next pages' sizes are read: the second page reads none.
void TestLive::nextPagesAreReadAhead()
{
    m_itunes->setResults(QStringLiteral("ahead"), albums(1, 20, QStringLiteral("Far")));
    Catalogue::LiveOptions o = options();
    // With a single source the count of picture requests depends on nothing but the two pages.
    o.sources = QStringList{QStringLiteral("itunes")};
    Catalogue::LiveStore store(o);
    QString error;
    QVERIFY(store.open(&error));
    const Answer first = search(store, QStringLiteral("ahead"));
    QCOMPARE(first.totalResults, 20);
    // One read per picture (square: its smaller boxes follow), ten of them for the next page.
    QTRY_COMPARE_WITH_TIMEOUT(m_itunes->pictureRequests(), 20, 10000);
    const Answer second = search(store, QStringLiteral("ahead"), QStringLiteral("Music"), 2);
    QCOMPARE(second.items.size(), 10);
    for (const LiveItem& item : second.items) {
        QCOMPARE(item.images[QStringLiteral("LargeImage")].width, 1400);
        QCOMPARE(item.images[QStringLiteral("SmallImage")].width, 100);
    }
    // Still 20 after the second page, which was served from sizes read earlier.
    QCOMPARE(m_itunes->pictureRequests(), 20);
    expectNothingAskedTwice(*m_itunes);
}

// While a slower source is waited for, the sizes of the page's entries among the quicker sources'
// results are read; the page is the one served when every source answers at once, and no picture
// is read twice.
void TestLive::sizesAreReadWhileASlowerSourceIsAwaited()
{
    m_itunes->setResults(QStringLiteral("overlap"), albums(1, 12, QStringLiteral("Early")));
    m_musicBrainz->setResults(QStringLiteral("overlap"), albums(60, 2, QStringLiteral("Late")));
    Catalogue::LiveOptions o = options();
    // So long that the page can end just because the held source answers, not because the time ran
    // out.
    o.graceMs = 60000; // the page waits for the archive, however long it is held
    o.pageBudgetMs = 90000;
    o.searchLimits = Catalogue::FetchLimits{60000, 60000, 60000, 256 * 1024};
    // Writes each picture with its item, size name, dimensions and address as one line, so two
    // answers can be compared completely.
    const auto pictures = [](const Answer& a) {
        QStringList seen;
        for (const LiveItem& item : a.items) {
            for (auto it = item.images.begin(); it != item.images.end(); ++it) {
                seen.append(QStringLiteral("%1 %2 %3x%4 %5")
                                .arg(item.asin, it.key())
                                .arg(it->width)
                                .arg(it->height)
                                .arg(it->url));
            }
        }
        return seen;
    };

    // Every source answers at once.
    QTemporaryDir firstCache;
    // Each run has a cache folder of its own. With a shared one the second store would find the
    // answers and sizes of the first and read nothing.
    o.cacheFolder = firstCache.path();
    Answer together;
    {
        // In a block of its own, so this store is closed before the second run begins and the
        // requests are cleared.
        Catalogue::LiveStore store(o);
        QString error;
        QVERIFY(store.open(&error));
        together = search(store, QStringLiteral("overlap"));
    }
    QCOMPARE(together.totalResults, 14);
    m_itunes->clearRequests();

    // The archive's search is held: page 1's ten pictures (square, their smaller boxes follow) are
    // read while the page still waits for it.
    StandInFaults held;
    held.holdSearches = true;
    m_musicBrainz->setFaults(held);
    QTemporaryDir secondCache;
    o.cacheFolder = secondCache.path();
    Catalogue::LiveStore store(o);
    QString error;
    QVERIFY(store.open(&error));
    // The search has to run on another thread, as it blocks until the archive's answer is released
    // below.
    std::future<Answer> page =
        std::async(std::launch::async, [&] { return search(store, QStringLiteral("overlap")); });
    // Declared after the future and so run before the future's destructor, which blocks until the
    // search has ended. If a check fails and leaves the function early, this is what lets the
    // search finish.
    const auto releaseGuard = qScopeGuard([this] {
        m_musicBrainz->setFaults({});
        m_musicBrainz->release();
    });
    QTRY_COMPARE_WITH_TIMEOUT(m_itunes->pictureRequests(), 10, 20000);
    // Asking with no waiting time shows that the page is still open although its ten sizes have
    // been read.
    QVERIFY(page.wait_for(std::chrono::seconds(0)) == std::future_status::timeout);
    QCOMPARE(m_musicBrainz->waiting(), 1);
    m_musicBrainz->setFaults({});
    m_musicBrainz->release();
    const Answer late = page.get();
    QCOMPARE(late.errorCode, QString());
    QCOMPARE(late.totalResults, together.totalResults);
    QCOMPARE(late.asins(), together.asins());
    // The page put together early must be the same, pictures included, as when the sources
    // answered together.
    QCOMPARE(pictures(late), pictures(together));
    // 12 and 2 results make 14, so four are left for the second page.
    QCOMPARE(search(store, QStringLiteral("overlap"), QStringLiteral("Music"), 2).items.size(), 4);
    expectNothingAskedTwice(*m_itunes);
}

// stop() ends the size reads made while a slower source is waited for, and the page with them; the
// store then joins them.
void TestLive::stopEndsTheReadsOfAGrace()
{
    m_itunes->setResults(QStringLiteral("overlap"), albums(1, 12, QStringLiteral("Early")));
    StandInFaults slowPictures;
    // Ten minutes for a picture, and the same order of time for the limits below. Nothing but
    // stop() can end this test within its own deadlines.
    slowPictures.pictureLatencyMs = 600000;
    m_itunes->setFaults(slowPictures);
    StandInFaults held;
    held.holdSearches = true;
    m_musicBrainz->setFaults(held);
    Catalogue::LiveOptions o = options();
    o.graceMs = 600000;
    o.pageBudgetMs = 1200000;
    o.searchLimits = Catalogue::FetchLimits{600000, 600000, 600000, 256 * 1024};
    o.pictureLimits = o.searchLimits;
    Catalogue::LiveStore store(o);
    QString error;
    QVERIFY(store.open(&error));
    std::future<Answer> page =
        std::async(std::launch::async, [&] { return search(store, QStringLiteral("overlap")); });
    // Stops the store if a check fails early, since the future's destructor waits for the search.
    // Calling stop() a second time after a normal run is part of what is expected to work.
    const auto releaseGuard = qScopeGuard([&store] { store.stop(); });
    QTRY_VERIFY_WITH_TIMEOUT(m_itunes->waiting() >= 1, 20000); // a size read is held
    // ...while the slower source's search is still held (it may reach its stand-in after the read
    // on a loaded machine, but it is never answered).
    QTRY_COMPARE_WITH_TIMEOUT(m_musicBrainz->waiting(), 1, 20000);
    store.stop();
    // Allows a slow machine a minute. That is still far less than the ten minutes any of the waits
    // would take by itself.
    QVERIFY2(page.wait_for(std::chrono::seconds(60)) == std::future_status::ready, "the page did not end");
    const Answer a = page.get();
    QVERIFY(a.wellFormed);
    // The results themselves had arrived and are served. Just their sizes are missing, so the
    // items come without pictures.
    QCOMPARE(a.totalResults, 12);
    for (const LiveItem& item : a.items) {
        QVERIFY(item.images.isEmpty()); // no size was read
    }
}

// A size read that cannot change which source's pictures an item takes is not made.
void TestLive::readsThatCannotChangeTheChoice_data()
{
    QTest::addColumn<int>("known"); // the archive's front (the entry's own source), this many pixels square
    QTest::addColumn<int>("box");   // the largest box of an iTunes twin, its size not known yet
    QTest::addColumn<int>("reads");

    // The unread picture cannot exceed its box of 600 pixels, while one of 1200 is known already.
    QTest::newRow("a larger picture held") << 1200 << 600 << 0;
    // At best both are 600, and a tie goes to the entry's own source, so reading would not alter
    // the outcome.
    QTest::newRow("at most a tie, which the entry's own source keeps") << 600 << 600 << 0;
    QTest::newRow("could be larger") << 1200 << 3000 << 1;
}

void TestLive::readsThatCannotChangeTheChoice()
{
    QFETCH(int, known);
    QFETCH(int, box);
    QFETCH(int, reads);
    Catalogue::UpstreamOptions plain;
    plain.userAgent = "test";
    Catalogue::Upstream upstream(plain);
    Catalogue::LiveCache cache; // not opened: nothing is kept
    const Catalogue::PictureRule rule({}, m_itunes->baseUrl());
    Catalogue::PictureSizes sizes(
        upstream, cache, Catalogue::FetchLimits{2000, 2000, 3000, 512 * 1024}, 8,
        [&rule](Catalogue::SourceId) -> const Catalogue::PictureRule& { return rule; });
    Catalogue::LiveEntry entry = entryOf(QStringLiteral("caa:1|Artist|Title|0"));
    using Catalogue::PictureCandidate;
    using Catalogue::sourceId;
    // Clears the pictures made by entryOf() and fills the largest size alone, so that nothing else
    // could cause a read.
    entry.pictures = {};
    // Each candidate gives its address, width, height, source and box. 0x0 marks the size as
    // unknown, which leaves the box as the upper limit for the decision.
    entry.pictures[2] = {
        PictureCandidate{QStringLiteral("https://coverartarchive.org/front-1200"), known, known,
                         sourceId(u"musicbrainz"), 1200},
        PictureCandidate{m_itunes->baseUrl().toString() +
                             QStringLiteral("/image/thumb/Music/v4/1/source/%1x%1bb.jpg").arg(box),
                         0, 0, sourceId(u"itunes"), box}};
    sizes.read({&entry}, Catalogue::UpstreamClock::now() + std::chrono::seconds(10));
    QCOMPARE(m_itunes->pictureRequests(), reads);
}

// Sources that failed while the others found nothing: each is named with its own cause.
void TestLive::everyFailureIsNamed_data()
{
    QTest::addColumn<StandInFaults>("itunes");
    QTest::addColumn<StandInFaults>("deezer");
    QTest::addColumn<StandInFaults>("musicBrainz");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("named");

    StandInFaults quota;
    quota.deezerErrorCode = 4;
    QTest::newRow("iTunes cooling down, Deezer's quota")
        << StandInFaults::answering(403) << quota << StandInFaults{} << "iTunes.Throttled"
        << QStringList{QStringLiteral("The iTunes Search API refused the search as too frequent (HTTP 403)"),
                       QStringLiteral("Deezer refused the search: ")};
    QTest::newRow("all three")
        << StandInFaults::answering(500) << quota << StandInFaults::answering(503) << "iTunes.Refused"
        << QStringList{QStringLiteral("The iTunes Search API refused the search (HTTP 500)"),
                       QStringLiteral("Deezer refused the search: "),
                       QStringLiteral("MusicBrainz is busy and refused the search (HTTP 503)")};
}

// Looks for the sentences with contains() and not for the whole message, because Deezer's own
// words and the times of waiting are not fixed here.
void TestLive::everyFailureIsNamed()
{
    QFETCH(StandInFaults, itunes);
    QFETCH(StandInFaults, deezer);
    QFETCH(StandInFaults, musicBrainz);
    QFETCH(QString, code);
    QFETCH(QStringList, named);
    m_itunes->setFaults(itunes);
    m_deezer->setFaults(deezer);
    m_musicBrainz->setFaults(musicBrainz);
    Catalogue::LiveStore store(options());
    QString error;
    QVERIFY(store.open(&error));
    const Answer a = search(store, QStringLiteral("nothing"));
    QCOMPARE(a.errorCode, code);
    for (const QString& text : named) {
        QVERIFY2(a.errorMessage.contains(text), qPrintable(a.errorMessage));
    }
}

// Two searches directly after one another must reach MusicBrainz about a second apart. The second
// one waits and is then answered; it is not refused.
void TestLive::musicBrainzPacing()
{
    m_musicBrainz->setResults(QStringLiteral("one"), albums(1, 1, QStringLiteral("One")));
    m_musicBrainz->setResults(QStringLiteral("two"), albums(2, 1, QStringLiteral("Two")));
    Catalogue::LiveStore store(options());
    QString error;
    QVERIFY(store.open(&error));
    QCOMPARE(search(store, QStringLiteral("one")).items.size(), 1);
    QCOMPARE(search(store, QStringLiteral("two")).items.size(), 1);
    QList<qint64> sent;
    for (const SourceStandIn::Request& r : m_musicBrainz->requests()) {
        if (r.path.startsWith(QStringLiteral("/ws/2/"))) {
            sent.append(r.atMs);
        }
    }
    QCOMPARE(sent.size(), 2);
    // The stand-in's clock; the first request's connection setup may delay its arrival a little.
    QVERIFY2(sent[1] - sent[0] >= 950, qPrintable(QString::number(sent[1] - sent[0])));
}

// The arrival times, at the stand-in, of MusicBrainz's searches.
static QList<qint64> searchArrivals(const SourceStandIn& musicBrainz)
{
    QList<qint64> sent;
    for (const SourceStandIn::Request& r : musicBrainz.requests()) {
        if (r.path.startsWith(QStringLiteral("/ws/2/"))) {
            sent.append(r.atMs);
        }
    }
    // Searches may arrive over several connections, so the times are sorted before gaps between
    // neighbours are taken.
    std::sort(sent.begin(), sent.end());
    return sent;
}

// Two stores stand for two processes of one user. The case without a cache has one store, since
// the cache is what stores would share their pace through.
void TestLive::musicBrainzPaceIsShared_data()
{
    QTest::addColumn<int>("stores"); // each like a process of its own, searching at once
    QTest::addColumn<bool>("cached");
    QTest::newRow("two stores sharing one cache") << 2 << true;
    QTest::newRow("one store without a cache") << 1 << false;
}

// MusicBrainz counts one address: the stores of every process of the user ask it once a second
// together, through the cache they share; without one, each still keeps its own pace.
void TestLive::musicBrainzPaceIsShared()
{
    QFETCH(int, stores);
    QFETCH(bool, cached);
    const QStringList words{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"),
                            QStringLiteral("four")};
    for (qsizetype i = 0; i < words.size(); ++i) {
        m_musicBrainz->setResults(words[i], albums(10 * i + 1, 1, words[i]));
    }
    Catalogue::LiveOptions o = options();
    o.sources = {QStringLiteral("musicbrainz")};
    if (!cached) {
        // A regular file in the place of a parent folder: the cache folder below it cannot be
        // created. Opening the store must succeed all the same, and an empty cacheFile() shows
        // that it runs without one.
        QFile blocker(m_cache->filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        o.cacheFolder = blocker.fileName() + QStringLiteral("/below");
    }
    std::vector<std::unique_ptr<Catalogue::LiveStore>> list;
    for (int i = 0; i < stores; ++i) {
        list.push_back(std::make_unique<Catalogue::LiveStore>(o));
        QString error;
        QVERIFY(list.back()->open(&error));
        QCOMPARE(list.back()->cacheFile().isEmpty(), !cached);
    }
    std::vector<std::future<Answer>> pages;
    for (qsizetype i = 0; i < words.size(); ++i) {
        // With two stores the four words go to them in turn, two each. Each store must live until
        // the pages are done, which the order of declaration ensures.
        Catalogue::LiveStore* store = list[static_cast<size_t>(i % stores)].get();
        // The word is captured by value, because the loop goes on while the search still runs.
        pages.push_back(
            std::async(std::launch::async, [this, store, word = words[i]] { return search(*store, word); }));
    }
    for (std::future<Answer>& page : pages) {
        const Answer a = page.get();
        QCOMPARE(a.errorCode, QString());
        QCOMPARE(a.items.size(), 1);
    }
    const QList<qint64> sent = searchArrivals(*m_musicBrainz);
    QCOMPARE(sent.size(), words.size());
    // Arrivals on the stand-in's clock, not sends: a request whose connection is slow to set up (the
    // first, on a loaded machine) arrives late and shortens the gap after it. No two arrive together,
    // and the whole run takes the pace's full span, which two separate paces would halve.
    for (qsizetype i = 1; i < sent.size(); ++i) {
        QVERIFY2(sent[i] - sent[i - 1] >= 500, qPrintable(QString::number(sent[i] - sent[i - 1])));
    }
    const qint64 span = sent.last() - sent.first();
    // Four searches have three gaps, so at least 3 * 1000 - 500 = 2500 ms. Two stores that each
    // kept a pace of their own would be done in about half the full span.
    QVERIFY2(span >= (sent.size() - 1) * 1000 - 500, qPrintable(QString::number(span)));
}

// What MusicBrainz answers with, how the message reads and how often and how far apart it is asked
// again. A 503 leads to another attempt if the time allowed for the page permits; a 403 does not.
void TestLive::musicBrainzRefusals_data()
{
    QTest::addColumn<StandInFaults>("faults");
    QTest::addColumn<QString>("code");    // empty: the search is answered
    QTest::addColumn<QString>("said");    // part of the message
    QTest::addColumn<int>("asked");       // searches that reached MusicBrainz
    QTest::addColumn<int>("apartMs");     // at least between the first two
    QTest::addColumn<bool>("othersWait"); // another store sharing the cache does not ask either

    // Builds a 503 with the given Retry-After that is sent the given number of times; with 0 it is
    // sent without end.
    const auto busy = [](const QByteArray& retryAfter, int times) {
        StandInFaults f = StandInFaults::answering(503);
        f.retryAfter = retryAfter;
        f.statusTimes = times;
        return f;
    };
    const auto refused = [](const QByteArray& body) {
        StandInFaults f = StandInFaults::answering(403);
        f.body = body;
        return f;
    };
    // First: the date is read against the clock the moment the row runs.
    const QByteArray inThreeSeconds = QLocale::c()
                                          .toString(QDateTime::currentDateTimeUtc().addSecs(3),
                                                    QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
                                          .toLatin1();
    // The date has whole seconds and some time passes before it is used, so less than three
    // seconds may be left. The row therefore asks for no more than 950 ms between the attempts.
    QTest::newRow("busy, Retry-After as a date") << busy(inThreeSeconds, 1) << ""
                                                 << "" << 2 << 950 << false;
    QTest::newRow("busy, Retry-After 1 s") << busy("1", 1) << ""
                                           << "" << 2 << 950 << false;
    // With no time given, the store waits for a cooldown of its own, about two seconds, which is
    // longer than the pace of one second between searches.
    QTest::newRow("busy without Retry-After") << busy({}, 1) << ""
                                              << "" << 2 << 1900 << false;
    QTest::newRow("busy every time")
        << busy("1", 0) << "MusicBrainz.Throttled"
        << "MusicBrainz is busy and refused the search (HTTP 503); it may be asked again in 1 s." << 3 << 950
        << false;
    // A day is far more than the page can wait, so there is one attempt. The message gives 120 s,
    // not the 86400 that were sent, and a second store with the same cache has to hold back too.
    QTest::newRow("busy past the page's time")
        << busy("86400", 0) << "MusicBrainz.Throttled"
        << "MusicBrainz is busy and refused the search (HTTP 503); it may be asked again in 120 s." << 1 << 0
        << true;
    // The reply's text is told to the user without its tags and without what style and script
    // elements contain; the title comes first, then the body.
    QTest::newRow("User-Agent refused, HTML")
        << refused("<html><head><title>403 Forbidden</title><style>h1 { color: red }</style></head><body>"
                   "<h1>Forbidden</h1><p>Your user agent string is "
                   "blocked.</p><script>alert(1)</script></body></html>")
        << "MusicBrainz.Refused"
        << "MusicBrainz refused the search (HTTP 403): 403 Forbidden Forbidden Your user agent string is "
           "blocked."
        << 1 << 0 << false;
    // From JSON the "error" member is taken, and the control character in it is dropped.
    QTest::newRow("User-Agent refused, JSON")
        << refused("{\"error\": \"User-Agent \\u0001blocked\"}") << "MusicBrainz.Refused"
        << "MusicBrainz refused the search (HTTP 403): User-Agent blocked." << 1 << 0 << false;
    // 100000 characters are cut to 199 and an ellipsis, 200 together, before the full stop of the
    // sentence.
    QTest::newRow("User-Agent refused, long")
        << refused(QByteArray(100000, 'x')) << "MusicBrainz.Refused"
        << QStringLiteral("MusicBrainz refused the search (HTTP 403): ") + QString(199, u'x') +
               QChar(0x2026) + u'.'
        << 1 << 0 << false;
}

// A busy MusicBrainz (503) is asked again once it said it may be, else after a short cooldown; a 403
// refuses the User-Agent and is told with its own words, not as asking too often.
void TestLive::musicBrainzRefusals()
{
    QFETCH(StandInFaults, faults);
    QFETCH(QString, code);
    QFETCH(QString, said);
    QFETCH(int, asked);
    QFETCH(int, apartMs);
    QFETCH(bool, othersWait);
    m_musicBrainz->setResults(QStringLiteral("busy"), albums(1, 1, QStringLiteral("Busy")));
    m_musicBrainz->setResults(QStringLiteral("later"), albums(2, 1, QStringLiteral("Later")));
    m_musicBrainz->setFaults(faults);
    Catalogue::LiveOptions o = options();
    // Limited to MusicBrainz, so the reply's error and message can come from no other source.
    o.sources = {QStringLiteral("musicbrainz")};
    Catalogue::LiveStore store(o);
    QString error;
    QVERIFY(store.open(&error));
    const Answer a = search(store, QStringLiteral("busy"));
    QCOMPARE(a.errorCode, code);
    if (code.isEmpty()) {
        QCOMPARE(a.items.size(), 1);
    } else {
        QCOMPARE(a.errorMessage, said);
    }
    const QList<qint64> sent = searchArrivals(*m_musicBrainz);
    QCOMPARE(sent.size(), asked);
    if (apartMs > 0) {
        // Reached just in rows with two or more expected requests, whose number was compared
        // above, so both entries exist.
        QVERIFY2(sent[1] - sent[0] >= apartMs, qPrintable(QString::number(sent[1] - sent[0])));
    }
    if (othersWait) {
        Catalogue::LiveStore other(o);
        QVERIFY(other.open(&error));
        // Other keywords, so that the cache holds no answer for them. The refusal has to come from
        // the shared note of the wait, without a request.
        QCOMPARE(search(other, QStringLiteral("later")).errorCode, QStringLiteral("MusicBrainz.Throttled"));
        QCOMPARE(searchArrivals(*m_musicBrainz).size(), asked);
    }
}

// Contacts from the user and what is added to the User-Agent for them. Unusable ones, such as
// example domains, reserved endings, line breaks, brackets or text beyond ASCII, are replaced by
// whatever contact the build itself has.
void TestLive::userAgent_data()
{
    QTest::addColumn<QString>("contact");
    QTest::addColumn<QString>("sent"); // after the name and version; "build": the build's, if any

    QTest::newRow("e-mail address") << "covers@jacketeer.dev"
                                    << " ( covers@jacketeer.dev )";
    QTest::newRow("web address") << "https://jacketeer.dev/contact"
                                 << " ( https://jacketeer.dev/contact )";
    QTest::newRow("blanks around") << "  covers@jacketeer.dev "
                                   << " ( covers@jacketeer.dev )";
    // Looks like an example domain to a careless comparison of endings, but is a name of its own
    // and has to pass.
    QTest::newRow("a name ending in example") << "me@notexample.org"
                                              << " ( me@notexample.org )";
    QTest::newRow("none") << ""
                          << "build";
    QTest::newRow("example.org web address") << "https://jacketeer.example.org/"
                                             << "build";
    QTest::newRow("example.com e-mail") << "me@example.com"
                                        << "build";
    QTest::newRow("below example.net") << "me@mail.example.net"
                                       << "build";
    QTest::newRow(".example") << "me@covers.example"
                              << "build";
    QTest::newRow(".invalid") << "me@covers.invalid"
                              << "build";
    QTest::newRow(".test") << "https://covers.test/"
                           << "build";
    QTest::newRow("localhost") << "me@localhost"
                               << "build";
    // A line break would end the header and start another one, so the whole contact is discarded,
    // not just the part after the break.
    QTest::newRow("a header forged") << "me@jacketeer.dev\r\nX-Forged: 1"
                                     << "build";
    // The contact is written between brackets; brackets inside it would end that part too early.
    QTest::newRow("brackets") << "me@jacketeer.dev (me)"
                              << "build";
    QTest::newRow("not ASCII") << QStringLiteral("me@jäcketeer.dev") << "build";
    QTest::newRow("no domain") << "me"
                               << "build";
}

// Checks the text made from the contact and then the header that a source really receives from a
// store with that contact.
void TestLive::userAgent()
{
    QFETCH(QString, contact);
    QFETCH(QString, sent);
    // The build's own contact, if any, is never an example either.
    const QString built = QString::fromLatin1(Catalogue::userAgentFor({}));
    static const QRegularExpression name(QStringLiteral("^Jacketeer/[0-9]+(\\.[0-9]+)*"));
    const QString program = name.match(built).captured();
    QVERIFY2(!program.isEmpty(), qPrintable(built));
    // When more than the name and version is there, the contact stands between " ( " and " )":
    // three characters are skipped in front and two cut off at the end before it is judged by the
    // same rule.
    QVERIFY2(built == program || Catalogue::isUsableContact(built.mid(program.size() + 3).chopped(2)),
             qPrintable(built));
    const QString expected = sent == u"build" ? built : program + sent;
    QCOMPARE(QString::fromLatin1(Catalogue::userAgentFor(contact)), expected);

    // What the sources are sent.
    m_itunes->setResults(QStringLiteral("agent"), albums(1, 1, QStringLiteral("Agent")));
    Catalogue::LiveOptions o = options();
    o.contact = contact;
    Catalogue::LiveStore store(o);
    QString error;
    QVERIFY(store.open(&error));
    QCOMPARE(search(store, QStringLiteral("agent"), QStringLiteral("DVD")).items.size(), 1);
    QCOMPARE(m_itunes->requests().constFirst().userAgent, expected);
}

void TestLive::noSourceReached()
{
    Catalogue::LiveStore store(options());
    QString error;
    QVERIFY(store.open(&error));
    m_itunes->stop();
    m_deezer->stop();
    m_musicBrainz->stop();

    // Every source is named, and the last sentence says what still works.
    const Answer a = search(store, QStringLiteral("gone"), QStringLiteral("Music"));
    QVERIFY(a.wellFormed);
    // One code has to stand for three failures: it is that of the first source in their order.
    QCOMPARE(a.errorCode, QStringLiteral("iTunes.Unreachable"));
    QVERIFY2(a.errorMessage.startsWith(QStringLiteral("The iTunes Search API could not be reached: ")),
             qPrintable(a.errorMessage));
    QVERIFY2(a.errorMessage.contains(QStringLiteral(" Deezer could not be reached: ")), qPrintable(a.errorMessage));
    QVERIFY2(a.errorMessage.contains(QStringLiteral(" MusicBrainz could not be reached: ")), qPrintable(a.errorMessage));
    QVERIFY2(a.errorMessage.endsWith(QLatin1Char(' ') + OfflineAdvice), qPrintable(a.errorMessage));
    // The advice closes the message once and is not repeated after each source.
    QCOMPARE(a.errorMessage.count(OfflineAdvice), 1);
}

// One source down, then back. The reply at first holds the other one's albums without an error,
// stays the same for a few minutes and is completed when the failed source is asked again.
void TestLive::oneFailingSourceLeavesTheOther()
{
    m_itunes->setResults(QStringLiteral("half"), albums(1, 2, QStringLiteral("Apple")));
    m_deezer->setResults(QStringLiteral("half"), albums(11, 2, QStringLiteral("Deezer")));
    m_deezer->setFaults(StandInFaults::answering(503));
    Catalogue::LiveStore store(options());
    QString error;
    QVERIFY(store.open(&error));
    const Answer a = search(store, QStringLiteral("half"));
    QCOMPARE(a.errorCode, QString());
    QCOMPARE(a.asins(), (QStringList{QStringLiteral("itunes:1"), QStringLiteral("itunes:2")}));

    m_deezer->setFaults({});
    m_itunes->setFaults(StandInFaults::answering(429));
    const Answer b = search(store, QStringLiteral("HALF  ")); // the same search's next page: kept, asks nobody
    QCOMPARE(b.asins(), a.asins());
    QCOMPARE(m_deezer->searchRequests(), 1);

    // Minutes later the failed source is asked again; the other answers from the cache.
    m_now += 5 * 60;
    // iTunes would refuse by now, but its earlier answer is still in the cache; Deezer answers its
    // second request. So the full list of four comes together.
    const Answer c = search(store, QStringLiteral("half"));
    QCOMPARE(c.asins(), (QStringList{QStringLiteral("itunes:1"), QStringLiteral("deezer:11"),
                                     QStringLiteral("itunes:2"), QStringLiteral("deezer:12")}));
    QCOMPARE(m_deezer->searchRequests(), 2);
    QCOMPARE(m_itunes->searchRequests(), 1);
}

// Names with markup, quotes, control characters, a noncharacter and a lone surrogate must come out
// as well-formed XML, with the readable part intact.
void TestLive::hostileText()
{
    // "]]>" and the angle brackets have to be escaped, the control characters and U+FFFE dropped.
    // The blanks on both sides of the dropped U+FFFE then meet and become one.
    const QString title =
        QStringLiteral("Signs <Live> & \"Wonders\"\x01\x0b\x1f ]]> ") + QChar(0xfffe) + QStringLiteral(" end");
    QString broken = QStringLiteral("Lone ") + QChar(0xd800) + QStringLiteral(" surrogate");
    // The third album's title is made of control characters alone. Nothing of it is left after
    // cleaning, so the item is not served.
    m_itunes->setResults(QStringLiteral("signs"), {Album{1, title, QStringLiteral("Ellis\n\"Duo\" </Artist>")},
                                                   Album{2, broken, QStringLiteral("X")},
                                                   Album{3, QStringLiteral("\x02\x03"), QStringLiteral("Nothing left")}});
    Catalogue::LiveStore store(options());
    QString error;
    QVERIFY(store.open(&error));
    const Answer a = search(store, QStringLiteral("signs"), QStringLiteral("Software"));
    QVERIFY(a.wellFormed);
    QCOMPARE(a.asins(), (QStringList{QStringLiteral("itunes:1"), QStringLiteral("itunes:2")})); // no title is left of the third
    QCOMPARE(a.items[0].title, QStringLiteral("Signs <Live> & \"Wonders\" ]]> end"));
    QCOMPARE(a.items[0].artist, QStringLiteral("Ellis \"Duo\" </Artist>"));
    QCOMPARE(a.items[1].title, QStringLiteral("Lone surrogate"));
}

// Items whose pictures lie on hosts the rule refuses are still served, but without any picture,
// and no request goes out for them.
void TestLive::foreignPictureHosts()
{
    const QStringList foreign{QStringLiteral("https://evil.example"), QStringLiteral("http://127.0.0.1:9"),
                              QStringLiteral("https://127.0.0.1"), QStringLiteral("http://a1.mzstatic.com")};
    QList<Album> list;
    for (int i = 0; i < foreign.size(); ++i) {
        Album a{i + 1, QStringLiteral("Cover %1").arg(i), QStringLiteral("Artist")};
        a.pictureBase = foreign[i];
        list.append(a);
    }
    list.append(Album{9, QStringLiteral("Cover home"), QStringLiteral("Artist")});
    m_itunes->setResults(QStringLiteral("cover"), list);
    Catalogue::LiveStore store(options());
    QString error;
    QVERIFY(store.open(&error));
    const Answer a = search(store, QStringLiteral("cover"), QStringLiteral("DVD"));
    QCOMPARE(a.items.size(), 5);
    for (int i = 0; i < foreign.size(); ++i) {
        QVERIFY2(a.items[i].images.isEmpty(), qPrintable(foreign[i]));
    }
    QCOMPARE(a.items[4].images.size(), 3);
    // Nothing was fetched from the foreign addresses: the only picture read was the stand-in's own,
    // once, from its largest box (it is square, so the smaller boxes' sizes follow).
    QCOMPARE(m_itunes->pictureRequests(), 1);
}

// One request a minute is allowed and no waiting for the next. The second search must then be
// turned down by the store itself, with the same code as a refusal by the source.
void TestLive::pacing()
{
    m_itunes->setResults(QStringLiteral("one"), albums(1, 1, QStringLiteral("One")));
    Catalogue::LiveOptions o = options();
    o.source(u"itunes").paceRequests = 1;
    o.source(u"itunes").paceWindowMs = 60000;
    o.maxPaceWaitMs = 0;
    Catalogue::LiveStore store(o);
    QString error;
    QVERIFY(store.open(&error));
    QCOMPARE(search(store, QStringLiteral("one"), QStringLiteral("DVD")).items.size(), 1);
    const Answer second = search(store, QStringLiteral("two"), QStringLiteral("DVD"));
    QCOMPARE(second.errorCode, QStringLiteral("iTunes.Throttled"));
    QCOMPARE(m_itunes->searchRequests(), 1); // refused here, never sent
}

// Answers and picture sizes outlive the store that fetched them, and expire after a day.
void TestLive::cache()
{
    m_itunes->setResults(QStringLiteral("kept"), albums(1, 3, QStringLiteral("Apple")));
    m_deezer->setResults(QStringLiteral("kept"), albums(11, 3, QStringLiteral("Deezer")));
    QString error;
    Answer first;
    {
        Catalogue::LiveStore store(options());
        QVERIFY(store.open(&error));
        QCOMPARE(QFileInfo(store.cacheFile()).absolutePath(), QFileInfo(m_cache->path()).absoluteFilePath());
        first = search(store, QStringLiteral("kept"));
        QCOMPARE(first.items.size(), 6);
    }
    m_itunes->clearRequests();
    m_deezer->clearRequests();
    // A new store (a restart) answers the same search from the cache, pictures' sizes included,
    // while the sources would refuse anything they were asked.
    m_itunes->setFaults(StandInFaults::answering(503));
    m_deezer->setFaults(StandInFaults::answering(503));
    Catalogue::LiveStore store(options());
    QVERIFY(store.open(&error));
    const Answer again = search(store, QStringLiteral("kept"));
    QCOMPARE(again.asins(), first.asins());
    QCOMPARE(again.items[0].images[QStringLiteral("LargeImage")].width, 1400);
    // Counts requests of any kind, so picture sizes were taken from the cache as well.
    QCOMPARE(m_itunes->requests().size() + m_deezer->requests().size(), 0);

    // A day later the entries are old: the same search asks again.
    m_itunes->setFaults({});
    m_deezer->setFaults({});
    // A full day by the store's clock. The same open store now treats its entries as expired and
    // asks each source once more.
    m_now += 24 * 60 * 60;
    QCOMPARE(search(store, QStringLiteral("kept")).items.size(), 6);
    QCOMPARE(m_itunes->searchRequests(), 1);
    QCOMPARE(m_deezer->searchRequests(), 1);
}

// Tests LiveCache directly, with a limit of 100 bytes, and advances the clock between entries so
// that their ages differ.
void TestLive::cacheIsBounded()
{
    Catalogue::LiveCache cache;
    Catalogue::LiveCache::Limits limits;
    limits.maxBytes = 100;
    QString error;
    QVERIFY(cache.open(m_cache->path(), limits, [this] { return m_now; }, &error));
    // 60 bytes for "a" and 60 for "b" exceed the limit together, so the older "a" must go.
    cache.storeAnswer(QStringLiteral("a"), QByteArray(60, 'a'));
    ++m_now;
    cache.storeAnswer(QStringLiteral("b"), QByteArray(60, 'b'));
    // 101 bytes would not fit even an empty cache. It is turned away before anything is removed
    // for its sake, which is why "b" is still found below.
    cache.storeAnswer(QStringLiteral("huge"), QByteArray(101, 'h'));
    // The oldest answer made room; one larger than the whole cache was never kept.
    QVERIFY(!cache.answer(QStringLiteral("a")));
    QCOMPARE(cache.answer(QStringLiteral("b")).value_or(QByteArray()), QByteArray(60, 'b'));
    QVERIFY(!cache.answer(QStringLiteral("huge")));

    // Many small answers: the newest stay, never more than the limit together.
    for (int i = 0; i < 100; ++i) {
        ++m_now;
        cache.storeAnswer(QStringLiteral("small %1").arg(i), QByteArray(9, 's'));
    }
    int kept = 0;
    for (int i = 0; i < 100; ++i) {
        kept += cache.answer(QStringLiteral("small %1").arg(i)) ? 1 : 0;
    }
    // At 9 bytes each, 100 bytes hold 11 answers at most. The lower bound of 5 leaves the cache
    // free to clear more than it needs to at a time.
    QVERIFY2(kept >= 5 && kept <= 11, qPrintable(QString::number(kept)));
    QVERIFY(cache.answer(QStringLiteral("small 99")));
    // Was older than the hundred small answers and had to make room for them.
    QVERIFY(!cache.answer(QStringLiteral("b")));
}

void TestLive::cacheIsPrivate_data()
{
    QTest::addColumn<bool>("folderExists");
    QTest::newRow("folder made here") << false;
    // A folder someone made already keeps its mode; the files made in it are still private.
    QTest::newRow("folder already there") << true;
}

// The user's searches are kept in files that others on the machine must not read. Checks the modes
// of the folder, the folder above it and the files while the store is open.
void TestLive::cacheIsPrivate()
{
    QFETCH(bool, folderExists);
    // A common umask that leaves files readable to everyone, so private modes can come from the
    // store's own doing alone. It is a setting of the whole process and is put back when the
    // function is left, even after a failed check.
    const mode_t umaskNow = umask(022);
    const auto restoreUmask = qScopeGuard([umaskNow] { umask(umaskNow); });
    Catalogue::LiveOptions o = options();
    // Two levels that do not exist yet. The upper one is not the store's own and gets the ordinary
    // mode 755; just the last folder is made private.
    const QString above = m_cache->filePath(QStringLiteral("home/.cache"));
    o.cacheFolder = above + QStringLiteral("/Jacketeer");
    if (folderExists) {
        QVERIFY(QDir().mkpath(o.cacheFolder));
    }
    m_itunes->setResults(QStringLiteral("kept"), albums(1, 3, QStringLiteral("Apple")));
    Catalogue::LiveStore store(o);
    QString error;
    QVERIFY2(store.open(&error), qPrintable(error));
    QCOMPARE(search(store, QStringLiteral("kept")).items.size(), 3);

    QCOMPARE(modeOf(above), QStringLiteral("755"));
    QCOMPARE(modeOf(o.cacheFolder), folderExists ? QStringLiteral("755") : QStringLiteral("700"));
    // The database and, while it is open, its write-ahead log and shared memory.
    const QStringList files = QDir(o.cacheFolder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    // Sorted by name and complete: any further file left in the folder would show up here and
    // would have to be private too.
    QCOMPARE(files, (QStringList{QStringLiteral("live-catalogue.sqlite"),
                                 QStringLiteral("live-catalogue.sqlite-shm"),
                                 QStringLiteral("live-catalogue.sqlite-wal")}));
    for (const QString& file : files) {
        QCOMPARE(modeOf(QDir(o.cacheFolder).filePath(file)), QStringLiteral("600"));
    }
}


Catalogue::LiveOptions TestLive::reaching(Way way, StandInFaults faults)
{
    Catalogue::LiveOptions o = options();
    m_itunes->setFaults(faults);
    if (way == Way::HangingLookUp) {
        m_gate = std::make_shared<Gate>();
        o.source(u"itunes").base = QUrl(QStringLiteral("http://itunes.test:%1").arg(m_itunes->port()));
        // The function holds its own share of the Gate and not a pointer to the test, so a lookup
        // can go on after cleanup() has let go of its share.
        o.lookUp = [gate = m_gate](const QString&) { return gate->lookUp(); };
    } else if (way == Way::MuteTls) {
        m_mute = std::make_unique<MuteListener>();
        // https makes the client wait for a TLS handshake that the silent port does not continue.
        o.source(u"itunes").base = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_mute->port()));
    }
    return o;
}

Catalogue::LiveOptions TestLive::overTls(SourceStandIn& itunes, SourceStandIn& deezer) const
{
    Catalogue::LiveOptions o;
    o.cacheFolder = m_cache->path();
    o.clock = [this] { return m_now; };
    o.routes = itunes.routes();
    o.routes.insert(deezer.routes());
    o.caFile = SourceStandIn::authorityFile();
    return o;
}

// Three places where iTunes can get stuck: the answer, the name lookup and the TLS handshake.
// Alone it gives a timeout; beside Deezer the page is served with Deezer's album and no error.
void TestLive::budget_data()
{
    QTest::addColumn<QString>("index");
    QTest::addColumn<Way>("way");
    QTest::addColumn<int>("latencyMs");
    QTest::addColumn<QString>("errorCode");
    QTest::addColumn<QStringList>("asins");

    const QStringList deezerOnly{QStringLiteral("deezer:11")};
    QTest::newRow("iTunes answers after 45 s, alone") << "DVD" << Way::StandIn << 45000 << "iTunes.TimedOut" << QStringList();
    QTest::newRow("iTunes answers after 45 s, Deezer served") << "Music" << Way::StandIn << 45000 << "" << deezerOnly;
    QTest::newRow("name lookup hangs, alone") << "DVD" << Way::HangingLookUp << 0 << "iTunes.TimedOut" << QStringList();
    QTest::newRow("name lookup hangs, Deezer served") << "Music" << Way::HangingLookUp << 0 << "" << deezerOnly;
    QTest::newRow("TLS handshake never finishes") << "DVD" << Way::MuteTls << 0 << "iTunes.TimedOut" << QStringList();
}

// Whatever holds a source, the answer leaves within the page's budget with what has arrived; the
// fetches' own limits are set far beyond it, so that only the budget can end them.
void TestLive::budget()
{
    QFETCH(QString, index);
    QFETCH(Way, way);
    QFETCH(int, latencyMs);
    QFETCH(QString, errorCode);
    QFETCH(QStringList, asins);
    m_itunes->setResults(QStringLiteral("slow"), albums(1, 1, QStringLiteral("Slow")));
    m_deezer->setResults(QStringLiteral("slow"), {Album{11, QStringLiteral("Quick"), QStringLiteral("Band")}});
    StandInFaults faults;
    faults.latencyMs = latencyMs;
    Catalogue::LiveOptions o = reaching(way, faults);
    // Two minutes against a budget of three seconds: if the page ends in time, the budget did it.
    o.searchLimits = Catalogue::FetchLimits{120000, 120000, 120000, 256 * 1024};
    o.pageBudgetMs = 3000;
    o.pictureReserveMs = 1000;
    Catalogue::LiveStore store(o);
    QString error;
    QVERIFY(store.open(&error));

    const Answer a = search(store, QStringLiteral("slow"), index);
    QVERIFY(a.wellFormed);
    QVERIFY2(a.errorCode == errorCode, qPrintable(a.errorCode + QLatin1Char(' ') + a.errorMessage));
    QCOMPARE(a.asins(), asins);
    if (!errorCode.isEmpty()) {
        // The wording is the same for each kind of delay, so the user is not told of a lookup or a
        // handshake.
        QVERIFY2(a.errorMessage.contains(QStringLiteral("did not answer in time")), qPrintable(a.errorMessage));
    }
    // The answer did not wait for what holds the source.
    if (way == Way::StandIn) {
        // One request is still being held after the reply has come back, which proves that the
        // page left it behind and did not wait for its end.
        QCOMPARE(m_itunes->waiting(), 1);
    } else if (way == Way::HangingLookUp) {
        QCOMPARE(m_gate->held(), 1);
    }
}

// The five waits a page can be stopped in: a search, a size read, the pacing of requests, a name
// lookup and a TLS handshake.
void TestLive::stopEndsEveryWait_data()
{
    QTest::addColumn<Way>("way");
    QTest::addColumn<StandInFaults>("faults");
    QTest::addColumn<bool>("paced");

    StandInFaults held;
    held.holdSearches = true;
    StandInFaults slowPictures;
    slowPictures.pictureLatencyMs = 600000;
    QTest::newRow("search held") << Way::StandIn << held << false;
    QTest::newRow("size read held") << Way::StandIn << slowPictures << false;
    QTest::newRow("pacing wait") << Way::StandIn << StandInFaults() << true;
    QTest::newRow("name lookup hangs") << Way::HangingLookUp << StandInFaults() << false;
    QTest::newRow("TLS handshake never finishes") << Way::MuteTls << StandInFaults() << false;
}

// stop() ends a page under way at once, whatever it waits for, while the source still holds it.
void TestLive::stopEndsEveryWait()
{
    QFETCH(Way, way);
    QFETCH(StandInFaults, faults);
    QFETCH(bool, paced);
    m_itunes->setResults(QStringLiteral("held"), albums(1, 1, QStringLiteral("Held")));
    m_itunes->setResults(QStringLiteral("first"), albums(5, 1, QStringLiteral("First")));
    Catalogue::LiveOptions o = reaching(way, faults);
    // Limits, budget and pacing wait are all ten minutes or more, so within the test's deadlines a
    // page can end through stop() alone.
    o.searchLimits = Catalogue::FetchLimits{600000, 600000, 600000, 256 * 1024};
    o.pictureLimits = o.searchLimits;
    o.pageBudgetMs = 1200000;
    o.maxPaceWaitMs = 600000;
    if (paced) {
        o.source(u"itunes").paceRequests = 1;
        o.source(u"itunes").paceWindowMs = 600000;
    }
    Catalogue::LiveStore store(o);
    QString error;
    QVERIFY(store.open(&error));
    if (paced) {
        // Uses up the one request allowed in ten minutes. The search that follows has to wait for
        // its turn.
        QCOMPARE(search(store, QStringLiteral("first"), QStringLiteral("DVD")).items.size(), 1);
    }

    std::future<Answer> page = std::async(std::launch::async, [&] { return search(store, QStringLiteral("held"), QStringLiteral("DVD")); });
    // Waits until the page is known to be stuck at the intended place. Stopping earlier would test
    // a page that had not got there yet.
    if (way == Way::StandIn && !paced) {
        QTRY_COMPARE_WITH_TIMEOUT(m_itunes->waiting(), 1, 20000);
    } else if (way == Way::HangingLookUp) {
        QTRY_COMPARE_WITH_TIMEOUT(m_gate->held(), 1, 20000);
    } else {
        // Neither the pacer nor the mute port can be asked whether someone is waiting, so a fixed
        // pause has to do here.
        QTest::qWait(300); // the pacer or the mute port holds the page now
    }
    QVERIFY(page.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout);
    store.stop();
    QVERIFY2(page.wait_for(std::chrono::seconds(60)) == std::future_status::ready, "the page did not end");
    const Answer a = page.get();
    QVERIFY(a.wellFormed);
    if (faults.pictureLatencyMs > 0) {
        // The search had arrived: its item is served, without the picture whose size was not read.
        QCOMPARE(a.asins(), QStringList{QStringLiteral("itunes:1")});
        QVERIFY(a.items[0].images.isEmpty());
    } else {
        QVERIFY(a.items.isEmpty());
        // A stopped page still gives a proper reply with an error, not an empty body.
        QVERIFY(!a.errorCode.isEmpty());
    }
    if (way == Way::StandIn && !paced) {
        QCOMPARE(m_itunes->waiting(), 1);
    }
}

// Over TLS under the sources' own names: one handshake per connection, connections kept alive
// across pages, and one size read for a square picture (its smaller boxes follow).
void TestLive::keptAliveConnectionsOverTls()
{
    SourceStandIn itunes(SourceStandIn::Kind::ITunes, SourceStandIn::Transport::Tls);
    SourceStandIn deezer(SourceStandIn::Kind::Deezer, SourceStandIn::Transport::Tls);
    QVERIFY(itunes.start());
    QVERIFY(deezer.start());
    QList<Album> films = albums(1, 12, QStringLiteral("Film"));
    // The twelfth film is the second item of page 2, so the first page consists of square pictures
    // alone and its count is simple.
    films[11].nativeWidth = 1000; // a poster, 2:3
    films[11].nativeHeight = 1500;
    itunes.setResults(QStringLiteral("film"), films);
    Catalogue::LiveOptions o = overTls(itunes, deezer);
    // Sizes for the second page would otherwise be read in the background during the first, and
    // the requests could not be assigned to a page.
    o.readAheadItems = 0; // each page reads its own sizes here: what one page costs
    Catalogue::LiveStore store(o);
    QString error;
    QVERIFY(store.open(&error));

    const Answer first = search(store, QStringLiteral("film"), QStringLiteral("DVD"));
    QCOMPARE(first.items.size(), 10);
    const LiveItem& square = first.items[0];
    QVERIFY(square.images[QStringLiteral("LargeImage")].url.startsWith(QStringLiteral("https://is1-ssl.mzstatic.com/")));
    for (const auto& [name, side] : {std::pair{"SmallImage", 100}, std::pair{"MediumImage", 600}, std::pair{"LargeImage", 1400}}) {
        const Picture picture = square.images[QLatin1String(name)];
        QCOMPARE(QSize(picture.width, picture.height), QSize(side, side));
    }
    // Ten items and one read each. The 100 and 600 pixel sizes follow from the largest, as the
    // picture is square.
    QCOMPARE(itunes.pictureRequests(), 10); // the largest box of each square picture only
    for (const SourceStandIn::Request& r : itunes.requests()) {
        if (!r.path.startsWith(QStringLiteral("/search"))) {
            QVERIFY2(r.path.endsWith(QStringLiteral("/3000x3000bb.jpg")), qPrintable(r.path));
            // The first 16384 bytes of a picture are requested, since its size stands near the
            // beginning.
            QCOMPARE(r.range, QStringLiteral("bytes=0-16383"));
        }
    }
    // One connection for the search and at most as many for pictures as may be read at the same
    // time.
    QVERIFY(itunes.connections() <= 1 + o.pictureProbesAtOnce);
    QCOMPARE(itunes.handshakes(), itunes.connections());
    // The store's own count agrees with the server's, so neither side saw a handshake the other
    // did not.
    QCOMPARE(store.upstreamCounts().handshakes, itunes.handshakes());

    itunes.clearRequests();
    const Answer second = search(store, QStringLiteral("film"), QStringLiteral("DVD"), 2);
    QCOMPARE(second.items.size(), 2);
    const LiveItem& poster = second.items[1];
    QCOMPARE(QSize(poster.images[QStringLiteral("SmallImage")].width, poster.images[QStringLiteral("SmallImage")].height),
             QSize(67, 100));
    QCOMPARE(QSize(poster.images[QStringLiteral("LargeImage")].width, poster.images[QStringLiteral("LargeImage")].height),
             QSize(1000, 1500));
    // One read for the square film and three for the poster.
    QCOMPARE(itunes.pictureRequests(), 1 + 3); // a poster's boxes are each read
    QVERIFY(itunes.connections() > 0);
    QCOMPARE(itunes.handshakes(), 0); // every read went over a connection kept from the first page
}

void TestLive::unknownAuthorityIsRefused()
{
    SourceStandIn itunes(SourceStandIn::Kind::ITunes, SourceStandIn::Transport::Tls);
    SourceStandIn deezer(SourceStandIn::Kind::Deezer, SourceStandIn::Transport::Tls);
    QVERIFY(itunes.start());
    QVERIFY(deezer.start());
    itunes.setResults(QStringLiteral("film"), albums(1, 1, QStringLiteral("Film")));
    Catalogue::LiveOptions o = overTls(itunes, deezer);
    o.caFile.clear(); // the system's authorities do not know the stand-ins' one
    Catalogue::LiveStore store(o);
    QString error;
    QVERIFY(store.open(&error));
    const Answer a = search(store, QStringLiteral("film"), QStringLiteral("DVD"));
    QCOMPARE(a.errorCode, QStringLiteral("iTunes.Unreachable"));
    QVERIFY2(a.errorMessage.contains(QStringLiteral("certificate")), qPrintable(a.errorMessage));
    // The certificate is checked before anything is sent, so the keywords do not reach a server
    // that could not prove its name.
    QCOMPARE(itunes.searchRequests(), 0);
}

// The first address either refuses or does not react; the second one works or refuses as well.
void TestLive::everyAddressIsTried_data()
{
    QTest::addColumn<QString>("first"); // "refusing", "silent"
    QTest::addColumn<bool>("secondLives");
    QTest::newRow("refusing first address") << "refusing" << true;
    QTest::newRow("silent first address") << "silent" << true;
    QTest::newRow("no address connects") << "refusing" << false;
}

// A name with several addresses: each is tried in turn, the next at once when one refuses and
// after a short delay while one stays silent; the first to connect serves.
void TestLive::everyAddressIsTried()
{
    QFETCH(QString, first);
    QFETCH(bool, secondLives);
    m_itunes->setResults(QStringLiteral("film"), albums(1, 1, QStringLiteral("Film")));
    std::unique_ptr<SilentAddress> silent;
    if (first == u"silent") {
        silent = std::make_unique<SilentAddress>(m_itunes->port());
        QVERIFY(silent->ok());
    }
    Catalogue::LiveOptions o = options();
    o.source(u"itunes").base = QUrl(QStringLiteral("http://itunes.test:%1").arg(m_itunes->port()));
    // A silent address is waited for as long as a connection may take: the next one must not wait.
    o.searchLimits = Catalogue::FetchLimits{60000, 60000, 60000, 256 * 1024};
    const QString second = secondLives ? QStringLiteral("127.0.0.1") : QStringLiteral("127.0.0.3");
    // Returns two addresses for whatever name is asked; their order is the order in which they
    // must be tried.
    o.lookUp = [second](const QString&) {
        return QStringList{QStringLiteral("127.0.0.2"), second};
    };
    Catalogue::LiveStore store(o);
    QString error;
    QVERIFY(store.open(&error));
    const Answer a = search(store, QStringLiteral("film"), QStringLiteral("DVD"));
    if (secondLives) {
        QCOMPARE(a.errorCode, QString());
        QCOMPARE(a.asins(), QStringList{QStringLiteral("itunes:1")});
        // Trying two addresses is a matter of connecting. The search itself may be sent once and
        // not once per address.
        QCOMPARE(m_itunes->searchRequests(), 1);
    } else {
        QCOMPARE(a.errorCode, QStringLiteral("iTunes.Unreachable"));
        // The message speaks of both addresses together, so the failure of the first one does not
        // hide that the second was tried.
        QVERIFY2(a.errorMessage.contains(
                     QStringLiteral("no connection could be made to any of the 2 addresses of itunes.test")),
                 qPrintable(a.errorMessage));
    }
}

void TestLive::staleConnectionIsAskedAgain_data()
{
    QTest::addColumn<int>("othersOpened"); // connections other transfers open meanwhile
    QTest::newRow("alone") << 0;
    QTest::newRow("while others open connections") << 4;
}

// A kept-alive connection the server closed without answering is asked again once on a new one,
// whatever other transfers of the store do meanwhile.
void TestLive::staleConnectionIsAskedAgain()
{
    QFETCH(int, othersOpened);
    // Declared before the Upstream, so it is destroyed after it. Its connection threads end when
    // the client's connections are closed, and its destructor waits for them.
    OneAnswerPerConnection server;
    QVERIFY(server.port() > 0);
    m_itunes->setResults(QStringLiteral("other"), albums(1, 1, QStringLiteral("Other")));
    Catalogue::Upstream upstream(Catalogue::UpstreamOptions{});
    const Catalogue::FetchLimits limits{20000, 20000, 60000, 64 * 1024};
    const auto far = Catalogue::UpstreamClock::now() + std::chrono::minutes(2);
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(server.port()));
    // Opens the first connection and leaves it in the pool. The next fetch is meant to reuse it.
    QCOMPARE(upstream.fetch(url, limits, far).body, QByteArray("ok"));

    auto kept = std::async(std::launch::async, [&] { return upstream.fetch(url, limits, far); });
    // From here on the reused connection has a request that was read and not answered, which is
    // the state the test is about.
    QVERIFY(server.waitForSecondRequest());
    std::vector<std::future<Catalogue::FetchResult>> others;
    for (int i = 0; i < othersOpened; ++i) {
        others.push_back(std::async(std::launch::async, [&] {
            return upstream.fetch(QUrl(m_itunes->baseUrl().toString() + QStringLiteral("/search?term=other")),
                                  limits, far);
        }));
    }
    for (auto& other : others) {
        QCOMPARE(other.get().httpStatus, 200);
    }
    // Alone, the Upstream has opened a single connection by now. With the others there must be
    // more, or the row would not test what its name says.
    QCOMPARE(upstream.counts().connections >= 2, othersOpened > 0);
    server.release();
    const Catalogue::FetchResult again = kept.get();
    QCOMPARE(again.outcome, Catalogue::FetchResult::Outcome::Ok);
    QCOMPARE(again.body, QByteArray("ok"));
    // The first connection and one replacement. A third would mean that the request was repeated
    // more than once.
    QCOMPARE(server.accepted(), 2);
}

// When a server has closed every kept-alive connection, the second attempt is made on a new one,
// not on the next closed one.
void TestLive::everyStaleConnectionIsLeft()
{
    OneAnswerPerConnection server;
    QVERIFY(server.port() > 0);
    // Released before anything is sent, so each connection answers its first request and is closed
    // by the server at its second, without the test having to step in.
    server.release(); // a second request on a connection finds it closed
    Catalogue::Upstream upstream(Catalogue::UpstreamOptions{});
    const Catalogue::FetchLimits limits{20000, 20000, 60000, 64 * 1024};
    const auto far = Catalogue::UpstreamClock::now() + std::chrono::minutes(2);
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(server.port()));
    std::vector<std::future<Catalogue::FetchResult>> first;
    // Started side by side, so that several connections are opened and stay in the pool, each with
    // its one answer used up.
    for (int i = 0; i < 8; ++i) {
        first.push_back(std::async(std::launch::async, [&] { return upstream.fetch(url, limits, far); }));
    }
    for (auto& answer : first) {
        QCOMPARE(answer.get().body, QByteArray("ok"));
    }
    // How many connections eight fetches opened depends on timing, so the number is read here and
    // not assumed. Below two the test could not show a second closed connection being passed over.
    const int kept = server.accepted();
    QVERIFY2(kept >= 2, "the fetches side by side opened one connection only");
    const Catalogue::FetchResult again = upstream.fetch(url, limits, far);
    QCOMPARE(again.outcome, Catalogue::FetchResult::Outcome::Ok);
    QCOMPARE(again.body, QByteArray("ok"));
    // Exactly one more: the repeated request went straight to a new connection and did not work
    // through the closed ones.
    QCOMPARE(server.accepted(), kept + 1);
}

// A server started again keeps its cache's one handle.
void TestLive::cacheOpensOnce()
{
    // Counts the entries of the process's descriptor folder, which Linux provides. Listing the
    // folder opens it as well, but does so in each count, so comparing two counts is still sound.
    const auto openFiles = [] {
        return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
    };
    Catalogue::LiveCache cache;
    QString error;
    QVERIFY(cache.open(m_cache->path(), {}, {}, &error));
    cache.storeAnswer(QStringLiteral("kept"), "answer");
    // Taken after the cache was opened and written to once, so files that appear at the first
    // write are included already.
    const qsizetype files = openFiles();
    for (int start = 0; start < 5; ++start) {
        // Opening an open cache has to succeed without piling up handles. The answer stored before
        // must still be found after the five rounds.
        QVERIFY(cache.open(m_cache->path(), {}, {}, &error));
    }
    QCOMPARE(openFiles(), files);
    QCOMPARE(cache.answer(QStringLiteral("kept")).value_or(QByteArray()), QByteArray("answer"));
}

// Runs with a QCoreApplication, so no display is needed; reading and writing QImage files works
// without a GUI application. The include after it brings in the code moc generates for TestLive,
// which is needed here because the class is declared in a source file.
QTEST_GUILESS_MAIN(TestLive)
#include "tst_live.moc"
