/*
 * Applies transport faults to an httplib answer. intercept() can settle a request by a delay cut
 * short, a dropped connection or an injected status; if it returns false, send() can hand the Body
 * over as a provider that httplib calls piece by piece. Both sleep through pause(), which shares a
 * flag and a condition variable with stop() and restart(), so stopping need not wait for slow
 * answers.
 */
#include "Transport.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>

#include <dirent.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace Catalogue {

namespace {

// Finds the socket by walking the process's open descriptors under Linux's /proc and comparing
// both ports and the peer address with the request.
void shutdownConnection(const httplib::Request& req)
{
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
        // "." and ".." parse as 0 and drop out with the standard streams.
        if (fd <= 2 || fd == dirfd(dir) || fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) {
            continue;
        }
        sockaddr_storage local{}, peer{};
        socklen_t localLength = sizeof local, peerLength = sizeof peer;
        // A listening socket has no peer, so getpeername() fails and it is left alone.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
            continue;
        }
        std::string localHost, peerHost;
        if (describe(local, localLength, &localHost) == req.local_port &&
            describe(peer, peerLength, &peerHost) == req.remote_port && peerHost == req.remote_addr) {
            // Not close(): the descriptor still belongs to httplib.
            shutdown(fd, SHUT_RDWR);
        }
    }
    closedir(dir);
}

int latencyOf(const TransportFaults& f)
{
    if (f.latencyJitterMs <= 0) {
        return f.latencyMs;
    }
    // One generator per thread, as the engine has no locking. A latency of 200 with a jitter of 50
    // gives 200 to 250 ms.
    thread_local std::minstd_rand random(std::random_device{}());
    return f.latencyMs + std::uniform_int_distribution<int>(0, f.latencyJitterMs)(random);
}

} // namespace

bool Transport::pause(int ms)
{
    std::unique_lock lock(m_mutex);
    return !m_stopSignal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping; });
}

void Transport::stop()
{
    {
        // Setting the flag under the mutex keeps a pause() that has just tested it from missing
        // the notification.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stopSignal.notify_all();
}

// Call this once the woken pauses have returned; one that rechecks the flag afterwards sleeps on
// to its timeout.
void Transport::restart()
{
    std::lock_guard lock(m_mutex);
    m_stopping = false;
}

bool Transport::intercept(const httplib::Request& req, httplib::Response& res, const TransportFaults& f)
{
    // The delay comes first, so dropped and injected answers are late too.
    const int latency = latencyOf(f);
    if (latency > 0 && !pause(latency)) {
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

void Transport::send(httplib::Response& res, Body body, const TransportFaults& f, const char* contentType)
{
    // Always a provider with a length: httplib then neither compresses nor chunks, so the
    // declared Content-Length is the body's real size.
    const auto shared = std::make_shared<const Body>(std::move(body));
    const size_t total = shared->size();
    const size_t limit = f.truncatedBody ? total / 2 : total;
    const int delay = f.trickleDelayMs;
    // The provider runs after send() has returned, so it shares ownership of the body, and this
    // Transport must still exist then.
    res.set_content_provider(
        total, contentType,
        [this, shared, limit, delay](size_t offset, size_t length, httplib::DataSink& sink) {
            if (offset >= limit) {
                return false; // closes the connection short of the declared length
            }
            // At most 64 KiB per call, so large padding is built in small pieces.
            size_t n = std::min({length, size_t{64} * 1024, limit - offset});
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

} // namespace Catalogue
