// The live store at 100 ms per upstream request, against local stand-ins of its two sources:
// time to the first page and to the whole of a 100-item Music search beside the bare upstream
// requests it needs, the upstream requests paging takes, and a repeated search from the cache.
#include "CatalogueServer.h"
#include "SourceStandIn.h"
#include "Upstream.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Catalogue::SourceStandIn;

constexpr int LatencyMs = 100;
constexpr int Pages = 10;
constexpr int ProbesAtOnce = 8; // as the live store reads pictures' sizes

struct Run {
    double firstPageMs = 0;
    double wholeMs = 0;
    bool ok = true;
};

Run pageThrough(const Catalogue::Server& server)
{
    Run run;
    QElapsedTimer timer;
    timer.start();
    for (int page = 1; page <= Pages; ++page) {
        const QUrl url(server.baseUrl() +
                       QStringLiteral("/amazon.com/onca/xml?Service=AWSECommerceService&ItemPage=%1&SearchIndex=Music"
                                      "&Keywords=bench&Operation=ItemSearch")
                           .arg(page));
        const Catalogue::FetchResult r = Catalogue::fetchUrl(url, {}, "bench");
        if (r.httpStatus != 200 || r.body.count("<Item>") != 10) {
            std::fprintf(stderr, "page %d: status %d, %lld items\n", page, r.httpStatus,
                         static_cast<long long>(r.body.count("<Item>")));
            run.ok = false;
        }
        if (page == 1) {
            run.firstPageMs = timer.nsecsElapsed() / 1e6;
        }
    }
    run.wholeMs = timer.nsecsElapsed() / 1e6;
    return run;
}

// The given requests straight to the stand-ins, so many at once; the wall time.
double bare(const QList<QUrl>& urls, int atOnce)
{
    QElapsedTimer timer;
    timer.start();
    std::atomic<qsizetype> next = 0;
    std::vector<std::thread> workers;
    for (int i = 0; i < std::min<qsizetype>(atOnce, urls.size()); ++i) {
        workers.emplace_back([&] {
            for (qsizetype n = next++; n < urls.size(); n = next++) {
                Catalogue::fetchUrl(urls[n], {}, "bench");
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    return timer.nsecsElapsed() / 1e6;
}

QList<QUrl> picturesAsked(const SourceStandIn& source)
{
    QList<QUrl> urls;
    for (const SourceStandIn::Request& r : source.requests()) {
        if (!r.path.startsWith(u"/search")) {
            urls.append(QUrl(source.baseUrl().toString() + r.path));
        }
    }
    return urls;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    SourceStandIn itunes(SourceStandIn::Kind::ITunes);
    SourceStandIn deezer(SourceStandIn::Kind::Deezer);
    if (!itunes.start() || !deezer.start()) {
        std::fprintf(stderr, "the stand-ins did not start\n");
        return 1;
    }
    QList<SourceStandIn::Album> fromITunes;
    QList<SourceStandIn::Album> fromDeezer;
    for (int i = 0; i < 50; ++i) {
        fromITunes.append({1000 + i, QStringLiteral("Apple album %1").arg(i), QStringLiteral("Artist %1").arg(i)});
        fromDeezer.append({2000 + i, QStringLiteral("Deezer album %1").arg(i), QStringLiteral("Band %1").arg(i)});
    }
    itunes.setResults(QStringLiteral("bench"), fromITunes);
    deezer.setResults(QStringLiteral("bench"), fromDeezer);
    SourceStandIn::Faults slow;
    slow.latencyMs = LatencyMs;
    itunes.setFaults(slow);
    deezer.setFaults(slow);

    QTemporaryDir warmCache;
    QTemporaryDir cache;
    Catalogue::ServerOptions options;
    options.live = true;
    options.liveOptions.itunesBase = itunes.baseUrl();
    options.liveOptions.itunesBaseOverridden = true;
    options.liveOptions.deezerBase = deezer.baseUrl();
    options.liveOptions.deezerBaseOverridden = true;
    options.liveOptions.cacheFolder = cache.path();
    options.liveOptions.deezerBatch = 25; // so paging crosses Deezer's batches: two requests for 50

    // A first pass has the stand-ins render every picture once, which the real sources need not do.
    {
        Catalogue::ServerOptions warm = options;
        warm.liveOptions.cacheFolder = warmCache.path();
        Catalogue::Server server(warm);
        if (!server.start() || !pageThrough(server).ok) {
            std::fprintf(stderr, "the warm-up failed\n");
            return 1;
        }
    }
    itunes.clearRequests();
    deezer.clearRequests();

    Run first;
    Run memory;
    {
        Catalogue::Server server(options);
        if (!server.start()) {
            std::fprintf(stderr, "%s\n", qPrintable(server.errorString()));
            return 1;
        }
        first = pageThrough(server);
        memory = pageThrough(server);
    }
    const int itunesSearches = itunes.searchRequests();
    const int deezerSearches = deezer.searchRequests();
    const QList<QUrl> pictures = picturesAsked(itunes);
    itunes.clearRequests();
    deezer.clearRequests();

    Run restarted;
    {
        Catalogue::Server server(options);
        if (!server.start()) {
            return 1;
        }
        restarted = pageThrough(server);
    }
    const int askedAfterRestart = static_cast<int>(itunes.requests().size() + deezer.requests().size());

    // The floor: the searches side by side, Deezer's second batch after its first, then each page's
    // pictures read as the store reads them.
    const QUrl itunesSearch(itunes.baseUrl().toString() + QStringLiteral("/search?term=bench&limit=200"));
    const QUrl deezerSearch(deezer.baseUrl().toString() + QStringLiteral("/search/album?q=bench&index=0&limit=25"));
    const double searches = bare({itunesSearch, deezerSearch}, 2) + bare({deezerSearch}, 1);
    const qsizetype perPage = pictures.size() / Pages;
    const double firstPictures = bare(pictures.mid(0, perPage), ProbesAtOnce);
    double allPictures = firstPictures;
    for (int page = 1; page < Pages; ++page) {
        allPictures += bare(pictures.mid(page * perPage, perPage), ProbesAtOnce);
    }

    std::printf("live store, 100-item Music search (50 iTunes + 50 Deezer), %d ms per upstream request, %d pages:\n",
                LatencyMs, Pages);
    std::printf("  first page:        %7.0f ms   floor (bare upstream requests) %7.0f ms\n", first.firstPageMs,
                searches + firstPictures);
    std::printf("  whole result:      %7.0f ms   floor (bare upstream requests) %7.0f ms\n", first.wholeMs,
                searches + allPictures);
    std::printf("  upstream requests: iTunes %d search, Deezer %d searches (batches of 25), %lld picture sizes read\n",
                itunesSearches, deezerSearches, static_cast<long long>(pictures.size()));
    std::printf("  repeated search, same server (memory): first page %5.0f ms, whole %5.0f ms\n", memory.firstPageMs,
                memory.wholeMs);
    std::printf("  repeated search, restarted (cache):    first page %5.0f ms, whole %5.0f ms, upstream requests %d\n",
                restarted.firstPageMs, restarted.wholeMs, askedAfterRestart);
    return first.ok && memory.ok && restarted.ok ? 0 : 1;
}
