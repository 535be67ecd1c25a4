#pragma once

/// \file ServiceConfig.h
/// Where the catalogue service is and how its addresses are built and shown.

#include "CoreExport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace JacketeerCore {

/// The service's namespace of the 2005-10-05 schema.
JACKETEERCORE_EXPORT extern const char* const ServiceNamespace;

/// The domains of the six service locales: Canada, Japan, United Kingdom, United States,
/// Germany, France.
JACKETEERCORE_EXPORT QStringList localeDomains();

/// The domain of the United States locale.
JACKETEERCORE_EXPORT QString defaultLocaleDomain();

/// The configured service (`JACKETEER_SERVICE_URL`, else `Endpoint` in service.conf, else "live"):
/// "live" (the public catalogues; "live:itunes,deezer" names the ones to ask) or "sample" (the
/// bundled sample catalogue), both of which the program hosts itself, or an address template with
/// its `{locale}` placeholder.
JACKETEERCORE_EXPORT QString configuredService();

/// Whether a configured service is one the program hosts in its own process ("live", "live:LIST",
/// "sample").
JACKETEERCORE_EXPORT bool isHostedService(const QString& service);

/// The address template of the service the program hosts, used in place of a configured "live" or
/// "sample"; empty ends that. `secret`, when given, is part of the template and of the addresses
/// the hosted service answers with; it is masked wherever an address is shown.
JACKETEERCORE_EXPORT void setHostedServiceUrlTemplate(const QString& urlTemplate,
                                                      const QString& secret = QString());

/// The address template searches go to: the hosted service's while one is set and the configured
/// service is a hosted one, else the configured service.
JACKETEERCORE_EXPORT QString configuredServiceUrlTemplate();

/// The configured subscription identifier of the catalogue service
/// (`JACKETEER_SUBSCRIPTION_ID`, else `SubscriptionId` in service.conf); empty when none.
JACKETEERCORE_EXPORT QString configuredSubscriptionId();

/// The user's contact address for the public catalogues the live service asks
/// (`JACKETEER_CONTACT`, else `Contact` in service.conf); empty when none.
JACKETEERCORE_EXPORT QString configuredContact();

/// The request address of one result page, every argument value (and any character of the
/// locale that a domain name does not have) percent-encoded.
JACKETEERCORE_EXPORT QByteArray buildRequestAddress(const QString& urlTemplate, const QString& localeDomain,
                                                    qint32 page, const QString& searchIndex,
                                                    const QString& subscriptionId, const QString& keywords);

/// The address with the value of its `SubscriptionId` parameter and the hosted service's secret
/// masked, for showing to people.
JACKETEERCORE_EXPORT QString maskSubscriptionId(const QString& address);

} // namespace JacketeerCore
