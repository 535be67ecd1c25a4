#pragma once

#include "LiveCache.h"
#include "LiveSources.h"
#include "Store.h"
#include "Upstream.h"

#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace Catalogue {

struct LiveOptions {
    // The sources' base addresses. Set by the user (a mirror, a test's stand-in), a base's own origin
    // is accepted for pictures too; see PictureRule.
    QUrl itunesBase{QStringLiteral("https://itunes.apple.com")};
    bool itunesBaseOverridden = false;
    QUrl deezerBase{QStringLiteral("https://api.deezer.com")};
    bool deezerBaseOverridden = false;
    QString cacheFolder;  // empty: $XDG_CACHE_HOME/Jacketeer
    QByteArray userAgent; // empty: "Jacketeer/VERSION (live catalogue)"

    int itunesBatch = 200;      // the most the iTunes Search API gives for one search
    int deezerBatch = 100;      // asked per request; Deezer pages on through `index`
    int deezerMaxResults = 200; // never more of Deezer's results are served
    // Published limits: iTunes about 20 requests a minute, Deezer 50 in 5 seconds.
    int itunesPaceRequests = 20;
    int itunesPaceWindowMs = 60000;
    int deezerPaceRequests = 50;
    int deezerPaceWindowMs = 5000;
    int maxPaceWaitMs = 5000;
    // Search answers and picture probes; together they stay under the client's 30 s stall limit.
    FetchLimits searchLimits{5000, 10000, 15000, 8 * 1024 * 1024};
    FetchLimits pictureLimits{4000, 4000, 6000, 512 * 1024};
    int pictureProbesAtOnce = 8;
    LiveCache::Limits cacheLimits;
    std::function<qint64()> clock; // seconds since the epoch; empty: the system clock

    // The defaults, with JACKETEER_ITUNES_URL and JACKETEER_DEEZER_URL as base addresses when set.
    static LiveOptions fromEnvironment();
};

// Answers searches from the iTunes Search API (all three indexes) and Deezer (music), merged,
// cached and paced; see README.md.
class LiveStore : public Store {
public:
    explicit LiveStore(LiveOptions options);
    ~LiveStore() override;

    // Checks the options and opens the cache (without a usable cache folder, nothing is cached).
    bool open(QString* error);
    QString cacheFile() const;
    StorePage page(const StoreQuery& query) override;

private:
    struct ResultSet;
    struct SourceResult;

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

    SourceResult searchITunes(const StoreQuery& query);
    SourceResult searchDeezer(const StoreQuery& query);
    SourceResult ask(SourceId source, const QUrl& url, const std::function<ParsedAnswer(const QByteArray&)>& parse);
    void readPictureSizes(QList<LiveEntry*> entries);
    std::shared_ptr<ResultSet> resultSet(const QString& key);
    qint64 now() const;

    LiveOptions m_options;
    LiveCache m_cache;
    Pacer m_itunesPacer;
    Pacer m_deezerPacer;
    Cooldown m_itunesCooldown;
    PictureRule m_itunesPictures;
    PictureRule m_deezerPictures;
    std::mutex m_setsMutex;
    std::map<QString, std::shared_ptr<ResultSet>> m_sets;
};

} // namespace Catalogue
