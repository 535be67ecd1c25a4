/*
 * Runs the catalogue server inside this process when the configured service is a hosted one, and
 * points Core's searches at it. start builds the options, starts the server and only then
 * publishes its address and secret through setHostedServiceUrlTemplate; the destructor undoes
 * this. For an address template start does nothing and still succeeds.
 */
#include "HostedService.h"

#include "CatalogueServer.h"
#include "Source.h"

#include <JacketeerCore/ServiceConfig.h>

bool configuredLiveOptions(Catalogue::LiveOptions* options, QString* error)
{
    const QString service = JacketeerCore::configuredService();
    *options = Catalogue::LiveOptions::fromEnvironment();
    options->contact = JacketeerCore::configuredContact();
    // "live:itunes,deezer": only the sources named are asked.
    QString listError;
    // The list is all that follows the first colon: "live:itunes,deezer" gives "itunes,deezer".
    // Plain "live" skips the parsing.
    if (service.startsWith(u"live:", Qt::CaseInsensitive) &&
        !Catalogue::parseSourceList(service.section(u':', 1), &options->sources, &listError)) {
        *error = QStringLiteral(
                     "The service setting \"%1\" (Endpoint, or JACKETEER_SERVICE_URL) cannot be used: %2.")
                     .arg(service, listError);
        return false;
    }
    return true;
}

HostedService::HostedService() = default;

HostedService::~HostedService()
{
    // Null unless start got as far as a running server. The address is withdrawn before the server
    // stops, so that no search is sent to a closed port.
    if (m_server) {
        JacketeerCore::setHostedServiceUrlTemplate({});
        m_server->stop();
    }
}

bool HostedService::start(QString* error)
{
    const QString service = JacketeerCore::configuredService();
    if (!JacketeerCore::isHostedService(service))
        return true;
    Catalogue::ServerOptions options;
    options.live = service.compare(u"sample", Qt::CaseInsensitive) != 0;
    if (options.live && !configuredLiveOptions(&options.liveOptions, error))
        return false;
    options.requestLogLimit = 1; // nobody reads the log here
    // Only this process learns the secret: other users and web pages get 403 and spend nothing.
    options.accessSecret = Catalogue::Server::makeAccessSecret();
    auto server = std::make_unique<Catalogue::Server>(options);
    // Port 0 lets the system pick a free port, so the address is known only once this succeeds.
    if (!server->start(QStringLiteral("127.0.0.1"), 0)) {
        *error =
            QStringLiteral("The %1 catalogue could not be started: %2")
                .arg(options.live ? QStringLiteral("live") : QStringLiteral("sample"), server->errorString());
        return false;
    }
    JacketeerCore::setHostedServiceUrlTemplate(server->serviceUrlTemplate(), options.accessSecret);
    m_server = std::move(server);
    return true;
}
