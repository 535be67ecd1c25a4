#include "PictureSizes.h"

#include "Source.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace Catalogue {

namespace {

// What a picture's size is read from first; most pictures name their size well within it.
constexpr qint64 SizeReadBytes = 16 * 1024;
// Kept in the cache for a front address: no picture at that box, or no front at all.
constexpr int AbsentMark = -1;
constexpr int NoFrontMark = -2;

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whether a source other than `own` already holds a picture that wins over any picture of `own`
// that fits `box`, by the rule chosenPictures applies (the entry's own source keeps a tie, then the
// source listed first).
bool cannotWin(const LiveEntry& entry, SourceId own, int box, const std::vector<qint64>& known)
{
    if (box <= 0) {
        return false; // its size has no bound
    }
    const qint64 most = qint64{box} * box;
    for (int s = 0; s < static_cast<int>(known.size()); ++s) {
        const auto other = static_cast<SourceId>(s);
        if (other == own || known[s] == 0) {
            continue;
        }
        const bool keepsTie = other == entry.source || (own != entry.source && s < static_cast<int>(own));
        if (known[s] > most || (known[s] == most && keepsTie)) {
            return true;
        }
    }
    return false;
}

} // namespace

void atOnce(qsizetype count, int most, const std::function<void(qsizetype)>& work)
{
    std::atomic<qsizetype> next = 0;
    const auto worker = [&] {
        for (qsizetype i = next++; i < count; i = next++) {
            work(i);
        }
    };
    std::vector<std::thread> workers;
    const qsizetype threads = std::min<qsizetype>(count, std::max(1, most));
    for (qsizetype i = 1; i < threads; ++i) {
        try {
            workers.emplace_back(worker);
        } catch (const std::system_error&) {
            break; // the threads there are (this one at least) do the work
        }
    }
    if (threads > 0) {
        worker();
    }
    for (std::thread& thread : workers) {
        thread.join();
    }
}

PictureSizes::PictureSizes(Upstream& upstream, LiveCache& cache, const FetchLimits& limits, int readsAtOnce,
                           std::function<const PictureRule&(SourceId)> rules)
    : m_upstream(upstream)
    , m_cache(cache)
    , m_limits(limits)
    , m_readsAtOnce(std::max(1, readsAtOnce))
    , m_rules(std::move(rules))
{
}

PictureSizes::Read PictureSizes::readAt(const QUrl& url, const PictureRule& rule, int redirects,
                                        Clock::time_point budgetEnd, int* width, int* height,
                                        FetchResult* last)
{
    const auto follow = [&rule](const QUrl& from, const QString& location) {
        return rule.redirectTarget(from, location);
    };
    const auto fetch = [&](const QList<QPair<QByteArray, QByteArray>>& headers,
                           const std::function<bool(const QByteArray&)>& enough = {}) {
        return m_upstream.fetchFollowing(url, follow, redirects, m_limits, budgetEnd, headers, enough);
    };
    const qint64 most = m_limits.maxBytes;
    const qint64 first = std::min<qint64>(SizeReadBytes, most);
    SizeRead read = SizeRead::NeedMore;
    const auto parse = [&](const QByteArray& bytes) {
        read = pictureSizeFromBytes(bytes, width, height);
        return read != SizeRead::NeedMore;
    };
    // A partial answer is read whole (its connection stays usable) and parsed at its end; a source
    // that ignores Range sends the whole picture, which is cut off once the size is known.
    FetchResult fetched = fetch({{"Range", "bytes=0-" + QByteArray::number(first - 1)}}, parse);
    if (fetched.outcome == FetchResult::Outcome::Ok && fetched.httpStatus == 206) {
        const QByteArray head = fetched.body;
        parse(head);
        if (read == SizeRead::NeedMore && head.size() >= first && most > first) {
            // The header lies further in.
            fetched = fetch(
                {{"Range", "bytes=" + QByteArray::number(head.size()) + '-' + QByteArray::number(most - 1)}});
            if (fetched.outcome == FetchResult::Outcome::Ok && fetched.httpStatus == 206) {
                parse(head + fetched.body);
            }
        }
    }
    const FetchResult::Outcome outcome = fetched.outcome;
    const int status = fetched.httpStatus;
    *last = std::move(fetched);
    switch (outcome) {
    case FetchResult::Outcome::TimedOut:
    case FetchResult::Outcome::Stopped:
    case FetchResult::Outcome::Unreachable:
        return Read::Missed;
    case FetchResult::Outcome::BadRedirect:
        return Read::Refused;
    case FetchResult::Outcome::TooLarge:
        return Read::Absent;
    case FetchResult::Outcome::Ok:
        break;
    }
    if (status == 200 || status == 206) {
        return read == SizeRead::Known ? Read::Known : Read::Absent;
    }
    // Not there (404, 410, a refusal that lasts); a busy or failing host may answer later.
    return status == 429 || status >= 500 ? Read::Missed : Read::Absent;
}

void PictureSizes::readOne(PictureCandidate* candidate, Clock::time_point budgetEnd)
{
    // A picture may redirect only where its source's pictures are.
    FetchResult last;
    int width = 0;
    int height = 0;
    const Read read = readAt(QUrl(candidate->url), m_rules(candidate->source), MaxPictureRedirects, budgetEnd,
                             &width, &height, &last);
    if (read == Read::Missed && last.outcome != FetchResult::Outcome::Unreachable &&
        last.outcome != FetchResult::Outcome::Ok) {
        return; // unknown still: asked again by the next page that shows it
    }
    if (read == Read::Known) {
        candidate->width = width;
        candidate->height = height;
        m_cache.storePictureSize(candidate->url, width, height);
    } else {
        candidate->width = -1; // unusable: left out, never guessed
    }
}

void PictureSizes::read(const QList<LiveEntry*>& entries, Clock::time_point budgetEnd, Boxes boxes)
{
    struct Group {
        LiveEntry* entry;
        QList<PictureCandidate*>
            boxes; // one source's picture in the boxes it was scaled to fit, largest first
    };
    QList<Group> groups;
    for (LiveEntry* entry : entries) {
        std::vector<qsizetype> groupOfSource(static_cast<size_t>(sourceCount()), -1);
        QList<Group> ofEntry;
        for (QList<PictureCandidate>& candidates : entry->pictures) {
            for (PictureCandidate& candidate : candidates) {
                if (candidate.width == 0) {
                    m_cache.pictureSize(candidate.url, &candidate.width, &candidate.height);
                }
                if (candidate.box <= 0 || static_cast<size_t>(candidate.source) >= groupOfSource.size()) {
                    ofEntry.append({entry, {&candidate}});
                    continue;
                }
                qsizetype& group = groupOfSource[static_cast<size_t>(candidate.source)];
                if (group < 0) {
                    group = ofEntry.size();
                    ofEntry.append({entry, {&candidate}});
                } else {
                    ofEntry[group].boxes.append(&candidate);
                }
            }
        }
        for (Group& group : ofEntry) {
            if (std::any_of(group.boxes.begin(), group.boxes.end(),
                            [](const PictureCandidate* c) { return c->width == 0; })) {
                std::stable_sort(
                    group.boxes.begin(), group.boxes.end(),
                    [](const PictureCandidate* a, const PictureCandidate* b) { return a->box > b->box; });
                groups.append(std::move(group));
            }
        }
    }
    // First each picture's largest box, where it could still win; then, side by side, the smaller
    // boxes that do not follow from it, of the source that won only.
    const auto knownAreas = [](const LiveEntry& entry) {
        std::vector<qint64> known(static_cast<size_t>(sourceCount()));
        for (const QList<PictureCandidate>& candidates : entry.pictures) {
            for (const PictureCandidate& c : candidates) {
                if (c.width > 0 && c.height > 0 && static_cast<size_t>(c.source) < known.size()) {
                    qint64& area = known[static_cast<size_t>(c.source)];
                    area = std::max(area, qint64{c.width} * c.height);
                }
            }
        }
        return known;
    };
    QList<PictureCandidate*> reads;
    for (const Group& group : groups) {
        PictureCandidate* largest = group.boxes.first();
        if (largest->width == 0 &&
            !cannotWin(*group.entry, largest->source, largest->box, knownAreas(*group.entry))) {
            reads.append(largest);
        }
    }
    atOnce(reads.size(), m_readsAtOnce, [&](qsizetype i) { readOne(reads[i], budgetEnd); });
    if (boxes == Boxes::Largest) {
        return;
    }
    reads.clear();
    for (const Group& group : groups) {
        const PictureCandidate* largest = group.boxes.first();
        if (largest->width <= 0) {
            continue; // unusable, skipped, or the time ran out
        }
        const std::array<const PictureCandidate*, 3> chosen = chosenPictures(*group.entry);
        const bool won = std::any_of(chosen.begin(), chosen.end(), [&](const PictureCandidate* c) {
            return c && c->source == largest->source;
        });
        // A square picture fits a smaller square box at exactly the box's size (or its own); any
        // other shape leaves its smaller boxes to be read.
        const bool square = largest->width == largest->height;
        for (PictureCandidate* other : group.boxes.mid(1)) {
            if (other->width != 0) {
                continue;
            }
            if (square) {
                other->width = other->height = std::min(largest->width, other->box);
                m_cache.storePictureSize(other->url, other->width, other->height);
            } else if (won) {
                reads.append(other);
            }
        }
    }
    atOnce(reads.size(), m_readsAtOnce, [&](qsizetype i) { readOne(reads[i], budgetEnd); });
}

PictureSizes::FrontRead PictureSizes::readFront(const Source& source, LiveEntry* entry,
                                                Clock::time_point budgetEnd)
{
    const QList<int> boxes = source.frontBoxes(); // small, medium, large
    const PictureRule& rule = source.pictures();
    FrontRead result;
    for (qsizetype b = boxes.size() - 1; b >= 0; --b) {
        const QUrl url = source.frontPicture(*entry, boxes[b]);
        if (url.isEmpty()) {
            return result;
        }
        const QString key = url.toString(QUrl::FullyEncoded);
        int width = 0;
        int height = 0;
        Read read = Read::Missed;
        if (m_cache.pictureSize(key, &width, &height)) {
            read = width > 0 ? Read::Known : width == NoFrontMark ? Read::Refused : Read::Absent;
        } else {
            // The first hop tells a missing front (the archive's 404) from a picture missing further on.
            const auto range = QList<QPair<QByteArray, QByteArray>>{
                {"Range",
                 "bytes=0-" + QByteArray::number(std::min<qint64>(SizeReadBytes, m_limits.maxBytes) - 1)}};
            FetchResult first = m_upstream.fetch(url, m_limits, budgetEnd, range);
            if (first.outcome == FetchResult::Outcome::Ok && isRedirect(first.httpStatus)) {
                const QUrl target = rule.redirectTarget(url, first.location);
                read = target.isEmpty() ? Read::Refused
                                        : readAt(target, rule, MaxPictureRedirects - 1, budgetEnd, &width,
                                                 &height, &first);
            } else if (first.outcome == FetchResult::Outcome::Ok &&
                       (first.httpStatus == 200 || first.httpStatus == 206)) {
                // Served in place (a mirror): its first bytes are here already.
                read = pictureSizeFromBytes(first.body, &width, &height) == SizeRead::Known ? Read::Known
                                                                                            : Read::Absent;
            } else if (first.outcome == FetchResult::Outcome::Ok &&
                       (first.httpStatus == 404 || first.httpStatus == 410)) {
                read = Read::Refused; // no front at all
            } else if (first.outcome == FetchResult::Outcome::Ok && first.httpStatus != 429 &&
                       first.httpStatus < 500) {
                read = Read::Absent;
            }
            if (read == Read::Missed) {
                result.outcome = Front::Missed;
                result.miss = std::move(first);
                return result;
            }
            const int mark = read == Read::Refused ? NoFrontMark : AbsentMark;
            m_cache.storePictureSize(key, read == Read::Known ? width : mark,
                                     read == Read::Known ? height : mark);
        }
        if (read == Read::Refused) {
            return result; // no front, or its pictures lead where they may not: no other box is better
        }
        if (read == Read::Absent) {
            continue; // the archive makes no thumbnail larger than the picture: a smaller box may be there
        }
        for (int size = 0; size < 3; ++size) {
            entry->pictures[size].clear();
        }
        for (qsizetype smaller = 0; smaller <= b && smaller < 3; ++smaller) {
            PictureCandidate candidate{
                source.frontPicture(*entry, boxes[smaller]).toString(QUrl::FullyEncoded), width, height,
                source.id(), boxes[smaller]};
            fitInBox(width, height, boxes[smaller], &candidate.width, &candidate.height);
            entry->pictures[static_cast<size_t>(smaller)].append(candidate);
        }
        result.outcome = Front::Found;
        return result;
    }
    return result;
}

} // namespace Catalogue
