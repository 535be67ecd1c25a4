/*
 * Recognises the same album in search results from several sources and decides whose pictures it
 * shows. Artist and title are folded to a key without case, accents, punctuation or edition
 * labels. mergeResults() thins each list with withoutTwins(), interleaves the lists and adds the
 * pictures of an album met again in another source to the entry already placed. chosenPictures()
 * then settles on one source for an entry. An empty key means that the album cannot be compared,
 * and such entries are never joined by key.
 */
#include "AlbumMerge.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <vector>

namespace Catalogue {

namespace {

// Words that name an edition or a release kind, not the album: a part made of nothing else goes.
bool isEditionWord(const QString& word)
{
    // The list is lower case, so text must be case-folded before it gets here. Years from 1900 to
    // 2099 and ordinals such as "25th" count as well.
    static const QSet<QString> words{QStringLiteral("remaster"), QStringLiteral("remastered"),
                                     QStringLiteral("super"),    QStringLiteral("deluxe"),
                                     QStringLiteral("legacy"),   QStringLiteral("edition"),
                                     QStringLiteral("expanded"), QStringLiteral("anniversary"),
                                     QStringLiteral("reissue"),  QStringLiteral("single"),
                                     QStringLiteral("ep")};
    static const QRegularExpression yearOrOrdinal(QStringLiteral("^(?:(?:19|20)[0-9]{2}|[0-9]{1,3}(?:st|nd|rd|th))$"));
    return words.contains(word) || yearOrOrdinal.match(word).hasMatch();
}

// Combining marks are neither letters nor digits and would split a word, which is why
// plainFolded() has to strip them first.
QStringList wordsOf(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[^\\p{L}\\p{N}]+"));
    return text.split(separators, Qt::SkipEmptyParts);
}

bool onlyEditionWords(const QString& text)
{
    const QStringList words = wordsOf(text);
    // all_of() is true for an empty list, so without the first test a bare "()" would pass as an
    // edition label.
    return !words.isEmpty() && std::all_of(words.begin(), words.end(), isEditionWord);
}

// The KD form separates "é" into "e" and a mark, and the loop drops the mark, so "Café" equals
// "Cafe". Spelling out "&" lets "Salt & Sand" match "Salt and Sand".
QString plainFolded(const QString& text)
{
    QString plain;
    for (const QChar c : text.normalized(QString::NormalizationForm_KD)) {
        if (c.category() != QChar::Mark_NonSpacing) {
            plain += c;
        }
    }
    return plain.toCaseFolded().replace(QLatin1Char('&'), QStringLiteral(" and "));
}

// "Live (2011 Remaster) - EP" loses the bracket, then the tail, and becomes "live"; "Live
// (Acoustic)" becomes "live acoustic".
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
        if (!onlyEditionWords(m.captured(0))) {
            kept += m.captured(0);
        }
        last = m.capturedEnd();
    }
    kept += plain.mid(last);
    // " - Single", " - 2011 Remaster - EP": dash-separated tails likewise, the last one first.
    static const QRegularExpression tail(QStringLiteral("\\s[-\\x{2013}\\x{2014}]\\s([^-\\x{2013}\\x{2014}]*)$"));
    // Matches again after each cut and stops at the first tail with any other word, so "Album -
    // Live - EP" becomes "album live".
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

// What tells one picture from another: its addresses, size by size.
QString artworkOf(const LiveEntry& entry)
{
    QString artwork;
    for (const QList<PictureCandidate>& candidates : entry.pictures) {
        for (const PictureCandidate& candidate : candidates) {
            artwork += candidate.url + QLatin1Char('\n');
        }
        // Closing each size with its own mark keeps one address listed under two different sizes
        // from looking the same.
        artwork += QLatin1Char('\x1f');
    }
    return artwork;
}

} // namespace

QString albumKey(const QString& artist, const QString& title)
{
    const QString foldedTitle = fold(title);
    if (foldedTitle.isEmpty()) {
        return {};
    }
    // The separator cannot occur in folded text, so a word moved from artist to title gives a
    // different key.
    return fold(artist) + QLatin1Char('\x1f') + foldedTitle;
}

// Unlike fold(), this keeps the edition words.
QStringList foldedWords(const QString& text)
{
    return wordsOf(plainFolded(text));
}

// Keeps the order and the first entry of each set of twins. An entry goes if its ASIN was already
// kept, or if both its key and its picture addresses match a kept one; the same album with other
// pictures stays.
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

// Takes the lists in turn, rank by rank: a1 a2 and b1 b2 b3 come out as a1 b1 a2 b2 b3 when no
// keys match. ASINs are compared only within a list, by withoutTwins(); across lists the key
// decides.
QList<LiveEntry> mergeResults(const QList<QList<LiveEntry>>& lists)
{
    QList<QList<LiveEntry>> own;
    qsizetype longest = 0;
    for (const QList<LiveEntry>& list : lists) {
        own.append(withoutTwins(list));
        longest = std::max(longest, own.last().size());
    }
    QList<LiveEntry> merged;
    // Holds indexes, not pointers, because appending to merged may move its entries in memory.
    QHash<QString, qsizetype> place;          // album key -> its entry in merged
    QHash<qsizetype, QList<SourceId>> joined; // entry in merged -> the sources it holds pictures of
    const auto take = [&](const LiveEntry& entry) {
        const QString key = albumKey(entry.artist, entry.title);
        const auto found = key.isEmpty() ? place.cend() : place.constFind(key);
        // Each other source adds its twin's pictures once; a second twin of one source stays apart.
        if (found != place.cend() && !joined.value(*found).contains(entry.source)) {
            LiveEntry& twin = merged[*found];
            for (int size = 0; size < 3; ++size) {
                twin.pictures[size] += entry.pictures[size];
            }
            joined[*found].append(entry.source);
            return;
        }
        merged.append(entry);
        // Only the first entry of a key is registered, so pictures from further sources go to it
        // and not to a second twin appended later.
        if (!key.isEmpty() && found == place.cend()) {
            place.insert(key, merged.size() - 1);
            joined.insert(merged.size() - 1, {entry.source});
        }
    };
    for (qsizetype i = 0; i < longest; ++i) {
        for (const QList<LiveEntry>& list : std::as_const(own)) {
            if (i < list.size()) {
                take(list[i]);
            }
        }
    }
    return merged;
}

// The pointers lead into entry, which must outlive them unchanged. A size the chosen source lacks
// is null, even if another source has it, so pictures of two sources are never mixed.
std::array<const PictureCandidate*, 3> chosenPictures(const LiveEntry& entry)
{
    // Per source, the largest usable picture of each size.
    const int count = sourceCount();
    // There must be at least one source, because the choice below starts from size() - 1.
    std::vector<std::array<const PictureCandidate*, 3>> bySource(static_cast<size_t>(count));
    std::vector<qint64> largest(static_cast<size_t>(count));
    // Multiplies in 64 bits. A null picture counts as 0, so the first usable one always fills an
    // empty slot.
    const auto area = [](const PictureCandidate* c) { return c ? qint64{c->width} * c->height : 0; };
    for (int size = 0; size < 3; ++size) {
        for (const PictureCandidate& candidate : entry.pictures[size]) {
            const auto s = static_cast<size_t>(candidate.source);
            // A negative source becomes a huge index and fails the range test; a candidate without
            // positive dimensions is passed over.
            if (s < bySource.size() && candidate.width > 0 && candidate.height > 0 &&
                area(&candidate) > area(bySource[s][size])) {
                bySource[s][size] = &candidate;
                largest[s] = std::max(largest[s], area(&candidate));
            }
        }
    }
    // The entry's own source keeps a tie.
    size_t best = std::min(static_cast<size_t>(entry.source), largest.size() - 1);
    // Strictly larger wins: another source's 500x500 does not displace the entry's own 500x500,
    // but a single 600x600 does, and brings that source's whole set with it.
    for (size_t s = 0; s < largest.size(); ++s) {
        if (largest[s] > largest[best]) {
            best = s;
        }
    }
    return bySource[best];
}

} // namespace Catalogue
