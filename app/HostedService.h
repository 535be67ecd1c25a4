#pragma once

#include <QString>

#include <memory>

namespace Catalogue {
class Server;
struct LiveOptions;
} // namespace Catalogue

// The live store's options as the configuration sets them: the sources' addresses from the
// environment, the user's contact, and the sources a "live:LIST" service setting names (all of them
// for any other setting). False with *error set when that list cannot be used.
bool configuredLiveOptions(Catalogue::LiveOptions* options, QString* error);

// The catalogue the program serves itself when the service setting names "live" or "sample": a
// catalogue server in this process on a free loopback port, whose address Core's searches then use.
// The address carries a secret made at start-up, without which the server answers nothing.
class HostedService {
public:
    HostedService();
    ~HostedService(); // stops the server and hands the address back to the configuration
    HostedService(const HostedService&) = delete;
    HostedService& operator=(const HostedService&) = delete;

    // Starts the configured hosted service, if one is configured; false with *error set when it
    // cannot start.
    bool start(QString* error);
    bool isRunning() const { return m_server != nullptr; }
    Catalogue::Server* server() const { return m_server.get(); }

private:
    std::unique_ptr<Catalogue::Server> m_server;
};
