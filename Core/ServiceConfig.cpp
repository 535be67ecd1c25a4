/*
 * Finds out which service to ask and builds the request address for it. Settings come from the
 * environment first and then from the user's configuration file, and are looked up again at each
 * call. A hosted service hands in its address template and secret at run time; both are shared by
 * the whole process and guarded by one mutex. The template then stands in for the configured word,
 * and the secret is masked in addresses prepared for display.
 */
#include <JacketeerCore/ServiceConfig.h>

#include <QMutex>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

namespace JacketeerCore {

const char* const ServiceNamespace = "http://webservices.amazon.com/AWSECommerceService/2005-10-05";

namespace {

QMutex hostedMutex;
// This and hostedSecret return references to shared strings, so callers hold hostedMutex for as
// long as they use them.
QString& hostedTemplate()
{
    static QString value;
    return value;
}
QString& hostedSecret()
{
    static QString value;
    return value;
}

QVariant serviceSetting(const char* environmentName, const QString& key)
{
    // A variable that is set but empty counts as unset, so the file still decides. A key missing
    // there too gives an invalid QVariant, which the callers read as an empty string.
    const QByteArray fromEnvironment = qgetenv(environmentName);
    if (!fromEnvironment.isEmpty())
        return QString::fromLocal8Bit(fromEnvironment);
    const QString file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                         QStringLiteral("/Jacketeer/service.conf");
    QSettings settings(file, QSettings::IniFormat);
    return settings.value(QStringLiteral("Service/") + key);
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

QString configuredService()
{
    const QVariant value = serviceSetting("JACKETEER_SERVICE_URL", QStringLiteral("Endpoint"));
    // The file's reader takes an unquoted value with commas for a list: "live:itunes,deezer".
    const QString configured =
        value.typeId() == QMetaType::QStringList ? value.toStringList().join(u',') : value.toString();
    return configured.isEmpty() ? QStringLiteral("live") : configured;
}

bool isHostedService(const QString& service)
{
    // "live:itunes" is hosted, but "livestream" and "sample:x" are not: only live takes a suffix,
    // and only after a colon.
    return service.compare(u"live", Qt::CaseInsensitive) == 0 ||
           service.startsWith(u"live:", Qt::CaseInsensitive) ||
           service.compare(u"sample", Qt::CaseInsensitive) == 0;
}

void setHostedServiceUrlTemplate(const QString& urlTemplate, const QString& secret)
{
    const QMutexLocker lock(&hostedMutex);
    hostedTemplate() = urlTemplate;
    // An address shown after the service ended may still carry the last secret: it stays masked.
    if (!secret.isEmpty())
        hostedSecret() = secret;
}

QString configuredServiceUrlTemplate()
{
    const QString configured = configuredService();
    if (isHostedService(configured)) {
        // The returned copy is made before the lock is released. While no template is set, the
        // configured word itself, such as "live", is returned.
        const QMutexLocker lock(&hostedMutex);
        if (!hostedTemplate().isEmpty())
            return hostedTemplate();
    }
    return configured;
}

QString configuredSubscriptionId()
{
    return serviceSetting("JACKETEER_SUBSCRIPTION_ID", QStringLiteral("SubscriptionId")).toString();
}

QString configuredContact()
{
    return serviceSetting("JACKETEER_CONTACT", QStringLiteral("Contact")).toString().trimmed();
}

QByteArray buildRequestAddress(const QString& urlTemplate, const QString& localeDomain, qint32 page,
                               const QString& searchIndex, const QString& subscriptionId,
                               const QString& keywords)
{
    // A domain passes unchanged; anything else is encoded so that it cannot add a path, a query
    // or a user name to the address (and so send the request, identifier and all, elsewhere).
    QByteArray address = urlTemplate.toUtf8().replace("{locale}", QUrl::toPercentEncoding(localeDomain));
    address += "?Service=AWSECommerceService";
    address += "&ItemPage=" + QUrl::toPercentEncoding(QString::number(page));
    address += "&SearchIndex=" + QUrl::toPercentEncoding(searchIndex);
    address += "&SubscriptionId=" + QUrl::toPercentEncoding(subscriptionId);
    // Encoding keeps the keywords a single parameter: "AC&DC" becomes "AC%26DC" instead of
    // starting a new one.
    address += "&Keywords=" + QUrl::toPercentEncoding(keywords);
    address += "&Version=2005-10-05&ResponseGroup=Small,Images&Operation=ItemSearch";
    return address;
}

QString maskSubscriptionId(const QString& address)
{
    static const QRegularExpression value(QStringLiteral("([?&]SubscriptionId=)[^&#]*"),
                                          QRegularExpression::CaseInsensitiveOption);
    QString shown = QString(address).replace(value, QStringLiteral("\\1********"));
    const QMutexLocker lock(&hostedMutex);
    // The secret may stand outside the SubscriptionId parameter, so it is replaced wherever it
    // occurs. The check matters because replacing an empty string would insert asterisks between
    // the characters.
    if (!hostedSecret().isEmpty())
        shown.replace(hostedSecret(), QStringLiteral("********"));
    return shown;
}

} // namespace JacketeerCore
