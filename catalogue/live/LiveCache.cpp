#include "LiveCache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace Catalogue {

namespace {

// Trimming runs after this many inserts, or at once when the answers pass the byte limit; it then
// takes them down to 7/8 of it, so the next inserts find room.
constexpr int TrimEvery = 32;
// A hold a source asked for is kept no longer than this, whatever it said.
constexpr std::chrono::minutes LongestHold{10};

qint64 steadyMs(UpstreamClock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// A statement that finalises itself.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        if (db && sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK) {
            m_statement = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return m_statement != nullptr; }
    void bind(int index, const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(m_statement, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    }
    void bind(int index, const QByteArray& blob)
    {
        sqlite3_bind_blob(m_statement, index, blob.constData(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    }
    void bind(int index, qint64 value) { sqlite3_bind_int64(m_statement, index, value); }
    bool step() { return m_statement && sqlite3_step(m_statement) == SQLITE_ROW; }
    bool run() { return m_statement && sqlite3_step(m_statement) == SQLITE_DONE; }
    qint64 integer(int column) { return sqlite3_column_int64(m_statement, column); }
    QByteArray blob(int column)
    {
        const void* data = sqlite3_column_blob(m_statement, column);
        return QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(m_statement, column));
    }

private:
    sqlite3_stmt* m_statement = nullptr;
};

// What the user searched for is theirs alone: a folder made here is the user's only, and so is
// the database file, whose mode SQLite copies to its -wal and -shm files. Folders that exist
// already are left as their owner keeps them.
bool makePrivateFolder(const QString& folder)
{
    const QDir dir(folder);
    if (dir.exists()) {
        return true;
    }
    const QString parent = QFileInfo(dir.absolutePath()).absolutePath();
    return QDir().mkpath(parent) &&
           (QDir().mkdir(dir.absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ||
            dir.exists());
}

bool makePrivateFile(const QString& fileName)
{
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

// Against a database file someone else has shaped: no functions of the schema run, and nothing
// can write to it in ways that corrupt it.
bool harden(sqlite3* db)
{
    int trusted = 1;
    int defensive = 0;
    return sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &trusted) == SQLITE_OK && trusted == 0 &&
           sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &defensive) == SQLITE_OK && defensive == 1;
}

} // namespace

LiveCache::~LiveCache()
{
    close();
}

void LiveCache::close()
{
    sqlite3_close(m_db);
    m_db = nullptr;
    m_fileName.clear();
}

bool LiveCache::open(const QString& folder, const Limits& limits, std::function<qint64()> clock, QString* error)
{
    std::lock_guard lock(m_mutex);
    m_limits = limits;
    m_clock = std::move(clock);
    // A server that starts again keeps its handle; another folder replaces it.
    if (m_db && m_fileName == QDir(folder).filePath(QStringLiteral("live-catalogue.sqlite"))) {
        return true;
    }
    close();
    if (!makePrivateFolder(folder)) {
        *error = QStringLiteral("Cannot create the cache folder %1").arg(folder);
        return false;
    }
    m_fileName = QDir(folder).filePath(QStringLiteral("live-catalogue.sqlite"));
    if (!makePrivateFile(m_fileName)) {
        *error = QStringLiteral("Cannot create the cache %1: %2")
                     .arg(m_fileName, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    if (sqlite3_open_v2(QFile::encodeName(m_fileName).constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK ||
        !harden(m_db)) {
        *error = QStringLiteral("Cannot open the cache %1: %2")
                     .arg(m_fileName, QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : "out of memory"));
        close();
        return false;
    }
    // Another process (a second server) may use the same file; wait for it rather than fail.
    sqlite3_busy_timeout(m_db, 2000);
    // Under WAL, NORMAL never corrupts the file; a crash may lose the last answers, which a cache can
    // afford, and no write waits for the disk.
    const char* schema =
        "PRAGMA journal_mode=WAL;"
        "PRAGMA synchronous=NORMAL;"
        "CREATE TABLE IF NOT EXISTS answers(key TEXT PRIMARY KEY, body BLOB NOT NULL,"
        " stored INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS picture_sizes(url TEXT PRIMARY KEY, width INTEGER NOT NULL,"
        " height INTEGER NOT NULL, stored INTEGER NOT NULL);"
        "CREATE INDEX IF NOT EXISTS answers_by_age ON answers(stored, key);"
        "CREATE INDEX IF NOT EXISTS picture_sizes_by_age ON picture_sizes(stored);"
        // The times (steady clock, milliseconds) each source was asked, and how
        // long a source asked to be left alone.
        "CREATE TABLE IF NOT EXISTS pace(source TEXT NOT NULL, sent INTEGER NOT NULL);"
        "CREATE INDEX IF NOT EXISTS pace_by_source ON pace(source, sent);"
        "CREATE TABLE IF NOT EXISTS pace_hold(source TEXT PRIMARY KEY, until INTEGER NOT NULL);";
    char* message = nullptr;
    if (sqlite3_exec(m_db, schema, nullptr, nullptr, &message) != SQLITE_OK) {
        *error = QStringLiteral("Cannot prepare the cache %1: %2").arg(m_fileName, QString::fromUtf8(message));
        sqlite3_free(message);
        close();
        return false;
    }
    trim();
    return true;
}

qint64 LiveCache::now() const
{
    return m_clock ? m_clock() : QDateTime::currentSecsSinceEpoch();
}

std::optional<QByteArray> LiveCache::answer(const QString& key)
{
    std::lock_guard lock(m_mutex);
    Statement select(m_db, "SELECT body FROM answers WHERE key = ?1 AND stored > ?2");
    if (!select) {
        return std::nullopt;
    }
    select.bind(1, key);
    select.bind(2, now() - m_limits.maxAgeSeconds);
    if (!select.step()) {
        return std::nullopt;
    }
    return select.blob(0);
}

void LiveCache::storeAnswer(const QString& key, const QByteArray& body)
{
    std::lock_guard lock(m_mutex);
    if (body.size() > m_limits.maxBytes) {
        return;
    }
    Statement replaced(m_db, "SELECT length(body) FROM answers WHERE key = ?1");
    replaced.bind(1, key);
    const qint64 before = replaced.step() ? replaced.integer(0) : 0;
    Statement insert(m_db, "INSERT OR REPLACE INTO answers(key, body, stored) VALUES(?1, ?2, ?3)");
    insert.bind(1, key);
    insert.bind(2, body);
    insert.bind(3, now());
    if (insert.run()) {
        m_answerBytes += body.size() - before;
    }
    ++m_insertsSinceTrim;
    trimWhenDue();
}

bool LiveCache::pictureSize(const QString& url, int* width, int* height)
{
    std::lock_guard lock(m_mutex);
    Statement select(m_db, "SELECT width, height FROM picture_sizes WHERE url = ?1 AND stored > ?2");
    if (!select) {
        return false;
    }
    select.bind(1, url);
    select.bind(2, now() - m_limits.maxAgeSeconds);
    if (!select.step()) {
        return false;
    }
    *width = static_cast<int>(select.integer(0));
    *height = static_cast<int>(select.integer(1));
    return true;
}

void LiveCache::storePictureSize(const QString& url, int width, int height)
{
    std::lock_guard lock(m_mutex);
    Statement insert(m_db,
                     "INSERT OR REPLACE INTO picture_sizes(url, width, height, stored) VALUES(?1, ?2, ?3, ?4)");
    insert.bind(1, url);
    insert.bind(2, qint64{width});
    insert.bind(3, qint64{height});
    insert.bind(4, now());
    insert.run();
    ++m_insertsSinceTrim;
    trimWhenDue();
}

// Called with the mutex held.
void LiveCache::trimWhenDue()
{
    if (m_insertsSinceTrim >= TrimEvery || m_answerBytes > m_limits.maxBytes) {
        trim();
    }
}

// Called with the mutex held.
void LiveCache::trim()
{
    if (!m_db) {
        return;
    }
    const qint64 oldest = now() - m_limits.maxAgeSeconds;
    for (const char* sql : {"DELETE FROM answers WHERE stored <= ?1", "DELETE FROM picture_sizes WHERE stored <= ?1"}) {
        Statement expire(m_db, sql);
        expire.bind(1, oldest);
        expire.run();
    }
    m_insertsSinceTrim = 0;
    // Oldest first, until the answers fit the byte limit and the sizes their count; the index on
    // their age finds them without sorting the rest.
    Statement total(m_db, "SELECT COALESCE(SUM(length(body)), 0) FROM answers");
    m_answerBytes = total.step() ? total.integer(0) : 0;
    if (m_answerBytes > m_limits.maxBytes) {
        const qint64 target = m_limits.maxBytes - m_limits.maxBytes / 8;
        QList<QByteArray> keys;
        qint64 left = m_answerBytes;
        {
            Statement oldest(m_db, "SELECT key, length(body) FROM answers ORDER BY stored, key");
            while (left > target && oldest.step()) {
                keys.append(oldest.blob(0));
                left -= oldest.integer(1);
            }
        }
        sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr);
        for (const QByteArray& key : std::as_const(keys)) {
            Statement remove(m_db, "DELETE FROM answers WHERE key = ?1");
            remove.bind(1, QString::fromUtf8(key));
            remove.run();
        }
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        m_answerBytes = left;
    }
    Statement count(m_db, "SELECT COUNT(*) FROM picture_sizes");
    const qint64 excess = (count.step() ? count.integer(0) : 0) - m_limits.maxPictureSizes;
    if (excess > 0) {
        Statement sizes(m_db, "DELETE FROM picture_sizes WHERE url IN (SELECT url FROM picture_sizes"
                              " ORDER BY stored LIMIT ?1)");
        sizes.bind(1, excess);
        sizes.run();
    }
}

PaceBook::Slot LiveCache::takeSlot(const QString& key, int maxRequests, std::chrono::milliseconds window,
                                   UpstreamClock::time_point at, UpstreamClock::time_point* freeAt)
{
    std::lock_guard lock(m_mutex);
    // One writer at a time across processes: the count read is the count written.
    if (!m_db || sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return Slot::Unknown;
    }
    // Read once the transaction holds the lock: another process may have asked while this one waited.
    const qint64 now = steadyMs(std::max(at, UpstreamClock::now()));
    // Times far ahead were written before the machine last started (the clock began again).
    Statement expire(m_db, "DELETE FROM pace WHERE source = ?1 AND (sent <= ?2 OR sent > ?3)");
    expire.bind(1, key);
    expire.bind(2, now - window.count());
    expire.bind(3, now + std::chrono::duration_cast<std::chrono::milliseconds>(LongestHold).count());
    Statement hold(m_db, "SELECT until FROM pace_hold WHERE source = ?1 AND until > ?2 AND until <= ?3");
    hold.bind(1, key);
    hold.bind(2, now);
    hold.bind(3, now + std::chrono::duration_cast<std::chrono::milliseconds>(LongestHold).count());
    Statement sent(m_db, "SELECT COUNT(*), MIN(sent) FROM pace WHERE source = ?1");
    sent.bind(1, key);
    Statement take(m_db, "INSERT INTO pace(source, sent) VALUES(?1, ?2)");
    take.bind(1, key);
    take.bind(2, now);
    Slot slot = Slot::Unknown;
    if (expire.run()) {
        if (hold.step()) {
            *freeAt = UpstreamClock::time_point(std::chrono::milliseconds(hold.integer(0)));
            slot = Slot::Busy;
        } else if (sent.step() && sent.integer(0) >= maxRequests) {
            *freeAt = UpstreamClock::time_point(std::chrono::milliseconds(sent.integer(1)) + window);
            slot = Slot::Busy;
        } else if (take.run()) {
            slot = Slot::Taken;
        }
    }
    if (sqlite3_exec(m_db, slot == Slot::Unknown ? "ROLLBACK" : "COMMIT", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return Slot::Unknown;
    }
    return slot;
}

void LiveCache::holdUntil(const QString& key, UpstreamClock::time_point until)
{
    std::lock_guard lock(m_mutex);
    // A hold left from before the machine last started (far ahead) is replaced, not kept.
    Statement hold(
        m_db, "INSERT INTO pace_hold(source, until) VALUES(?1, ?2) ON CONFLICT(source) DO UPDATE"
              " SET until = CASE WHEN until > ?3 THEN excluded.until ELSE max(until, excluded.until) END");
    hold.bind(1, key);
    hold.bind(2, steadyMs(until));
    hold.bind(3, steadyMs(UpstreamClock::now() + LongestHold));
    hold.run();
}

} // namespace Catalogue
