#include "Ordering.h"

#include "AlbumMerge.h"

#include <QSet>

#include <algorithm>
#include <numeric>

namespace Catalogue {

namespace {

// Whether folded words label a copy of someone else's record, as the shops write it: "Hello
// (Originally Performed by Adele) [Karaoke Version]", "Karaoke Pro", "A Tribute to Queen", "Piano
// Tribute Players", "Bohemian Rhapsody (In the Style of Queen)".
bool namesImitation(const QStringList& words)
{
    static const QList<QStringList> phrases{
        {QStringLiteral("karaoke")},
        {QStringLiteral("tribute")},
        {QStringLiteral("originally"), QStringLiteral("performed"), QStringLiteral("by")},
        {QStringLiteral("in"), QStringLiteral("the"), QStringLiteral("style"), QStringLiteral("of")},
        {QStringLiteral("made"), QStringLiteral("famous"), QStringLiteral("by")},
        {QStringLiteral("made"), QStringLiteral("popular"), QStringLiteral("by")}};
    for (qsizetype at = 0; at < words.size(); ++at) {
        for (const QStringList& phrase : phrases) {
            if (words.mid(at, phrase.size()) == phrase) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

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
        entry.imitation = entry.imitation || isImitation(entry.artist, entry.title);
        const QStringList words = foldedWords(entry.artist) + foldedWords(entry.title);
        const QSet<QString> present(words.begin(), words.end());
        const auto held = std::count_if(wanted.begin(), wanted.end(),
                                        [&](const QString& w) { return present.contains(w); });
        ranks.append({entry.imitation, held});
    }
    QList<qsizetype> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (ranks[a].imitation != ranks[b].imitation) {
            return !ranks[a].imitation;
        }
        return ranks[a].held > ranks[b].held;
    });
    QList<LiveEntry> ordered;
    ordered.reserve(entries.size());
    for (const qsizetype i : order) {
        ordered.append(std::move(entries[i]));
    }
    return ordered;
}

} // namespace Catalogue
