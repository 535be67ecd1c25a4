#pragma once

#include <vector>

// A listener on 127.0.0.2 at a port whose queue is full: a connection there is never answered, as
// with an address whose network does not route. For tests and benchmarks of the connection race.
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
