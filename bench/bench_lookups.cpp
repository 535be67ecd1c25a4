// The library's look-ups of a library's albums against TLS stand-ins of the three sources, each at
// its real latency and paced as the real source allows, beside the pacing floor: the searches the
// rule needed, spaced as each source allows, plus one album's own look-up after the last of them.
//   bench_lookups [ALBUMS]   (100; a multiple of 10)

#include "CoverFinder.h"
#include "LiveStore.h"
#include "SourceStandIn.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>

using Catalogue::SourceStandIn;

namespace {

// The real services' latencies, as bench_live measures the store at: a request to iTunes, Deezer and
// MusicBrainz, and each hop of the Cover Art Archive's redirect chain.
constexpr int ITunesMs = 60;
constexpr int DeezerMs = 60;
constexpr int MusicBrainzMs = 150;
constexpr int ArchiveHopMs = 700;

void latencies(SourceStandIn& itunes, SourceStandIn& deezer, SourceStandIn& musicBrainz)
{
    SourceStandIn::Faults f;
    f.latencyMs = ITunesMs;
    itunes.setFaults(f);
    f.latencyMs = DeezerMs;
    deezer.setFaults(f);
    f.latencyMs = MusicBrainzMs;
    f.pictureLatencyMs = ArchiveHopMs - MusicBrainzMs;
    musicBrainz.setFaults(f);
}

Catalogue::LiveOptions over(const QList<SourceStandIn*>& standIns, const QString& cache)
{
    Catalogue::LiveOptions options; // each source's own pace
    for (const SourceStandIn* standIn : standIns) {
        options.routes.insert(standIn->routes());
    }
    options.caFile = SourceStandIn::authorityFile();
    options.cacheFolder = cache;
    return options;
}

// When the last of n requests may go at the earliest, at most `most` in any window.
double spacedMs(int n, int most, int windowMs)
{
    return n <= 0 ? 0 : double((n - 1) / most) * windowMs;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int albums = std::max(10, argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() / 10 * 10 : 100);
    SourceStandIn itunes(SourceStandIn::Kind::ITunes, SourceStandIn::Transport::Tls);
    SourceStandIn deezer(SourceStandIn::Kind::Deezer, SourceStandIn::Transport::Tls);
    SourceStandIn musicBrainz(SourceStandIn::Kind::MusicBrainz, SourceStandIn::Transport::Tls);
    const QList<SourceStandIn*> standIns{&itunes, &deezer, &musicBrainz};
    for (SourceStandIn* standIn : standIns) {
        if (!standIn->start()) {
            std::fprintf(stderr, "a stand-in did not start\n");
            return 1;
        }
    }

    // A library as the README's estimate assumes it: of every ten albums, six are at Deezer and
    // MusicBrainz, one at Deezer and iTunes, one tagged with its MusicBrainz id, one only under a
    // near title, one nowhere.
    QList<Library::Album> library;
    const auto add = [&](int i, const QString& artist, const QString& title) {
        Library::Album album;
        album.folder = QStringLiteral("/music/%1").arg(i);
        album.artist = artist;
        album.title = title;
        library.append(album);
        return artist + u' ' + title;
    };
    for (int i = 0; i < albums; ++i) {
        const QString artist = QStringLiteral("Artist %1").arg(i);
        const QString title = QStringLiteral("Album %1").arg(i);
        const SourceStandIn::Album offered(5000 + i, title, artist);
        const QString term = add(i, artist, title);
        switch (i % 10) {
        case 6:
            deezer.setResults(term, {offered});
            itunes.setResults(term, {offered});
            break;
        case 7:
            musicBrainz.setResults(term, {offered});
            library.last().releaseGroupId = SourceStandIn::mbidOf(offered.id);
            break;
        case 8:
            deezer.setResults(term,
                              {SourceStandIn::Album(offered.id, title + QStringLiteral(" (Live)"), artist)});
            break;
        case 9:
            break;
        default:
            deezer.setResults(term, {offered});
            musicBrainz.setResults(term, {offered});
            break;
        }
    }

    // One album alone, cold: the look-up that still follows the last paced search.
    const auto lookUp = [&](const QList<Library::Album>& list, QList<Library::Outcome>* outcomes) {
        QTemporaryDir cache;
        Library::CoverFinder finder(over(standIns, cache.path()));
        QString error;
        if (!finder.open(&error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return -1.0;
        }
        outcomes->resize(list.size());
        QElapsedTimer timer;
        timer.start();
        finder.findAll(
            list, [&](qsizetype i, const Library::Lookup& lookup) { (*outcomes)[i] = lookup.outcome; }, 8);
        return timer.nsecsElapsed() / 1e6;
    };
    QList<Library::Outcome> outcomes;
    lookUp({library.first()}, &outcomes); // the stand-ins render their pictures once
    latencies(itunes, deezer, musicBrainz);
    double oneMs = -1;
    for (int run = 0; run < 3; ++run) {
        const double ms = lookUp({library.first()}, &outcomes);
        oneMs = oneMs < 0 ? ms : std::min(oneMs, ms);
    }
    for (SourceStandIn* standIn : standIns) {
        standIn->clearRequests();
    }
    const double wholeMs = lookUp(library, &outcomes);

    const int fromITunes = itunes.searchRequests();
    const int fromDeezer = deezer.searchRequests();
    const int fromMusicBrainz = musicBrainz.searchRequests();
    const double pacedMs = std::max({spacedMs(fromITunes, 20, 60000), spacedMs(fromDeezer, 50, 5000),
                                     spacedMs(fromMusicBrainz, 1, 1000)});
    const double floorMs = pacedMs + oneMs;
    QMap<QString, int> counts;
    for (Library::Outcome outcome : std::as_const(outcomes)) {
        ++counts[Library::outcomeKey(outcome)];
    }
    QStringList told;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        told.append(QStringLiteral("%1 %2").arg(it.value()).arg(it.key()));
    }
    std::printf(
        "%d albums at %d/%d/%d/%d ms (iTunes/Deezer/MusicBrainz/archive hop), each source's own pace:\n",
        albums, ITunesMs, DeezerMs, MusicBrainzMs, ArchiveHopMs);
    std::printf("  outcomes: %s\n", qPrintable(told.join(QStringLiteral(", "))));
    std::printf("  searches: iTunes %d, Deezer %d, MusicBrainz %d\n", fromITunes, fromDeezer,
                fromMusicBrainz);
    std::printf("  one album alone %.0f ms; floor (paced %.0f ms + one album) %.0f ms\n", oneMs, pacedMs,
                floorMs);
    std::printf("  look-ups %.0f ms: ratio %.2f (goal 1.2: %s)\n", wholeMs, wholeMs / floorMs,
                wholeMs <= 1.2 * floorMs ? "met" : "missed");
    return wholeMs > 0 ? 0 : 1;
}
