#pragma once

// The look-ups' outcomes kept across runs, in SQLite beside the live catalogue's cache: one row an
// album, with a fingerprint of what the album was when it was settled.

#include <QByteArray>
#include <QString>

#include <mutex>
#include <optional>

struct sqlite3;

namespace Library {

class OutcomeBook {
public:
    struct Entry {
        QString fingerprint;
        QByteArray outcome;   // as the finder wrote it
        qint64 settledAt = 0; // seconds since the epoch
    };

    OutcomeBook() = default;
    ~OutcomeBook();
    OutcomeBook(const OutcomeBook&) = delete;
    OutcomeBook& operator=(const OutcomeBook&) = delete;

    // Opens (or creates) library-outcomes.sqlite in the folder, private to the user; rows not
    // settled again for a long time are removed.
    bool open(const QString& folder, qint64 now, QString* error);
    QString fileName() const;

    std::optional<Entry> entry(const QString& album);
    void keep(const QString& album, const Entry& entry);

private:
    mutable std::mutex m_mutex;
    sqlite3* m_db = nullptr;
    QString m_fileName;
};

} // namespace Library
