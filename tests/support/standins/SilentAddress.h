#pragma once

#include <vector>

// A listener on 127.0.0.2 at a port whose queue is full: a connection there is never answered, as
// with an address whose network does not route. For tests and benchmarks of the connection race.
// A socket listening on 127.0.0.1 at a port the system chose (its number in *port), or -1 when
// none could be opened; the caller closes it. For tests' own small servers.
int listenOnLoopback(int* port);

class SilentAddress {
public:
    explicit SilentAddress(int port);
    ~SilentAddress();
    SilentAddress(const SilentAddress&) = delete;
    SilentAddress& operator=(const SilentAddress&) = delete;
    bool ok() const { return m_ok; }

private:
    int m_listener = -1;
    bool m_ok = false;
    std::vector<int> m_fillers;
};
