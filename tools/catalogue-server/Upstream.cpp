/*
 * Performs one blocking HTTP GET under time and size limits, and separately limits how often
 * requests may be sent. A fetch checks the address, sets up a client for that one request, and
 * lets a second thread watch the overall deadline while the body arrives in chunks. What stopped
 * the transfer is kept in flags, which are read after that thread has been joined to choose the
 * outcome. The pacer does not call the fetch, so a caller has to acquire a slot before sending.
 */
#include "Upstream.h"

#include <httplib.h>

#include <atomic>
#include <thread>

namespace Catalogue {

namespace {

// Words for failures that are neither an oversized answer nor a timeout; fetchUrl sorts those out
// first.
QString describe(httplib::Error error)
{
    switch (error) {
    case httplib::Error::Connection:
        return QStringLiteral("no connection could be made");
    case httplib::Error::ConnectionTimeout:
        return QStringLiteral("the connection timed out");
    case httplib::Error::SSLConnection:
        return QStringLiteral("the secure connection failed");
    case httplib::Error::SSLLoadingCerts:
        return QStringLiteral("the system's certificates could not be loaded");
    case httplib::Error::SSLServerVerification:
        return QStringLiteral("the server's certificate was not accepted");
    case httplib::Error::Read:
    case httplib::Error::Write:
        return QStringLiteral("the connection broke");
    case httplib::Error::Compression:
        return QStringLiteral("the answer could not be decompressed");
    default:
        return QStringLiteral("the transfer failed");
    }
}

} // namespace

// Ok means that an answer arrived, whatever its HTTP status, so callers must check httpStatus
// themselves. When `enough` accepts the body read so far, the transfer ends early and the body
// holds just that part.
FetchResult fetchUrl(const QUrl& url, const FetchLimits& limits, const QByteArray& userAgent,
                     const QList<QPair<QByteArray, QByteArray>>& headers,
                     const std::function<bool(const QByteArray&)>& enough)
{
    FetchResult result;
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty() || !url.userInfo().isEmpty()) {
        result.detail = QStringLiteral("the address is not an http or https address");
        return result;
    }
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    QString host = url.host(QUrl::FullyEncoded);
    // An IPv6 host needs brackets, or its colons would run into the port: ::1 with port 8080
    // becomes [::1]:8080.
    if (host.contains(QLatin1Char(':'))) {
        host = QLatin1Char('[') + host + QLatin1Char(']');
    }
    httplib::Client client(QStringLiteral("%1://%2:%3").arg(scheme, host).arg(port).toStdString());
    if (!client.is_valid()) {
        result.detail = QStringLiteral("the address cannot be used");
        return result;
    }
    const auto ms = [](int value) { return std::chrono::milliseconds(value); };
    client.set_connection_timeout(ms(limits.connectTimeoutMs));
    client.set_read_timeout(ms(limits.stallTimeoutMs));
    client.set_write_timeout(ms(limits.stallTimeoutMs));
    // A redirect is handed back as the answer with its 3xx status; no second address is contacted.
    client.set_follow_location(false);
    client.set_keep_alive(false);
    // The target is already encoded; httplib would encode a '+' that stands for a blank once more.
    client.set_url_encode(false);

    httplib::Headers sent{{"User-Agent", userAgent.toStdString()}};
    for (const auto& [name, value] : headers) {
        sent.emplace(name.toStdString(), value.toStdString());
    }
    const QByteArray target = url.path(QUrl::FullyEncoded).toUtf8() +
                              (url.hasQuery() ? "?" + url.query(QUrl::FullyEncoded).toUtf8() : QByteArray());

    // The deadline covers everything, headers included: a watchdog closes the socket when it passes.
    std::mutex watchMutex;
    std::condition_variable watchSignal;
    bool done = false;
    std::atomic<bool> deadlinePassed = false;
    std::thread watchdog([&] {
        std::unique_lock lock(watchMutex);
        // The predicate also covers a transfer that finishes before this wait begins, when the
        // notification would find nobody waiting.
        if (!watchSignal.wait_for(lock, ms(limits.deadlineMs), [&] { return done; })) {
            deadlinePassed = true;
            client.stop();
        }
    });

    bool tooLarge = false;
    bool hadEnough = false;
    const auto started = std::chrono::steady_clock::now();
    httplib::Result reply = client.Get(
        target.toStdString(), sent,
        [&](const httplib::Response& response) {
            // Kept here because a transfer cut short by `enough` leaves no reply to read the
            // status from.
            result.httpStatus = response.status;
            return true;
        },
        [&](const char* data, size_t length) {
            if (deadlinePassed) {
                return false;
            }
            // Checked before appending, so the body never exceeds maxBytes: with a limit of 1000
            // and 900 held, a chunk of 100 fits and one of 101 ends the transfer.
            if (result.body.size() + static_cast<qint64>(length) > limits.maxBytes) {
                tooLarge = true;
                return false;
            }
            result.body.append(data, static_cast<qsizetype>(length));
            if (enough && enough(result.body)) {
                hadEnough = true;
                return false;
            }
            return true;
        });
    {
        // Setting the flag and notifying lets the join return at once instead of after the rest of
        // the deadline.
        std::lock_guard lock(watchMutex);
        done = true;
    }
    watchSignal.notify_all();
    watchdog.join();

    // Stopping early makes httplib report a cancelled request, so hadEnough has to count as
    // success here.
    if (reply || hadEnough) {
        result.outcome = FetchResult::Outcome::Ok;
        if (reply) {
            result.httpStatus = reply->status;
        }
        return result;
    }
    // A failed fetch never hands out a partial body.
    result.body.clear();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (tooLarge) {
        result.outcome = FetchResult::Outcome::TooLarge;
        // A read error stands for both a stall and a broken connection, so the elapsed time
        // decides: with a 10 s stall limit, one after 2 s is Unreachable, one after 10 s TimedOut.
        result.detail = QStringLiteral("the answer was larger than %1 bytes").arg(limits.maxBytes);
    } else if (deadlinePassed || reply.error() == httplib::Error::ConnectionTimeout ||
               (reply.error() == httplib::Error::Read && elapsed >= ms(limits.stallTimeoutMs))) {
        result.outcome = FetchResult::Outcome::TimedOut;
        result.detail = deadlinePassed ? QStringLiteral("no complete answer within %1 s").arg(limits.deadlineMs / 1000.0)
                                       : QStringLiteral("no answer for %1 s").arg(limits.stallTimeoutMs / 1000.0);
    } else {
        result.outcome = FetchResult::Outcome::Unreachable;
        result.detail = describe(reply.error());
    }
    return result;
}

// At least one request is allowed, so that acquire() never reads the front of an empty queue.
Pacer::Pacer(int maxRequests, int windowMs, int maxWaitMs)
    : m_maxRequests(std::max(1, maxRequests))
    , m_window(windowMs)
    , m_maxWait(maxWaitMs)
{
}

// Sliding window over the times of granted requests, oldest first. With 20 per 60 s and a 5 s
// maximum wait, if all 20 went out at 0 s, a call at 57 s sleeps 3 s and succeeds, while one at 50
// s would need 10 s and returns false at once.
bool Pacer::acquire()
{
    // Fixed before the loop, so repeated waits share one limit.
    const Clock::time_point latest = Clock::now() + m_maxWait;
    for (;;) {
        Clock::duration wait{};
        {
            std::lock_guard lock(m_mutex);
            const Clock::time_point now = Clock::now();
            while (!m_sent.empty() && now - m_sent.front() >= m_window) {
                m_sent.pop_front();
            }
            if (static_cast<int>(m_sent.size()) < m_maxRequests) {
                m_sent.push_back(now);
                return true;
            }
            wait = m_sent.front() + m_window - now;
        }
        if (Clock::now() + wait > latest) {
            return false;
        }
        // Sleeps without the lock so other threads can go on, then checks again, since one of them
        // may have taken the freed slot.
        std::this_thread::sleep_for(wait);
    }
}

} // namespace Catalogue
