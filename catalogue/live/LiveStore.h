#pragma once

#include "LiveCache.h"
#include "LiveSources.h"
#include "PictureSizes.h"
#include "Source.h"
#include "Store.h"
#include "Upstream.h"

#include <QHash>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Catalogue {

struct LiveOptions {
    QStringList sources; // source codes, lower case ("itunes", "deezer", "musicbrainz"); empty: all (parseSourceList)
    // Each source's base addresses, pacing and batch by its key ("itunes"), as its own file sets
    // them; see source(). A base set by the user (a mirror, a test's stand-in) has its own origin
    // accepted for pictures too; see PictureRule.
    std::map<QString, SourceSettings> sourceSettings = defaultSourceSettings();
    QString cacheFolder;  // empty: $XDG_CACHE_HOME/Jacketeer
    QByteArray userAgent; // empty: userAgentFor(contact)
    QString contact;      // the user's own contact address for the sources (JACKETEER_CONTACT)

    int maxPaceWaitMs = 5000;
    // Search answers and picture probes, each within the page's budget.
    FetchLimits searchLimits{5000, 10000, 15000, 8 * 1024 * 1024};
    FetchLimits pictureLimits{4000, 4000, 6000, 512 * 1024};
    // A page's items (10) at once, so a first page waits for one round of reads; also the connections
    // kept per host.
    int pictureProbesAtOnce = 10;
    // Every answer leaves within pageBudgetMs, well under the client's 30 s limit, with what has
    // arrived by then; the searches end pictureReserveMs before it to leave time for size reads.
    int pageBudgetMs = 20000;
    int pictureReserveMs = 5000;
    // Once a source has found albums, one still working is waited for this long at most; the page
    // is served without it and its answer kept for the next search. A source that misses it this
    // often in a row is not waited for at all for a while (its answer is still fetched and kept).
    int graceMs = 500;
    // While a page is served, the sizes of this many of the next items are read in the background.
    int readAheadItems = 100;
    int slowAfterMissedGraces = 3;
    qint64 slowForSeconds = 10 * 60;
    // Tests and benchmarks only: see UpstreamOptions.
    QString caFile;
    QHash<QString, QString> routes;
    std::function<QStringList(const QString& host)> lookUp;
    LiveCache::Limits cacheLimits;
    std::function<qint64()> clock; // seconds since the epoch; empty: the system clock

    // One source's settings by its key ("itunes"); a key no source has is a fault of the caller
    // (std::out_of_range).
    SourceSettings& source(QStringView key) { return sourceSettings.at(key.toString()); }
    const SourceSettings& source(QStringView key) const { return sourceSettings.at(key.toString()); }

    // The defaults, with each source's environment variables (JACKETEER_ITUNES_URL, ...) as its
    // base addresses and JACKETEER_CONTACT as the contact when set.
    static LiveOptions fromEnvironment();
};

// "Jacketeer/VERSION ( CONTACT )", as MusicBrainz asks every client to name itself: the user's contact
// address, else the one the build was given (JKT_CONTACT); without a usable one, "Jacketeer/VERSION".
QByteArray userAgentFor(const QString& userContact);
// Whether a contact address (an e-mail address, a web address or a domain) may be sent: printable,
// short, and not at a domain reserved for examples (example.org, *.example, *.invalid, *.test, ...).
bool isUsableContact(const QString& contact);

// Answers searches from the iTunes Search API (all three indexes), Deezer and MusicBrainz with the
// Cover Art Archive (music), merged, cached and paced; see README.md.
class LiveStore : public Store {
public:
    explicit LiveStore(LiveOptions options);
    ~LiveStore() override;

    // Checks the options and opens the cache (without a usable cache folder, nothing is cached).
    bool open(QString* error);
    QString cacheFile() const;
    StorePage page(const StoreQuery& query) override;
    // Ends every upstream transfer and wait at once (pages then answer with what they have) and
    // refuses new ones until resume().
    void stop();
    void resume();
    Upstream::Counts upstreamCounts() const;

    // The library's look-ups ask one source at a time for one album and compare the sources'
    // own results, which the merged pages do not keep apart. Each is paced, cooled down and
    // cached as a page's searches are.
    struct AlbumResults {
        bool ok = false;
        QString errorCode; // when !ok: "Deezer.Unreachable", "Live.NoSource", ...
        QString errorMessage;
        // The source's results that `wanted` kept, in its order, with only its own pictures and
        // their true sizes read.
        QList<LiveEntry> entries;
    };
    // A Music search of one source (its key: "deezer") for an artist and a title: its first batch.
    AlbumResults albumResults(QStringView sourceKey, const QString& artist, const QString& title,
                              const std::function<bool(const LiveEntry&)>& wanted,
                              UpstreamClock::time_point budgetEnd);
    // The Cover Art Archive's front of a release group or of a release, by its MusicBrainz id, without
    // a search: one entry (source MusicBrainz, no title) with the front's pictures, or none when
    // it has no front.
    enum class MbidKind { ReleaseGroup, Release };
    AlbumResults coverArtById(MbidKind kind, const QString& mbid, UpstreamClock::time_point budgetEnd);
    // A picture of a source's, whole, its redirects followed only where that source's pictures are.
    FetchResult fetchPicture(SourceId source, const QUrl& url, const FetchLimits& limits,
                             UpstreamClock::time_point budgetEnd);

private:
    struct ResultSet;
    struct SourceResult;
    struct Gathering;
    struct Job;
    struct ReadAhead;
    struct EarlySizes;

    // After a source refuses searches as too frequent it is left alone for a while: 5 minutes,
    // doubling with each refusal that follows, up to an hour; an answer ends the series.
    class Cooldown {
    public:
        qint64 until(qint64 now); // when asking is allowed again; 0: now
        qint64 start(qint64 now); // a refusal: returns when asking is allowed again
        void reset();

    private:
        std::mutex m_mutex;
        qint64 m_until = 0;
        qint64 m_seconds = 0;
    };

    using Clock = UpstreamClock;

    struct Asked; // a source, with its pacing and its cooldown

    SourceResult search(Asked& source, const StoreQuery& query, Clock::time_point budgetEnd);
    SourceResult searchInTurn(Asked& source, const StoreQuery& query, Clock::time_point budgetEnd);
    SourceResult searchInBatches(Asked& source, const StoreQuery& query, Clock::time_point budgetEnd);
    SourceResult ask(Asked& source, const QUrl& url, const QString& searchIndex, Clock::time_point budgetEnd);
    void readFronts(const Source& source, SourceResult* result, Clock::time_point budgetEnd);
    const PictureRule& picturesOf(SourceId id) const;
    std::shared_ptr<ResultSet> resultSet(const QString& key);
    // Reads the sizes of the entries from `from` on (readAheadItems of them) in the background.
    void readAhead(const std::shared_ptr<ResultSet>& set, qsizetype from);
    // Runs work on a thread the store joins at the latest when it is destroyed; false when no
    // thread could be started.
    bool startJob(const std::function<void()>& work);
    // The sources' searches of one build, as far as the page waits for them (empty: not waited for);
    // *late holds the build when a source is still working. While it waits for a source, the sizes
    // of the asked page's entries among the results already in are read in *early.
    std::vector<std::optional<SourceResult>> gather(const QList<Asked*>& asked, const StoreQuery& query,
                                                    Clock::time_point searchEnd, Clock::time_point answerEnd,
                                                    std::shared_ptr<Gathering>* late,
                                                    std::shared_ptr<EarlySizes>* early);
    // Starts reading, in the background, the largest boxes of the entries' pictures that no earlier
    // call has read or is reading.
    void readEarly(const std::shared_ptr<EarlySizes>& early, QList<LiveEntry> entries,
                   Clock::time_point budgetEnd);
    qint64 now() const;

    LiveOptions m_options;
    LiveCache m_cache;
    Upstream m_upstream;
    PictureSizes m_sizes;
    std::vector<std::unique_ptr<Asked>> m_sources; // in the order their results are interleaved
    std::mutex m_setsMutex;
    std::map<QString, std::shared_ptr<ResultSet>> m_sets;
    std::mutex m_jobsMutex;
    std::vector<std::unique_ptr<Job>> m_jobs;
};

} // namespace Catalogue
