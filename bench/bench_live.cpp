// The live store at 50 ms per upstream request, against local TLS stand-ins of its sources under
// their own host names: the first page and the whole of a 100-item Music search; the first page
// with MusicBrainz's release groups and their Cover Art Archive listings too, by how many release
// groups it looks up, and a second search paced at MusicBrainz's one request a second; and the
// window's search of 39 albums and of 50 films up to its first thumbnail, each beside the bare
// upstream requests it cannot avoid over kept-alive connections; the connections and TLS
// handshakes each page took; a repeated search from memory and from the cache; and the time from
// SIGTERM (which closes the window as its close box does) to the end of the program during a
// search its sources never answer. At latencies per host close to the real services' (60/60/150/700
// and 50/50/120/300 ms for iTunes, Deezer, MusicBrainz and each archive hop): every page of a
// 75-album Music search against iTunes and Deezer alone, a search only the archive answers against
// its floor (MusicBrainz's search and one front chain), and the window's first thumbnail for 39
// iTunes albums against 25 Deezer albums.
#include "AppTestSupport.h"
#include "CatalogueServer.h"
#include "ProgramState.h"
#include "SourceStandIn.h"
#include "Upstream.h"
#include "frmMain.h"

#include <JacketeerCore/ServiceConfig.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Catalogue::SourceStandIn;
using Clock = Catalogue::UpstreamClock;

constexpr int LatencyMs = 50;
constexpr int Pages = 10;
constexpr int ReadsAtOnce = 10; // as the live store reads pictures' sizes
constexpr int CloseRuns = 5;

// A client of the catalogue server, as the program's own is: nothing but a User-Agent.
Catalogue::UpstreamOptions plainClient()
{
    Catalogue::UpstreamOptions plain;
    plain.userAgent = "bench";
    return plain;
}

Clock::time_point far()
{
    return Clock::now() + std::chrono::minutes(5);
}

struct PageCost {
    QList<QUrl> pictures; // the picture addresses the store read
    int connections = 0;
    int handshakes = 0;
};

struct Run {
    double firstPageMs = 0;
    double wholeMs = 0;
    QList<PageCost> pages;
    bool ok = true;
};

QList<QUrl> picturesAsked(const SourceStandIn& source)
{
    QList<QUrl> urls;
    for (const SourceStandIn::Request& r : source.requests()) {
        if (!r.path.startsWith(u"/search")) {
            urls.append(QUrl(source.routes().isEmpty() ? source.baseUrl().toString() + r.path
                                                        : QStringLiteral("https://is1-ssl.mzstatic.com") + r.path));
        }
    }
    return urls;
}

// Pages through "bench" from the catalogue server, noting what each page cost upstream.
Run pageThrough(const Catalogue::Server& server, SourceStandIn& itunes, SourceStandIn& deezer, int pages,
                const QString& index = QStringLiteral("Music"))
{
    Catalogue::Upstream client(plainClient());
    Run run;
    QElapsedTimer timer;
    timer.start();
    for (int page = 1; page <= pages; ++page) {
        itunes.clearRequests();
        deezer.clearRequests();
        const QUrl url(server.baseUrl() +
                       QStringLiteral("/amazon.com/onca/xml?Service=AWSECommerceService&ItemPage=%1&SearchIndex=%2"
                                      "&Keywords=bench&Operation=ItemSearch")
                           .arg(page)
                           .arg(index));
        const Catalogue::FetchResult r = client.fetch(url, {}, far());
        if (r.httpStatus != 200 || r.body.count("<Item>") != 10) {
            std::fprintf(stderr, "page %d: status %d, %lld items\n", page, r.httpStatus,
                         static_cast<long long>(r.body.count("<Item>")));
            run.ok = false;
        }
        if (page == 1) {
            run.firstPageMs = timer.nsecsElapsed() / 1e6;
        }
        run.pages.append(PageCost{picturesAsked(itunes), itunes.connections() + deezer.connections(),
                                  itunes.handshakes() + deezer.handshakes()});
    }
    run.wholeMs = timer.nsecsElapsed() / 1e6;
    return run;
}

// The given requests straight to the stand-ins, so many at once, over `upstream`'s connections;
// with `follow`, through the redirects it allows.
double bare(Catalogue::Upstream& upstream, const QList<QUrl>& urls, int atOnce, const Catalogue::PictureRule* follow = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    std::atomic<qsizetype> next = 0;
    std::vector<std::thread> workers;
    for (int i = 0; i < std::min<qsizetype>(atOnce, urls.size()); ++i) {
        workers.emplace_back([&] {
            for (qsizetype n = next++; n < urls.size(); n = next++) {
                if (follow) {
                    upstream.fetchFollowing(
                        urls[n], [follow](const QUrl& from, const QString& to) { return follow->redirectTarget(from, to); },
                        Catalogue::MaxPictureRedirects, {}, far(), {{"Range", "bytes=0-16383"}});
                } else {
                    upstream.fetch(urls[n], {}, far(), {{"Range", "bytes=0-16383"}});
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    return timer.nsecsElapsed() / 1e6;
}

Catalogue::ServerOptions liveOver(const SourceStandIn& itunes, const SourceStandIn& deezer,
                                  const SourceStandIn& musicBrainz, const QString& cache)
{
    Catalogue::ServerOptions options;
    options.live = true;
    options.liveOptions.routes = itunes.routes();
    options.liveOptions.routes.insert(deezer.routes());
    options.liveOptions.routes.insert(musicBrainz.routes());
    options.liveOptions.caFile = SourceStandIn::authorityFile();
    options.liveOptions.cacheFolder = cache;
    return options;
}

// Sends the window's picture downloads, which go to the sources' own host names, to a local proxy
// that notes when the first one leaves and then drops it; everything else goes straight.
class PictureDownloadMark : public QNetworkProxyFactory {
public:
    explicit PictureDownloadMark(quint16 port)
        : m_port(port)
    {
    }
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        const QString host = query.peerHostName();
        if (host.isEmpty() || host == u"127.0.0.1" || host == u"localhost") {
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        }
        return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_port)};
    }

private:
    quint16 m_port;
};

// The window searching `keywords` in `index` through a cold live catalogue: the milliseconds from
// the click to the start of its first thumbnail's download, the pages the store served meanwhile and
// the picture sizes it had read for its first page (*sizeReads, when given).
double windowToFirstThumbnail(SourceStandIn& itunes, SourceStandIn& deezer, const SourceStandIn& musicBrainz,
                              const QString& index, int* pagesRead, QList<QUrl>* sizeReads = nullptr)
{
    QTemporaryDir cache;
    Catalogue::Server server(liveOver(itunes, deezer, musicBrainz, cache.path()));
    QTcpServer proxy;
    if (!server.start() || !proxy.listen(QHostAddress::LocalHost)) {
        return -1;
    }
    std::once_flag firstPage;
    server.setAnswerObserver([&](const Catalogue::LoggedRequest& request, int) {
        if (sizeReads && request.path.endsWith(u"/onca/xml")) {
            std::call_once(firstPage, [&] { *sizeReads = picturesAsked(itunes); });
        }
    });
    JacketeerCore::setHostedServiceUrlTemplate(server.serviceUrlTemplate());
    MessageRecorder boxes;
    const QPointer<frmMain> form = startMainForm({QStringLiteral("--jkt-index=") + index});
    control<QLineEdit>(form, "txtKeywords")->setText(QStringLiteral("bench"));
    QElapsedTimer timer;
    double firstMs = -1;
    *pagesRead = 0;
    // The window's own picture downloads cannot reach the stand-ins' host names, so the mark is the
    // moment the first one leaves for its host.
    QNetworkProxyFactory::setApplicationProxyFactory(new PictureDownloadMark(proxy.serverPort()));
    QObject::connect(&proxy, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = proxy.nextPendingConnection()) {
            socket->abort();
            socket->deleteLater();
        }
        if (firstMs >= 0) {
            return;
        }
        firstMs = timer.nsecsElapsed() / 1e6;
        for (const Catalogue::LoggedRequest& r : server.requests()) {
            *pagesRead += r.path.endsWith(u"/onca/xml") ? 1 : 0;
        }
        if (form) {
            form->close(); // the rest of the search is not measured here
        }
    });
    server.clearRequests();
    timer.start();
    control<QPushButton>(form, "cmdQuery")->click();
    if (form) {
        form->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete form.data();
    QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
    server.setAnswerObserver({});
    JacketeerCore::setHostedServiceUrlTemplate({});
    ProgramState::reset();
    return firstMs;
}

// The program searching through its hosted live catalogue, whose sources hold every search: the
// milliseconds from SIGTERM to the end of the process.
double closeDuringSlowSearch(const QTemporaryDir& home)
{
    SourceStandIn itunes(SourceStandIn::Kind::ITunes);
    SourceStandIn deezer(SourceStandIn::Kind::Deezer);
    SourceStandIn musicBrainz(SourceStandIn::Kind::MusicBrainz);
    if (!itunes.start() || !deezer.start() || !musicBrainz.start()) {
        return -1;
    }
    SourceStandIn::Faults held;
    held.holdSearches = true;
    itunes.setFaults(held);
    deezer.setFaults(held);
    musicBrainz.setFaults(held);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("JACKETEER_SERVICE_URL"), QStringLiteral("live"));
    environment.remove(QStringLiteral("JACKETEER_SUBSCRIPTION_ID"));
    environment.insert(QStringLiteral("JACKETEER_ITUNES_URL"), itunes.baseUrl().toString());
    environment.insert(QStringLiteral("JACKETEER_DEEZER_URL"), deezer.baseUrl().toString());
    environment.insert(QStringLiteral("JACKETEER_MUSICBRAINZ_URL"), musicBrainz.baseUrl().toString());
    environment.insert(QStringLiteral("JACKETEER_COVERARTARCHIVE_URL"), musicBrainz.coverArtUrl().toString());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    // Not this benchmark's own runtime folder, where its window would take the program's hand-over.
    QDir(home.path()).mkpath(QStringLiteral("program-runtime"));
    QFile::setPermissions(home.filePath(QStringLiteral("program-runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("program-runtime")));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setStandardInputFile(QProcess::nullDevice());
    program.start(QStringLiteral(JKT_PROGRAM), {QStringLiteral("--jkt-keywords=never")});
    if (!program.waitForStarted(10000)) {
        return -1;
    }
    QElapsedTimer waited;
    waited.start();
    while ((itunes.waiting() < 1 || deezer.waiting() < 1) && waited.elapsed() < 30000) {
        QThread::msleep(5);
    }
    if (program.state() != QProcess::Running || itunes.waiting() < 1) {
        program.kill();
        program.waitForFinished();
        return -1;
    }
    QElapsedTimer timer;
    timer.start();
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    if (!program.waitForFinished(60000)) {
        program.kill();
        program.waitForFinished();
        return -1;
    }
    return timer.nsecsElapsed() / 1e6;
}

// The first page of a search for `keywords` from the catalogue server, in milliseconds; -1 when it
// did not hold a full page.
double firstPage(const Catalogue::Server& server, const QString& keywords)
{
    Catalogue::Upstream client(plainClient());
    const QUrl url(server.baseUrl() + QStringLiteral("/amazon.com/onca/xml?Service=AWSECommerceService&ItemPage=1"
                                                     "&SearchIndex=Music&Keywords=%1&Operation=ItemSearch")
                                          .arg(keywords));
    QElapsedTimer timer;
    timer.start();
    const Catalogue::FetchResult r = client.fetch(url, {}, far());
    const double ms = timer.nsecsElapsed() / 1e6;
    if (r.httpStatus != 200 || r.body.count("<Item>") != 10) {
        std::fprintf(stderr, "%s: status %d, %lld items\n", qPrintable(keywords), r.httpStatus,
                     static_cast<long long>(r.body.count("<Item>")));
        return -1;
    }
    return ms;
}

// The addresses a MusicBrainz stand-in was asked for at the Cover Art Archive whose path starts so.
QList<QUrl> archiveAsked(const SourceStandIn& musicBrainz, const QString& prefix, const QString& suffix = {})
{
    QList<QUrl> urls;
    for (const SourceStandIn::Request& r : musicBrainz.requests()) {
        if (r.host == u"coverartarchive.org" && r.path.startsWith(prefix) && r.path.endsWith(suffix)) {
            urls.append(QUrl(QStringLiteral("https://coverartarchive.org") + r.path));
        }
    }
    return urls;
}

QList<SourceStandIn::Album> made(qint64 firstId, int count, const QString& title, int width = 1400, int height = 1400)
{
    QList<SourceStandIn::Album> list;
    for (int i = 0; i < count; ++i) {
        list.append({firstId + i, QStringLiteral("%1 %2").arg(title).arg(i), QStringLiteral("Artist %1 %2").arg(title).arg(i),
                     width, height});
    }
    return list;
}

// Latencies per host, in milliseconds: iTunes, Deezer, MusicBrainz's search, each hop at the
// Cover Art Archive and archive.org.
struct Latencies {
    int itunes;
    int deezer;
    int musicBrainz;
    int archive;
};

void setLatencies(SourceStandIn& itunes, SourceStandIn& deezer, SourceStandIn& musicBrainz,
                  const Latencies& l)
{
    SourceStandIn::Faults f;
    f.latencyMs = l.itunes;
    itunes.setFaults(f);
    f.latencyMs = l.deezer;
    deezer.setFaults(f);
    f.latencyMs = l.musicBrainz;
    f.pictureLatencyMs = std::max(0, l.archive - l.musicBrainz); // the archive's hops, after the host's own
    musicBrainz.setFaults(f);
}

struct Paged {
    double firstMs = -1;
    double wholeMs = -1;
    int items = 0;
};

// Every page of a Music search for `keywords`, asked one after another as the window reads them.
Paged everyPage(const Catalogue::Server& server, const QString& keywords)
{
    Catalogue::Upstream client(plainClient());
    Paged paged;
    QElapsedTimer timer;
    timer.start();
    int pages = 1;
    static const QRegularExpression totalPages(QStringLiteral("<TotalPages>([0-9]+)</TotalPages>"));
    for (int page = 1; page <= pages; ++page) {
        const QUrl url(server.baseUrl() +
                       QStringLiteral("/amazon.com/onca/xml?Service=AWSECommerceService&ItemPage=%1"
                                      "&SearchIndex=Music&Keywords=%2&Operation=ItemSearch")
                           .arg(page)
                           .arg(keywords));
        const Catalogue::FetchResult r = client.fetch(url, {}, far());
        if (r.httpStatus != 200) {
            return {};
        }
        paged.items += static_cast<int>(r.body.count("<Item>"));
        if (page == 1) {
            paged.firstMs = timer.nsecsElapsed() / 1e6;
            pages = std::min(40, totalPages.match(QString::fromUtf8(r.body)).captured(1).toInt());
        }
    }
    paged.wholeMs = timer.nsecsElapsed() / 1e6;
    return paged;
}

// A cold store (an empty cache) over the stand-ins, asked for every page of `keywords`; only the
// sources named when `sources` is not empty. The best of three runs.
Paged coldSearch(SourceStandIn& itunes, SourceStandIn& deezer, SourceStandIn& musicBrainz,
                 const QString& keywords, const QStringList& sources)
{
    Paged best;
    for (int run = 0; run < 3; ++run) {
        QTemporaryDir cache;
        Catalogue::ServerOptions options = liveOver(itunes, deezer, musicBrainz, cache.path());
        options.liveOptions.sources = sources;
        Catalogue::Server server(options);
        if (!server.start()) {
            return {};
        }
        const Paged paged = everyPage(server, keywords);
        if (paged.wholeMs < 0) {
            return {};
        }
        if (best.wholeMs < 0 || paged.wholeMs < best.wholeMs) {
            best = paged;
        }
    }
    return best;
}

// A 75-album Music search (25 from each source) against iTunes and Deezer alone, and the search
// that only the archive answers against its own floor, at latencies close to the real services'.
bool musicAtRealLatencies(SourceStandIn& itunes, SourceStandIn& deezer, SourceStandIn& musicBrainz,
                          const Catalogue::UpstreamOptions& direct)
{
    itunes.setResults(QStringLiteral("seventy"), made(7000, 25, QStringLiteral("Apple seventy")));
    deezer.setResults(QStringLiteral("seventy"), made(7100, 25, QStringLiteral("Deezer seventy")));
    musicBrainz.setResults(QStringLiteral("seventy"), made(7200, 25, QStringLiteral("Open seventy")));
    musicBrainz.setResults(QStringLiteral("lonely"), made(7300, 1, QStringLiteral("Only open")));
    const Catalogue::PictureRule archiveRule(
        {QStringLiteral("coverartarchive.org"), QStringLiteral("archive.org")});
    bool ok = true;
    std::printf("75-album Music search (25 iTunes + 25 Deezer + 25 MusicBrainz), cold store, best of 3:\n");
    std::printf("  | latency (iTunes/Deezer/MusicBrainz/archive hop) | sources | first page | whole result | "
                "goal (whole) |\n");
    std::printf("  |---|---|---|---|---|\n");
    for (const Latencies& l : {Latencies{60, 60, 150, 700}, Latencies{50, 50, 120, 300}}) {
        setLatencies(itunes, deezer, musicBrainz, {0, 0, 0, 0});
        coldSearch(itunes, deezer, musicBrainz, QStringLiteral("seventy"),
                   {}); // the stand-ins render their pictures once
        setLatencies(itunes, deezer, musicBrainz, l);
        const Paged two = coldSearch(itunes, deezer, musicBrainz, QStringLiteral("seventy"),
                                     {QStringLiteral("itunes"), QStringLiteral("deezer")});
        const Paged three = coldSearch(itunes, deezer, musicBrainz, QStringLiteral("seventy"), {});
        const double goal = 1.3 * two.wholeMs + 500;
        const QString label =
            QStringLiteral("%1/%2/%3/%4 ms").arg(l.itunes).arg(l.deezer).arg(l.musicBrainz).arg(l.archive);
        std::printf("  | %s | iTunes, Deezer (%d items) | %.0f ms | %.0f ms | |\n", qPrintable(label),
                    two.items, two.firstMs, two.wholeMs);
        std::printf("  | %s | all three (%d items) | %.0f ms | %.0f ms | %.0f ms (%s) |\n", qPrintable(label),
                    three.items, three.firstMs, three.wholeMs, goal,
                    three.wholeMs <= goal ? "met" : "missed");
        ok = ok && two.items == 50 && three.items >= 50;

        // Only the archive has it: iTunes refuses (and cools down), Deezer has nothing.
        SourceStandIn::Faults refusing;
        refusing.latencyMs = l.itunes;
        refusing.status = 403;
        itunes.setFaults(refusing);
        QList<double> times;
        for (int run = 0; run < 3; ++run) {
            QTemporaryDir cache;
            Catalogue::Server server(liveOver(itunes, deezer, musicBrainz, cache.path()));
            if (!server.start()) {
                return false;
            }
            const Paged one = everyPage(server, QStringLiteral("lonely"));
            ok = ok && one.items == 1;
            times.append(one.firstMs);
        }
        std::sort(times.begin(), times.end());
        const QUrl search(
            QStringLiteral("https://musicbrainz.org/ws/2/release-group/?query=%1&limit=25&fmt=json")
                .arg(QString::fromLatin1(
                    QUrl::toPercentEncoding(QStringLiteral("(artist:lonely OR releasegroup:lonely)")))));
        const QUrl front(QStringLiteral("https://coverartarchive.org/release-group/%1/front-1200")
                             .arg(SourceStandIn::mbidOf(7300)));
        // The floor: the search, then the front's chain of three hops, over new connections as the
        // cold store's are (a pool kept since would meet connections the stand-in closed meanwhile).
        const auto follow = [&archiveRule](const QUrl& from, const QString& to) {
            return archiveRule.redirectTarget(from, to);
        };
        Catalogue::Upstream client(direct);
        QElapsedTimer timer;
        timer.start();
        const Catalogue::FetchResult found = client.fetch(search, {}, far());
        const Catalogue::FetchResult chain = client.fetchFollowing(
            front, follow, Catalogue::MaxPictureRedirects, {}, far(), {{"Range", "bytes=0-16383"}});
        const double floor = timer.nsecsElapsed() / 1e6;
        if (found.httpStatus != 200 || (chain.httpStatus != 206 && chain.httpStatus != 200)) {
            std::fprintf(stderr, "the floor's requests failed: %d, %d %s\n", found.httpStatus,
                         chain.httpStatus, qPrintable(chain.detail));
            ok = false;
        }
        std::printf("  | %s | only the archive has it (1 item) | %.0f ms | floor (search + one front chain) "
                    "%.0f ms | "
                    "ratio %.2f (goal 1.3) |\n",
                    qPrintable(label), times.first(), floor, times.first() / floor);
    }
    setLatencies(itunes, deezer, musicBrainz, {LatencyMs, LatencyMs, LatencyMs, LatencyMs});
    return ok;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    // A window of its own: no hand-over to a program another user of this machine runs.
    QDir(home.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", home.filePath(QStringLiteral("runtime")).toUtf8());
    qputenv("JACKETEER_SERVICE_URL", "live");
    qunsetenv("JACKETEER_SUBSCRIPTION_ID");
    QApplication app(argc, argv);

    SourceStandIn itunes(SourceStandIn::Kind::ITunes, SourceStandIn::Transport::Tls);
    SourceStandIn deezer(SourceStandIn::Kind::Deezer, SourceStandIn::Transport::Tls);
    SourceStandIn musicBrainz(SourceStandIn::Kind::MusicBrainz, SourceStandIn::Transport::Tls);
    if (!itunes.start() || !deezer.start() || !musicBrainz.start()) {
        std::fprintf(stderr, "the stand-ins did not start\n");
        return 1;
    }
    itunes.setResults(QStringLiteral("bench"), made(1000, 50, QStringLiteral("Apple album")));
    deezer.setResults(QStringLiteral("bench"), made(2000, 50, QStringLiteral("Deezer album")));
    SourceStandIn::Faults slow;
    slow.latencyMs = LatencyMs;
    itunes.setFaults(slow);
    deezer.setFaults(slow);
    musicBrainz.setFaults(slow); // finds nothing for "bench": the two-source figures stay comparable

    // A first pass has the stand-ins render every picture once, which the real sources need not do.
    {
        QTemporaryDir warmCache;
        Catalogue::Server server(liveOver(itunes, deezer, musicBrainz, warmCache.path()));
        if (!server.start() || !pageThrough(server, itunes, deezer, Pages).ok) {
            std::fprintf(stderr, "the warm-up failed\n");
            return 1;
        }
    }

    QTemporaryDir cache;
    const Catalogue::ServerOptions options = liveOver(itunes, deezer, musicBrainz, cache.path());
    Run first;
    Run memory;
    {
        Catalogue::Server server(options);
        if (!server.start()) {
            std::fprintf(stderr, "%s\n", qPrintable(server.errorString()));
            return 1;
        }
        first = pageThrough(server, itunes, deezer, Pages);
        memory = pageThrough(server, itunes, deezer, Pages);
    }
    Run restarted;
    int askedAfterRestart = 0;
    {
        Catalogue::Server server(options);
        if (!server.start()) {
            return 1;
        }
        restarted = pageThrough(server, itunes, deezer, Pages);
        for (const PageCost& page : restarted.pages) {
            askedAfterRestart += static_cast<int>(page.pictures.size());
        }
    }

    // The floor: the two searches side by side, then each page's size reads as the store needs
    // them, over connections the floor's own client has already opened.
    Catalogue::UpstreamOptions direct;
    direct.userAgent = "bench";
    direct.routes = options.liveOptions.routes;
    direct.caFile = options.liveOptions.caFile;
    direct.connectionsPerHost = ReadsAtOnce;
    Catalogue::Upstream floorClient(direct);
    const QUrl itunesSearch(QStringLiteral("https://itunes.apple.com/search?term=bench&limit=200"));
    const QUrl deezerSearch(QStringLiteral("https://api.deezer.com/search/album?q=bench&index=0&limit=100"));
    QList<QUrl> opening;
    for (int i = 0; i < ReadsAtOnce; ++i) {
        opening.append(first.pages.value(0).pictures.value(0));
    }
    bare(floorClient, {itunesSearch, deezerSearch}, 2);
    bare(floorClient, opening, ReadsAtOnce);
    const double searches = bare(floorClient, {itunesSearch, deezerSearch}, 2);
    QList<double> pictureFloor;
    for (const PageCost& page : first.pages) {
        pictureFloor.append(bare(floorClient, page.pictures, ReadsAtOnce));
    }
    double allPictures = 0;
    qsizetype reads = 0;
    for (int page = 0; page < first.pages.size(); ++page) {
        allPictures += pictureFloor[page];
        reads += first.pages[page].pictures.size();
    }

    std::printf("live store over TLS stand-ins, %d ms per upstream request\n", LatencyMs);
    std::printf("100-item Music search (50 iTunes + 50 Deezer), %d pages:\n", Pages);
    std::printf("  first page:        %7.0f ms   floor (bare upstream requests) %7.0f ms   ratio %.2f\n", first.firstPageMs,
                searches + pictureFloor.value(0), first.firstPageMs / (searches + pictureFloor.value(0)));
    std::printf("  whole result:      %7.0f ms   floor (bare upstream requests) %7.0f ms   ratio %.2f\n", first.wholeMs,
                searches + allPictures, first.wholeMs / (searches + allPictures));
    std::printf("  picture sizes read: %lld (one per square picture whose size is not known)\n",
                static_cast<long long>(reads));
    std::printf("  connections / TLS handshakes per page:");
    for (const PageCost& page : first.pages) {
        std::printf(" %d/%d", page.connections, page.handshakes);
    }
    std::printf("\n");
    std::printf("  repeated search, same server (memory): first page %5.0f ms, whole %5.0f ms\n", memory.firstPageMs,
                memory.wholeMs);
    std::printf("  repeated search, restarted (cache):    first page %5.0f ms, whole %5.0f ms, picture reads %d\n",
                restarted.firstPageMs, restarted.wholeMs, askedAfterRestart);

    // Three sources: MusicBrainz's release groups, each front asked at the Cover Art Archive (a chain of
    // three hops: the archive, archive.org, storage); the first page waits for them within its grace.
    std::printf("three sources (50 iTunes + 50 Deezer + N MusicBrainz release groups), cold store:\n");
    itunes.setResults(QStringLiteral("bench"), made(1000, 50, QStringLiteral("Apple album")));
    deezer.setResults(QStringLiteral("bench"), made(2000, 50, QStringLiteral("Deezer album")));
    musicBrainz.setResults(QStringLiteral("bench"), made(5000, 50, QStringLiteral("Open album")));
    musicBrainz.setResults(QStringLiteral("again"), made(6000, 50, QStringLiteral("Second album")));
    const Catalogue::PictureRule archiveRule({QStringLiteral("coverartarchive.org"), QStringLiteral("archive.org")});
    bool threeOk = true;
    const QList<int> groupCounts{50, 5, 25, 50}; // the first run has the stand-ins render every picture once
    for (qsizetype run = 0; run < groupCounts.size(); ++run) {
        const int groups = groupCounts[run];
        const QUrl musicBrainzSearch(
            QStringLiteral("https://musicbrainz.org/ws/2/release-group/?query=%1&limit=%2&fmt=json")
                .arg(QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("(artist:bench OR releasegroup:bench)"))))
                .arg(groups));
        QTemporaryDir threeCache;
        Catalogue::ServerOptions three = liveOver(itunes, deezer, musicBrainz, threeCache.path());
        three.liveOptions.source(u"musicbrainz").batch = groups;
        Catalogue::Server server(three);
        if (!server.start()) {
            return 1;
        }
        itunes.clearRequests();
        musicBrainz.clearRequests();
        const double ms = firstPage(server, QStringLiteral("bench"));
        const QList<QUrl> listings = archiveAsked(musicBrainz, QStringLiteral("/release-group/"));
        QList<QUrl> reads = archiveAsked(musicBrainz, QStringLiteral("/release/"), QStringLiteral(".jpg"));
        reads += picturesAsked(itunes);
        // The floor: the three searches side by side, the listings through their redirect, then the
        // first page's size reads through theirs, each so many at once as the store asks them.
        const double floor = bare(floorClient, {itunesSearch, deezerSearch, musicBrainzSearch}, 3) +
                             bare(floorClient, listings, ReadsAtOnce, &archiveRule) +
                             bare(floorClient, reads, ReadsAtOnce, &archiveRule);
        if (run > 0) {
            std::printf("  N=%2d: first page %6.0f ms   floor (3 searches, %lld fronts, %lld size reads) %5.0f ms   "
                        "ratio %.2f\n",
                        groups, ms, static_cast<long long>(listings.size()), static_cast<long long>(reads.size()), floor,
                        ms / floor);
        }
        threeOk = threeOk && ms > 0 && listings.size() == groups;
    }
    // A second search at once: MusicBrainz is asked at most once a second, so it waits its turn.
    for (const bool paced : {true, false}) {
        QTemporaryDir pacedCache;
        Catalogue::ServerOptions two = liveOver(itunes, deezer, musicBrainz, pacedCache.path());
        if (!paced) {
            two.liveOptions.source(u"musicbrainz").paceRequests = 1000;
        }
        Catalogue::Server server(two);
        if (!server.start()) {
            return 1;
        }
        const double one = firstPage(server, QStringLiteral("bench"));
        const double second = firstPage(server, QStringLiteral("again"));
        std::printf("  two searches in a row, MusicBrainz %s: first pages %5.0f ms, then %5.0f ms\n",
                    paced ? "paced at one a second" : "unpaced (for comparison)", one, second);
        threeOk = threeOk && one > 0 && second > 0;
    }
    musicBrainz.setResults(QStringLiteral("bench"), {});

    const bool realOk = musicAtRealLatencies(itunes, deezer, musicBrainz, direct);
    itunes.setResults(QStringLiteral("bench"), {});

    // The window: 39 albums (four pages) and 50 films (five pages, posters: every box read).
    itunes.setResults(QStringLiteral("bench"), made(3000, 39, QStringLiteral("Album")));
    deezer.setResults(QStringLiteral("bench"), {});
    std::printf("window, from the Query click to its first thumbnail's download (cold store):\n");
    const double oneRequest = bare(floorClient, {itunesSearch}, 1);
    bool windowOk = true;
    for (const auto& [index, list] : {std::pair{QStringLiteral("Music"), made(3000, 39, QStringLiteral("Album"))},
                                      std::pair{QStringLiteral("DVD"), made(4000, 50, QStringLiteral("Film"), 1000, 1500)}}) {
        itunes.setResults(QStringLiteral("bench"), list);
        deezer.setResults(QStringLiteral("bench"), {});
        int pages = 0;
        windowToFirstThumbnail(itunes, deezer, musicBrainz, index, &pages); // warm-up: pictures, fonts
        itunes.clearRequests();
        QList<QUrl> reads;
        const double ms = windowToFirstThumbnail(itunes, deezer, musicBrainz, index, &pages, &reads);
        const int connections = itunes.connections();
        const int handshakes = itunes.handshakes();
        // The floor: the search, the size reads of the first page (the window starts on its
        // thumbnails while it reads the next), then that thumbnail's request.
        const double floor = oneRequest + bare(floorClient, reads, ReadsAtOnce) + oneRequest;
        std::printf("  %lld %s (pages served by then: %d): %6.0f ms   floor (1 search, %lld size reads, 1 picture) %5.0f ms   "
                    "ratio %.2f; connections %d, handshakes %d\n",
                    static_cast<long long>(list.size()), index == u"DVD" ? "films " : "albums", pages, ms,
                    static_cast<long long>(reads.size()), floor, ms / floor, connections, handshakes);
        windowOk = windowOk && ms > 0;
    }

    // Against 25 Deezer albums, whose sizes are known: the window's first thumbnail (best of three),
    // at the real services' latencies.
    {
        setLatencies(itunes, deezer, musicBrainz, {60, 60, 150, 700});
        const auto best = [&](const QList<SourceStandIn::Album>& fromITunes,
                              const QList<SourceStandIn::Album>& fromDeezer) {
            itunes.setResults(QStringLiteral("bench"), fromITunes);
            deezer.setResults(QStringLiteral("bench"), fromDeezer);
            double fastest = -1;
            for (int run = 0; run < 3; ++run) {
                int pages = 0;
                const double ms =
                    windowToFirstThumbnail(itunes, deezer, musicBrainz, QStringLiteral("Music"), &pages);
                fastest = fastest < 0 || (ms > 0 && ms < fastest) ? ms : fastest;
            }
            return fastest;
        };
        const double apple = best(made(3000, 39, QStringLiteral("Album")), {});
        const double deezerOnly = best({}, made(3100, 25, QStringLiteral("Album")));
        std::printf("  at 60/60/150/700 ms: 39 iTunes albums %.0f ms, 25 Deezer albums %.0f ms: ratio %.2f "
                    "(goal 1.5)\n",
                    apple, deezerOnly, apple / deezerOnly);
        windowOk = windowOk && apple > 0 && deezerOnly > 0;
        setLatencies(itunes, deezer, musicBrainz, {LatencyMs, LatencyMs, LatencyMs, LatencyMs});
    }

    QList<double> closes;
    for (int i = 0; i < CloseRuns; ++i) {
        closes.append(closeDuringSlowSearch(home));
    }
    std::sort(closes.begin(), closes.end());
    std::printf("program, SIGTERM (closes the window) to the end of the process during a search its sources "
                "never answer: median %.0f ms, worst %.0f ms of %d runs\n",
                closes[CloseRuns / 2], closes.last(), CloseRuns);
    return first.ok && memory.ok && restarted.ok && threeOk && realOk && windowOk && closes.first() >= 0 ? 0
                                                                                                         : 1;
}
