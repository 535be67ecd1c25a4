#include "ServiceConfig.h"

#include <QDir>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

namespace JacketeerCore {

const char* const ServiceNamespace = "http://webservices.amazon.com/AWSECommerceService/2005-10-05";

namespace {

QVariant serviceSetting(const char* environmentName, const QString& key)
{
    const QByteArray fromEnvironment = qgetenv(environmentName);
    if (!fromEnvironment.isEmpty())
        return QString::fromLocal8Bit(fromEnvironment);
    const QString file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                         QStringLiteral("/Jacketeer/service.conf");
    QSettings settings(file, QSettings::IniFormat);
    return settings.value(QStringLiteral("Service/") + key);
}

// A locale becomes part of the host name: anything but a plain domain could move the
// request (and the subscription identifier in it) somewhere else.
bool isPlainHostName(const QString& text)
{
    static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?"
                                                            "(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*$"));
    return text.size() <= 253 && hostName.match(text).hasMatch();
}

} // namespace

QStringList localeDomains()
{
    return {QStringLiteral("amazon.ca"),  QStringLiteral("amazon.co.jp"), QStringLiteral("amazon.co.uk"),
            QStringLiteral("amazon.com"), QStringLiteral("amazon.de"),    QStringLiteral("amazon.fr")};
}

QString defaultLocaleDomain()
{
    return QStringLiteral("amazon.com");
}

QString configuredServiceUrlTemplate()
{
    const QString configured = serviceSetting("JACKETEER_SERVICE_URL", QStringLiteral("Endpoint")).toString();
    return configured.isEmpty() ? QStringLiteral("http://webservices.{locale}/onca/xml") : configured;
}

QString configuredSubscriptionId()
{
    return serviceSetting("JACKETEER_SUBSCRIPTION_ID", QStringLiteral("SubscriptionId")).toString();
}

QByteArray buildRequestAddress(const QString& urlTemplate, const QString& localeDomain, qint32 page,
                               const QString& searchIndex, const QString& subscriptionId,
                               const QString& keywords)
{
    if (!isPlainHostName(localeDomain))
        return {};
    QByteArray address = QString(urlTemplate).replace(QStringLiteral("{locale}"), localeDomain).toUtf8();
    address += "?Service=AWSECommerceService";
    address += "&ItemPage=" + QUrl::toPercentEncoding(QString::number(page));
    address += "&SearchIndex=" + QUrl::toPercentEncoding(searchIndex);
    address += "&SubscriptionId=" + QUrl::toPercentEncoding(subscriptionId);
    address += "&Keywords=" + QUrl::toPercentEncoding(keywords);
    address += "&Version=2005-10-05&ResponseGroup=Small,Images&Operation=ItemSearch";
    return address;
}

QString maskSubscriptionId(const QString& address)
{
    static const QRegularExpression value(QStringLiteral("([?&]SubscriptionId=)[^&#]*"),
                                          QRegularExpression::CaseInsensitiveOption);
    return QString(address).replace(value, QStringLiteral("\\1********"));
}

} // namespace JacketeerCore
