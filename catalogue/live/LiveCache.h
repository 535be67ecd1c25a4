#pragma once

#include "Upstream.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

struct sqlite3;

namespace Catalogue {

// Upstream answers and the true sizes of pictures, kept in SQLite so that a repeated search asks
// nobody, also after a restart and offline. Entries older than the maximum age are not used and
// are removed; the answers together never take more than the byte limit (oldest go first). It also
// keeps the sources' pace for every process of the user that shares it.
class LiveCache : public PaceBook {
public:
    struct Limits {
        qint64 maxAgeSeconds = 24 * 60 * 60;
        qint64 maxBytes = 64 * 1024 * 1024;
        qint64 maxPictureSizes = 200000;
    };

    LiveCache() = default;
    ~LiveCache() override;
    LiveCache(const LiveCache&) = delete;
    LiveCache& operator=(const LiveCache&) = delete;

    // Opens (or creates) live-catalogue.sqlite in the folder. Without it, nothing is cached. Opening
    // the file that is open already keeps it open.
    bool open(const QString& folder, const Limits& limits, std::function<qint64()> clock, QString* error);
    QString fileName() const { return m_fileName; }

    std::optional<QByteArray> answer(const QString& key);
    void storeAnswer(const QString& key, const QByteArray& body);
    bool pictureSize(const QString& url, int* width, int* height);
    void storePictureSize(const QString& url, int width, int height);

    Slot takeSlot(const QString& key, int maxRequests, std::chrono::milliseconds window,
                  UpstreamClock::time_point now, UpstreamClock::time_point* freeAt) override;
    void holdUntil(const QString& key, UpstreamClock::time_point until) override;

private:
    qint64 now() const;
    void close();
    void trim();
    void trimWhenDue();

    std::mutex m_mutex;
    sqlite3* m_db = nullptr;
    Limits m_limits;
    std::function<qint64()> m_clock;
    QString m_fileName;
    // Trimming is due every TrimEvery inserts, or at once when the answers this process knows of
    // pass the byte limit (other processes' inserts are counted at the next trim).
    int m_insertsSinceTrim = 0;
    qint64 m_answerBytes = 0;
    int m_sizesSinceTrim = 0;
};

} // namespace Catalogue
