#pragma once

#include "Source.h"

namespace Catalogue {

// The Cover Art Archive asked by a MusicBrainz id the caller already knows (from a track's tags),
// without a search: a release group's front at /release-group/{mbid}/front-{box}, a release's at
// /release/{mbid}/front-{box}. It is MusicBrainz's archive: its pictures, hosts and settings.
class CoverArtById final : public Source {
public:
    // `settings`: MusicBrainz's (its listing base is the archive's).
    CoverArtById(SourceSettings settings, bool release);

    bool serves(const QString&) const override { return false; }
    QList<QUrl> requests(const StoreQuery&) const override { return {}; }
    ParsedAnswer read(const QByteArray&, const QString&) const override { return {}; }

    // An entry to read the front of: its ASIN names the id. Empty for text that is no MusicBrainz id.
    static bool entryFor(const QString& mbid, LiveEntry* entry);

    QList<int> frontBoxes() const override;
    QUrl frontPicture(const LiveEntry& entry, int box) const override;
    QString listingName() const override;
    QString listingCode() const override;

private:
    bool m_release;
};

} // namespace Catalogue
