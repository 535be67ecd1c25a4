// The live store's way out and its cache, apart from any source: the time a new connection takes
// when the first address a name resolves to is dead (refusing, or silent) against when it is live,
// and the cost of one cache insert when the cache already holds many answers.
//   bench_transport [entries]   (default 20000)
#include "LiveCache.h"
#include "SilentAddress.h"
#include "Upstream.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <httplib.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = Catalogue::UpstreamClock;

// Sorts its own copy, so the caller's order is kept. An odd count gives the middle value (the 9
// runs below give values[4]), an even count the upper of the two middle ones, and an empty list
// gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Times one fetch in milliseconds, or returns -1 when it fails. Each call builds its own Upstream,
// so no connection is carried over from an earlier call, and starts the timer only afterwards,
// which keeps construction out of the figure.
double connectMs(int port, const QStringList& addresses)
{
    Catalogue::UpstreamOptions options;
    // Answers every name with the given list in the given order, so the caller decides which
    // address comes first for bench.test.
    options.lookUp = [addresses](const QString&) {
        return addresses;
    };
    Catalogue::Upstream upstream(options);
    QElapsedTimer timer;
    timer.start();
    const Catalogue::FetchResult r = upstream.fetch(QUrl(QStringLiteral("http://bench.test:%1/").arg(port)),
                                                    Catalogue::FetchLimits{20000, 20000, 30000, 1024},
                                                    Clock::now() + std::chrono::minutes(1));
    if (r.outcome != Catalogue::FetchResult::Outcome::Ok) {
        std::fprintf(stderr, "bench_transport: the fetch failed: %s\n", qPrintable(r.detail));
        return -1;
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

void connections()
{
    httplib::Server server;
    server.Get("/",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    // Binding before the thread starts makes the port known here; port 0 is never passed on to the
    // fetches.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread listening([&] { server.listen_after_bind(); });
    while (!server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    constexpr int Runs = 9;
    const QString live = QStringLiteral("127.0.0.1");
    // An empty name stands for the case with one live address; the other two put a dead address in
    // front of the same live one.
    for (const auto& [name, first] : {std::pair{"live first address", QString()},
                                      std::pair{"refusing first address", QStringLiteral("127.0.0.3")},
                                      std::pair{"silent first address", QStringLiteral("127.0.0.2")}}) {
        std::vector<double> times;
        for (int i = 0; i < Runs; ++i) {
            // Built anew for each run in all three cases, and alive until that run's fetch has
            // returned.
            const SilentAddress silent(port);
            times.push_back(connectMs(port, first.isEmpty() ? QStringList{live} : QStringList{first, live}));
        }
        std::printf("new connection and one answer, %-24s median %8.2f ms (%d runs)\n", name, median(times),
                    Runs);
    }
    // The order matters: listen_after_bind returns only once the server is stopped, so joining
    // first would wait for ever, and the thread uses the server by reference.
    server.stop();
    listening.join();
}

// Times two phases: filling the cache up to its byte limit, then 500 inserts beyond it. The folder
// is declared before the cache, so it is removed only after the cache is destroyed.
void cacheInserts(int entries)
{
    QTemporaryDir folder;
    Catalogue::LiveCache cache;
    Catalogue::LiveCache::Limits limits;
    const QByteArray body(4096, 'x');
    // With the default 20000 entries this is 20000 * 4096 = 81,920,000 bytes of bodies.
    limits.maxBytes = qint64{entries} * body.size(); // full once all are in: every later insert trims
    QString error;
    qint64 now = 1800000000;
    if (!cache.open(
            folder.path(), limits, [&now] { return now; }, &error)) {
        std::fprintf(stderr, "bench_transport: %s\n", qPrintable(error));
        return;
    }
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < entries; ++i) {
        cache.storeAnswer(QStringLiteral("https://source.test/search?term=%1").arg(i), body);
        // The cache reads this counter as its clock. It moves one step per 100 inserts, so 20000
        // entries spread over 200 different times.
        if (i % 100 == 0) {
            ++now;
        }
    }
    const double fillMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    constexpr int Measured = 500;
    timer.restart();
    for (int i = 0; i < Measured; ++i) {
        // The different query text makes these new addresses, not replacements of entries stored
        // above.
        cache.storeAnswer(QStringLiteral("https://source.test/search?later=%1").arg(i), body);
        ++now;
    }
    const double laterUs = static_cast<double>(timer.nsecsElapsed()) / 1e3 / Measured;
    std::printf("cache of %d answers of 4 KiB: filling it %.0f ms (%.1f us an insert); "
                "an insert into the full cache %.1f us\n",
                entries, fillMs, fillMs * 1000 / entries, laterUs);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // atoi turns text that is no number into 0, which becomes 1 here; at least one entry also
    // keeps the per-insert division valid.
    const int entries = argc > 1 ? std::max(1, atoi(argv[1])) : 20000;
    connections();
    cacheInserts(entries);
    return 0;
}
