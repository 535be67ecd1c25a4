/*
 * Opens loopback sockets with the plain socket calls, either for a small server or to occupy an
 * address that never answers. The silent address depends on its listener never calling accept(),
 * and on the filler connections staying open as long as the object lives.
 */
#include "SilentAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

int listenOnLoopback(int* port)
{
    *port = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The order counts: port 0 lets bind() choose a port, and getsockname() then reads it back.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

SilentAddress::SilentAddress(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(0x7f000002);
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_ok = m_listener >= 0 &&
           ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           ::listen(m_listener, 0) == 0;
    // Fills the queue: later connections are dropped unanswered.
    for (int i = 0; m_ok && i < 3; ++i) {
        // Non-blocking, because connect() would otherwise wait here once the queue is full.
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Kept open until the destructor closes them, since they hold the queue's places.
        m_fillers.push_back(filler);
    }
}

SilentAddress::~SilentAddress()
{
    for (const int fd : m_fillers) {
        ::close(fd);
    }
    if (m_listener >= 0) {
        ::close(m_listener);
    }
}
