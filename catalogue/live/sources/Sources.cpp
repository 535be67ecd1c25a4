#include "Source.h"

#include "DeezerSource.h"
#include "ITunesSource.h"
#include "LiveStore.h"

#include <algorithm>

namespace Catalogue {

Source::Source(const SourceNames& names, SourceSettings settings)
    : m_names(names)
    , m_settings(std::move(settings))
    , m_pictures(m_names.pictureHosts, m_settings.baseOverridden ? m_settings.base : QUrl())
{
}

QUrl Source::batchRequest(const StoreQuery&, qint64, qint64) const
{
    return {};
}

QUrl Source::below(const QString& path, const QList<QPair<QString, QString>>& query) const
{
    QUrl url = m_settings.base;
    QString prefix = url.path();
    while (prefix.endsWith(QLatin1Char('/'))) {
        prefix.chop(1);
    }
    url.setPath(prefix + path);
    QStringList pairs;
    for (const auto& [key, value] : query) {
        pairs.append(key + QLatin1Char('=') + value);
    }
    url.setQuery(pairs.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

std::vector<std::unique_ptr<Source>> makeSources(const LiveOptions& options)
{
    std::vector<std::unique_ptr<Source>> sources;
    sources.push_back(std::make_unique<ITunesSource>(SourceSettings{options.itunesBase, options.itunesBaseOverridden,
                                                                    options.itunesPaceRequests,
                                                                    options.itunesPaceWindowMs, options.itunesBatch, 0}));
    sources.push_back(std::make_unique<DeezerSource>(SourceSettings{options.deezerBase, options.deezerBaseOverridden,
                                                                    options.deezerPaceRequests, options.deezerPaceWindowMs,
                                                                    options.deezerBatch, options.deezerMaxResults}));
    return sources;
}

const Source& defaultSource(SourceId id)
{
    static const std::vector<std::unique_ptr<Source>> sources = makeSources(LiveOptions{});
    const auto found = std::find_if(sources.begin(), sources.end(), [id](const auto& s) { return s->id() == id; });
    return **found;
}

QString sourcePrefix(SourceId source)
{
    return defaultSource(source).asinPrefix();
}

PictureRule PictureRule::forSource(SourceId source, const QUrl& overriddenBase)
{
    return PictureRule(defaultSource(source).pictureHosts(), overriddenBase);
}

const QStringList& coverArtHosts()
{
    static const QStringList hosts{QStringLiteral("coverartarchive.org"), QStringLiteral("archive.org")};
    return hosts;
}

PictureRule pictureRedirects(const LiveOptions& options)
{
    return PictureRule(coverArtHosts(), options.coverArtBaseOverridden ? options.coverArtBase : QUrl());
}

} // namespace Catalogue
