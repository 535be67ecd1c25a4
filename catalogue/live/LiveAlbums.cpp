// The live store's look-ups for the music library: the Cover Art Archive asked by a MusicBrainz id,
// and a found picture's bytes (one source's own results for one album: LiveStore.cpp).

#include "CoverArtById.h"
#include "LiveStore.h"

namespace Catalogue {

namespace {

LiveStore::AlbumResults failure(const QString& code, const QString& message)
{
    // Leaves the entry list empty and does not set ok, so the caller has only the code and the
    // message to go on.
    LiveStore::AlbumResults results;
    results.errorCode = code;
    results.errorMessage = message;
    return results;
}

} // namespace

LiveStore::AlbumResults LiveStore::coverArtById(MbidKind kind, const QString& mbid,
                                                Clock::time_point budgetEnd)
{
    // The archive's own settings, whether or not MusicBrainz is searched.
    const CoverArtById archive(m_options.source(u"musicbrainz"), kind == MbidKind::Release);
    LiveEntry entry;
    // The id is checked before the archive is asked, so a malformed one costs no request. The
    // message quotes at most its first 80 characters.
    if (!CoverArtById::entryFor(mbid, &entry)) {
        return failure(QStringLiteral("CoverArtArchive.BadId"),
                       QStringLiteral("\"%1\" is not a MusicBrainz identifier.").arg(mbid.left(80)));
    }
    const PictureSizes::FrontRead read = m_sizes.readFront(archive, &entry, budgetEnd);
    AlbumResults results;
    switch (read.outcome) {
    case PictureSizes::Front::Found:
        results.ok = true;
        results.entries.append(std::move(entry));
        break;
    // The archive answered that it has no front picture. That is a successful look-up with an
    // empty list, not an error.
    case PictureSizes::Front::None:
        results.ok = true;
        break;
    case PictureSizes::Front::Missed:
        results.errorCode = read.miss.outcome == FetchResult::Outcome::Unreachable
                                ? QStringLiteral("CoverArtArchive.Unreachable")
                                : QStringLiteral("CoverArtArchive.TimedOut");
        // Outcome Ok here means that an HTTP answer did arrive, so its status is reported; the
        // other outcomes have only the detail text to explain them.
        results.errorMessage =
            read.miss.outcome == FetchResult::Outcome::Unreachable
                ? QStringLiteral("The Cover Art Archive could not be reached: %1.").arg(read.miss.detail)
            : read.miss.outcome == FetchResult::Outcome::Ok
                ? QStringLiteral("The Cover Art Archive refused the front picture (HTTP %1).")
                      .arg(read.miss.httpStatus)
                : QStringLiteral("The Cover Art Archive did not answer in time: %1.").arg(read.miss.detail);
        break;
    }
    return results;
}

FetchResult LiveStore::fetchPicture(SourceId source, const QUrl& url, const FetchLimits& limits,
                                    Clock::time_point budgetEnd)
{
    const PictureRule& rule = picturesOf(source);
    // Tested before any request goes out. The refusal takes the form of a fetch result, so callers
    // handle it like any other failed fetch.
    if (!rule.allows(url)) {
        FetchResult refused;
        refused.outcome = FetchResult::Outcome::BadRedirect;
        refused.detail = QStringLiteral("the address is not one of the source's pictures");
        return refused;
    }
    // Applies the same rule to a redirect as to the first address; an empty address from
    // redirectTarget means the hop is not allowed. The rule is captured by reference, so this must
    // not outlive the call.
    const auto follow = [&rule](const QUrl& from, const QString& location) {
        return rule.redirectTarget(from, location);
    };
    return m_upstream.fetchFollowing(rule.secured(url), follow, MaxPictureRedirects, limits, budgetEnd);
}

} // namespace Catalogue
