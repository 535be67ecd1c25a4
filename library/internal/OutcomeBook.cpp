/*
 * Stores one outcome per album in an SQLite file and gives it back in later runs. After open
 * succeeds, entry and keep work on the one connection; before that, or after a failed open, entry
 * finds nothing and keep does nothing. One mutex guards the connection and the file name, and
 * statements are prepared and finalised while it is held.
 */
#include "OutcomeBook.h"

#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

namespace Library {

namespace {

// A row not settled again for this long belongs to an album long gone.
constexpr qint64 KeptSeconds = 365LL * 24 * 60 * 60;

// A statement that finalises itself; bound values are text or integers.
struct Query {
    // A statement that fails to prepare is left null, which callers test before relying on a
    // result.
    Query(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
            statement = nullptr;
        }
    }
    ~Query() { sqlite3_finalize(statement); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Query& text(int index, const QByteArray& utf8)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the array passed in need not outlive
        // the call.
        sqlite3_bind_text(statement, index, utf8.constData(), static_cast<int>(utf8.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    Query& number(int index, qint64 value)
    {
        sqlite3_bind_int64(statement, index, value);
        return *this;
    }
    // Copies the bytes, as SQLite's pointer is good only until the statement is stepped again or
    // finalised. Columns count from 0, bound parameters from 1.
    QByteArray column(int index) const
    {
        return QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(statement, index)),
                          sqlite3_column_bytes(statement, index));
    }

    sqlite3_stmt* statement = nullptr;
};

} // namespace

OutcomeBook::~OutcomeBook()
{
    sqlite3_close(m_db);
}

bool OutcomeBook::open(const QString& folder, qint64 now, QString* error)
{
    std::lock_guard lock(m_mutex);
    // A second open drops the earlier connection; closing null does nothing. The name is cleared
    // too and set only at the end, so it is empty after a failure.
    sqlite3_close(m_db);
    m_db = nullptr;
    m_fileName.clear();
    const QDir dir(folder);
    if (!dir.exists() && !QDir().mkpath(dir.absolutePath())) {
        *error = QStringLiteral("Cannot create the cache folder %1").arg(folder);
        return false;
    }
    // The file is created here before SQLite sees it, because SQLite would create it with its own
    // default mode. The mode given applies only on creation; an existing file keeps its own.
    const QString fileName = dir.filePath(QStringLiteral("library-outcomes.sqlite"));
    // Which albums a user has is theirs alone; SQLite gives its -wal and -shm files the same mode.
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QStringLiteral("Cannot create %1").arg(fileName);
        return false;
    }
    ::close(fd);
    // These two only receive the state of each setting after the call; the 0 and 1 passed below
    // are what turn the trusted schema off and the defensive mode on.
    int trusted = 1;
    int defensive = 0;
    // SQLite's own locking is left out with NOMUTEX, so each use of the connection has to hold
    // m_mutex. A failed open can still leave a handle, which carries the message and must be
    // closed after it is read.
    if (sqlite3_open_v2(QFile::encodeName(fileName).constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK ||
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &trusted) != SQLITE_OK ||
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, &defensive) != SQLITE_OK) {
        *error = QStringLiteral("Cannot open %1: %2")
                     .arg(fileName, QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : "out of memory"));
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    // Two runs of the program may share the file: one waits for the other rather than fail.
    sqlite3_busy_timeout(m_db, 2000);
    char* message = nullptr;
    if (sqlite3_exec(m_db,
                     "PRAGMA journal_mode=WAL;"
                     "PRAGMA synchronous=NORMAL;"
                     "CREATE TABLE IF NOT EXISTS outcomes(album TEXT PRIMARY KEY, fingerprint TEXT NOT NULL,"
                     " outcome TEXT NOT NULL, settled INTEGER NOT NULL);",
                     nullptr, nullptr, &message) != SQLITE_OK) {
        *error = QStringLiteral("Cannot prepare %1: %2").arg(fileName, QString::fromUtf8(message));
        // Freed only after its text has been copied into the error.
        sqlite3_free(message);
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    // With now at 1800000000 the limit is 1768464000, and a row settled exactly then stays. The
    // result is not checked: a failed trim leaves old rows but does not fail the open.
    Query trim(m_db, "DELETE FROM outcomes WHERE settled < ?1");
    trim.number(1, now - KeptSeconds);
    sqlite3_step(trim.statement);
    m_fileName = fileName;
    return true;
}

QString OutcomeBook::fileName() const
{
    std::lock_guard lock(m_mutex);
    return m_fileName;
}

// A closed book, an unknown album and a failed query all give nullopt, so the caller cannot tell
// them apart.
std::optional<OutcomeBook::Entry> OutcomeBook::entry(const QString& album)
{
    std::lock_guard lock(m_mutex);
    if (!m_db) {
        return std::nullopt;
    }
    // Declared after the lock, so it is finalised before the mutex is released and open cannot
    // close the connection under it.
    Query select(m_db, "SELECT fingerprint, outcome, settled FROM outcomes WHERE album = ?1");
    if (!select.statement || sqlite3_step(select.text(1, album.toUtf8()).statement) != SQLITE_ROW) {
        return std::nullopt;
    }
    return Entry{QString::fromUtf8(select.column(0)), select.column(1),
                 sqlite3_column_int64(select.statement, 2)};
}

void OutcomeBook::keep(const QString& album, const Entry& entry)
{
    std::lock_guard lock(m_mutex);
    if (!m_db) {
        return;
    }
    // The album is the primary key, so a second keep replaces its whole row, and the new settled
    // time starts its year afresh.
    Query insert(
        m_db, "INSERT OR REPLACE INTO outcomes(album, fingerprint, outcome, settled) VALUES(?1, ?2, ?3, ?4)");
    if (insert.statement) {
        // A full disk loses this album's outcome only: it is asked again next time.
        sqlite3_step(insert.text(1, album.toUtf8())
                         .text(2, entry.fingerprint.toUtf8())
                         .text(3, entry.outcome)
                         .number(4, entry.settledAt)
                         .statement);
    }
}

} // namespace Library
