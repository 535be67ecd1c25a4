/*
 * Turns one ordered list of sources into ids, keys, settings and the source objects a store asks.
 * A source's place in the list is its id, and its lower-cased code is the key under which options
 * hold its settings and name it as chosen. Both makeSources and pictureRedirects take their
 * settings through settingsOf, so they agree on where a source's pictures come from. The base
 * class's shared parts are here too: the picture rule fixed at construction, and the building of
 * request addresses on a base that may have a path of its own.
 */
#include "Source.h"

#include "DeezerSource.h"
#include "ITunesSource.h"
#include "LiveStore.h"
#include "MusicBrainzSource.h"

#include <algorithm>
#include <stdexcept>

namespace Catalogue {

// The sources, in the order their results are interleaved. A new source is its own files, their
// include above and one line here.
const std::vector<const SourceDescription*>& registeredSources()
{
    // Built on the first call, so it does not depend on the order in which files initialise their
    // statics.
    static const std::vector<const SourceDescription*> sources{
        &iTunesDescription(),
        &deezerDescription(),
        &musicBrainzDescription(),
    };
    return sources;
}

const SourceDescription& describe(SourceId id)
{
    // at() throws std::out_of_range for an id beyond the list.
    return *registeredSources().at(static_cast<size_t>(id));
}

// Compares addresses, not contents: description must be the registered object itself, as a copy
// would match nothing.
SourceId idOf(const SourceDescription& description)
{
    const std::vector<const SourceDescription*>& sources = registeredSources();
    return SourceId(std::find(sources.begin(), sources.end(), &description) - sources.begin());
}

int sourceCount()
{
    return static_cast<int>(registeredSources().size());
}

QString sourceKey(const SourceDescription& description)
{
    return description.code.toLower();
}

// The key must already be in lower case: "itunes" is found, "iTunes" throws.
SourceId sourceId(QStringView key)
{
    const std::vector<const SourceDescription*>& sources = registeredSources();
    const auto found = std::find_if(sources.begin(), sources.end(),
                                    [key](const SourceDescription* s) { return sourceKey(*s) == key; });
    if (found == sources.end()) {
        throw std::out_of_range("no source has the key " + key.toString().toStdString());
    }
    return SourceId(found - sources.begin());
}

// The picture rule is built from m_settings, not from the parameter, which has been moved from by
// then; this relies on m_settings being declared before m_pictures. The description is kept by
// reference and must outlive the source.
Source::Source(const SourceDescription& description, SourceSettings settings)
    : m_description(description)
    , m_settings(std::move(settings))
    , m_pictures(m_description.pictureHosts, pictureOrigin(m_settings))
{
}

QUrl Source::pictureOrigin(const SourceSettings& settings)
{
    // Pictures come from where the listings do, for a source that has them.
    if (settings.listingBase.isValid()) {
        // A base the user set is ignored here: with only the search address overridden, a source
        // with listings still gets no extra origin.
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
    // A base path "/mb/" with "/ws/2/release-group/" gives "/mb/ws/2/release-group/", without a
    // double slash; a bare "/" is cut to nothing.
    while (prefix.endsWith(QLatin1Char('/'))) {
        prefix.chop(1);
    }
    url.setPath(prefix + path);
    QStringList pairs;
    for (const auto& [key, value] : query) {
        pairs.append(key + QLatin1Char('=') + value);
    }
    // A null string removes the query altogether, so no lone "?" is left. Strict mode takes the
    // values as already encoded.
    url.setQuery(pairs.isEmpty() ? QString() : pairs.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

std::map<QString, SourceSettings> defaultSourceSettings()
{
    std::map<QString, SourceSettings> settings;
    for (const SourceDescription* description : registeredSources()) {
        settings.emplace(sourceKey(*description), description->defaults);
    }
    return settings;
}

// A source's settings as the options say; one the options do not name is set up by its defaults.
static const SourceSettings& settingsOf(const SourceDescription& description, const LiveOptions& options)
{
    // An entry in the options replaces the defaults whole, not field by field, so it has to carry
    // pacing and batch as well.
    const auto set = options.sourceSettings.find(sourceKey(description));
    return set != options.sourceSettings.end() ? set->second : description.defaults;
}

QString sourcePrefix(SourceId source)
{
    return describe(source).asinPrefix;
}

PictureRule PictureRule::forSource(SourceId source, const QUrl& overriddenBase)
{
    return PictureRule(describe(source).pictureHosts, overriddenBase);
}

PictureRule pictureRedirects(const LiveOptions& options)
{
    QStringList hosts;
    QList<QUrl> origins;
    // Goes through every registered source, including those the options leave out of the search.
    for (const SourceDescription* description : registeredSources()) {
        if (!description->picturesRedirect) {
            continue;
        }
        for (const QString& host : description->pictureHosts) {
            if (!hosts.contains(host)) {
                hosts.append(host);
            }
        }
        const QUrl origin = Source::pictureOrigin(settingsOf(*description, options));
        if (origin.isValid()) {
            origins.append(origin);
        }
    }
    return PictureRule(hosts, origins);
}

std::vector<std::unique_ptr<Source>> makeSources(const LiveOptions& options)
{
    std::vector<std::unique_ptr<Source>> sources;
    for (const SourceDescription* description : registeredSources()) {
        sources.push_back(description->make(settingsOf(*description, options)));
    }
    if (!options.sources.isEmpty()) {
        // Erasing keeps the registered order, whatever order the user named the sources in. The
        // chosen codes are compared in lower case, as parseSourceList gives them.
        std::erase_if(sources, [&](const auto& s) { return !options.sources.contains(s->code().toLower()); });
    }
    return sources;
}

QStringList knownSourceCodes()
{
    static const QStringList codes = [] {
        QStringList list;
        for (const SourceDescription* description : registeredSources()) {
            list.append(sourceKey(*description));
        }
        return list;
    }();
    return codes;
}

bool parseSourceList(const QString& text, QStringList* codes, QString* error)
{
    const QStringList known = knownSourceCodes();
    // Both values go into one arg() call, so a "%2" typed in a source name is not taken for a
    // place to fill.
    const auto refuse = [&](const QString& why) {
        *error = QStringLiteral("%1 (the sources are %2)").arg(why, known.join(QStringLiteral(", ")));
        return false;
    };
    QStringList chosen;
    for (const QString& name : text.split(QLatin1Char(','))) {
        const QString code = name.trimmed().toLower();
        // Blank parts are skipped: "itunes,,Deezer," gives itunes and deezer, while "," alone ends
        // as an empty list. codes is written only once the whole text has been accepted.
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
