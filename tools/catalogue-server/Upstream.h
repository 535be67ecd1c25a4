#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace Catalogue {

// How long an upstream transfer may take and how large its body may be.
struct FetchLimits {
    int connectTimeoutMs = 5000;
    int stallTimeoutMs = 10000; // no byte for this long ends the transfer
    int deadlineMs = 15000;     // the whole transfer, headers and body
    qint64 maxBytes = 8 * 1024 * 1024;
};

struct FetchResult {
    enum class Outcome {
        Ok,          // a status line arrived (see httpStatus) and the body is complete or was enough
        Unreachable, // no connection, no TLS, or the connection broke
        TimedOut,
        TooLarge,
    };
    Outcome outcome = Outcome::Unreachable;
    int httpStatus = 0;
    QByteArray body;
    QString detail; // what went wrong, in a few words
};

// One GET over http or https with the limits above. Redirects are not followed; certificates are
// checked against the system's store. `enough`, when given, is shown the body as it grows and ends
// the transfer early (as a success) by returning true.
FetchResult fetchUrl(const QUrl& url, const FetchLimits& limits, const QByteArray& userAgent,
                     const QList<QPair<QByteArray, QByteArray>>& headers = {},
                     const std::function<bool(const QByteArray&)>& enough = {});

// At most maxRequests in any window of windowMs; a request that would wait longer than maxWaitMs
// is refused instead, so a burst of searches fails at once rather than piling up.
class Pacer {
public:
    Pacer(int maxRequests, int windowMs, int maxWaitMs);
    bool acquire();

private:
    using Clock = std::chrono::steady_clock;
    std::mutex m_mutex;
    std::deque<Clock::time_point> m_sent;
    int m_maxRequests;
    std::chrono::milliseconds m_window;
    std::chrono::milliseconds m_maxWait;
};

} // namespace Catalogue
