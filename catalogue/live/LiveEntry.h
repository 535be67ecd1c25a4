#pragma once

#include <QList>
#include <QString>

#include <array>

namespace Catalogue {

// One of the public catalogues the live store asks (a Source, sources/): its place in the sources'
// list, from 0 to sourceCount() - 1.
enum class SourceId : int {};
int sourceCount();
// The registered source with this key ("itunes", "deezer", "musicbrainz"); a key no source has is
// a fault of the caller.
SourceId sourceId(QStringView key);
QString sourcePrefix(SourceId source); // the first part of an ASIN: "itunes"

// One picture a source offers for a size; its true size is known where the source fixes it.
struct PictureCandidate {
    QString url;
    int width = 0; // 0: not known yet, read from the picture's first bytes when needed
    int height = 0;
    SourceId source{}; // whose picture: an item's sizes all come from one source
    int box = 0; // the square box the source scaled this picture to fit (250 for a 250 px thumbnail); 0: not known
};

// One result of a source, as the store keeps it.
struct LiveEntry {
    SourceId source{};
    QString asin;        // "itunes:1440857781", "deezer:302127"
    QString title;
    QString artist;      // empty: none given
    QString searchIndex; // "Music", "DVD", "Software"
    std::array<QList<PictureCandidate>, 3> pictures; // small, medium, large; the best is chosen when served
    bool imitation = false; // karaoke, tribute, "originally performed by": never listed first
};

// What one upstream answer held.
struct ParsedAnswer {
    bool ok = false;
    QString errorCause; // when !ok: "Throttled", "Refused", "BadAnswer"
    QString errorText;
    QList<LiveEntry> entries;
    qint64 reported = 0; // the number of results the source reports for the whole search
    int received = 0;    // results in this answer, usable or not
    bool hasNext = false;  // a source that pages: the answer names a next batch
    qint64 nextIndex = -1; // where that batch starts; -1: none readable
};

// What a listing of one result's pictures held: a front picture (now the entry's), none, or no
// listing at all.
enum class ListingRead { Front, NoFront, BadAnswer };

} // namespace Catalogue
