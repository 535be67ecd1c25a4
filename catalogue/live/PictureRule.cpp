/*
 * Decides which picture addresses may be asked for, from a list of host suffixes and a list of
 * extra origins. A redirect goes through three steps: it is resolved against the address it came
 * from, raised to https where secured can do so, and then judged by allows. That order matters,
 * since allows refuses plain http on the suffix hosts.
 */
#include "PictureRule.h"


namespace Catalogue {

PictureRule::PictureRule(QStringList hostSuffixes, const QUrl& extraOrigin)
    : PictureRule(std::move(hostSuffixes), extraOrigin.isValid() ? QList<QUrl>{extraOrigin} : QList<QUrl>{})
{
}

PictureRule::PictureRule(QStringList hostSuffixes, QList<QUrl> extraOrigins)
    : m_hostSuffixes(std::move(hostSuffixes))
    , m_extraOrigins(std::move(extraOrigins))
{
}

bool PictureRule::allows(const QUrl& url) const
{
    if (!url.isValid() || !url.userInfo().isEmpty() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    // An extra origin must match in scheme, host and effective port, so it may be http or use an
    // unusual port.
    if (atExtraOrigin(scheme, host, url.port(scheme == u"https" ? 443 : 80))) {
        return true;
    }
    if (scheme != u"https" || url.port(443) != 443) {
        return false;
    }
    return onHosts(host);
}

bool PictureRule::atExtraOrigin(const QString& scheme, const QString& host, int port) const
{
    for (const QUrl& origin : m_extraOrigins) {
        if (origin.isValid() && scheme == origin.scheme().toLower() && host == origin.host().toLower() &&
            port == origin.port(scheme == u"https" ? 443 : 80)) {
            return true;
        }
    }
    return false;
}

// Hosts arrive in lower case, so the suffixes must be lower case too. The added dot keeps the
// suffix "pics.test" from matching "mypics.test".
bool PictureRule::onHosts(const QString& host) const
{
    for (const QString& suffix : m_hostSuffixes) {
        if (host == suffix || host.endsWith(QLatin1Char('.') + suffix)) {
            return true;
        }
    }
    return false;
}

QUrl PictureRule::redirectTarget(const QUrl& from, const QString& location) const
{
    const QUrl relative(location, QUrl::StrictMode);
    if (location.isEmpty() || !relative.isValid()) {
        return {};
    }
    const QUrl target = secured(from.resolved(relative));
    return allows(target) ? target : QUrl();
}

QUrl PictureRule::secured(const QUrl& url) const
{
    if (url.scheme().toLower() != u"http" || url.port(80) != 80 || !onHosts(url.host().toLower())) {
        return url;
    }
    QUrl secure = url;
    secure.setScheme(QStringLiteral("https"));
    // An explicit :80 would otherwise survive the change of scheme and fail the port 443 check in
    // allows.
    secure.setPort(-1);
    return secure;
}

} // namespace Catalogue
