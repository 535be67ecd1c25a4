#pragma once

#include "LiveSources.h"
#include "MusicBrainzSource.h" // coverArtHosts(): the archive's hosts, one list for the readers and its description

#include <QByteArray>
#include <QString>
#include <QStringList>

// Reading MusicBrainz's release-group searches and the Cover Art Archive's listings: plain
// functions over the answers' bytes, with nothing to ask and nothing to wait for.
namespace Catalogue {

// A keyword as one term of MusicBrainz's search syntax (Lucene): every special character escaped
// (+ - && || ! ( ) { } [ ] ^ " ~ * ? : \ / and the words AND OR NOT as terms), so it is never read as syntax.
QString luceneTerm(const QString& keyword);

// The `query` value of a release-group search for the user's keywords (split on blanks): every
// keyword must match, each in the artist or the release group's title on its own.
QString releaseGroupQuery(const QString& keywords);

// A release-group search answer (https://musicbrainz.org/ws/2/release-group/?query=...&fmt=json):
// entries of MusicBrainz (musicBrainzDescription()), asin "caa:<release-group mbid>", title, artist = the
// artist credit as MusicBrainz writes it (names with their join phrases), searchIndex "Music",
// no pictures yet. reported = the answer's "count". errorCause "BadAnswer" on anything unreadable.
// A release group without a well-formed id (lower-case 8-4-4-4-12 hex) or without a title is left out.
ParsedAnswer parseMusicBrainzAnswer(const QByteArray& body);

// A Cover Art Archive listing (https://coverartarchive.org/release-group/{mbid} or /release/{mbid}):
// the image marked front (`front: true`, else one whose `types` holds "Front") gives the entry's
// pictures: small = thumbnails "250" (else "small"), medium = "500" (else "large"), large = "1200"
// (no fall-back; never `image`, the original). Each candidate's source is MusicBrainz, its size
// unknown (0x0) and its `box` 250/500/1200. Addresses given as http:// on coverartarchive.org /
// archive.org are made https://. Only addresses the PictureRule allows are kept.
// Front: the entry's pictures were replaced by the front image's (at least one kept). NoFront: no
// front image, or none of its addresses kept. BadAnswer: no listing (an HTML error page, say).
// Only Front changes the entry.
ListingRead readCoverArtListing(const QByteArray& body, const PictureRule& pictures, LiveEntry* entry);

// Whether text is a MusicBrainz identifier as the readers take it: lower-case hex, 8-4-4-4-12.
bool isMbid(const QString& text);

} // namespace Catalogue
