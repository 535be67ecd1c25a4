/*
 * Turns a known MusicBrainz id into front picture addresses without a search. entryFor keeps the
 * normalised id in the entry's ASIN behind the source's prefix, and frontPicture later cuts it out
 * again, so both depend on that one format. m_release chooses between the release and the release
 * group path.
 */
#include "CoverArtById.h"

#include "MusicBrainzReaders.h"
#include "MusicBrainzSource.h"

namespace Catalogue {

CoverArtById::CoverArtById(SourceSettings settings, bool release)
    : Source(musicBrainzDescription(), std::move(settings))
    , m_release(release)
{
}

bool CoverArtById::entryFor(const QString& mbid, LiveEntry* entry)
{
    const QString id = mbid.trimmed().toLower();
    // A refused id leaves *entry untouched, since the reset comes after this check.
    if (!isMbid(id)) {
        return false;
    }
    *entry = LiveEntry{};
    entry->source = idOf(musicBrainzDescription());
    entry->asin = musicBrainzDescription().asinPrefix + QLatin1Char(':') + id;
    entry->searchIndex = QStringLiteral("Music");
    return true;
}

QList<int> CoverArtById::frontBoxes() const
{
    return {250, 500, 1200};
}

QUrl CoverArtById::frontPicture(const LiveEntry& entry, int box) const
{
    const QString prefix = asinPrefix() + QLatin1Char(':');
    const QString mbid = entry.asin.mid(prefix.size());
    // Checked again because the id becomes part of the path: an ASIN with another prefix gives an
    // empty address.
    if (!entry.asin.startsWith(prefix) || !isMbid(mbid)) {
        return {};
    }
    // As https://musicbrainz.org/doc/Cover_Art_Archive/API names them.
    const QString path =
        m_release ? QStringLiteral("/release/%1/front-%2") : QStringLiteral("/release-group/%1/front-%2");
    return below(settings().listingBase, path.arg(mbid).arg(box), {});
}

QString CoverArtById::listingName() const
{
    return QStringLiteral("the Cover Art Archive");
}

QString CoverArtById::listingCode() const
{
    return QStringLiteral("CoverArtArchive");
}

} // namespace Catalogue
