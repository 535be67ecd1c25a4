#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

struct sqlite3;

namespace Catalogue {

// Upstream answers and the true sizes of pictures, kept in SQLite so that a repeated search asks
// nobody, also after a restart and offline. Entries older than the maximum age are not used and
// are removed; the answers together never take more than the byte limit (oldest go first).
class LiveCache {
public:
    struct Limits {
        qint64 maxAgeSeconds = 24 * 60 * 60;
        qint64 maxBytes = 64 * 1024 * 1024;
        qint64 maxPictureSizes = 200000;
    };

    LiveCache() = default;
    ~LiveCache();
    LiveCache(const LiveCache&) = delete;
    LiveCache& operator=(const LiveCache&) = delete;

    // Opens (or creates) live-catalogue.sqlite in the folder. Without it, nothing is cached.
    bool open(const QString& folder, const Limits& limits, std::function<qint64()> clock, QString* error);
    QString fileName() const { return m_fileName; }

    std::optional<QByteArray> answer(const QString& key);
    void storeAnswer(const QString& key, const QByteArray& body);
    bool pictureSize(const QString& url, int* width, int* height);
    void storePictureSize(const QString& url, int width, int height);

private:
    qint64 now() const;
    void trim();

    std::mutex m_mutex;
    sqlite3* m_db = nullptr;
    Limits m_limits;
    std::function<qint64()> m_clock;
    QString m_fileName;
};

} // namespace Catalogue
