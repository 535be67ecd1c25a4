/*
 * Holds what reading, comparing and choosing catalogue results have in common. The reading helpers
 * turn an upstream body into checked JSON, ids, text and picture addresses, with PictureRule
 * deciding which addresses are accepted. Folding then reduces artist and title to plain words,
 * from which albumKey, isImitation and bestMatchesFirst work. withoutTwins thins one source's
 * list, and mergeResults runs it on each list before interleaving them and pooling the pictures of
 * one album. chosenPictures settles on one source's pictures, and it counts only candidates whose
 * true size is known, which pictureSizeFromBytes can read from a picture's first bytes.
 */
#include "LiveSources.h"

#include "ReaderHelpers.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

namespace Catalogue {

namespace {

// Words that name an edition or a release kind, not the album: a part made of nothing else goes.
bool isEditionWord(const QString& word)
{
    // The words are compared as they stand, so callers must pass text that is case-folded already.
    static const QSet<QString> words{QStringLiteral("remaster"), QStringLiteral("remastered"),
                                     QStringLiteral("super"),    QStringLiteral("deluxe"),
                                     QStringLiteral("legacy"),   QStringLiteral("edition"),
                                     QStringLiteral("expanded"), QStringLiteral("anniversary"),
                                     QStringLiteral("reissue"),  QStringLiteral("single"),
                                     QStringLiteral("ep")};
    // Takes "2011" and "25th", but not "1899" or a bare "25", which may well belong to the title.
    static const QRegularExpression yearOrOrdinal(QStringLiteral("^(?:(?:19|20)[0-9]{2}|[0-9]{1,3}(?:st|nd|rd|th))$"));
    return words.contains(word) || yearOrOrdinal.match(word).hasMatch();
}

QStringList wordsOf(const QString& text)
{
    // Anything that is neither letter nor digit separates words, so "ac/dc" gives "ac" and "dc".
    // No word can therefore hold a blank or a control character, which the joined keys rely on.
    static const QRegularExpression separators(QStringLiteral("[^\\p{L}\\p{N}]+"));
    return text.split(separators, Qt::SkipEmptyParts);
}

bool onlyEditionWords(const QString& text)
{
    const QStringList words = wordsOf(text);
    // all_of is true for an empty list, so a part without words has to be excluded explicitly.
    return !words.isEmpty() && std::all_of(words.begin(), words.end(), isEditionWord);
}

QString plainFolded(const QString& text)
{
    // Form KD splits "é" into "e" and a combining accent, and the loop drops the accent. The
    // blanks around "and" keep the neighbours apart: "R&B" becomes "r and b".
    QString plain;
    for (const QChar c : text.normalized(QString::NormalizationForm_KD)) {
        if (c.category() != QChar::Mark_NonSpacing) {
            plain += c;
        }
    }
    return plain.toCaseFolded().replace(QLatin1Char('&'), QStringLiteral(" and "));
}

// Works on text that is folded already, as the edition words are in lower case. "Love Deluxe (2011
// Remaster) - Single" first loses the bracket, then the tail, and ends as "love deluxe"; the bare
// "Deluxe" stays because it is in neither a bracket nor a tail.
QString fold(const QString& text)
{
    const QString plain = plainFolded(text);
    // "(2011 Remaster)", "[Deluxe Edition]": a bracketed part goes only when it names the edition.
    static const QRegularExpression group(QStringLiteral("\\(([^()]*)\\)|\\[([^\\[\\]]*)\\]"));
    QString kept;
    qsizetype last = 0;
    for (auto it = group.globalMatch(plain); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        kept += plain.mid(last, m.capturedStart() - last);
        // The whole match, brackets included, can be tested because wordsOf drops the brackets; it
        // does not matter which kind matched.
        if (!onlyEditionWords(m.captured(0))) {
            kept += m.captured(0);
        }
        last = m.capturedEnd();
    }
    kept += plain.mid(last);
    // " - Single", " - 2011 Remaster - EP": dash-separated tails likewise, the last one first.
    static const QRegularExpression tail(QStringLiteral("\\s[-\\x{2013}\\x{2014}]\\s([^-\\x{2013}\\x{2014}]*)$"));
    // The pattern takes only the text after the last spaced dash, so "x - 2011 remaster - ep"
    // needs two passes. The loop stops at the first tail with another word in it, and it must end
    // because each pass shortens the text.
    for (QRegularExpressionMatch t = tail.match(kept); t.hasMatch() && onlyEditionWords(t.captured(1));
         t = tail.match(kept)) {
        kept.truncate(t.capturedStart());
    }
    QStringList words = wordsOf(kept);
    if (words.isEmpty()) {
        words = foldedWords(text); // a title that is all edition words is still a title
    }
    return words.join(QLatin1Char(' '));
}

// Whether folded words label a copy of someone else's record, as the shops write it: "Hello
// (Originally Performed by Adele) [Karaoke Version]", "Karaoke Pro", "A Tribute to Queen", "Piano
// Tribute Players", "Bohemian Rhapsody (In the Style of Queen)".
bool namesImitation(const QStringList& words)
{
    // Each phrase is a run of whole folded words, so a new one has to be added in lower case,
    // without punctuation, one word per item.
    static const QList<QStringList> phrases{
        {QStringLiteral("karaoke")},
        {QStringLiteral("tribute")},
        {QStringLiteral("originally"), QStringLiteral("performed"), QStringLiteral("by")},
        {QStringLiteral("in"), QStringLiteral("the"), QStringLiteral("style"), QStringLiteral("of")},
        {QStringLiteral("made"), QStringLiteral("famous"), QStringLiteral("by")},
        {QStringLiteral("made"), QStringLiteral("popular"), QStringLiteral("by")}};
    for (qsizetype at = 0; at < words.size(); ++at) {
        for (const QStringList& phrase : phrases) {
            // Near the end mid() returns fewer words than the phrase has, which simply compares
            // unequal.
            if (words.mid(at, phrase.size()) == phrase) {
                return true;
            }
        }
    }
    return false;
}

// What tells one picture from another: its addresses, size by size.
QString artworkOf(const LiveEntry& entry)
{
    // The separators keep sizes and addresses apart, so the same address offered as small in one
    // entry and as medium in another gives different text.
    QString artwork;
    for (const QList<PictureCandidate>& candidates : entry.pictures) {
        for (const PictureCandidate& candidate : candidates) {
            artwork += candidate.url + QLatin1Char('\n');
        }
        artwork += QLatin1Char('\x1f');
    }
    return artwork;
}

quint32 bigEndian16(const QByteArray& b, qsizetype at)
{
    // The bytes go through quint8 because char may be signed, and 0xff would otherwise spread into
    // the high bits. The caller must have checked that at + 1 lies within the array.
    return (quint32(quint8(b[at])) << 8) | quint8(b[at + 1]);
}

} // namespace

PictureRule::PictureRule(QStringList hostSuffixes, const QUrl& extraOrigin)
    : m_hostSuffixes(std::move(hostSuffixes))
    , m_extraOrigin(extraOrigin)
{
}

// An address passes in one of two ways: it matches the extra origin in scheme, host and port, or
// it is https on port 443 at a listed host. Addresses carrying a user name or password are refused
// before either test.
bool PictureRule::allows(const QUrl& url) const
{
    if (!url.isValid() || !url.userInfo().isEmpty() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    // Default ports are filled in on both sides, so an origin written with ":80" equals the same
    // http origin without it. This comes before the https test, so an extra origin may be plain
    // http.
    if (m_extraOrigin.isValid() && scheme == m_extraOrigin.scheme().toLower() &&
        host == m_extraOrigin.host().toLower() &&
        url.port(scheme == u"https" ? 443 : 80) == m_extraOrigin.port(scheme == u"https" ? 443 : 80)) {
        return true;
    }
    if (scheme != u"https" || url.port(443) != 443) {
        return false;
    }
    return onHosts(host);
}

bool PictureRule::onHosts(const QString& host) const
{
    for (const QString& suffix : m_hostSuffixes) {
        // The added dot makes the suffix match whole host labels: "example.org" covers
        // "img.example.org" but not "badexample.org". The host arrives in lower case, so the
        // suffixes must be lower case too, without a leading dot.
        if (host == suffix || host.endsWith(QLatin1Char('.') + suffix)) {
            return true;
        }
    }
    return false;
}

// Returns an empty address when the hop must not be followed: the location is empty, malformed or
// outside the rule.
QUrl PictureRule::redirectTarget(const QUrl& from, const QString& location) const
{
    const QUrl relative(location, QUrl::StrictMode);
    if (location.isEmpty() || !relative.isValid()) {
        return {};
    }
    // The location may be relative, so it is resolved against the address that sent it. Securing
    // comes before the test, because allows would refuse a plain http address on a listed host
    // that secured can turn into https.
    const QUrl target = secured(from.resolved(relative));
    return allows(target) ? target : QUrl();
}

QUrl PictureRule::secured(const QUrl& url) const
{
    // Only http on its default port at a listed host is changed; an unusual port or another host,
    // such as a local extra origin, stays as given.
    if (url.scheme().toLower() != u"http" || url.port(80) != 80 || !onHosts(url.host().toLower())) {
        return url;
    }
    QUrl secure = url;
    secure.setScheme(QStringLiteral("https"));
    // Clears an explicit ":80", which would otherwise be kept and send https to the wrong port.
    secure.setPort(-1);
    return secure;
}

// Measures the nesting in a plain scan before the parser sees the body, so a body nested too
// deeply is refused without being parsed.
bool parseBoundedJson(const QByteArray& body, QJsonDocument* document, QString* error)
{
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (inString) {
            if (c == '\\') {
                // Skips the escaped character, so that \" does not end the string and brackets
                // inside strings are not counted.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            // Exactly MaxJsonDepth levels still pass. Unbalanced closing brackets are not judged
            // here; the parser rejects them below.
            if (++depth > MaxJsonDepth) {
                *error = QStringLiteral("its JSON nests deeper than %1 levels").arg(MaxJsonDepth);
                return false;
            }
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    QJsonParseError parseError;
    *document = QJsonDocument::fromJson(body, &parseError);
    // A valid document whose top level is an array is refused as well, since the readers start
    // from an object.
    if (parseError.error != QJsonParseError::NoError || !document->isObject()) {
        *error = QStringLiteral("it is not a JSON object");
        return false;
    }
    return true;
}

namespace reading {

std::optional<QJsonObject> rootOf(const QByteArray& body, ParsedAnswer* answer)
{
    QJsonDocument document;
    // The parser writes the error text and this adds the cause, so a caller that gets nullopt
    // finds both filled in.
    if (!parseBoundedJson(body, &document, &answer->errorText)) {
        answer->errorCause = QStringLiteral("BadAnswer");
        return std::nullopt;
    }
    return document.object();
}

std::optional<QJsonArray> resultListOf(const QJsonObject& root, const char* key, ParsedAnswer* answer)
{
    const QJsonValue results = root.value(QLatin1String(key));
    // An empty array is a proper list with no results; only a missing key or a value of another
    // type makes the answer bad.
    if (!results.isArray()) {
        answer->errorCause = QStringLiteral("BadAnswer");
        answer->errorText = QStringLiteral("its answer holds no result list");
        return std::nullopt;
    }
    return results.toArray();
}

bool readId(const QJsonValue& value, qint64* id)
{
    if (!value.isDouble()) {
        return false;
    }
    const double number = value.toDouble();
    // JSON numbers arrive as doubles, which hold every whole number exactly only up to 2^53, the
    // upper bound here. Zero, negative numbers and fractions such as 12.5 are refused, and the
    // negated range test also catches NaN.
    if (!(number >= 1 && number <= 9007199254740992.0) || std::floor(number) != number) {
        return false;
    }
    *id = static_cast<qint64>(number);
    return true;
}

QString text(const QJsonObject& object, const char* key)
{
    // A missing key or a value that is not a string gives an empty text, not an error.
    return cleanText(object.value(QLatin1String(key)).toString());
}

void addPicture(LiveEntry* entry, int size, const QString& url, const PictureRule& rule, int fixedSize)
{
    // An unusable address is dropped silently, and the entry merely offers one picture fewer. The
    // size is an index from 0 to 2 and is not checked.
    if (url.isEmpty() || url.size() > 2000 || !rule.allows(QUrl(url, QUrl::StrictMode))) {
        return;
    }
    // The candidate takes its source from the entry, so the entry's source must be set first.
    // fixedSize serves as both width and height; 0 leaves them unknown.
    entry->pictures[size].append(PictureCandidate{url, fixedSize, fixedSize, entry->source});
}

} // namespace reading

// Makes one tidy line of upstream text, with maxLength counted in UTF-16 units. Blanks are held
// back in a flag until a character follows, so runs shrink to one blank and none stands at the
// start or the end.
QString cleanText(const QString& text, int maxLength)
{
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), maxLength));
    bool blank = false;
    for (qsizetype i = 0; i < text.size() && out.size() < maxLength; ++i) {
        const char16_t u = text.at(i).unicode();
        if (QChar::isHighSurrogate(u)) {
            if (i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
                const char32_t code = QChar::surrogateToUcs4(u, text.at(i + 1).unicode());
                ++i;
                // The mask finds the last two code points of each plane, such as U+1FFFF, which
                // are not characters. A pair needs two units, three with a pending blank, and is
                // added whole or not at all, so the limit never cuts it in half.
                if ((code & 0xfffe) != 0xfffe && out.size() + (blank ? 3 : 2) <= maxLength) {
                    if (blank) {
                        out += QLatin1Char(' ');
                    }
                    out += QChar(u);
                    out += text.at(i);
                    blank = false;
                }
            }
            continue;
        }
        // Lone surrogates, noncharacters and the controls from 0x7f to 0x9f vanish without leaving
        // a blank, unlike tabs and line breaks below.
        if (QChar::isLowSurrogate(u) || u == 0xfffe || u == 0xffff || (u >= 0x7f && u < 0xa0)) {
            continue;
        }
        if (u < 0x20 || u == 0x2028 || u == 0x2029 || QChar(u).isSpace()) {
            blank = !out.isEmpty();
            continue;
        }
        if (blank) {
            if (out.size() + 2 > maxLength) {
                break; // the blank and the character would pass the limit
            }
            out += QLatin1Char(' ');
            blank = false;
        }
        out += QChar(u);
    }
    return out.trimmed();
}

QString albumKey(const QString& artist, const QString& title)
{
    const QString foldedTitle = fold(title);
    // Without a usable title there is no key, and callers must treat an empty key as matching
    // nothing. An empty artist is allowed.
    if (foldedTitle.isEmpty()) {
        return {};
    }
    // The separator cannot occur in folded text, so artist "a b" with title "c" never equals
    // artist "a" with title "b c".
    return fold(artist) + QLatin1Char('\x1f') + foldedTitle;
}

QStringList foldedWords(const QString& text)
{
    return wordsOf(plainFolded(text));
}

bool isImitation(const QString& artist, const QString& title)
{
    // A name that is the one word alone is a name (Ozzy Osbourne's album "Tribute", the band
    // Tribute), not a label.
    const auto labelled = [](const QString& name) {
        const QStringList words = foldedWords(name);
        return words.size() > 1 && namesImitation(words);
    };
    return labelled(artist) || labelled(title);
}

QList<LiveEntry> bestMatchesFirst(QList<LiveEntry> entries, const QString& keywords)
{
    QStringList wanted = foldedWords(keywords);
    wanted.removeDuplicates();
    struct Ranked {
        bool imitation;
        qsizetype held;
    };
    QList<Ranked> ranks;
    ranks.reserve(entries.size());
    for (LiveEntry& entry : entries) {
        // The mark is only ever set here, so one already made by a source's reader survives.
        entry.imitation = entry.imitation || isImitation(entry.artist, entry.title);
        const QStringList words = foldedWords(entry.artist) + foldedWords(entry.title);
        const QSet<QString> present(words.begin(), words.end());
        // Counts how many different search words artist and title hold together. For "adele
        // hello", "Hello" by Adele holds 2 and another artist's "Hello" holds 1; a karaoke copy
        // naming Adele also holds 2 but still sorts after both.
        const auto held = std::count_if(wanted.begin(), wanted.end(),
                                        [&](const QString& w) { return present.contains(w); });
        ranks.append({entry.imitation, held});
    }
    QList<qsizetype> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    // Positions are sorted, not entries, so that ranks keeps fitting them. The sort has to be
    // stable: equal entries stay in the order their source gave.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (ranks[a].imitation != ranks[b].imitation) {
            return !ranks[a].imitation;
        }
        return ranks[a].held > ranks[b].held;
    });
    QList<LiveEntry> ordered;
    ordered.reserve(entries.size());
    for (const qsizetype i : order) {
        // order names each position once, so no entry is read again after it has been moved from.
        ordered.append(std::move(entries[i]));
    }
    return ordered;
}

QList<LiveEntry> withoutTwins(const QList<LiveEntry>& entries)
{
    QList<LiveEntry> kept;
    QSet<QString> asins;
    QSet<QString> editions; // album key and pictures
    for (const LiveEntry& entry : entries) {
        if (asins.contains(entry.asin)) {
            continue;
        }
        const QString key = albumKey(entry.artist, entry.title);
        const QString artwork = artworkOf(entry);
        // Without pictures two results cannot be told to be one: both stay.
        const bool pictured = std::any_of(entry.pictures.begin(), entry.pictures.end(),
                                          [](const QList<PictureCandidate>& c) { return !c.isEmpty(); });
        // Both parts must agree: the same album with other artwork counts as a different edition
        // and stays.
        const QString edition = key + QLatin1Char('\x1e') + artwork;
        if (pictured && !key.isEmpty() && editions.contains(edition)) {
            continue;
        }
        asins.insert(entry.asin);
        if (pictured && !key.isEmpty()) {
            editions.insert(edition);
        }
        kept.append(entry);
    }
    return kept;
}

QList<LiveEntry> mergeResults(const QList<QList<LiveEntry>>& lists)
{
    // Twins go before interleaving, so they use up no turns and longest counts only entries that
    // remain.
    QList<QList<LiveEntry>> own;
    qsizetype longest = 0;
    for (const QList<LiveEntry>& list : lists) {
        own.append(withoutTwins(list));
        longest = std::max(longest, own.last().size());
    }
    QList<LiveEntry> merged;
    QHash<QString, qsizetype> place; // album key -> its entry in merged
    QHash<qsizetype, quint32> joined; // entry in merged -> the sources it holds pictures of
    // One bit per source in 32 bits, so source numbers must stay below 32.
    const auto bit = [](SourceId source) { return quint32{1} << static_cast<int>(source); };
    const auto take = [&](const LiveEntry& entry) {
        const QString key = albumKey(entry.artist, entry.title);
        // An entry without a key takes the "not found" iterator, so it is appended and never
        // joined to another.
        const auto found = key.isEmpty() ? place.cend() : place.constFind(key);
        // Each other source adds its twin's pictures once; a second twin of one source stays apart.
        if (found != place.cend() && !(joined.value(*found) & bit(entry.source))) {
            LiveEntry& twin = merged[*found];
            // Only the pictures are added; title, ASIN and source stay those of the entry listed
            // first. Each candidate carries its own source, so chosenPictures can still tell them
            // apart.
            for (int size = 0; size < 3; ++size) {
                twin.pictures[size] += entry.pictures[size];
            }
            joined[*found] |= bit(entry.source);
            return;
        }
        merged.append(entry);
        // A second twin from one source is listed but not registered, so other sources' pictures
        // keep going to the first.
        if (!key.isEmpty() && found == place.cend()) {
            place.insert(key, merged.size() - 1);
            joined.insert(merged.size() - 1, bit(entry.source));
        }
    };
    // One entry per list and round: lists [A, B, C] and [D] give A, D, B, C.
    for (qsizetype i = 0; i < longest; ++i) {
        for (const QList<LiveEntry>& list : std::as_const(own)) {
            if (i < list.size()) {
                take(list[i]);
            }
        }
    }
    return merged;
}

// The pointers lead into the entry's own lists, so they hold only while the entry lives and its
// pictures are unchanged. Without any usable picture all three are null.
std::array<const PictureCandidate*, 3> chosenPictures(const LiveEntry& entry)
{
    // Per source, the largest usable picture of each size.
    std::array<std::array<const PictureCandidate*, 3>, SourceCount> bySource{};
    std::array<qint64, SourceCount> largest{};
    const auto area = [](const PictureCandidate* c) { return c ? qint64{c->width} * c->height : 0; };
    for (int size = 0; size < 3; ++size) {
        for (const PictureCandidate& candidate : entry.pictures[size]) {
            const int s = static_cast<int>(candidate.source);
            // A candidate whose size is still 0 is passed over, so sizes must be read beforehand
            // for it to count. Of equal areas the first listed stays.
            if (candidate.width > 0 && candidate.height > 0 && area(&candidate) > area(bySource[s][size])) {
                bySource[s][size] = &candidate;
                largest[s] = std::max(largest[s], area(&candidate));
            }
        }
    }
    // The entry's own source keeps a tie.
    int best = static_cast<int>(entry.source);
    for (int s = 0; s < SourceCount; ++s) {
        // Strictly larger, so a tie keeps the entry's own source, then the lower number. A 1200 x
        // 1200 picture (1440000) beats an own 600 x 600 (360000), and its source then supplies all
        // three sizes.
        if (largest[s] > largest[best]) {
            best = s;
        }
    }
    return bySource[best];
}

// Works out the size after scaling to fit a square box, keeping proportions. A picture that fits
// already keeps its size and is never enlarged.
void fitInBox(int width, int height, int box, int* fittedWidth, int* fittedHeight)
{
    const int longSide = std::max(width, height);
    if (longSide <= box) {
        *fittedWidth = width;
        *fittedHeight = height;
        return;
    }
    const auto scaled = [&](int side) {
        // Rounds to the nearest whole pixel in integers: 1000 x 667 in a box of 250 gives (333500
        // + 1000) / 2000 = 167. The minimum of 1 keeps a very thin picture, such as 3000 x 2, from
        // losing a side.
        return std::max(1, static_cast<int>((qint64{side} * box * 2 + longSide) / (2 * qint64{longSide})));
    };
    *fittedWidth = width == longSide ? box : scaled(width);
    *fittedHeight = height == longSide ? box : scaled(height);
}

// Can be called again with more bytes while it returns NeedMore. Width and height count only when
// it returns Known, as they may have been written before the last check refuses them.
SizeRead pictureSizeFromBytes(const QByteArray& b, int* width, int* height)
{
    static const QByteArray png("\x89PNG\r\n\x1a\n");
    for (const QByteArray& signature : {png, QByteArray("GIF87a"), QByteArray("GIF89a"), QByteArray("\xff\xd8\xff")}) {
        // A whole signature is not yet a picture either: "\xff\xd8\xff" alone waits for its first segment.
        if (b.size() <= signature.size() && signature.startsWith(b)) {
            return SizeRead::NeedMore;
        }
    }
    if (b.size() < 4) {
        return SizeRead::NotAPicture;
    }
    if (b.startsWith(png)) {
        // 8 bytes of signature, 4 of chunk length, 4 of chunk type, then width at 16 and height at
        // 20, each 4 bytes long.
        if (b.size() < 24) {
            return SizeRead::NeedMore;
        }
        if (b.mid(12, 4) != "IHDR") {
            return SizeRead::NotAPicture;
        }
        // The values are capped before the cast, as one of 2^31 or more would turn negative as an
        // int; the cap still fails the final check.
        const auto be32 = [&](qsizetype at) { return (bigEndian16(b, at) << 16) | bigEndian16(b, at + 2); };
        *width = static_cast<int>(std::min<quint32>(be32(16), 1u << 30));
        *height = static_cast<int>(std::min<quint32>(be32(20), 1u << 30));
    } else if (b.startsWith("GIF87a") || b.startsWith("GIF89a")) {
        if (b.size() < 10) {
            return SizeRead::NeedMore;
        }
        *width = quint8(b[6]) | (quint8(b[7]) << 8);
        *height = quint8(b[8]) | (quint8(b[9]) << 8);
    } else if (quint8(b[0]) == 0xff && quint8(b[1]) == 0xd8) {
        // Walks the JPEG segments from just after the two opening bytes until a frame header gives
        // the size. A segment of length 16 at offset 2 puts the next one at 2 + 2 + 16 = 20.
        qsizetype at = 2;
        for (;;) {
            while (at < b.size() && quint8(b[at]) == 0xff && at + 1 < b.size() && quint8(b[at + 1]) == 0xff) {
                ++at; // fill bytes
            }
            // Decided as soon as the byte is there, so the answer does not depend on how the bytes arrive.
            if (at < b.size() && quint8(b[at]) != 0xff) {
                return SizeRead::NotAPicture;
            }
            if (at + 4 > b.size()) {
                return SizeRead::NeedMore;
            }
            const quint8 marker = quint8(b[at + 1]);
            // These markers stand alone without a length, so the two bytes after them must not be
            // read as one.
            if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
                at += 2;
                continue;
            }
            if (marker == 0xd9 || marker == 0xda) {
                return SizeRead::NotAPicture; // image data or its end before any frame header
            }
            const quint32 length = bigEndian16(b, at + 2);
            // The length counts its own two bytes, so a smaller one is malformed.
            if (length < 2) {
                return SizeRead::NotAPicture;
            }
            // 0xc4, 0xc8 and 0xcc lie in the frame range but are not frame headers: they stand for
            // Huffman tables, a reserved marker and arithmetic coding settings.
            const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 &&
                               marker != 0xcc;
            if (frame) {
                // Marker 2, length 2, precision 1, height 2 and width 2 make 9 bytes; height comes
                // before width.
                if (at + 9 > b.size()) {
                    return SizeRead::NeedMore;
                }
                *height = static_cast<int>(bigEndian16(b, at + 5));
                *width = static_cast<int>(bigEndian16(b, at + 7));
                break;
            }
            // May step past the bytes at hand; the next round then asks for more.
            at += 2 + length;
        }
    } else {
        return SizeRead::NotAPicture;
    }
    // One check for all three formats: a zero side, or one above 65535, is not accepted as a size.
    return *width > 0 && *height > 0 && *width <= 65535 && *height <= 65535 ? SizeRead::Known
                                                                              : SizeRead::NotAPicture;
}

} // namespace Catalogue
