#pragma once

#include "Faults.h"
#include "SearchProtocol.h"

#include <condition_variable>
#include <mutex>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace Catalogue {

// Puts answers on the wire through httplib, misbehaving as the transport faults say.
class Transport {
public:
    // Sleeps unless stop() comes first; false when it does.
    bool pause(int ms);
    // Cuts every pause short, now and until restart().
    void stop();
    void restart();

    // Latency, a dropped connection or an injected status; true when the answer is decided.
    bool intercept(const httplib::Request& req, httplib::Response& res, const TransportFaults& faults);
    // Sends with a declared length, truncated or trickled as the faults say.
    void send(httplib::Response& res, Body body, const TransportFaults& faults, const char* contentType);

private:
    std::mutex m_mutex;
    std::condition_variable m_stopSignal;
    bool m_stopping = false;
};

} // namespace Catalogue
