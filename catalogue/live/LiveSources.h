#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <array>

namespace Catalogue {

// The public catalogues the live store asks; each is a Source (sources/).
enum class SourceId { ITunes = 0, Deezer = 1, MusicBrainz = 2 };
inline constexpr int SourceCount = 3;
QString sourcePrefix(SourceId source); // the first part of an ASIN: "itunes"

// Which picture addresses of a source are passed on: https on the hosts its documentation names,
// and, only where the source's base address was set by the user, that base's own origin.
class PictureRule {
public:
    PictureRule() = default;
    PictureRule(QStringList hostSuffixes, const QUrl& extraOrigin = {});
    static PictureRule forSource(SourceId source, const QUrl& overriddenBase = {});
    bool allows(const QUrl& url) const;
    // Where a redirect from `from` to `location` leads, when the rule allows it: the location
    // resolved, an http address on the rule's hosts asked as https (the Cover Art Archive gives
    // some so). Empty when it may not be followed.
    QUrl redirectTarget(const QUrl& from, const QString& location) const;
    // An http address on the rule's hosts as https, where the same picture answers; any other as it is.
    QUrl secured(const QUrl& url) const;

private:
    bool onHosts(const QString& host) const;

    QStringList m_hostSuffixes;
    QUrl m_extraOrigin;
};

// A picture's address redirects at most this often before it is a failed picture.
inline constexpr int MaxPictureRedirects = 5;

// One picture a source offers for a size; its true size is known where the source fixes it.
struct PictureCandidate {
    QString url;
    int width = 0; // 0: not known yet, read from the picture's first bytes when needed
    int height = 0;
    SourceId source = SourceId::ITunes; // whose picture: an item's sizes all come from one source
    int box = 0; // the square box the source scaled this picture to fit (250 for a 250 px thumbnail); 0: not known
};

// One result of a source, as the store keeps it.
struct LiveEntry {
    SourceId source = SourceId::ITunes;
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

// The size of a width x height picture scaled to fit a square box, keeping its shape and never
// enlarged, as the Cover Art Archive makes its thumbnails: the long side becomes the box, the short
// side is rounded to the nearest pixel (at least 1).
void fitInBox(int width, int height, int box, int* fittedWidth, int* fittedHeight);

// What a listing of one result's pictures held: a front picture (now the entry's), none, or no
// listing at all.
enum class ListingRead { Front, NoFront, BadAnswer };

// Upstream JSON is parsed only when it nests no deeper than this.
inline constexpr int MaxJsonDepth = 16;
// Parses a JSON object, refusing deeper nesting than MaxJsonDepth before the parser sees it.
bool parseBoundedJson(const QByteArray& body, QJsonDocument* document, QString* error);

// Text a source sends, made fit for XML: characters XML 1.0 cannot carry removed, blanks
// collapsed, at most maxLength characters.
QString cleanText(const QString& text, int maxLength = 400);

// Artist and title folded for telling one album in two catalogues: case, accents, punctuation and
// "&"/"and" do not count, nor a bracketed or " - " part made of edition words only ("(2011
// Remaster)", "[Deluxe Edition]", "- Single"). Any other word keeps its part: "Fearless (Taylor's
// Version)" is not "Fearless", and "Love Deluxe" is not "Love".
QString albumKey(const QString& artist, const QString& title);

// Text as albumKey compares it, word by word: case, accents and punctuation do not count, and "&"
// is "and". Edition words stay.
QStringList foldedWords(const QString& text);

// Whether an artist and a title name a copy of someone else's record: karaoke, a tribute, a version
// "originally performed by", "in the style of", "made famous by" or "made popular by" someone.
// Whole words only, so "Tributes" is a name; so is an artist or a title that is the word alone.
bool isImitation(const QString& artist, const QString& title);

// A search's merged results, best match first: those whose artist and title hold every keyword
// (as foldedWords reads both), then those holding most of them, each group in the list's own order.
// Imitations (marked by their source, or by isImitation, which marks them here) follow every other
// result, ordered among themselves the same way: one is never first while anything else was found.
QList<LiveEntry> bestMatchesFirst(QList<LiveEntry> entries, const QString& keywords);

// A source's list without its twins: a later result with an ASIN already listed, or with the same
// album key and the same pictures (explicit and cleaned editions), is left out.
QList<LiveEntry> withoutTwins(const QList<LiveEntry>& entries);

// Interleaves the sources' result lists in their own orders, each without its twins; an album that
// several have is listed once, at its first place, with the pictures of each to choose from.
QList<LiveEntry> mergeResults(const QList<QList<LiveEntry>>& lists);

// The pictures an item shows, small to large: all of one source's, the source whose largest
// usable picture (true size known) is largest; the entry's own source wins a tie, then the source
// listed first. Null where that source has no usable picture of a size; nothing is taken from the
// others.
std::array<const PictureCandidate*, 3> chosenPictures(const LiveEntry& entry);

// The pixel size of a JPEG, PNG or GIF from its first bytes.
enum class SizeRead { Known, NeedMore, NotAPicture };
SizeRead pictureSizeFromBytes(const QByteArray& bytes, int* width, int* height);

} // namespace Catalogue
