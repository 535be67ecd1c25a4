/*
 * Answers an XML product search, and serves the pictures its results point to, from a catalogue
 * loaded at start. Server::start() builds the index, binds the socket and runs httplib on a
 * listener thread, which hands connections to GrowingPool workers. A request is recorded first,
 * then routed to serveCatalogue() or serveImage(), where the current Faults can delay, cut,
 * replace or distort the answer. Workers share the faults, the log and the picture cache under
 * mutexes but read the index without one, so it is rebuilt only after stop() has joined them.
 */
#include "CatalogueServer.h"

#include "CatalogueData.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>
#include <QXmlStreamWriter>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace Catalogue {

namespace {

const QString Namespace = QStringLiteral("http://webservices.amazon.com/AWSECommerceService/2005-10-05");
// Stands in for the SubscriptionId value where parameters are echoed, in logLine() and in the
// Arguments of an answer. The length is fixed, so it does not show how long the real value is.
const QString Masked = QStringLiteral("********");
// answer() derives both the page count and the slice of items from this, so the two cannot
// disagree.
constexpr int PageSize = 10;
// Above this many threads, further connections wait in GrowingPool's queue until a worker finishes
// its current one.
constexpr size_t MaxWorkers = 128;
constexpr int ListenBacklog = 1024;
constexpr size_t MaxRequestBody = 4096;

// requestValid decides the IsValid element written beside the error: a search without matches is a
// valid request that carries an error, while a bad parameter makes the request itself invalid.
struct ErrorAnswer {
    QString code;
    QString message;
    bool requestValid = false;
};

// A body in three parts so that large white-space padding never has to exist in memory.
struct Body {
    QByteArray head;
    // Number of blanks between head and tail. It must not be negative, because size() casts the
    // sum to an unsigned type; serveCatalogue() turns negative settings into 0.
    qint64 padding = 0;
    QByteArray tail;

    size_t size() const { return static_cast<size_t>(head.size() + padding + tail.size()); }
    // Copies a window of the three parts as if they were one string, taking from one part per turn
    // of the loop. With a head of 100 bytes, 1000 of padding and a tail of 20, slice(90, 1020)
    // takes 10 bytes of head, 1000 blanks and 10 bytes of tail.
    std::string slice(size_t offset, size_t length) const
    {
        std::string out;
        out.reserve(length);
        const auto headSize = static_cast<size_t>(head.size());
        const auto padEnd = headSize + static_cast<size_t>(padding);
        while (length > 0) {
            size_t n = 0;
            if (offset < headSize) {
                n = std::min(length, headSize - offset);
                out.append(head.constData() + offset, n);
            } else if (offset < padEnd) {
                n = std::min(length, padEnd - offset);
                out.append(n, ' ');
            } else {
                n = std::min(length, size() - offset);
                // The window reaches past the end of the tail, so the result is shorter than
                // asked; without this exit the loop would never end.
                if (n == 0) {
                    break;
                }
                out.append(tail.constData() + (offset - padEnd), n);
            }
            offset += n;
            length -= n;
        }
        return out;
    }
};

QString fromStd(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Keeps the parameters in the order sent, duplicates included, since answer() echoes them and
// LoggedRequest::parameter() picks the first of a name.
QList<QPair<QString, QString>> parseQuery(const std::string& target)
{
    // httplib's own parsing turns '+' into a blank; the client sends blanks as %20, so keep '+'.
    QList<QPair<QString, QString>> parameters;
    const auto mark = target.find('?');
    if (mark == std::string::npos) {
        return parameters;
    }
    const QByteArray query = QByteArray::fromStdString(target.substr(mark + 1));
    // Split before decoding, so that an encoded separator stays inside its value: "q=a%26b&n"
    // gives q with "a&b" and n with an empty value. Only the first '=' divides a piece, so "q=a=b"
    // gives q the value "a=b".
    for (const QByteArray& piece : query.split('&')) {
        if (piece.isEmpty()) {
            continue;
        }
        const qsizetype eq = piece.indexOf('=');
        const QByteArray key = eq < 0 ? piece : piece.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : piece.mid(eq + 1);
        parameters.append({QString::fromUtf8(QByteArray::fromPercentEncoding(key)),
                           QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return parameters;
}

// httplib 0.11 hands handlers no socket, so find ours by its address pair and shut it down
// before anything is written. Shutdown (not close) keeps httplib's own descriptor valid.
void shutdownConnection(const httplib::Request& req)
{
    // Linux lists the open descriptors of the process here, one entry per descriptor, named by its
    // number. If the folder cannot be opened, the connection is left as it is.
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) {
        return;
    }
    auto describe = [](const sockaddr_storage& address, socklen_t length, std::string* host) {
        char hostBuffer[NI_MAXHOST] = {};
        char portBuffer[NI_MAXSERV] = {};
        if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, hostBuffer, sizeof hostBuffer,
                        portBuffer, sizeof portBuffer, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
            return -1;
        }
        *host = hostBuffer;
        return std::atoi(portBuffer);
    };
    while (const dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        struct stat info {};
        // The entries "." and ".." convert to 0 and so fall out together with the standard
        // streams. The folder being read has a descriptor of its own, which is skipped too.
        if (fd <= 2 || fd == dirfd(dir) || fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) {
            continue;
        }
        sockaddr_storage local{}, peer{};
        socklen_t localLength = sizeof local, peerLength = sizeof peer;
        // A socket without a peer, such as the listening one, fails here and is passed over.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
            continue;
        }
        std::string localHost, peerHost;
        // Which end is local matters when the client lives in the same process, as in a test. With
        // the server on port 8080 and the client on 50000, the client's own socket has local port
        // 50000 and does not match, so just the server's end is shut down.
        if (describe(local, localLength, &localHost) == req.local_port &&
            describe(peer, peerLength, &peerHost) == req.remote_port && peerHost == req.remote_addr) {
            shutdown(fd, SHUT_RDWR);
        }
    }
    closedir(dir);
}

// Picks the locale from the host name for requests whose path names none: "webservices." followed
// by a known locale gives that locale. Other hosts, a plain loopback address among them, fall back
// to the default at the end.
QString localeFromHost(const QString& hostHeader)
{
    QString host = hostHeader.toLower();
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    // Cuts off the port. A bracketed IPv6 address is left whole, since its last colon may belong
    // to the address; it matches no locale either way.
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
            // Covers the remaining C0 controls, DEL and the C1 controls, padded to two digits: the
            // escape character 0x1b becomes \x1b.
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

// host[:port] as an address may carry it: a name, an IPv4 address or a bracketed IPv6 address.
bool isUsableHost(const QString& host)
{
    // Name labels are limited to 63 characters and may not begin or end with a hyphen. The
    // bracketed form is checked for its characters and length alone, not parsed as an address. The
    // port is the sole capturing group, which the range check below relies on.
    static const QRegularExpression pattern(QStringLiteral(
        "^(?:(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\.)*[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}"
        "[A-Za-z0-9])?\\.?|\\[[0-9A-Fa-f:.]{2,45}\\])(?::([0-9]{1,5}))?$"));
    if (host.isEmpty() || host.size() > 255) {
        return false;
    }
    const QRegularExpressionMatch match = pattern.match(host);
    // Five digits can still exceed the range, so "localhost:70000" fits the pattern but is refused
    // here.
    return match.hasMatch() && (!match.hasCaptured(1) || match.captured(1).toInt() <= 65535);
}

// The numeric address a listening socket is bound to; a wildcard becomes the loopback address
// of its family, which is how a client on this machine reaches it.
bool describeListener(int socket, QString* host, bool* wildcard, bool* loopback)
{
    // Large enough for either address family; ss_family tells which one getsockname() filled in.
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
        // An IPv4 address mapped into IPv6 keeps its first octet in byte 12, which is why that
        // byte is compared with 127. The brackets added to the text let a port be appended without
        // ambiguity.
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

    // httplib passes one job per accepted connection. The job goes into the queue even when a new
    // thread is started for it, so whichever worker takes the lock first runs it.
    void enqueue(std::function<void()> job) override
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        // m_idle still counts a worker that was woken but has not yet taken its job, so it is
        // compared with the queue length rather than with zero. With two idle workers, a second
        // waiting job is left to them, while a third starts a thread. At the cap, the job waits
        // for a busy worker to return.
        if (m_jobs.size() > m_idle && m_workers.size() < m_maxWorkers) {
            m_workers.emplace_back([this] { work(); });
        } else {
            m_wake.notify_one();
        }
    }

    void shutdown() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_shutdown = true;
        }
        m_wake.notify_all();
        // The lock must be free here, because workers need it to finish. httplib calls shutdown()
        // after its accept loop has ended, so no enqueue() can extend m_workers during the walk.
        for (std::thread& worker : m_workers) {
            worker.join();
        }
    }

private:
    // The mutex is held except while waiting and while a job runs, which keeps m_idle and m_jobs
    // consistent for enqueue().
    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_wake.wait(lock, [this] { return !m_jobs.empty() || m_shutdown; });
            --m_idle;
            // An empty queue after the wait means shutdown. Jobs still queued at that point are
            // run first, as a worker leaves only once nothing is left.
            if (m_jobs.empty()) {
                return;
            }
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            // A job lasts as long as its connection, so running it under the lock would stop
            // enqueue() and the other workers for that time.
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

// Derived to reach svr_sock_, which httplib keeps protected. Both methods need a bound socket, so
// start() calls them after binding.
class HttpServer : public httplib::Server {
public:
    // The library was built with a listen backlog of 5, which drops connections when many
    // clients connect at once; listening again on the bound socket raises it.
    bool widenBacklog(int backlog) { return ::listen(svr_sock_, backlog) == 0; }
    int listeningSocket() const { return svr_sock_; }
};

} // namespace

// Names are compared exactly and the first match wins. A missing parameter gives a null string,
// which checkRequest() and writeSearchRequest() test to tell it from one that was sent.
QString LoggedRequest::parameter(const QString& name) const
{
    for (const auto& [key, value] : parameters) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

QString LoggedRequest::logLine() const
{
    QString line = escapeForLog(method) + QLatin1Char(' ') + escapeForLog(path) + QStringLiteral(" (Host: ") +
                   escapeForLog(host) + QLatin1Char(')');
    for (const auto& [key, value] : parameters) {
        // The value is masked here and not in record(), so requests() still returns what the
        // client sent.
        const QString shown = key == QLatin1String("SubscriptionId") ? Masked : escapeForLog(value);
        line += QLatin1Char(' ') + escapeForLog(key) + QStringLiteral("=\"") + shown + QLatin1Char('"');
    }
    return line;
}

struct Server::Private {
    ServerOptions options;
    // Workers read the index without a lock and hold pointers to its items while they answer. It
    // may therefore be rebuilt only after stop() has joined them, which is the first thing start()
    // does.
    CatalogueIndex index;
    std::unique_ptr<httplib::Server> http;
    std::thread listener;
    int port = 0;
    QString authority; // "127.0.0.1:PORT" or "[::1]:PORT": how a client here reaches the server
    bool reachableFromNetwork = false;
    QString error;

    mutable std::mutex stateMutex; // guards faults, log and observer
    Faults faults;
    QList<LoggedRequest> log;
    RequestObserver observer;

    // Guards stopping alone. It is separate from stateMutex so that sleeping requests do not hold
    // up the log or a change of faults.
    std::mutex stopMutex;
    std::condition_variable stopSignal;
    bool stopping = false;

    // Guards the rendered pictures and cacheDir, and is held while a picture is read from the
    // cache folder or rendered.
    std::mutex pictureMutex;
    std::map<QString, QByteArray> pictures;
    std::unique_ptr<QTemporaryDir> temporaryCache;
    QString cacheDir;

    // Returns a copy, which a handler takes once per request; a setFaults() call halfway through
    // does not mix two settings in one answer.
    Faults currentFaults() const
    {
        std::lock_guard lock(stateMutex);
        return faults;
    }

    // Sleeps unless the server stops meanwhile; false when it does.
    bool pause(int ms)
    {
        std::unique_lock lock(stopMutex);
        // wait_for() returns the predicate's value, so a full sleep yields true and a stop yields
        // false. If the server is already stopping, it returns at once.
        return !stopSignal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
    }

    void record(const httplib::Request& req)
    {
        LoggedRequest entry;
        entry.method = fromStd(req.method);
        entry.path = fromStd(req.path);
        entry.host = fromStd(req.get_header_value("Host"));
        entry.parameters = parseQuery(req.target);
        RequestObserver notify;
        {
            std::lock_guard lock(stateMutex);
            log.append(entry);
            // Drops the oldest entries first: with a limit of 100, the 101st request removes one.
            // A limit of 0 or less keeps them all.
            if (options.requestLogLimit > 0 && log.size() > options.requestLogLimit) {
                log.remove(0, log.size() - options.requestLogLimit);
            }
            // The observer is copied and called after the lock is released, so it may call
            // requests() or setFaults() without a deadlock. It runs on the worker thread that
            // serves the request, so it must not call stop(), which waits for that thread.
            notify = observer;
        }
        if (notify) {
            notify(entry);
        }
    }

    // The faults every route shares; true when the answer is already decided.
    bool applyCommonFaults(const httplib::Request& req, httplib::Response& res, const Faults& f)
    {
        // Latency comes first so that it also delays a dropped connection or an injected status.
        // When the server stops during the sleep, the client sees a closed connection instead of
        // an answer.
        if (f.latencyMs > 0 && !pause(f.latencyMs)) {
            shutdownConnection(req);
            return true;
        }
        if (f.dropConnection) {
            shutdownConnection(req);
            return true;
        }
        if (f.httpStatus != 0) {
            res.status = f.httpStatus;
            res.set_content("Fault injected: HTTP " + std::to_string(f.httpStatus) + "\n", "text/plain");
            return true;
        }
        return false;
    }

    void sendBody(httplib::Response& res, Body body, const Faults& f, const char* contentType)
    {
        // Always a provider with a length: httplib then neither compresses nor chunks, so the
        // declared Content-Length is the body's real size.
        const auto shared = std::make_shared<const Body>(std::move(body));
        // The full size is declared even for a cut body, and the provider stops at half of it. A
        // body of 1000 bytes announces 1000 and ends after 500, so the client can notice the loss.
        const size_t total = shared->size();
        const size_t limit = f.truncatedBody ? total / 2 : total;
        const int delay = f.trickleDelayMs;
        res.set_content_provider(
            total, contentType,
            [this, shared, limit, delay](size_t offset, size_t length, httplib::DataSink& sink) {
                if (offset >= limit) {
                    return false; // closes the connection short of the declared length
                }
                // httplib calls the provider again with the next offset until the declared length
                // is reached, so a chunk may be smaller than asked. The 64 KiB cap bounds the
                // memory used for a large padding.
                size_t n = std::min({length, size_t{64} * 1024, limit - offset});
                // Trickling sends one byte per call, so 2000 bytes at 5 ms each take about 10
                // seconds. The pause ends early on stop(), which would otherwise wait for the
                // whole body.
                if (delay > 0) {
                    n = 1;
                    if (!pause(delay)) {
                        return false;
                    }
                }
                const std::string chunk = shared->slice(offset, n);
                return sink.write(chunk.data(), chunk.size());
            });
    }

    QByteArray picture(const Item& item, ImageSize size)
    {
        const ImageInfo& info = item.image(size);
        // An item with a picture file of its own bypasses both caches: the file is read anew for
        // each request, and a change to it shows without a restart.
        if (!info.file.isEmpty()) {
            QFile file(info.file);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }
        // The dimensions are part of the key because the cache folder can outlive this run. If the
        // catalogue later gives the item another size, the old file is not found under the new
        // name.
        const QString key = QStringLiteral("%1.%2.%3x%4.jpg")
                                .arg(item.asin, imageSizeName(size))
                                .arg(info.width)
                                .arg(info.height);
        // Held through rendering as well, so simultaneous requests for one picture render it once.
        // Requests for other rendered pictures wait meanwhile.
        std::lock_guard lock(pictureMutex);
        const auto cached = pictures.find(key);
        if (cached != pictures.end()) {
            return cached->second;
        }
        QFile file(QDir(cacheDir).filePath(key));
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly)) {
            bytes = file.readAll();
        }
        // A cache file that is missing, unreadable or of zero length counts as absent and is
        // written again.
        if (bytes.isEmpty()) {
            bytes = renderPicture(item.asin, info.width, info.height);
            QFile out(file.fileName());
            if (out.open(QIODevice::WriteOnly)) {
                out.write(bytes); // only a cache: a failed write is harmless
            }
        }
        pictures[key] = bytes;
        return bytes;
    }

    void serveImage(const httplib::Request& req, httplib::Response& res)
    {
        const Faults f = currentFaults();
        if (applyCommonFaults(req, res, f)) {
            return;
        }
        const Item* item = index.findAsin(fromStd(req.matches[1]));
        const QString sizeName = fromStd(req.matches[2]);
        const auto size = std::find_if(AllImageSizes.begin(), AllImageSizes.end(),
                                       [&](ImageSize s) { return imageSizeName(s) == sizeName; });
        // The order of the tests matters: item and size are dereferenced only after both are known
        // to exist. A listed item without a picture of this size is answered like an unknown one.
        if (!item || size == AllImageSizes.end() || !item->image(*size).present) {
            res.status = 404;
            res.set_content("No such picture\n", "text/plain");
            return;
        }
        // Status 200 and the JPEG type are kept while the bytes are HTML, so a client finds out
        // only by decoding. Pictures do not go through sendBody(), hence truncatedBody and
        // trickleDelayMs have no effect on them.
        if (f.brokenPicture) {
            res.set_content("<html><body>Temporarily unavailable</body></html>\n", "image/jpeg");
            return;
        }
        const QByteArray bytes = picture(*item, *size);
        res.set_content(bytes.constData(), static_cast<size_t>(bytes.size()), "image/jpeg");
    }

    void serveCatalogue(const httplib::Request& req, httplib::Response& res, const QString& locale)
    {
        QElapsedTimer timer;
        // Started before the faults are applied, so that injected latency is included in the
        // RequestProcessingTime of the answer.
        timer.start();
        const Faults f = currentFaults();
        if (applyCommonFaults(req, res, f)) {
            return;
        }
        const char* contentType = "text/xml; charset=UTF-8";
        // A canned body replaces the whole answer without a look at the parameters. It gets no
        // padding and is not made malformed, but truncation and trickling still apply in
        // sendBody().
        if (!f.cannedBody.isEmpty()) {
            sendBody(res, Body{f.cannedBody, 0, {}}, f, contentType);
            return;
        }
        LoggedRequest request;
        request.parameters = parseQuery(req.target);
        QString host = fromStd(req.get_header_value("Host"));
        if (!isUsableHost(host)) {
            host = authority; // the header is copied into every picture address
        }
        const QByteArray xml =
            answer(request, locale, host, fromStd(req.get_header_value("User-Agent")), f, timer);
        // The padding goes in just before the root's closing tag, where white space is allowed, so
        // the document stays well-formed however large it grows.
        const QByteArray closing = "</ItemSearchResponse>";
        const qsizetype split = xml.lastIndexOf(closing);
        Body body{xml.left(split), f.paddingBytes > 0 ? f.paddingBytes : 0, xml.mid(split)};
        // The writer escapes '<' in values, so the one literal "</Items>" in the head is the real
        // closing tag, whatever the client sent.
        if (f.malformedXml) {
            body.head.replace("</Items>", ""); // leaves Items unclosed
        }
        sendBody(res, std::move(body), f, contentType);
    }

    // Reports the first problem found and leaves the later checks undone, so a wrong
    // SubscriptionId hides a missing Keywords. The page is written only when the other checks have
    // passed; until then the caller's 1 stands.
    std::optional<ErrorAnswer> checkRequest(const LoggedRequest& r, int* page) const
    {
        if (!options.subscriptionId.isEmpty() &&
            r.parameter(QStringLiteral("SubscriptionId")) != options.subscriptionId) {
            return ErrorAnswer{QStringLiteral("AWS.InvalidParameterValue"),
                               QStringLiteral("The value you specified for SubscriptionId is not a valid "
                                              "subscription identifier."),
                               false};
        }
        const QString operation = r.parameter(QStringLiteral("Operation"));
        if (operation != QLatin1String("ItemSearch")) {
            return ErrorAnswer{
                QStringLiteral("AWS.InvalidOperationParameter"),
                operation.isEmpty()
                    ? QStringLiteral("Your request is missing the Operation parameter. Valid values "
                                     "for the Operation parameter include ItemSearch.")
                    : QStringLiteral("The Operation parameter is invalid. Please modify the "
                                     "Operation parameter and retry. Valid values for the "
                                     "Operation parameter include ItemSearch."),
                false};
        }
        for (const QString& required : {QStringLiteral("Keywords"), QStringLiteral("SearchIndex")}) {
            // Blanks alone count as missing, the same as an absent or empty parameter.
            if (r.parameter(required).trimmed().isEmpty()) {
                return ErrorAnswer{QStringLiteral("AWS.MissingParameters"),
                                   QStringLiteral("Your request is missing required parameters. Required "
                                                  "parameters include %1.")
                                       .arg(required),
                                   false};
            }
        }
        if (!knownSearchIndexes().contains(r.parameter(QStringLiteral("SearchIndex")))) {
            return ErrorAnswer{
                QStringLiteral("AWS.InvalidEnumeratedParameter"),
                QStringLiteral("The value you specified for SearchIndex is invalid. Valid values "
                               "include [ 'DVD','Music','Software' ]."),
                false};
        }
        const QString pageText = r.parameter(QStringLiteral("ItemPage"));
        bool ok = true;
        *page = pageText.isNull() ? 1 : pageText.toInt(&ok);
        // toInt() accepts a leading plus and surrounding blanks, so "+2" would pass as 2 without
        // the last two tests. parseQuery() keeps a '+' as it is, which is what lets it be seen
        // here.
        if (!ok || *page < 1 || pageText.contains(QLatin1Char('+')) || pageText.contains(QLatin1Char(' '))) {
            return ErrorAnswer{
                QStringLiteral("AWS.InvalidParameterValue"),
                QStringLiteral("%1 is not a valid value for ItemPage. Please change this value "
                               "and retry your request.")
                    .arg(pageText),
                false};
        }
        return std::nullopt;
    }

    QByteArray answer(const LoggedRequest& r, const QString& locale, const QString& host,
                      const QString& userAgent, const Faults& f, const QElapsedTimer& timer) const
    {
        int page = 1;
        std::optional<ErrorAnswer> error = checkRequest(r, &page);
        QList<const Item*> found;
        qint64 totalResults = 0;
        qint64 totalPages = 0;
        if (!error) {
            found = index.search(locale, r.parameter(QStringLiteral("SearchIndex")),
                                 r.parameter(QStringLiteral("Keywords")));
            // A claimed total overrides the number reported, not the items. With 12 matches and a
            // claimed 500 there are 50 pages, and page 3 is answered as valid but without items.
            totalResults = f.claimedTotal != 0 ? f.claimedTotal : found.size();
            // Rounds up: 23 results give (23 + 9) / 10 = 3 pages, so page 4 is out of range. The
            // cap keeps the count within an int for very large claimed totals.
            totalPages =
                totalResults > 0 ? std::min<qint64>((totalResults + PageSize - 1) / PageSize, INT_MAX) : 0;
            // Tested before the page, so a search without matches gets this error for whatever
            // valid page was asked, even when a total is claimed.
            if (found.isEmpty()) {
                error = ErrorAnswer{QStringLiteral("AWS.ECommerceService.NoExactMatches"),
                                    QStringLiteral("We did not find any matches for your request."), true};
            } else if (page > totalPages) {
                error = ErrorAnswer{
                    QStringLiteral("AWS.ParameterOutOfRange"),
                    QStringLiteral("The value you specified for ItemPage is invalid. Valid values "
                                   "must be between 1 and %1.")
                        .arg(totalPages),
                    false};
            }
        }

        QByteArray xml;
        // Unindented, as the service itself answers.
        QXmlStreamWriter w(&xml);
        w.writeStartDocument();
        w.writeStartElement(QStringLiteral("ItemSearchResponse"));
        w.writeDefaultNamespace(Namespace);

        w.writeStartElement(QStringLiteral("OperationRequest"));
        w.writeStartElement(QStringLiteral("HTTPHeaders"));
        w.writeEmptyElement(QStringLiteral("Header"));
        w.writeAttribute(QStringLiteral("Name"), QStringLiteral("UserAgent"));
        w.writeAttribute(QStringLiteral("Value"), userAgent);
        // Closes HTTPHeaders; an element begun with writeEmptyElement() closes itself and takes no
        // end call.
        w.writeEndElement();
        w.writeTextElement(QStringLiteral("RequestId"), QUuid::createUuid().toString(QUuid::WithoutBraces));
        w.writeStartElement(QStringLiteral("Arguments"));
        for (const auto& [key, value] : r.parameters) {
            w.writeEmptyElement(QStringLiteral("Argument"));
            w.writeAttribute(QStringLiteral("Name"), key);
            w.writeAttribute(QStringLiteral("Value"),
                             key == QLatin1String("SubscriptionId") ? Masked : value);
        }
        w.writeEndElement();
        // At least 1000 ns are reported, which prints as 0.000001; a shorter time could round to
        // zero at six decimals.
        w.writeTextElement(QStringLiteral("RequestProcessingTime"),
                           QString::number(std::max<qint64>(timer.nsecsElapsed(), 1000) / 1e9, 'f', 6));
        w.writeEndElement(); // OperationRequest

        w.writeStartElement(QStringLiteral("Items"));
        w.writeStartElement(QStringLiteral("Request"));
        if (!f.omitIsValid) {
            const bool valid = !error || error->requestValid;
            w.writeTextElement(QStringLiteral("IsValid"),
                               valid ? QStringLiteral("True") : QStringLiteral("False"));
        }
        // The search parameters are echoed on failure too, as long as the operation was recognised
        // as a search.
        if (r.parameter(QStringLiteral("Operation")) == QLatin1String("ItemSearch")) {
            writeSearchRequest(w, r);
        }
        if (error) {
            w.writeStartElement(QStringLiteral("Errors"));
            w.writeStartElement(QStringLiteral("Error"));
            w.writeTextElement(QStringLiteral("Code"), error->code);
            w.writeTextElement(QStringLiteral("Message"), error->message);
            w.writeEndElement();
            w.writeEndElement();
        }
        w.writeEndElement(); // Request
        if (!error) {
            if (!f.omitTotalResults) {
                w.writeTextElement(QStringLiteral("TotalResults"), QString::number(totalResults));
            }
            if (!f.omitTotalPages) {
                w.writeTextElement(QStringLiteral("TotalPages"), QString::number(totalPages));
            }
            // Widened before the multiplication so that a high page number cannot overflow an int.
            // For page 3 of 23 matches, first is 20 and the loop writes items 20 to 22.
            const qsizetype first = static_cast<qsizetype>(page - 1) * PageSize;
            for (qsizetype i = first; !f.emptyItemPage && i < std::min(first + PageSize, found.size()); ++i) {
                writeItem(w, *found.at(i), host, f);
            }
        }
        w.writeEndElement(); // Items
        w.writeEndElement(); // ItemSearchResponse
        w.writeEndDocument();
        return xml;
    }

    static void writeSearchRequest(QXmlStreamWriter& w, const LoggedRequest& r)
    {
        w.writeStartElement(QStringLiteral("ItemSearchRequest"));
        for (const QString& name : {QStringLiteral("ItemPage"), QStringLiteral("Keywords")}) {
            if (!r.parameter(name).isNull()) {
                w.writeTextElement(name, r.parameter(name));
            }
        }
        const QString groups = r.parameter(QStringLiteral("ResponseGroup"));
        // One element is written per group: "Images,ItemAttributes" gives two, and an absent
        // parameter gives none.
        for (const QString& group : groups.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            w.writeTextElement(QStringLiteral("ResponseGroup"), group);
        }
        if (!r.parameter(QStringLiteral("SearchIndex")).isNull()) {
            w.writeTextElement(QStringLiteral("SearchIndex"), r.parameter(QStringLiteral("SearchIndex")));
        }
        w.writeEndElement();
    }

    static void writeImages(QXmlStreamWriter& w, const Item& item, const QString& host, const Faults& f)
    {
        // Indexed by the numeric value of ImageSize, so a change to the order of that enum has to
        // be made here too.
        static const QString elementNames[] = {QStringLiteral("SmallImage"), QStringLiteral("MediumImage"),
                                               QStringLiteral("LargeImage")};
        for (const ImageSize size : AllImageSizes) {
            const ImageInfo& info = item.image(size);
            if (!info.present) {
                continue;
            }
            w.writeStartElement(elementNames[static_cast<int>(size)]);
            // The address uses the host the client itself sent, if usable, so the picture is
            // fetched by the same route as the search. Its path must stay in step with the picture
            // route registered in start(), which accepts only letters and digits in the ASIN.
            w.writeTextElement(
                QStringLiteral("URL"),
                QStringLiteral("http://%1/images/%2.%3.jpg").arg(host, item.asin, imageSizeName(size)));
            w.writeStartElement(QStringLiteral("Height"));
            w.writeAttribute(QStringLiteral("Units"), QStringLiteral("pixels"));
            // Text where a number belongs tests the client's parsing; the width stays correct.
            w.writeCharacters(f.badImageHeight ? QStringLiteral("tall") : QString::number(info.height));
            w.writeEndElement();
            w.writeStartElement(QStringLiteral("Width"));
            w.writeAttribute(QStringLiteral("Units"), QStringLiteral("pixels"));
            w.writeCharacters(QString::number(info.width));
            w.writeEndElement();
            w.writeEndElement();
        }
    }

    static void writeItem(QXmlStreamWriter& w, const Item& item, const QString& host, const Faults& f)
    {
        w.writeStartElement(QStringLiteral("Item"));
        w.writeTextElement(QStringLiteral("ASIN"), item.asin);
        w.writeTextElement(QStringLiteral("DetailPageURL"),
                           QStringLiteral("http://www.%1/dp/%2").arg(item.locale, item.asin));
        w.writeTextElement(QStringLiteral("SalesRank"), QString::number(item.salesRank));
        writeImages(w, item, host, f);
        // The pictures are written a second time as the primary image set. An item without
        // pictures gets no ImageSets element, rather than an empty one.
        if (std::any_of(item.images.begin(), item.images.end(),
                        [](const ImageInfo& i) { return i.present; })) {
            w.writeStartElement(QStringLiteral("ImageSets"));
            w.writeStartElement(QStringLiteral("ImageSet"));
            w.writeAttribute(QStringLiteral("Category"), QStringLiteral("primary"));
            writeImages(w, item, host, f);
            w.writeEndElement();
            w.writeEndElement();
        }
        w.writeStartElement(QStringLiteral("ItemAttributes"));
        if (!item.artist.isEmpty()) {
            w.writeTextElement(QStringLiteral("Artist"), item.artist);
        }
        w.writeTextElement(QStringLiteral("ProductGroup"), item.searchIndex);
        w.writeTextElement(QStringLiteral("Title"), item.title);
        w.writeEndElement();
        w.writeEndElement();
    }
};

Server::Server(ServerOptions options)
    : d(std::make_unique<Private>())
{
    d->options = std::move(options);
}

Server::~Server()
{
    stop();
}

// Restarts if already running. A failure returns false with the reason in errorString() and leaves
// no server running, because d->http is set only once the socket is bound and described. The
// faults, the log and the observer carry over from an earlier run.
bool Server::start(const QString& bindAddress, int port)
{
    stop();
    d->error.clear();
    QList<Item> items;
    if (d->options.catalogueFile.isEmpty()) {
        items = sampleCatalogue();
    } else if (!loadCatalogueFile(d->options.catalogueFile, &items, &d->error)) {
        return false;
    }
    if (!d->index.build(std::move(items), &d->error)) {
        return false;
    }
    {
        std::lock_guard lock(d->pictureMutex);
        d->pictures.clear();
        if (!d->options.imageCacheDir.isEmpty()) {
            d->cacheDir = d->options.imageCacheDir;
            if (!QDir().mkpath(d->cacheDir)) {
                d->error = QStringLiteral("Cannot create the picture cache folder %1").arg(d->cacheDir);
                return false;
            }
        } else {
            // Created once and reused by later starts, so pictures rendered earlier are found
            // again. The folder is deleted together with this object.
            if (!d->temporaryCache) {
                d->temporaryCache = std::make_unique<QTemporaryDir>();
            }
            d->cacheDir = d->temporaryCache->path();
        }
    }
    if (port < 0 || port > 65535) {
        d->error = QStringLiteral("Port %1 is out of range").arg(port);
        return false;
    }

    auto http = std::make_unique<HttpServer>();
    // httplib calls this when it begins to listen and takes ownership of the pool it returns.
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
    // Runs ahead of routing, so requests that end in 404 or 405 are logged as well. The raw
    // pointer stays valid because the destructor stops the server before Private is freed.
    http->set_pre_routing_handler([p](const httplib::Request& req, httplib::Response& res) {
        p->record(req);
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
    http->Get(R"(/images/([A-Za-z0-9]+)\.(small|medium|large)\.jpg)",
              [p](const httplib::Request& req, httplib::Response& res) { p->serveImage(req, res); });
    http->Get("/onca/xml", [p](const httplib::Request& req, httplib::Response& res) {
        p->serveCatalogue(req, res, localeFromHost(fromStd(req.get_header_value("Host"))));
    });
    // This path names the locale outright, so the Host header has no say in it, and an unknown
    // locale is refused rather than replaced by the default.
    http->Get(R"(/([^/]+)/onca/xml)", [p](const httplib::Request& req, httplib::Response& res) {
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
    // For port 0 the system chooses and httplib returns the number, negative on failure. Both
    // branches thus reduce to the bound port or a value that fails the next test.
    const int bound = port == 0 ? http->bind_to_any_port(host) : (http->bind_to_port(host, port) ? port : -1);
    if (bound <= 0) {
        d->error = QStringLiteral("Cannot listen on %1 port %2").arg(address).arg(port);
        return false;
    }
    QString listenHost;
    bool wildcard = false;
    bool loopback = false;
    // Done before the listener thread exists, so the longer queue is in place when the first
    // connections are accepted.
    if (!http->widenBacklog(ListenBacklog) ||
        !describeListener(http->listeningSocket(), &listenHost, &wildcard, &loopback)) {
        d->error = QStringLiteral("Cannot listen on %1 port %2: %3")
                       .arg(address)
                       .arg(port)
                       .arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    {
        // An earlier stop() leaves the flag set. If it stayed so, pause() would return false at
        // once and a request with latency would lose its connection.
        std::lock_guard lock(d->stopMutex);
        d->stopping = false;
    }
    d->port = bound;
    d->authority = QStringLiteral("%1:%2").arg(listenHost).arg(bound);
    // A wildcard address counts as reachable even though authority names the loopback address for
    // it.
    d->reachableFromNetwork = wildcard || !loopback;
    d->http = std::move(http);
    // The thread keeps a raw pointer; stop() joins it before it destroys the server.
    d->listener = std::thread([server = d->http.get()] {
        // httplib 0.11 writes without MSG_NOSIGNAL; keep SIGPIPE from a closed peer away from the
        // process. The worker threads it starts inherit this mask.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        server->listen_after_bind();
    });
    // stop() is a no-op until httplib marks itself running, so wait for that.
    while (!d->http->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Does nothing when the server is not running, so start() and the destructor can call it
// unconditionally. It blocks until the workers have finished.
void Server::stop()
{
    if (!d->http) {
        return;
    }
    {
        std::lock_guard lock(d->stopMutex);
        d->stopping = true;
    }
    // Requests asleep in pause() are woken before the join below; otherwise a long latency or a
    // trickled body would hold it up.
    d->stopSignal.notify_all();
    d->http->stop();
    // listen_after_bind() returns after the pool's shutdown() has joined its workers, so from here
    // on no handler uses the index or the server object.
    d->listener.join();
    d->http.reset();
}

QString Server::errorString() const
{
    return d->error;
}

// Keeps the last bound port after stop(), as baseUrl() keeps its address; it is 0 until a start
// succeeds.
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

// The text {locale} is left for the client to fill in. The result matches the route in start()
// that takes the locale from the path.
QString Server::serviceUrlTemplate() const
{
    return baseUrl() + QStringLiteral("/{locale}/onca/xml");
}

// Replaces the whole set. Requests that have already taken their copy finish under the old faults.
void Server::setFaults(const Faults& faults)
{
    std::lock_guard lock(d->stateMutex);
    d->faults = faults;
}

Faults Server::faults() const
{
    return d->currentFaults();
}

// Returns a copy taken under the lock, so the caller can walk it while new requests arrive. The
// log survives stop() and a restart until clearRequests().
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

// A request that copied the previous observer just before the change may still call it after this
// returns, so whatever that observer uses must live a little longer. An empty function turns the
// notification off.
void Server::setRequestObserver(RequestObserver observer)
{
    std::lock_guard lock(d->stateMutex);
    d->observer = std::move(observer);
}

} // namespace Catalogue
