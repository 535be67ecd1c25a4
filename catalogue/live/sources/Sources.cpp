#include "Source.h"

#include "DeezerSource.h"
#include "ITunesSource.h"
#include "LiveStore.h"
#include "MusicBrainzSource.h"

#include <algorithm>

namespace Catalogue {

Source::Source(const SourceNames& names, SourceSettings settings)
    : m_names(names)
    , m_settings(std::move(settings))
    , m_pictures(m_names.pictureHosts, pictureOrigin(m_settings))
{
}

QUrl Source::pictureOrigin(const SourceSettings& settings)
{
    // Pictures come from where the listings do, for a source that has them.
    if (settings.listingBase.isValid()) {
        return settings.listingBaseOverridden ? settings.listingBase : QUrl();
    }
    return settings.baseOverridden ? settings.base : QUrl();
}

QUrl Source::batchRequest(const StoreQuery&, qint64, qint64) const
{
    return {};
}

QUrl Source::frontPicture(const LiveEntry&, int) const
{
    return {};
}

QUrl Source::below(const QString& path, const QList<QPair<QString, QString>>& query) const
{
    return below(m_settings.base, path, query);
}

QUrl Source::below(const QUrl& base, const QString& path, const QList<QPair<QString, QString>>& query)
{
    QUrl url = base;
    QString prefix = url.path();
    while (prefix.endsWith(QLatin1Char('/'))) {
        prefix.chop(1);
    }
    url.setPath(prefix + path);
    QStringList pairs;
    for (const auto& [key, value] : query) {
        pairs.append(key + QLatin1Char('=') + value);
    }
    url.setQuery(pairs.isEmpty() ? QString() : pairs.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

static std::vector<std::unique_ptr<Source>> everySource(const LiveOptions& options)
{
    std::vector<std::unique_ptr<Source>> sources;
    SourceSettings itunes;
    itunes.base = options.itunesBase;
    itunes.baseOverridden = options.itunesBaseOverridden;
    itunes.paceRequests = options.itunesPaceRequests;
    itunes.paceWindowMs = options.itunesPaceWindowMs;
    itunes.batch = options.itunesBatch;
    sources.push_back(std::make_unique<ITunesSource>(itunes));
    SourceSettings deezer;
    deezer.base = options.deezerBase;
    deezer.baseOverridden = options.deezerBaseOverridden;
    deezer.paceRequests = options.deezerPaceRequests;
    deezer.paceWindowMs = options.deezerPaceWindowMs;
    deezer.batch = options.deezerBatch;
    deezer.maxResults = options.deezerMaxResults;
    sources.push_back(std::make_unique<DeezerSource>(deezer));
    SourceSettings musicBrainz;
    musicBrainz.base = options.musicBrainzBase;
    musicBrainz.baseOverridden = options.musicBrainzBaseOverridden;
    musicBrainz.paceRequests = options.musicBrainzPaceRequests;
    musicBrainz.paceWindowMs = options.musicBrainzPaceWindowMs;
    musicBrainz.batch = options.musicBrainzBatch;
    musicBrainz.listingBase = options.coverArtBase;
    musicBrainz.listingBaseOverridden = options.coverArtBaseOverridden;
    sources.push_back(std::make_unique<MusicBrainzSource>(musicBrainz));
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
