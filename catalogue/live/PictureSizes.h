#pragma once

#include "LiveCache.h"
#include "LiveSources.h"
#include "Upstream.h"

#include <functional>

namespace Catalogue {

class Source;

// The true sizes of the pictures the store serves, read from their first bytes (kept in the cache),
// and the front pictures of a source whose search names none.
class PictureSizes {
public:
    using Clock = UpstreamClock;

    PictureSizes(Upstream& upstream, LiveCache& cache, const FetchLimits& limits, int readsAtOnce,
                 std::function<const PictureRule&(SourceId)> rules);

    // Largest: only each picture's largest box where it could still win, leaving the smaller boxes
    // (which depend on the source that wins) to a later read of the same entries.
    enum class Boxes { All, Largest };
    // Reads what the entries' pictures need, all at once within the per-host bound: of each
    // source's picture only its largest box (the smaller boxes follow from it), and nothing that
    // cannot change which source's pictures an entry takes.
    void read(const QList<LiveEntry*>& entries, Clock::time_point budgetEnd, Boxes boxes = Boxes::All);

    enum class Front {
        Found,  // the entry now holds the front's pictures, their sizes known
        None,   // no front (a 404), or none of its pictures can be used: the result is not listed
        Missed, // no answer in time, or a refusal that may pass: see `miss`
    };
    struct FrontRead {
        Front outcome = Front::None;
        FetchResult miss;
    };
    // Reads a result's front picture, largest box first (a smaller box where the archive has not
    // made the larger one). An answer is kept, a missing front too.
    FrontRead readFront(const Source& source, LiveEntry* entry, Clock::time_point budgetEnd);

private:
    enum class Read { Known, Absent, Refused, Missed };
    Read readAt(const QUrl& url, const PictureRule& rule, int redirects, Clock::time_point budgetEnd,
                int* width, int* height, FetchResult* last);
    void readOne(PictureCandidate* candidate, Clock::time_point budgetEnd);

    Upstream& m_upstream;
    LiveCache& m_cache;
    FetchLimits m_limits;
    int m_readsAtOnce;
    std::function<const PictureRule&(SourceId)> m_rules;
};

// Runs work(0) .. work(count - 1), at most `most` at once, each on a thread of its own.
void atOnce(qsizetype count, int most, const std::function<void(qsizetype)>& work);

} // namespace Catalogue
