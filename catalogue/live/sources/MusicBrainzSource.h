#pragma once

#include "Source.h"

namespace Catalogue {

// The Cover Art Archive's picture hosts: its own, whose picture addresses redirect to the Internet
// Archive's, and the archive's, whose storage hosts are below it.
const QStringList& coverArtHosts();
const SourceDescription& musicBrainzDescription();

// MusicBrainz's release groups with their front covers from the Cover Art Archive: albums, the same
// in every locale. A search names no pictures; the archive's address of each release group's front
// picture says whether it has one.
class MusicBrainzSource final : public Source {
public:
    explicit MusicBrainzSource(SourceSettings settings);

    bool serves(const QString& searchIndex) const override;
    QList<QUrl> requests(const StoreQuery& query) const override;
    ParsedAnswer read(const QByteArray& body, const QString& searchIndex) const override;
    // Asked too often, MusicBrainz answers 503 (the refusal ends within seconds); a 403 refuses the
    // User-Agent.
    bool isThrottle(int httpStatus) const override;

    // The Cover Art Archive's thumbnails of a release group's front: 250, 500 and 1200 pixels.
    QList<int> frontBoxes() const override;
    QUrl frontPicture(const LiveEntry& entry, int box) const override;
    QString listingName() const override;
    QString listingCode() const override;
};

} // namespace Catalogue
