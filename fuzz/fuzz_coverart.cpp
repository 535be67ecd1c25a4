// Feeds arbitrary bytes to the live store's Cover Art Archive reader as a listing, under the
// archive's own picture rule and under one with a user-set base address, and checks what it keeps.
// Linked with libFuzzer as fuzz_coverart, and with replay_main.cpp as the corpus replay test.

#include "LiveAnswerChecks.h"
#include "MusicBrainzReaders.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr char Target[] = "fuzz_coverart";

// Stands in the large slot before each reading, to show whether the reader replaced or kept what
// was there.
const QString Earlier = QStringLiteral("https://coverartarchive.org/earlier-1200.jpg");

bool onArchiveHost(const QUrl& url)
{
    const QString host = url.host().toLower();
    for (const QString& suffix : Catalogue::coverArtHosts()) {
        // The dot keeps a host that merely ends in the same letters from matching:
        // coverartarchive.org is no subdomain of archive.org and counts only through its own place
        // in the list.
        if (host == suffix || host.endsWith(u'.' + suffix))
            return true;
    }
    return false;
}

// Whether Qt's own reading of the listing holds an image the reader may take for the front.
bool listsAFront(const QJsonArray& images)
{
    for (const QJsonValue& image : images) {
        // Values of the wrong type read as empty: an image that is no object, or `types` that is
        // no array, names no front, and a `front` of "true" in quotes is not true.
        const QJsonObject object = image.toObject();
        if (object.value(u"front").toBool(false) || object.value(u"types").toArray().contains(QStringLiteral("Front")))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Wraps the fuzzer's bytes without copying them, so body is valid only during this call.
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    // Comes first because the checks below measure the reader against this parse.
    LiveFuzz::checkBoundedJson(body, Target);
    QJsonDocument document;
    QString error;
    const bool parsed = Catalogue::parseBoundedJson(body, &document, &error);
    const QJsonValue images = document.object().value(u"images");

    const int boxes[3] = {250, 500, 1200};
    // The second rule also allows an origin on plain http, so http addresses can rightly be kept
    // under it.
    for (const Catalogue::PictureRule& rule :
         {Catalogue::PictureRule(Catalogue::coverArtHosts()),
          Catalogue::PictureRule(Catalogue::coverArtHosts(), QUrl(QStringLiteral("http://127.0.0.1:8080/")))}) {
        // A fresh entry for each rule, so nothing kept under the first is counted under the
        // second.
        Catalogue::LiveEntry entry;
        entry.source = Catalogue::sourceId(u"musicbrainz");
        entry.pictures[2].append(Catalogue::PictureCandidate{Earlier, 0, 0, Catalogue::sourceId(u"musicbrainz"), 1200});
        const Catalogue::ListingRead read = Catalogue::readCoverArtListing(body, rule, &entry);
        // BadAnswer must come exactly when there is no `images` array: {} is a bad answer, but
        // {"images":[]} is a listing without a front.
        LiveFuzz::check((read == Catalogue::ListingRead::BadAnswer) == !(parsed && images.isArray()), Target,
                        "a listing refused or taken against Qt's reading of it");
        // NoFront and BadAnswer alike must leave the entry as it was, with the earlier picture
        // alone in its slot.
        if (read != Catalogue::ListingRead::Front) {
            LiveFuzz::check(entry.pictures[0].isEmpty() && entry.pictures[1].isEmpty() &&
                                entry.pictures[2].size() == 1 && entry.pictures[2].first().url == Earlier,
                            Target, "a listing without a front changed the entry");
            continue;
        }
        // Checked in this direction only: a listing may name a front and still give NoFront when
        // the rule allows none of its addresses.
        LiveFuzz::check(listsAFront(images.toArray()), Target, "a front taken from a listing that has none");
        int kept = 0;
        for (int slot = 0; slot < 3; ++slot) {
            // Also catches a reader that appends to the large slot, since the earlier picture
            // would then be the second one.
            LiveFuzz::check(entry.pictures[slot].size() <= 1, Target, "one listing gave a slot two pictures");
            for (const Catalogue::PictureCandidate& picture : entry.pictures[slot]) {
                ++kept;
                const QUrl url(picture.url, QUrl::StrictMode);
                LiveFuzz::check(picture.url.size() <= 2000, Target, "a picture address over 2000 characters");
                LiveFuzz::check(rule.allows(url), Target, "a picture address the rule does not allow",
                                picture.url.left(200));
                LiveFuzz::check(url.scheme().compare(u"http", Qt::CaseInsensitive) != 0 || !onArchiveHost(url), Target,
                                "an archive address left on http", picture.url.left(200));
                LiveFuzz::check(picture.source == Catalogue::sourceId(u"musicbrainz"), Target, "a picture of another source");
                LiveFuzz::check(picture.width == 0 && picture.height == 0, Target, "a size the archive does not fix");
                // The box follows the slot, not the thumbnail's name: an address taken from
                // "small" for want of "250" still has box 250.
                LiveFuzz::check(picture.box == boxes[slot], Target, "a picture in the box of another slot");
            }
        }
        LiveFuzz::check(kept > 0, Target, "a front that gave no picture");
    }
    // A failed check aborts the process, so reaching this point means every check held.
    return 0;
}
