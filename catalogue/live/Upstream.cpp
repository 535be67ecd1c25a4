#include "Upstream.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

namespace Catalogue {

namespace {

using Clock = UpstreamClock;
using std::chrono::milliseconds;

// A looked-up address is used for new connections this long.
constexpr auto LookUpKept = std::chrono::seconds(60);
// How often a wait that cannot be woken (the name lookup) looks at stop().
constexpr auto StopPoll = milliseconds(20);
// Answers can name many picture hosts: idle connections and looked-up names are bounded overall.
constexpr int MaxIdleConnections = 32;
constexpr size_t MaxAddressesKept = 64;
// A name's addresses are tried in turn, the next this long after the last began (RFC 8305).
constexpr auto NextAddressAfter = milliseconds(250);
constexpr qsizetype MaxAddressesTried = 16;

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
        return QStringLiteral("the certificates could not be loaded");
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

// Every address the name has, the families taking turns from the first one given (as happy
// eyeballs asks), so that a family that does not route costs one short delay, not every address.
QStringList systemLookUp(const QString& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) != 0 || !found) {
        return {};
    }
    QStringList first;
    QStringList other;
    const int firstFamily = found->ai_family;
    for (const addrinfo* at = found; at && first.size() + other.size() < MaxAddressesTried;
         at = at->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* address =
            at->ai_family == AF_INET6
                ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(at->ai_addr)->sin6_addr)
                : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(at->ai_addr)->sin_addr);
        if ((at->ai_family != AF_INET && at->ai_family != AF_INET6) ||
            inet_ntop(at->ai_family, address, text, sizeof text) == nullptr) {
            continue;
        }
        QStringList& list = at->ai_family == firstFamily ? first : other;
        const QString numeric = QString::fromLatin1(text);
        if (!first.contains(numeric) && !other.contains(numeric)) {
            list.append(numeric);
        }
    }
    freeaddrinfo(found);
    QStringList turns;
    for (qsizetype i = 0; i < std::max(first.size(), other.size()); ++i) {
        if (i < first.size()) {
            turns.append(first[i]);
        }
        if (i < other.size()) {
            turns.append(other[i]);
        }
    }
    return turns;
}

// A numeric address and port as a socket address; false when the text is not one.
bool socketAddress(const QString& numeric, int port, sockaddr_storage* address, socklen_t* length)
{
    *address = {};
    const QByteArray bytes = numeric.toLatin1();
    auto* v4 = reinterpret_cast<sockaddr_in*>(address);
    if (inet_pton(AF_INET, bytes.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        *length = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(address);
    if (inet_pton(AF_INET6, bytes.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        *length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

enum class Race { Won, Failed, OutOfTime, Stopped };

// Connects to the addresses in turn, the next one NextAddressAfter after the last began or at once
// when one fails, all of them racing; the first to connect wins (*winner). The winning connection
// only proves the address: the transfer makes its own.
Race firstToConnect(const QStringList& addresses, int port, Clock::time_point until,
                    const std::function<bool()>& stopped, qsizetype* winner)
{
    struct Attempt {
        int fd = -1;
        qsizetype index = 0;
    };
    std::vector<Attempt> pending;
    const auto closeAll = [&] {
        for (const Attempt& attempt : pending) {
            ::close(attempt.fd);
        }
        pending.clear();
    };
    qsizetype next = 0;
    Clock::time_point nextStart = Clock::now();
    for (;;) {
        const Clock::time_point now = Clock::now();
        // Begins the next attempt when it is due, or at once while none is pending.
        while (next < addresses.size() && (now >= nextStart || pending.empty())) {
            const qsizetype index = next++;
            sockaddr_storage address{};
            socklen_t length = 0;
            if (!socketAddress(addresses[index], port, &address, &length)) {
                continue;
            }
            const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                continue;
            }
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
                ::close(fd);
                closeAll();
                *winner = index;
                return Race::Won;
            }
            if (errno != EINPROGRESS) {
                ::close(fd);
                continue;
            }
            pending.push_back({fd, index});
            nextStart = Clock::now() + NextAddressAfter;
        }
        if (pending.empty()) {
            return Race::Failed;
        }
        if (stopped()) {
            closeAll();
            return Race::Stopped;
        }
        if (now >= until) {
            closeAll();
            return Race::OutOfTime;
        }
        Clock::time_point wake = std::min({until, now + StopPoll});
        if (next < addresses.size()) {
            wake = std::min(wake, nextStart);
        }
        std::vector<pollfd> polled;
        for (const Attempt& attempt : pending) {
            polled.push_back({attempt.fd, POLLOUT, 0});
        }
        const auto waitMs = std::chrono::duration_cast<milliseconds>(wake - Clock::now()).count();
        if (::poll(polled.data(), polled.size(), static_cast<int>(std::max<long long>(0, waitMs))) <= 0) {
            continue;
        }
        for (size_t i = polled.size(); i-- > 0;) {
            if (polled[i].revents == 0) {
                continue;
            }
            int error = 0;
            socklen_t size = sizeof error;
            const bool connected =
                ::getsockopt(pending[i].fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
            if (connected) {
                *winner = pending[i].index;
                closeAll();
                return Race::Won;
            }
            // A failure starts the next address at once.
            ::close(pending[i].fd);
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
            nextStart = Clock::now();
        }
    }
}

bool isNumericAddress(const QString& host)
{
    unsigned char buffer[sizeof(in6_addr)];
    const QByteArray bytes = host.toLatin1();
    return inet_pton(AF_INET, bytes.constData(), buffer) == 1 || inet_pton(AF_INET6, bytes.constData(), buffer) == 1;
}

// One name lookup on its own thread: getaddrinfo cannot be interrupted, so the caller waits for
// it only as long as it may and leaves it behind otherwise.
struct LookUpJob {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    QStringList addresses;
};

} // namespace

struct Upstream::Connection {
    ~Connection()
    {
        client.reset(); // closes its own descriptor first
        if (duplicate >= 0) {
            ::close(duplicate);
        }
    }

    // Called from any thread: makes the connection's current and any later socket fail at once.
    void abort()
    {
        std::lock_guard lock(fdMutex);
        aborted = true;
        if (duplicate >= 0) {
            ::shutdown(duplicate, SHUT_RDWR);
        }
    }

    QString origin;
    std::unique_ptr<httplib::Client> client;
    int uses = 0;
    int opened = 0; // sockets the client has connected: a new one during a request is no stale one
    std::mutex fdMutex;
    // A duplicate of the client's socket: shutting it down ends a connect, a handshake or a
    // transfer from another thread, and its number cannot be handed out again while held.
    int duplicate = -1;
    bool aborted = false;
};

struct Upstream::Private {
    struct Pool {
        std::vector<std::unique_ptr<Connection>> idle;
        int open = 0;
    };
    struct Address {
        QStringList addresses;
        QString proven; // the one that won the last race, used while it connects
        Clock::time_point at;
    };

    UpstreamOptions options;
    std::mutex mutex;
    std::condition_variable changed; // a connection came back, a fetch ended, or stop()
    bool stopped = false;
    std::map<QString, Pool> pools;
    std::map<QString, Address> addresses;
    std::atomic<int> connections = 0;
    std::atomic<int> handshakes = 0;

    // Waits for `done` under `lock` until `until`; false when stopped or out of time.
    template <typename Done>
    bool waitFor(std::unique_lock<std::mutex>& lock, Clock::time_point until, Done done)
    {
        return changed.wait_until(lock, until, [&] { return stopped || done(); }) && !stopped;
    }

    // `newOnly`: never a kept-alive one (the second attempt after one the server had closed: others
    // given back meanwhile may be closed too); an idle one then gives its place to the new one.
    std::unique_ptr<Connection> checkOut(const QString& origin, Clock::time_point until, bool newOnly = false)
    {
        std::unique_ptr<Connection> replaced; // closed once the lock is let go
        std::unique_lock lock(mutex);
        const int most = std::max(1, options.connectionsPerHost);
        // Looked up again after every wait: a pool with no connection left is removed meanwhile.
        const auto free = [&] {
            const auto found = pools.find(origin);
            return found == pools.end() || !found->second.idle.empty() || found->second.open < most;
        };
        if (!waitFor(lock, until, free)) {
            return nullptr;
        }
        Pool& pool = pools[origin];
        if (!pool.idle.empty()) {
            std::unique_ptr<Connection> kept = std::move(pool.idle.back());
            pool.idle.pop_back();
            if (!newOnly) {
                return kept;
            }
            replaced = std::move(kept);
        } else {
            ++pool.open;
        }
        auto fresh = std::make_unique<Connection>();
        fresh->origin = origin;
        return fresh;
    }

    void checkIn(std::unique_ptr<Connection> connection, bool reusable)
    {
        std::unique_lock lock(mutex);
        const auto found = pools.find(connection->origin);
        Pool& pool = found->second;
        if (reusable && !stopped && idleConnections() < MaxIdleConnections) {
            pool.idle.push_back(std::move(connection));
        } else {
            --pool.open;
            if (pool.open == 0) {
                pools.erase(found);
            }
            lock.unlock();
            connection.reset();
            lock.lock();
        }
        changed.notify_all();
    }

    // Closes the origin's idle connections: kept alive as long as the one the server just closed,
    // they are most likely closed too.
    void dropIdle(const QString& origin)
    {
        std::vector<std::unique_ptr<Connection>> dropped;
        {
            std::lock_guard lock(mutex);
            const auto found = pools.find(origin);
            if (found == pools.end()) {
                return;
            }
            Pool& pool = found->second;
            for (std::unique_ptr<Connection>& connection : pool.idle) {
                dropped.push_back(std::move(connection));
                --pool.open;
            }
            pool.idle.clear();
            if (pool.open == 0) {
                pools.erase(found);
            }
        }
        dropped.clear(); // closed outside the lock
        changed.notify_all();
    }

    // The numeric addresses to connect to, looked up off this thread; empty when none came in time.
    QStringList lookUp(const QString& host, Clock::time_point until, QString* detail)
    {
        {
            std::lock_guard lock(mutex);
            const auto known = addresses.find(host);
            if (known != addresses.end() && Clock::now() - known->second.at < LookUpKept) {
                return known->second.addresses;
            }
        }
        auto job = std::make_shared<LookUpJob>();
        try {
            std::thread([job, host, custom = options.lookUp] {
                const QStringList found =
                    custom ? custom(host).mid(0, MaxAddressesTried) : systemLookUp(host);
                std::lock_guard lock(job->mutex);
                job->addresses = found;
                job->done = true;
                job->ended.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            *detail = QStringLiteral("no thread could be started to look up the name %1").arg(host);
            return {};
        }
        std::unique_lock jobLock(job->mutex);
        while (!job->done) {
            if (isStopped()) {
                *detail = QStringLiteral("stopped");
                return {};
            }
            if (Clock::now() >= until) {
                *detail = QStringLiteral("the name %1 was not looked up in time").arg(host);
                return {};
            }
            job->ended.wait_until(jobLock, std::min(until, Clock::now() + StopPoll));
        }
        if (job->addresses.isEmpty()) {
            *detail = QStringLiteral("the name %1 is not known").arg(host);
            return {};
        }
        std::lock_guard lock(mutex);
        if (addresses.size() >= MaxAddressesKept) {
            addresses.clear();
        }
        addresses[host] = Address{job->addresses, {}, Clock::now()};
        return job->addresses;
    }

    // The address a new connection to the host goes to: the only one, the one that won the last
    // race, or the winner of a new race; empty with *detail (and *outOfTime) when none connected.
    QString connectable(const QString& host, const QStringList& found, int port, Clock::time_point until,
                        QString* detail, bool* outOfTime)
    {
        if (found.size() == 1) {
            return found.first();
        }
        {
            std::lock_guard lock(mutex);
            const auto known = addresses.find(host);
            if (known != addresses.end() && !known->second.proven.isEmpty()) {
                return known->second.proven;
            }
        }
        qsizetype winner = -1;
        const Race race = firstToConnect(
            found, port, until, [this] { return isStopped(); }, &winner);
        if (race != Race::Won) {
            *outOfTime = race == Race::OutOfTime;
            *detail = race == Race::Stopped ? QStringLiteral("stopped")
                      : race == Race::OutOfTime
                          ? QStringLiteral("none of the %1 addresses of %2 connected in time")
                                .arg(found.size())
                                .arg(host)
                          : QStringLiteral("no connection could be made to any of the %1 addresses of %2")
                                .arg(found.size())
                                .arg(host);
            return {};
        }
        std::lock_guard lock(mutex);
        const auto known = addresses.find(host);
        if (known != addresses.end()) {
            known->second.proven = found[winner];
        }
        return found[winner];
    }

    // A proven address that no longer connects races with the others again next time.
    void forgetProven(const QString& host)
    {
        std::lock_guard lock(mutex);
        const auto known = addresses.find(host);
        if (known != addresses.end()) {
            known->second.proven.clear();
        }
    }

    int idleConnections() const
    {
        int idle = 0;
        for (const auto& [origin, pool] : pools) {
            idle += static_cast<int>(pool.idle.size());
        }
        return idle;
    }

    bool isStopped()
    {
        std::lock_guard lock(mutex);
        return stopped;
    }
};

Upstream::Upstream(UpstreamOptions options)
    : d(std::make_shared<Private>())
{
    d->options = std::move(options);
}

Upstream::~Upstream()
{
    stop();
}

void Upstream::stop()
{
    std::lock_guard lock(d->mutex);
    d->stopped = true;
    // The idle connections go; those in use belong to their fetches, which end now.
    for (auto& [origin, pool] : d->pools) {
        pool.open -= static_cast<int>(pool.idle.size());
        pool.idle.clear();
    }
    d->changed.notify_all();
}

void Upstream::resume()
{
    std::lock_guard lock(d->mutex);
    d->stopped = false;
}

Upstream::Counts Upstream::counts() const
{
    return Counts{d->connections.load(), d->handshakes.load()};
}

bool Upstream::sleepUntil(Clock::time_point until)
{
    std::unique_lock lock(d->mutex);
    d->changed.wait_until(lock, until, [this] { return d->stopped; });
    return !d->stopped;
}

FetchResult Upstream::fetch(const QUrl& url, const FetchLimits& limits, Clock::time_point budgetEnd,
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
    const bool secure = scheme == QLatin1String("https");
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    const int port = url.port(secure ? 443 : 80);
    const QString origin = QStringLiteral("%1://%2:%3").arg(scheme, host).arg(port);
    const Clock::time_point started = Clock::now();
    const Clock::time_point deadline = std::min(budgetEnd, started + milliseconds(limits.deadlineMs));
    const auto timedOut = [&] {
        result.outcome = FetchResult::Outcome::TimedOut;
        result.detail = deadline < started + milliseconds(limits.deadlineMs)
                            ? QStringLiteral("the time for this answer ran out")
                            : QStringLiteral("no complete answer within %1 s").arg(limits.deadlineMs / 1000.0);
        return result;
    };
    const auto stoppedResult = [&] {
        result.outcome = FetchResult::Outcome::Stopped;
        result.detail = QStringLiteral("the catalogue is stopping");
        return result;
    };

    httplib::Headers sent{{"User-Agent", d->options.userAgent.toStdString()}};
    for (const auto& [name, value] : headers) {
        sent.emplace(name.toStdString(), value.toStdString());
    }
    const QString route = d->options.routes.value(host);
    if (!route.isEmpty()) {
        // The name stays what the address says; only where the connection goes changes.
        sent.emplace("Host", url.authority(QUrl::FullyEncoded).toStdString());
    }
    const std::string target = (url.path(QUrl::FullyEncoded).toUtf8() +
                                (url.hasQuery() ? "?" + url.query(QUrl::FullyEncoded).toUtf8() : QByteArray()))
                                   .toStdString();

    // A kept-alive connection the server has just closed fails without an answer: asked again once
    // on a new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        result = FetchResult{};
        std::unique_ptr<Connection> connection = d->checkOut(origin, deadline, attempt > 0);
        if (!connection) {
            return d->isStopped() ? stoppedResult() : timedOut();
        }
        const bool fresh = !connection->client;
        QString bare;
        if (fresh) {
            QString address = route.section(QLatin1Char(':'), 0, -2);
            int connectPort = route.isEmpty() ? port : route.section(QLatin1Char(':'), -1).toInt();
            bool outOfTime = false;
            if (route.isEmpty()) {
                bare = host.startsWith(QLatin1Char('[')) ? host.mid(1, host.size() - 2) : host;
                if (isNumericAddress(bare)) {
                    address = bare;
                } else {
                    const QStringList found = d->lookUp(bare, deadline, &result.detail);
                    const Clock::time_point connectEnd =
                        std::min(deadline, Clock::now() + milliseconds(limits.connectTimeoutMs));
                    address = found.isEmpty()
                                  ? QString()
                                  : d->connectable(bare, found, port, connectEnd, &result.detail, &outOfTime);
                }
            }
            if (address.isEmpty()) {
                d->checkIn(std::move(connection), false);
                if (d->isStopped()) {
                    return stoppedResult();
                }
                if (Clock::now() >= deadline) {
                    const QString why = result.detail;
                    timedOut();
                    result.detail = why;
                    return result;
                }
                result.outcome =
                    outOfTime ? FetchResult::Outcome::TimedOut : FetchResult::Outcome::Unreachable;
                return result;
            }
            const QString shownHost = host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['))
                                          ? QLatin1Char('[') + host + QLatin1Char(']')
                                          : host;
            auto client = std::make_unique<httplib::Client>(
                QStringLiteral("%1://%2:%3").arg(scheme, shownHost).arg(connectPort).toStdString());
            if (!client->is_valid()) {
                d->checkIn(std::move(connection), false);
                result.detail = QStringLiteral("the address cannot be used");
                return result;
            }
            client->set_hostname_addr_map({{host.toStdString(), address.toStdString()}});
            client->set_keep_alive(true);
            client->set_tcp_nodelay(true);
            client->set_follow_location(false);
            // The target is already encoded; httplib would encode a '+' that stands for a blank once more.
            client->set_url_encode(false);
            if (secure && !d->options.caFile.isEmpty()) {
                client->set_ca_cert_path(d->options.caFile.toStdString());
            }
            Connection* owner = connection.get();
            Private* shared = d.get();
            client->set_socket_options([owner, shared, secure](socket_t socket) {
                std::lock_guard lock(owner->fdMutex);
                if (owner->duplicate >= 0) {
                    ::close(owner->duplicate);
                }
                owner->duplicate = fcntl(socket, F_DUPFD_CLOEXEC, 0);
                ++owner->opened;
                if (owner->aborted && owner->duplicate >= 0) {
                    ::shutdown(owner->duplicate, SHUT_RDWR);
                }
                ++shared->connections;
                if (secure) {
                    ++shared->handshakes;
                }
            });
            connection->client = std::move(client);
        }
        httplib::Client& client = *connection->client;
        const auto remaining = [&](int most) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            return std::max(milliseconds(1), std::min(milliseconds(most), left));
        };
        // The watchdog below keeps the deadline; these only end a stalled transfer sooner.
        client.set_connection_timeout(remaining(limits.connectTimeoutMs));
        client.set_read_timeout(milliseconds(limits.stallTimeoutMs));
        client.set_write_timeout(milliseconds(limits.stallTimeoutMs));

        // The deadline and stop() cover everything, the connection and TLS included: a watchdog
        // shuts the socket down when either comes.
        bool done = false;
        bool deadlinePassed = false;
        bool stopped = false;
        std::thread watchdog;
        try {
            watchdog = std::thread([&] {
                std::unique_lock lock(d->mutex);
                if (!d->changed.wait_until(lock, deadline, [&] { return done || d->stopped; })) {
                    deadlinePassed = true;
                } else if (!done) {
                    stopped = true;
                } else {
                    return;
                }
                lock.unlock();
                connection->abort();
            });
        } catch (const std::system_error&) {
            // Without its watchdog the transfer could outlast its deadline: it is not begun.
            d->checkIn(std::move(connection), true);
            result.outcome = FetchResult::Outcome::Unreachable;
            result.detail = QStringLiteral("no thread could be started for the transfer");
            return result;
        }

        bool tooLarge = false;
        bool hadEnough = false;
        const int usesBefore = connection->uses++;
        const int openedBefore = connection->opened;
        httplib::Result reply = client.Get(
            target, sent,
            [&](const httplib::Response& response) {
                result.httpStatus = response.status;
                result.location = QString::fromStdString(response.get_header_value("Location")).left(4096);
                result.retryAfter = QString::fromStdString(response.get_header_value("Retry-After")).left(64);
                return true;
            },
            [&](const char* data, size_t length) {
                if (result.body.size() + static_cast<qint64>(length) > limits.maxBytes) {
                    tooLarge = true;
                    return false;
                }
                result.body.append(data, static_cast<qsizetype>(length));
                // A redirect's body is read whole, as a partial answer is: its connection stays usable.
                const bool redirect = result.httpStatus >= 300 && result.httpStatus < 400;
                if (enough && result.httpStatus != 206 && !redirect && enough(result.body)) {
                    hadEnough = true;
                    return false;
                }
                return true;
            });
        {
            std::lock_guard lock(d->mutex);
            done = true;
        }
        d->changed.notify_all();
        watchdog.join();
        const bool newSocket = connection->opened != openedBefore;

        const bool aborted = deadlinePassed || stopped;
        if (reply && !aborted) {
            result.outcome = FetchResult::Outcome::Ok;
            result.httpStatus = reply->status;
            d->checkIn(std::move(connection), true);
            return result;
        }
        d->checkIn(std::move(connection), false);
        if (hadEnough && !aborted) {
            result.outcome = FetchResult::Outcome::Ok;
            return result;
        }
        result.body.clear();
        if (stopped) {
            return stoppedResult();
        }
        if (deadlinePassed || Clock::now() >= deadline) {
            return timedOut();
        }
        if (tooLarge) {
            result.outcome = FetchResult::Outcome::TooLarge;
            result.detail = QStringLiteral("the answer was larger than %1 bytes").arg(limits.maxBytes);
            return result;
        }
        const httplib::Error error = reply.error();
        // Stale: this connection carried an answer before and made no new socket for this request.
        const bool stale = usesBefore > 0 && !newSocket && result.httpStatus == 0 &&
                           (error == httplib::Error::Read || error == httplib::Error::Write);
        if (fresh && !bare.isEmpty() &&
            (error == httplib::Error::Connection || error == httplib::Error::ConnectionTimeout)) {
            d->forgetProven(bare);
        }
        if (stale && attempt == 0 && Clock::now() < deadline) {
            d->dropIdle(origin); // so that the second attempt is made on a new connection
            continue;
        }
        if (error == httplib::Error::ConnectionTimeout ||
            (error == httplib::Error::Read && Clock::now() - started >= milliseconds(limits.stallTimeoutMs))) {
            result.outcome = FetchResult::Outcome::TimedOut;
            result.detail = QStringLiteral("no answer for %1 s").arg(limits.stallTimeoutMs / 1000.0);
            return result;
        }
        result.outcome = FetchResult::Outcome::Unreachable;
        result.detail = describe(error);
        return result;
    }
    return result;
}

FetchResult Upstream::fetchFollowing(const QUrl& url, const RedirectRule& rule, int maxRedirects,
                                     const FetchLimits& limits, Clock::time_point budgetEnd,
                                     const QList<QPair<QByteArray, QByteArray>>& headers,
                                     const std::function<bool(const QByteArray&)>& enough)
{
    QUrl at = url;
    for (int redirects = 0;; ++redirects) {
        FetchResult result = fetch(at, limits, budgetEnd, headers, enough);
        const int status = result.httpStatus;
        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (result.outcome != FetchResult::Outcome::Ok || !redirect) {
            return result;
        }
        result.outcome = FetchResult::Outcome::BadRedirect;
        result.body.clear();
        if (redirects >= maxRedirects) {
            result.detail = QStringLiteral("it redirected more than %1 times").arg(maxRedirects);
            return result;
        }
        const QUrl next = rule ? rule(at, result.location) : QUrl();
        if (next.isEmpty()) {
            result.detail = result.location.isEmpty()
                                ? QStringLiteral("it redirected (HTTP %1) without saying where").arg(status)
                                : QStringLiteral("it redirected to \"%1\", which is not one of its hosts")
                                      .arg(result.location.left(200));
            return result;
        }
        at = next;
    }
}

Pacer::Pacer(int maxRequests, int windowMs, int maxWaitMs)
    : m_maxRequests(std::max(1, maxRequests))
    , m_window(windowMs)
    , m_maxWait(maxWaitMs)
{
}

void Pacer::share(PaceBook* book, const QString& key)
{
    std::lock_guard lock(m_mutex);
    m_book = book;
    m_key = key;
}

bool Pacer::takeOwnSlot(Clock::time_point now, Clock::time_point* freeAt)
{
    if (now < m_heldUntil) {
        *freeAt = m_heldUntil;
        return false;
    }
    while (!m_sent.empty() && now - m_sent.front() >= m_window) {
        m_sent.pop_front();
    }
    if (static_cast<int>(m_sent.size()) < m_maxRequests) {
        m_sent.push_back(now);
        return true;
    }
    *freeAt = m_sent.front() + m_window;
    return false;
}

bool Pacer::acquire(const std::function<bool(Clock::time_point)>& sleepUntil)
{
    const Clock::time_point latest = Clock::now() + m_maxWait;
    for (;;) {
        Clock::time_point until;
        {
            std::lock_guard lock(m_mutex);
            const Clock::time_point now = Clock::now();
            const PaceBook::Slot slot = m_book ? m_book->takeSlot(m_key, m_maxRequests, m_window, now, &until)
                                               : PaceBook::Slot::Unknown;
            if (slot == PaceBook::Slot::Taken) {
                return true;
            }
            if (slot == PaceBook::Slot::Unknown && takeOwnSlot(now, &until)) {
                return true;
            }
        }
        if (until > latest || !sleepUntil(until)) {
            return false;
        }
    }
}

void Pacer::holdUntil(Clock::time_point until)
{
    std::lock_guard lock(m_mutex);
    m_heldUntil = std::max(m_heldUntil, until);
    if (m_book) {
        m_book->holdUntil(m_key, until);
    }
}

} // namespace Catalogue
