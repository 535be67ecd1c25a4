#include "CatalogueServer.h"

#include "CatalogueData.h"
#include "HttpQuery.h"
#include "PictureStore.h"
#include "SearchProtocol.h"
#include "Transport.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

namespace Catalogue {

namespace {

constexpr size_t MaxWorkers = 128;
constexpr int ListenBacklog = 1024;
constexpr size_t MaxRequestBody = 4096;
constexpr std::chrono::seconds StartTimeout{10};
constexpr int AccessSecretBytes = 24;
const QString MaskedSecret = QStringLiteral("********");

QString localeFromHost(const QString& hostHeader)
{
    QString host = hostHeader.toLower();
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    if (colon > 0 && !host.contains(QLatin1Char(']'))) {
        host.truncate(colon);
    }
    for (const QString& locale : knownLocales()) {
        if (host == QStringLiteral("webservices.") + locale) {
            return locale;
        }
    }
    return QStringLiteral("amazon.com");
}

// Request text is the client's: on a console, a line break would forge log lines and an escape
// sequence would reach the terminal. Quotes and backslashes are escaped so values stay unambiguous.
QString escapeForLog(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\' || u == u'"') {
            out += QLatin1Char('\\') + c;
        } else if (u == u'\n') {
            out += QStringLiteral("\\n");
        } else if (u == u'\r') {
            out += QStringLiteral("\\r");
        } else if (u == u'\t') {
            out += QStringLiteral("\\t");
        } else if (u < 0x20 || (u >= 0x7f && u < 0xa0)) {
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        } else if (u == 0x2028 || u == 0x2029 || (u >= 0x202a && u <= 0x202e) ||
                   (u >= 0x2066 && u <= 0x2069)) {
            // Line separators and bidirectional overrides rearrange what a terminal shows.
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

// Every byte is compared whatever the others were, so the time taken tells nothing about how
// much of a guess was right.
bool sameSecret(std::string_view given, const std::string& secret)
{
    if (given.size() != secret.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (size_t i = 0; i < secret.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ secret[i]);
    }
    return difference == 0;
}

// The first segment of a path ("/a/b" gives "a"); empty when there is no second one.
std::string_view firstSegment(const std::string& path)
{
    const size_t end = path.find('/', 1);
    if (path.empty() || path.front() != '/' || end == std::string::npos) {
        return {};
    }
    return std::string_view(path).substr(1, end - 1);
}

// host[:port] as an address may carry it: a name, an IPv4 address or a bracketed IPv6 address.
bool isUsableHost(const QString& host)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^(?:(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\.)*[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}"
        "[A-Za-z0-9])?\\.?|\\[[0-9A-Fa-f:.]{2,45}\\])(?::([0-9]{1,5}))?$"));
    if (host.isEmpty() || host.size() > 255) {
        return false;
    }
    const QRegularExpressionMatch match = pattern.match(host);
    return match.hasMatch() && (!match.hasCaptured(1) || match.captured(1).toInt() <= 65535);
}

// The numeric address a listening socket is bound to; a wildcard becomes the loopback address
// of its family, which is how a client on this machine reaches it.
bool describeListener(int socket, QString* host, bool* wildcard, bool* loopback)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return false;
    }
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        const quint32 ip = ntohl(v4->sin_addr.s_addr);
        *wildcard = ip == INADDR_ANY;
        *loopback = (ip >> 24) == 127;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        *host = *wildcard ? QStringLiteral("127.0.0.1") : QString::fromLatin1(text);
        return true;
    }
    if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        *wildcard = IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr);
        *loopback = IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr) ||
                    (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr) && v6->sin6_addr.s6_addr[12] == 127);
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        *host = QLatin1Char('[') + (*wildcard ? QStringLiteral("::1") : QString::fromLatin1(text)) +
                QLatin1Char(']');
        return true;
    }
    return false;
}

// A worker per connection, started as connections need them, up to a cap: clients that send
// slowly hold only their own workers while everyone else still gets one.
class GrowingPool : public httplib::TaskQueue {
public:
    explicit GrowingPool(size_t maxWorkers)
        : m_maxWorkers(maxWorkers)
    {
    }

    void enqueue(std::function<void()> job) override
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (m_jobs.size() > m_idle && m_workers.size() < m_maxWorkers) {
            try {
                m_workers.emplace_back([this] { work(); });
                return;
            } catch (const std::system_error&) {
                // No new thread now: the job waits for a worker there is, or for the next start.
            }
        }
        m_wake.notify_one();
    }

    void shutdown() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_shutdown = true;
        }
        m_wake.notify_all();
        for (std::thread& worker : m_workers) {
            worker.join();
        }
    }

private:
    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_wake.wait(lock, [this] { return !m_jobs.empty() || m_shutdown; });
            --m_idle;
            if (m_jobs.empty()) {
                return;
            }
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    const size_t m_maxWorkers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_workers;
    size_t m_idle = 0;
    bool m_shutdown = false;
};

class HttpServer : public httplib::Server {
public:
    // The library was built with a listen backlog of 5, which drops connections when many
    // clients connect at once; listening again on the bound socket raises it.
    bool widenBacklog(int backlog) { return ::listen(svr_sock_, backlog) == 0; }
    int listeningSocket() const { return svr_sock_; }
};

} // namespace

QString LoggedRequest::parameter(const QString& name) const
{
    return firstValue(parameters, name);
}

QString LoggedRequest::logLine() const
{
    QString line = escapeForLog(method) + QLatin1Char(' ') + escapeForLog(path) + QStringLiteral(" (Host: ") +
                   escapeForLog(host) + QLatin1Char(')');
    for (const auto& [key, value] : parameters) {
        const QString shown = escapeForLog(shownValue(key, value));
        line += QLatin1Char(' ') + escapeForLog(key) + QStringLiteral("=\"") + shown + QLatin1Char('"');
    }
    return line;
}

struct Server::Private {
    explicit Private(ServerOptions serverOptions)
        : options(std::move(serverOptions))
        , secret(options.accessSecret.toStdString())
        , live(options.live ? std::make_unique<LiveStore>(options.liveOptions) : nullptr)
        , protocol(live ? SearchProtocol(*live, options.subscriptionId)
                        : SearchProtocol(index, options.subscriptionId))
    {
    }

    ServerOptions options;
    const std::string secret;
    CatalogueIndex index;
    std::unique_ptr<LiveStore> live;
    SearchProtocol protocol;
    Transport transport;
    PictureStore pictures;
    std::unique_ptr<HttpServer> http;
    std::thread listener;
    std::atomic<bool> listenerEnded = false;
    int port = 0;
    QString authority; // "127.0.0.1:PORT" or "[::1]:PORT": how a client here reaches the server
    QStringList hosts; // the Host headers answered; empty: any
    bool anyAddress = false; // listening on a wildcard address without a secret: any numeric Host too
    bool reachableFromNetwork = false;
    QString error;

    mutable std::mutex stateMutex; // guards faults, log and observers
    Faults faults;
    QList<LoggedRequest> log;
    RequestObserver observer;
    AnswerObserver answerObserver;

    Faults currentFaults() const
    {
        std::lock_guard lock(stateMutex);
        return faults;
    }

    // Only a request that names this server (and carries the secret, when it has one) reaches the
    // routes: another user or a web page can reach the port but not learn the secret, and a page
    // whose name was rebound to this address still sends its own name as Host.
    bool ownHost(const httplib::Request& req) const
    {
        const QString host = fromStd(req.get_header_value("Host")).toLower();
        if (hosts.isEmpty() || hosts.contains(host)) {
            return true;
        }
        // Listening on every address, the server is any of the machine's: a numeric Host cannot
        // come from a rebound name.
        static const QRegularExpression numeric(
            QStringLiteral("^(?:[0-9]{1,3}(?:\\.[0-9]{1,3}){3}|\\[[0-9a-f:.]{2,45}\\]):([0-9]{1,5})$"));
        const QRegularExpressionMatch match = numeric.match(host);
        return anyAddress && match.hasMatch() && match.captured(1).toInt() == port;
    }
    bool allowed(const httplib::Request& req) const
    {
        return ownHost(req) && (secret.empty() || sameSecret(firstSegment(req.path), secret));
    }

    // See Server::ownHosts().
    QStringList ownHostsOf(const QString& listenHost, bool wildcard, bool loopback) const
    {
        if (!secret.empty()) {
            return {authority}; // the address handed out with the secret, exactly
        }
        if (!options.ownHostOnly) {
            return {};
        }
        QStringList names{listenHost};
        if (wildcard || loopback) {
            names += {QStringLiteral("127.0.0.1"), QStringLiteral("localhost"), QStringLiteral("[::1]")};
        }
        for (const QString& locale : knownLocales()) {
            names.append(QStringLiteral("webservices.") + locale);
        }
        QStringList own;
        for (const QString& name : std::as_const(names)) {
            own.append(QStringLiteral("%1:%2").arg(name).arg(port));
            if (port == 80) {
                own.append(name);
            }
        }
        for (const QString& allowedHost : options.allowedHosts) {
            const QString name = allowedHost.trimmed().toLower();
            const bool withPort = name.contains(QRegularExpression(QStringLiteral(":[0-9]+$")));
            own.append(withPort ? name : QStringLiteral("%1:%2").arg(name).arg(port));
            if (!withPort && port == 80) {
                own.append(name);
            }
        }
        own.removeDuplicates();
        return own;
    }

    LoggedRequest logged(const httplib::Request& req) const
    {
        LoggedRequest entry;
        entry.method = fromStd(req.method);
        entry.path = fromStd(req.path);
        if (!secret.empty()) {
            QStringList segments = entry.path.split(QLatin1Char('/'));
            for (QString& segment : segments) {
                if (sameSecret(segment.toStdString(), secret)) {
                    segment = MaskedSecret;
                }
            }
            entry.path = segments.join(QLatin1Char('/'));
        }
        entry.host = fromStd(req.get_header_value("Host"));
        entry.parameters = parseQuery(req.target, PlusSign::Kept);
        return entry;
    }

    void record(const httplib::Request& req)
    {
        const LoggedRequest entry = logged(req);
        RequestObserver notify;
        {
            std::lock_guard lock(stateMutex);
            log.append(entry);
            if (options.requestLogLimit > 0 && log.size() > options.requestLogLimit) {
                log.remove(0, log.size() - options.requestLogLimit);
            }
            notify = observer;
        }
        if (notify) {
            notify(entry);
        }
    }

    void answered(const httplib::Request& req, const httplib::Response& res)
    {
        AnswerObserver notify;
        {
            std::lock_guard lock(stateMutex);
            notify = answerObserver;
        }
        if (notify) {
            notify(logged(req), res.status);
        }
    }

    void serveImage(const httplib::Request& req, httplib::Response& res)
    {
        const Faults f = currentFaults();
        if (transport.intercept(req, res, f)) {
            return;
        }
        const PictureAnswer answer =
            pictures.answer(index, fromStd(req.matches[1]), fromStd(req.matches[2]), f);
        res.status = answer.status;
        if (answer.status != 200) {
            res.set_content(answer.body.constData(), static_cast<size_t>(answer.body.size()),
                            answer.contentType.constData());
            return;
        }
        // A picture travels like any answer: cut off or trickled when the faults say so.
        transport.send(res, Body{answer.body, 0, {}}, f, answer.contentType.constData());
    }

    void serveCatalogue(const httplib::Request& req, httplib::Response& res, const QString& locale)
    {
        const Faults f = currentFaults();
        if (transport.intercept(req, res, f)) {
            return;
        }
        SearchRequest request;
        request.locale = locale;
        request.parameters = parseQuery(req.target, PlusSign::Kept);
        request.userAgent = fromStd(req.get_header_value("User-Agent"));
        request.host = fromStd(req.get_header_value("Host"));
        if (!isUsableHost(request.host)) {
            request.host = authority; // the header is copied into every picture address
        }
        if (!secret.empty()) {
            request.pathPrefix = QLatin1Char('/') + options.accessSecret;
        }
        SearchAnswer answer = protocol.answer(request, f);
        res.status = answer.status;
        transport.send(res, std::move(answer.body), f, answer.contentType.constData());
    }
};

Server::Server(ServerOptions options)
    : d(std::make_unique<Private>(std::move(options)))
{
}

Server::~Server()
{
    stop();
}

bool Server::start(const QString& bindAddress, int port)
{
    stop();
    d->error.clear();
    QList<Item> items;
    if (d->live) {
        d->live->resume();
        if (!d->live->open(&d->error)) {
            return false;
        }
    } else if (d->options.catalogueFile.isEmpty()) {
        items = sampleCatalogue();
    } else if (!loadCatalogueFile(d->options.catalogueFile, &items, &d->error)) {
        return false;
    }
    if (!d->live && !d->index.build(std::move(items), &d->error)) {
        return false;
    }
    if (!d->pictures.setCacheDir(d->options.imageCacheDir, &d->error)) {
        return false;
    }
    if (port < 0 || port > 65535) {
        d->error = QStringLiteral("Port %1 is out of range").arg(port);
        return false;
    }

    auto http = std::make_unique<HttpServer>();
    http->new_task_queue = [] {
        return new GrowingPool(MaxWorkers);
    };
    // The protocol is GET only and never needs a body; a second guard beside the 405 below.
    http->set_payload_max_length(MaxRequestBody);
    // Short timeouts so that stop() does not wait long for idle keep-alive connections, and a
    // client that goes quiet mid-request gives its worker back soon.
    http->set_keep_alive_timeout(1);
    http->set_read_timeout(1, 0);
    http->set_write_timeout(5, 0);
    // Headers and body go out in separate writes; without this each answer waits for a delayed ACK.
    http->set_tcp_nodelay(true);
    // httplib's default also sets SO_REUSEPORT, which would let two servers share a port silently.
    http->set_socket_options([](int sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    Private* p = d.get();
    http->set_pre_routing_handler([p](const httplib::Request& req, httplib::Response& res) {
        p->record(req);
        if (!p->allowed(req)) {
            res.status = 403;
            res.set_header("Connection", "close");
            // A foreign name is told which names are answered; a missing secret is told nothing.
            const QString host = escapeForLog(fromStd(req.get_header_value("Host")).left(100));
            res.set_content(
                p->ownHost(req) || !p->secret.empty()
                    ? std::string("Forbidden\n")
                    : QStringLiteral("Forbidden: this catalogue answers requests addressed to %1, not to "
                                     "\"%2\" (jacketeer-catalogue --allow-host NAME adds a name)\n")
                          .arg(p->hosts.mid(0, 3).join(QStringLiteral(", ")), host)
                          .toStdString(),
                "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Decided before httplib reads a body: it would store a chunked one of any size.
        if (req.method != "GET" && req.method != "HEAD") {
            res.status = 405;
            res.set_header("Allow", "GET, HEAD");
            res.set_header("Connection", "close");
            res.set_content("Only GET is answered\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // httplib logs once the whole answer, body included, has been written.
    http->set_logger(
        [p](const httplib::Request& req, const httplib::Response& res) { p->answered(req, res); });
    // With a secret every path starts with it; the pre-routing handler has checked it already.
    const std::string prefix = p->secret.empty() ? std::string() : std::string("/[^/]+");
    http->Get(prefix + R"(/images/([A-Za-z0-9]+)\.(small|medium|large)\.jpg)",
              [p](const httplib::Request& req, httplib::Response& res) { p->serveImage(req, res); });
    http->Get(prefix + "/onca/xml", [p](const httplib::Request& req, httplib::Response& res) {
        p->serveCatalogue(req, res, localeFromHost(fromStd(req.get_header_value("Host"))));
    });
    http->Get(prefix + R"(/([^/]+)/onca/xml)", [p](const httplib::Request& req, httplib::Response& res) {
        const QString locale = fromStd(req.matches[1]);
        if (!knownLocales().contains(locale)) {
            res.status = 404;
            res.set_content("Unknown locale\n", "text/plain");
            return;
        }
        p->serveCatalogue(req, res, locale);
    });

    // An empty address would leave the choice to the resolver; loopback is the safe reading.
    const QString address = bindAddress.trimmed().isEmpty() ? QStringLiteral("127.0.0.1") : bindAddress;
    const std::string host = address.toStdString();
    const int bound = port == 0 ? http->bind_to_any_port(host) : (http->bind_to_port(host, port) ? port : -1);
    if (bound <= 0) {
        d->error = QStringLiteral("Cannot listen on %1 port %2").arg(address).arg(port);
        return false;
    }
    QString listenHost;
    bool wildcard = false;
    bool loopback = false;
    if (!http->widenBacklog(ListenBacklog) ||
        !describeListener(http->listeningSocket(), &listenHost, &wildcard, &loopback)) {
        d->error = QStringLiteral("Cannot listen on %1 port %2: %3")
                       .arg(address)
                       .arg(port)
                       .arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    d->transport.restart();
    d->port = bound;
    d->authority = QStringLiteral("%1:%2").arg(listenHost).arg(bound);
    d->hosts = d->ownHostsOf(listenHost, wildcard, loopback);
    d->anyAddress = wildcard && d->secret.empty();
    d->reachableFromNetwork = wildcard || !loopback;
    d->listenerEnded = false;
    try {
        d->listener = std::thread([server = http.get(), ended = &d->listenerEnded] {
            // httplib 0.11 writes without MSG_NOSIGNAL; keep SIGPIPE from a closed peer away from the
            // process. The worker threads it starts inherit this mask.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            server->listen_after_bind();
            *ended = true;
        });
    } catch (const std::system_error& e) {
        d->error = QStringLiteral("The server on %1 port %2 could not start its thread: %3")
                       .arg(address)
                       .arg(bound)
                       .arg(QString::fromLocal8Bit(e.what()));
        return false; // the listening socket closes with `http`
    }
    d->http = std::move(http);
    // stop() is a no-op until httplib marks itself running, so wait for that, but not forever.
    const auto deadline = std::chrono::steady_clock::now() + StartTimeout;
    while (!d->http->is_running()) {
        if (d->listenerEnded || std::chrono::steady_clock::now() > deadline) {
            // Closing the socket ends httplib's accept loop whether or not it has begun.
            shutdown(d->http->listeningSocket(), SHUT_RDWR);
            d->http->stop();
            d->listener.join();
            d->http.reset();
            d->error = QStringLiteral("The server on %1 port %2 did not start listening within %3 s")
                           .arg(address)
                           .arg(bound)
                           .arg(std::chrono::duration_cast<std::chrono::seconds>(StartTimeout).count());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void Server::stop()
{
    if (!d->http) {
        return;
    }
    d->transport.stop();
    if (d->live) {
        d->live->stop(); // pages under way answer at once instead of waiting for their sources
    }
    d->http->stop();
    d->listener.join();
    d->http.reset();
}

QString Server::errorString() const
{
    return d->error;
}

int Server::port() const
{
    return d->port;
}

QString Server::baseUrl() const
{
    return QStringLiteral("http://") + d->authority;
}

bool Server::reachableFromNetwork() const
{
    return d->reachableFromNetwork;
}

QStringList Server::ownHosts() const
{
    return d->hosts;
}

QString Server::serviceUrlTemplate() const
{
    const QString secret =
        d->options.accessSecret.isEmpty() ? QString() : QLatin1Char('/') + d->options.accessSecret;
    return baseUrl() + secret + QStringLiteral("/{locale}/onca/xml");
}

QString Server::makeAccessSecret()
{
    QByteArray bytes(AccessSecretBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

void Server::setFaults(const Faults& faults)
{
    std::lock_guard lock(d->stateMutex);
    d->faults = faults;
}

Faults Server::faults() const
{
    return d->currentFaults();
}

QList<LoggedRequest> Server::requests() const
{
    std::lock_guard lock(d->stateMutex);
    return d->log;
}

void Server::clearRequests()
{
    std::lock_guard lock(d->stateMutex);
    d->log.clear();
}

void Server::setRequestObserver(RequestObserver observer)
{
    std::lock_guard lock(d->stateMutex);
    d->observer = std::move(observer);
}

void Server::setAnswerObserver(AnswerObserver observer)
{
    std::lock_guard lock(d->stateMutex);
    d->answerObserver = std::move(observer);
}

} // namespace Catalogue
