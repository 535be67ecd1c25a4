#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace Catalogue {

using UpstreamClock = std::chrono::steady_clock;

// How long an upstream transfer may take and how large its body may be.
struct FetchLimits {
    int connectTimeoutMs = 5000;
    int stallTimeoutMs = 10000; // no byte for this long ends the transfer
    int deadlineMs = 15000;     // the whole transfer: name lookup, connection, headers and body
    qint64 maxBytes = 8 * 1024 * 1024;
};

struct FetchResult {
    enum class Outcome {
        Ok,          // a status line arrived (see httpStatus) and the body is complete or was enough
        Unreachable, // no connection, no TLS, or the connection broke
        TimedOut,    // the transfer's deadline or the caller's budget passed
        TooLarge,
        Stopped, // the upstream was stopped while the transfer ran
        BadRedirect, // a redirect led where it may not, or there were too many
    };
    Outcome outcome = Outcome::Unreachable;
    int httpStatus = 0;
    QByteArray body;
    QString location; // a redirect's Location, as sent
    QString retryAfter; // the Retry-After header, as sent (bounded)
    QString detail; // what went wrong, in a few words
};

struct UpstreamOptions {
    QByteArray userAgent;
    int connectionsPerHost = 8; // kept alive and reused; a fetch waits for a free one beyond this
    // Tests and benchmarks only: certificates are checked against this file instead of the
    // system's store, and a host listed here ("is1-ssl.mzstatic.com" -> "127.0.0.1:4431") is
    // reached at that address while keeping its name for the certificate check and Host.
    QString caFile;
    QHash<QString, QString> routes;
    // Tests only: replaces the system's name lookup (returns numeric addresses, none when unknown).
    std::function<QStringList(const QString& host)> lookUp;
};

// The live store's way out: GETs over http or https with kept-alive connections, one pool per
// origin. Every wait in it (a free connection, the name lookup, connecting, TLS, the transfer)
// ends at the fetch's deadline, at the caller's budget or at stop(), whichever comes first.
class Upstream {
public:
    explicit Upstream(UpstreamOptions options);
    ~Upstream();
    Upstream(const Upstream&) = delete;
    Upstream& operator=(const Upstream&) = delete;

    // One GET. Redirects are not followed. `enough`, when given, is shown the body as it grows and
    // ends the transfer early (as a success) by returning true; a partial answer (206) and a
    // redirect are always read whole, so that their connection stays usable.
    FetchResult fetch(const QUrl& url, const FetchLimits& limits, UpstreamClock::time_point budgetEnd,
                      const QList<QPair<QByteArray, QByteArray>>& headers = {},
                      const std::function<bool(const QByteArray&)>& enough = {});

    // Where a redirect from an address leads, when it may be followed; empty when not.
    using RedirectRule = std::function<QUrl(const QUrl& from, const QString& location)>;
    // A GET that follows redirects the rule allows, at most maxRedirects of them over the whole
    // chain, each hop within the same limits and budget. Any other redirect is BadRedirect.
    FetchResult fetchFollowing(const QUrl& url, const RedirectRule& rule, int maxRedirects,
                               const FetchLimits& limits, UpstreamClock::time_point budgetEnd,
                               const QList<QPair<QByteArray, QByteArray>>& headers = {},
                               const std::function<bool(const QByteArray&)>& enough = {});

    // Waits until `until`; false when stop() came first.
    bool sleepUntil(UpstreamClock::time_point until);

    // Aborts every transfer and wait at once and refuses new ones until resume().
    void stop();
    void resume();

    // Connections opened and TLS handshakes begun so far.
    struct Counts {
        int connections = 0;
        int handshakes = 0;
    };
    Counts counts() const;

private:
    struct Private;
    struct Connection;
    std::shared_ptr<Private> d;
};

// A pace kept beyond this process: every process of the user asks a source from the same address,
// so they share one count of what was sent (LiveCache keeps it).
class PaceBook {
public:
    enum class Slot {
        Taken,   // the request may go now; it is counted
        Busy,    // not before *freeAt
        Unknown, // the book cannot be read now: the process's own count decides
    };
    virtual ~PaceBook() = default;
    virtual Slot takeSlot(const QString& key, int maxRequests, std::chrono::milliseconds window,
                          UpstreamClock::time_point now, UpstreamClock::time_point* freeAt) = 0;
    // Nothing is sent before `until` (a source that asked to be left alone for a while).
    virtual void holdUntil(const QString& key, UpstreamClock::time_point until) = 0;
};

// At most maxRequests in any window of windowMs; a request that would wait longer than maxWaitMs
// is refused instead, so a burst of searches fails at once rather than piling up.
class Pacer {
public:
    Pacer(int maxRequests, int windowMs, int maxWaitMs);
    // Counts in the book under `key` from now on, and in this process only while the book cannot
    // be read; nullptr: this process only.
    void share(PaceBook* book, const QString& key);
    // `sleepUntil` waits for a free slot; returning false (stopped, out of time) refuses the request.
    bool acquire(const std::function<bool(UpstreamClock::time_point)>& sleepUntil);
    // No request before `until`, here and in the book.
    void holdUntil(UpstreamClock::time_point until);

private:
    using Clock = UpstreamClock;
    // A slot from the process's own count, or when one is free.
    bool takeOwnSlot(Clock::time_point now, Clock::time_point* freeAt);

    std::mutex m_mutex;
    std::deque<Clock::time_point> m_sent;
    Clock::time_point m_heldUntil;
    PaceBook* m_book = nullptr;
    QString m_key;
    int m_maxRequests;
    std::chrono::milliseconds m_window;
    std::chrono::milliseconds m_maxWait;
};

} // namespace Catalogue
