// Measures the catalogue query against a service running as a process of its own (the emulator,
// or the bench's hostile server) so that CPU and memory figures are the client's alone. One
// measurement per run:
//   bench_query pages N      a query of N pages beside a bare network loop over the same pages
//   bench_query slow N       a query of N pages that each take one second: CPU against wall time
//   bench_query claimed T    a 25-item query whose service claims T results: peak memory
//   bench_query hostile NAME one query against a hostile answer: time, CPU and peak memory
//   bench_query hostile-cases       the names of the hostile cases, one a line
//   bench_query serve-hostile NAME  the server of those answers, started by the mode above
#include "BenchSupport.h"
#include "HostileAnswers.h"

#include <JacketeerCore/clsMain.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <limits>
#include <vector>

namespace {

using Bench::HelperProcess;
using Bench::median;
using Bench::peakRssKiB;
using Bench::startEmulator;
using Bench::SubscriptionId;
using Bench::writeCatalogue;

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Fetches the same pages one after another with nothing but the network classes.
double bareLoopSeconds(int pages)
{
    QNetworkAccessManager network;
    const QString urlTemplate = JacketeerCore::configuredServiceUrlTemplate();
    QElapsedTimer wall;
    wall.start();
    for (int page = 1; page <= pages; ++page) {
        const QByteArray address = JacketeerCore::buildRequestAddress(
            urlTemplate, QStringLiteral("amazon.com"), page, QStringLiteral("Music"),
            QString::fromLatin1(SubscriptionId), QStringLiteral("bench"));
        QNetworkReply* reply = network.get(QNetworkRequest(QUrl::fromEncoded(address)));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        if (reply->readAll().isEmpty())
            std::fprintf(stderr, "bare loop: page %d came back empty\n", page);
        delete reply;
    }
    return double(wall.nsecsElapsed()) / 1e9;
}

struct QueryRun {
    qint32 status = 0;
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

QueryRun runQuery(qint32 pageLimit)
{
    JacketeerCore::clsMain core;
    QueryRun run;
    QElapsedTimer wall;
    const double cpuBefore = cpuSeconds();
    wall.start();
    run.status = core.Query(QStringLiteral("bench"), QString::fromLatin1(SubscriptionId),
                            QStringLiteral("amazon.com"), QStringLiteral("Music"), pageLimit);
    run.wallSeconds = double(wall.nsecsElapsed()) / 1e9;
    run.cpuSeconds = cpuSeconds() - cpuBefore;
    return run;
}

// A hostile case still running after this time, or holding this much memory, is cancelled so
// that the bench ends and the machine keeps its memory; its figures then project the whole run.
constexpr int HostileCapSeconds = 30;
constexpr long HostileCapRssKiB = 1024 * 1024;

// One query, no page limit, against a hostile server in a process of its own; this process is
// fresh, so its peak memory is this case's alone.
int runHostile(const QString& name)
{
    HelperProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("serve-hostile"), name});
    static const QRegularExpression ready(QStringLiteral("^port (\\d+), answer (\\d+) bytes"));
    QRegularExpressionMatch match;
    if (server.waitForReadyRead(30000))
        match = ready.match(QString::fromUtf8(server.readLine()));
    if (!match.hasMatch()) {
        std::fprintf(stderr, "the hostile server did not start\n");
        return 1;
    }
    qputenv("JACKETEER_SERVICE_URL", "http://127.0.0.1:" + match.captured(1).toUtf8() + "/{locale}/onca/xml");

    JacketeerCore::clsMain core;
    qint32 pagesRequested = 0;
    long afterFirstPage = 0; // the peak once page 1, with the item table, is in
    qint32 totalPages = 0;
    QString capped;
    QObject::connect(&core, &JacketeerCore::clsMain::Progress, [&](qint32 page, qint32 total) {
        pagesRequested = qMax(pagesRequested, page);
        totalPages = total;
        if (page == 2 && afterFirstPage == 0)
            afterFirstPage = peakRssKiB();
        if (capped.isEmpty() && peakRssKiB() > HostileCapRssKiB) {
            capped = QStringLiteral("cancelled past %1 MiB peak RSS").arg(HostileCapRssKiB / 1024);
            core.Cancel();
        }
    });
    QTimer cap;
    cap.setSingleShot(true);
    QObject::connect(&cap, &QTimer::timeout, [&] {
        capped = QStringLiteral("cancelled after %1 s").arg(HostileCapSeconds);
        core.Cancel();
    });

    const long before = peakRssKiB();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    cap.start(HostileCapSeconds * 1000);
    const qint32 status = core.Query(QStringLiteral("hostile"), QString::fromLatin1(SubscriptionId),
                                     QStringLiteral("amazon.com"), QStringLiteral("Music"), 0);
    const double wallSeconds = double(wall.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpuBefore;
    const long peak = peakRssKiB();

    const QByteArray cappedNote = capped.isEmpty() ? QByteArray() : ", " + capped.toUtf8();
    std::printf(
        "hostile %s: status %d, %.3f s wall, %.3f s CPU, peak RSS %ld KiB (%ld KiB before the query), "
        "answer %s bytes, pages %d of %d%s\n",
        qPrintable(name), status, wallSeconds, cpu, peak, before, qPrintable(match.captured(2)),
        pagesRequested, totalPages, cappedNote.constData());
    for (const HostileAnswers::Case& entry : HostileAnswers::cases()) {
        if (name == QLatin1String(entry.name))
            std::printf("  answer: %s\n", entry.description);
    }
    std::printf("  status %d: %s\n", status, qPrintable(core.StatusCodeDescription(status)));
    if (const JacketeerCore::XMLParseError* error = core.XMLError();
        error && error->errorCode() != 0 && capped.isEmpty())
        std::printf("  last load: %s\n", qPrintable(error->reason()));
    // The pages read so far (the last one in part), scaled to every page the query would have
    // read; memory grows from its level after page 1 as it grew over the pages after it.
    if (!capped.isEmpty() && pagesRequested > 1 && totalPages > pagesRequested) {
        const double scale = double(totalPages) / pagesRequested;
        const double growth = double(peak - afterFirstPage) * (totalPages - 1) / (pagesRequested - 1);
        std::printf("  projected for all %d pages: %.0f s wall, %.0f s CPU, peak RSS %.0f KiB\n", totalPages,
                    wallSeconds * scale, cpu * scale, double(afterFirstPage) + growth);
    }
    return 0;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: bench_query pages N | slow N | claimed TOTAL | hostile NAME | hostile-cases\n");
    std::fprintf(stderr, "hostile cases:\n");
    for (const HostileAnswers::Case& entry : HostileAnswers::cases())
        std::fprintf(stderr, "  %-22s %s\n", entry.name, entry.description);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 2 && arguments.at(1) == u"hostile-cases") {
        for (const HostileAnswers::Case& entry : HostileAnswers::cases())
            std::printf("%s\n", entry.name);
        return 0;
    }
    if (arguments.size() != 3)
        return usage();
    const QString& mode = arguments.at(1);
    if (mode == u"hostile" || mode == u"serve-hostile") {
        if (!HostileAnswers::isCase(arguments.at(2)))
            return usage();
        return mode == u"hostile" ? runHostile(arguments.at(2)) : HostileAnswers::serve(arguments.at(2));
    }
    bool numeric = false;
    const qint64 value = arguments.at(2).toLongLong(&numeric);
    if (!numeric || value < 1 || value > std::numeric_limits<qint32>::max())
        return usage();

    QTemporaryDir folder;
    const int itemCount = mode == u"claimed" ? 25 : int(qMin<qint64>(value, 1000)) * 10;
    QStringList faultFlags;
    if (mode == u"slow")
        faultFlags << QStringLiteral("--latency") << QStringLiteral("1000");
    else if (mode == u"claimed")
        faultFlags << QStringLiteral("--claimed-total") << QString::number(value);
    HelperProcess emulator;
    if (!startEmulator(emulator, writeCatalogue(folder, itemCount), faultFlags))
        return 1;

    if (mode == u"pages") {
        const qint32 pages = qint32(value);
        runQuery(1); // warm-up: connections, first allocations
        bareLoopSeconds(1);
        // Alternating rounds, each figure the median, so that a burst of other work on the
        // machine does not decide the comparison.
        constexpr int Rounds = 5;
        std::vector<double> bare, wall, cpu;
        qint32 status = 200;
        for (int round = 0; round < Rounds; ++round) {
            bare.push_back(bareLoopSeconds(pages));
            const QueryRun query = runQuery(pages);
            wall.push_back(query.wallSeconds);
            cpu.push_back(query.cpuSeconds);
            if (query.status != 200)
                status = query.status;
        }
        std::printf("%d-page query: status %d, %.3f s wall, %.3f ms CPU per page (medians of %d rounds)\n",
                    pages, status, median(wall), 1000 * median(cpu) / pages, Rounds);
        std::printf("bare network loop over the same pages: %.3f s wall\n", median(bare));
        std::printf("query / bare loop: %.2fx\n", median(wall) / median(bare));
        std::printf("peak RSS: %ld KiB\n", peakRssKiB());
        return status == 200 ? 0 : 1;
    }
    if (mode == u"slow") {
        const QueryRun query = runQuery(qint32(value));
        std::printf("slow query of %lld pages: status %d, %.3f s wall, %.3f s CPU = %.2f%% of wall\n", value,
                    query.status, query.wallSeconds, query.cpuSeconds,
                    100 * query.cpuSeconds / query.wallSeconds);
        return query.status == 200 ? 0 : 1;
    }
    if (mode == u"claimed") {
        const long before = peakRssKiB();
        // No page limit: the table is sized from the claimed total. Past the 25 items the
        // emulator has, the query ends on the first page it cannot serve.
        const QueryRun query = runQuery(0);
        std::printf("claimed total %lld: status %d, peak RSS %ld KiB (%ld KiB before the query)\n", value,
                    query.status, peakRssKiB(), before);
        return 0;
    }
    return usage();
}
