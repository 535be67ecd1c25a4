#pragma once

#include "LiveEntry.h"

#include <QStringList>
#include <QUrl>

namespace Catalogue {

// Which picture addresses of a source are passed on: https on the hosts its documentation names,
// and, only where the source's base address was set by the user, that base's own origin (the
// redirects of several sources' pictures: each of theirs).
class PictureRule {
public:
    PictureRule() = default;
    PictureRule(QStringList hostSuffixes, const QUrl& extraOrigin = {});
    PictureRule(QStringList hostSuffixes, QList<QUrl> extraOrigins);
    static PictureRule forSource(SourceId source, const QUrl& overriddenBase = {});
    bool allows(const QUrl& url) const;
    // Where a redirect from `from` to `location` leads, when the rule allows it: the location
    // resolved, an http address on the rule's hosts asked as https (the Cover Art Archive gives
    // some so). Empty when it may not be followed.
    QUrl redirectTarget(const QUrl& from, const QString& location) const;
    // An http address on the rule's hosts as https, where the same picture answers; any other as it is.
    QUrl secured(const QUrl& url) const;

private:
    bool onHosts(const QString& host) const;
    bool atExtraOrigin(const QString& scheme, const QString& host, int port) const;

    QStringList m_hostSuffixes;
    QList<QUrl> m_extraOrigins;
};

// A picture's address redirects at most this often before it is a failed picture.
inline constexpr int MaxPictureRedirects = 5;

} // namespace Catalogue
