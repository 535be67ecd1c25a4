#pragma once

#include "Faults.h"
#include "LiveStore.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Catalogue {

// One request as it arrived; parameters are percent-decoded, in arrival order.
struct LoggedRequest {
    QString method;
    QString path;
    QString host;
    QList<QPair<QString, QString>> parameters;
    QString parameter(const QString& name) const; // first value, or a null QString
    // One console line: method, path, Host and parameters, with SubscriptionId masked.
    QString logLine() const;
};

struct ServerOptions {
    QString catalogueFile;              // empty: the built-in sample catalogue
    QString subscriptionId;             // the only identifier accepted; empty accepts any
    QString imageCacheDir;              // empty: a private temporary folder
    qsizetype requestLogLimit = 100000; // oldest logged requests are dropped beyond this
    bool live = false;                  // answer from the public catalogues (LiveStore) instead
    LiveOptions liveOptions = LiveOptions();
    // Non-empty: only requests whose path starts with /SECRET/ and whose Host header is the
    // server's own address are answered; anything else gets 403 before any other work.
    QString accessSecret = QString();
    // Without a secret: only requests whose Host header names this server are answered (a web page
    // whose name was rebound to this address sends its own name); the names here count as its own
    // too ("cat.lan", or with a port "cat.lan:80"). See ownHosts().
    bool ownHostOnly = false;
    QStringList allowedHosts = QStringList();
};

// The catalogue emulator: an HTTP server on its own threads.
class Server {
public:
    explicit Server(ServerOptions options = {});
    ~Server(); // stops the server
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Loads the catalogue and starts listening; port 0 picks a free port.
    // Returns false with errorString() set when the catalogue cannot be read or the port bound.
    bool start(const QString& bindAddress = QStringLiteral("127.0.0.1"), int port = 0);
    void stop();
    QString errorString() const;
    int port() const;
    // "http://127.0.0.1:PORT": the address listened on, numeric; for a wildcard address
    // (0.0.0.0, ::) the loopback address of its family. An empty bind address means 127.0.0.1.
    QString baseUrl() const;
    // True unless only a loopback address is listened on.
    bool reachableFromNetwork() const;
    // The Host headers answered once started: with a secret, the address listened on only; with
    // ownHostOnly, also 127.0.0.1, localhost and [::1] (for a loopback or wildcard address), the
    // service's webservices.LOCALE names and the allowed hosts, each with the port (without it too
    // on port 80); empty when any Host is answered.
    QStringList ownHosts() const;
    // Address template with a {locale} placeholder, as the client configures it:
    // "http://127.0.0.1:PORT/{locale}/onca/xml", or ".../SECRET/{locale}/onca/xml" with a secret.
    QString serviceUrlTemplate() const;
    // A fresh access secret: 192 random bits from the system's generator, URL-safe text.
    static QString makeAccessSecret();

    void setFaults(const Faults& faults);
    Faults faults() const;

    QList<LoggedRequest> requests() const;
    void clearRequests();

    // Called on a server thread for every request as it arrives.
    using RequestObserver = std::function<void(const LoggedRequest&)>;
    void setRequestObserver(RequestObserver observer);
    // Called on a server thread once an answer, body included, has been written to its
    // connection; with the request and the answer's status.
    using AnswerObserver = std::function<void(const LoggedRequest&, int status)>;
    void setAnswerObserver(AnswerObserver observer);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Catalogue
