#include "SilentAddress.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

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
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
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
