#pragma once

// A live store's options with every source's addresses at its local stand-in (over loopback HTTP),
// for the suites that link the catalogue.

#include "LiveStore.h"
#include "SourceStandIn.h"

namespace Catalogue {

inline LiveOptions standInOptions(const SourceStandIn& itunes, const SourceStandIn& deezer,
                                  const SourceStandIn& musicBrainz, const QString& cacheFolder)
{
    LiveOptions o;
    o.source(u"itunes").base = itunes.baseUrl();
    o.source(u"itunes").baseOverridden = true;
    o.source(u"deezer").base = deezer.baseUrl();
    o.source(u"deezer").baseOverridden = true;
    o.source(u"musicbrainz").base = musicBrainz.baseUrl();
    o.source(u"musicbrainz").baseOverridden = true;
    o.source(u"musicbrainz").listingBase = musicBrainz.coverArtUrl();
    o.source(u"musicbrainz").listingBaseOverridden = true;
    o.cacheFolder = cacheFolder;
    return o;
}

} // namespace Catalogue
