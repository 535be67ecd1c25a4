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

static std::vector<std::unique_ptr<Source>> everySource(const LiveOptions& options)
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

std::vector<std::unique_ptr<Source>> makeSources(const LiveOptions& options)
{
    std::vector<std::unique_ptr<Source>> sources = everySource(options);
    if (!options.sources.isEmpty()) {
        std::erase_if(sources, [&](const auto& s) { return !options.sources.contains(s->code().toLower()); });
    }
    return sources;
}

QStringList knownSourceCodes()
{
    static const QStringList codes = [] {
        QStringList list;
        for (const std::unique_ptr<Source>& source : everySource(LiveOptions{})) {
            list.append(source->code().toLower());
        }
        return list;
    }();
    return codes;
}

bool parseSourceList(const QString& text, QStringList* codes, QString* error)
{
    const QStringList known = knownSourceCodes();
    const auto refuse = [&](const QString& why) {
        *error = QStringLiteral("%1 (the sources are %2)").arg(why, known.join(QStringLiteral(", ")));
        return false;
    };
    QStringList chosen;
    for (const QString& name : text.split(QLatin1Char(','))) {
        const QString code = name.trimmed().toLower();
        if (code.isEmpty()) {
            continue;
        }
        if (!known.contains(code)) {
            return refuse(QStringLiteral("there is no source named \"%1\"").arg(name.trimmed()));
        }
        if (!chosen.contains(code)) {
            chosen.append(code);
        }
    }
    if (chosen.isEmpty()) {
        return refuse(QStringLiteral("no source is named"));
    }
    *codes = chosen;
    return true;
}

} // namespace Catalogue
