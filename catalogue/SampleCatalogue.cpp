// The built-in sample catalogue: filler items combined from word lists per language, plus groups of
// items made for particular client situations (listed in README.md). Everything is deterministic.
#include "CatalogueData.h"

#include <QSize>

namespace Catalogue {

namespace {

// Which of the three image sizes an item has; Builder::add turns the value into one flag per size.
enum class Pictures { All, None, LargeOnly, SmallMedium, MediumOnly };

// The raw material for titles and artists. No list may be empty, because the callers take indexes
// modulo the list size.
struct Words {
    QStringList adjectives;
    QStringList nouns;
    QStringList artists;
};

// Splits a UTF-8 literal at the bars. Empty pieces are kept, so a stray bar would become an empty
// word in some title.
QStringList words(const char* text)
{
    return QString::fromUtf8(text).split(QLatin1Char('|'));
}

// The lists are built on the first call and live until the program ends, so callers may hold the
// reference. The other languages work the same way.
const Words& english()
{
    static const Words w{
        words("Silver|Quiet|Electric|Golden|Midnight|Broken|Endless|Hidden|Northern|Velvet|Crimson|Distant|"
              "Wild|Frozen|Burning|Lonely|Secret|Final"),
        words("Horizon|Garden|Machine|Highway|Letters|Harbor|Engine|Mirror|Season|Kingdom|Echoes|Canyon|"
              "Lanterns|Orchard|Signal|Compass|Tides|Meadow"),
        words(
            "The Wandering Hours|Maya Collins|Northbound|Jack Harper Trio|Ruby Vale|Dean Ortiz|Clara Benton|"
            "The Lamplighters|Owen Marsh|Iris Calloway")};
    return w;
}

// The nouns are all feminine, which lets every adjective form fit every noun and lets addNotable
// write "von der" before them. A new noun has to be feminine too.
const Words& german()
{
    static const Words w{
        words("Stille|Goldene|Dunkle|Helle|Wilde|Späte|Frühe|Große|Kleine|Grüne|Blaue|Fröhliche|Müde|Weiße|"
              "Kühle|Schöne|Ewige|Letzte"),
        words("Nacht|Straße|Brücke|Stadt|Stunde|Reise|Wiese|Mühle|Küste|Insel|Höhle|Tür|Glocke|Wolke|Flöte|"
              "Welle|Zeit|Sonne"),
        words("Jürgen Müller Quartett|Die Schönen Söhne|Käthe Bäcker|Björn Weiß|Chor der Stadt Köln|"
              "Lütte Brüder|Grete Überall")};
    return w;
}

// Feminine nouns with feminine adjective forms, so that any pairing agrees.
const Words& french()
{
    static const Words w{
        words("Douce|Belle|Petite|Grande|Dernière|Première|Étrange|Folle|Longue|Claire|Sombre|Éternelle|"
              "Légère|Fière|Vieille|Nouvelle|Pâle|Chère"),
        words("Nuit|Chanson|Forêt|Étoile|Fenêtre|Rue|Lumière|Mémoire|Saison|Fête|Côte|Plage|Fleur|Île|Lune|"
              "Neige|Vague|Vie"),
        words("Chloé Lefèvre|Hélène Moreau|Les Garçons Pâles|François Bérénger|Zoé Garnier|"
              "Orchestre de Besançon|Noël Fénelon")};
    return w;
}

const Words& japanese()
{
    static const Words w{
        words("青い|静かな|遠い|白い|赤い|新しい|古い|小さな|優しい|眠れる|光る|秋の|春の|夏の|"
              "冬の|最後の|黄金の|真夜中の"),
        words("空|海|森|花|月|雨|星|風|道|街|夢|光|雪|島|駅|橋|窓|声"),
        words("山田 花子|佐藤 健太|すずき楽団|ハルカ|青木 サトシ|森本 トリオ|ミドリ")};
    return w;
}

// Locales without a list of their own, amazon.com and amazon.co.uk among them, get the English
// words.
const Words& wordsFor(const QString& locale)
{
    if (locale == QLatin1String("amazon.de")) {
        return german();
    }
    if (locale == QLatin1String("amazon.fr")) {
        return french();
    }
    if (locale == QLatin1String("amazon.co.jp")) {
        return japanese();
    }
    return english();
}

// Collects the items in order. An ASIN depends only on the item's position, so inserting or
// removing an item changes the ASINs of all items after it.
class Builder {
public:
    QList<Item> items;

    void add(const QString& locale, const QString& searchIndex, const QString& title, const QString& artist,
             int salesRank, Pictures pictures)
    {
        Item item;
        item.locale = locale;
        item.searchIndex = searchIndex;
        // Has to run before the item is appended, since nextAsin counts the items already there.
        item.asin = nextAsin();
        item.title = title;
        item.artist = artist;
        item.salesRank = salesRank;
        // Real covers vary a little around the nominal sizes.
        const int wobble = static_cast<int>(items.size() % 3);
        // The wobble runs 0, 1, 2 and starts over. The fifth item has four before it, so its
        // wobble is 1: as Music it gets 74x75, 159x160 and 500x498.
        QSize small(75 - wobble, 75), medium(160 - wobble, 160), large(500, 500 - 2 * wobble);
        if (searchIndex == QLatin1String("DVD")) {
            small = QSize(52, 75);
            medium = QSize(111, 160);
            large = QSize(347 + wobble, 500);
        } else if (searchIndex == QLatin1String("Software")) {
            small = QSize(60, 75 - wobble);
            medium = QSize(128, 160);
            large = QSize(400, 500 + wobble);
        }
        // Medium comes along whenever small does. MediumOnly thus gives false, true, false, and
        // SmallMedium gives true, true, false.
        const bool hasSmall = pictures == Pictures::All || pictures == Pictures::SmallMedium;
        const bool hasMedium = hasSmall || pictures == Pictures::MediumOnly;
        const bool hasLarge = pictures == Pictures::All || pictures == Pictures::LargeOnly;
        const QSize sizes[] = {small, medium, large};
        const bool present[] = {hasSmall, hasMedium, hasLarge};
        for (int i = 0; i < 3; ++i) {
            // A size that is absent still gets its dimensions; only the present flag tells the two
            // cases apart.
            item.images[i].present = present[i];
            item.images[i].width = sizes[i].width();
            item.images[i].height = sizes[i].height();
        }
        items.append(item);
    }

private:
    QString nextAsin()
    {
        // Multiplying by a number coprime to 36^8 spreads the counter without collisions.
        constexpr quint64 space = 2821109907456ull; // 36^8
        // The first item gets 2654435761, which is 17WDRQP in base 36 and so B0017WDRQP once
        // padded. The remainder first matters at item 1063. Another multiplier must not be
        // divisible by 2 or 3, the prime factors of 36.
        const quint64 value = (static_cast<quint64>(items.size() + 1) * 2654435761ull) % space;
        return QStringLiteral("B0") +
               QString::number(value, 36).toUpper().rightJustified(8, QLatin1Char('0'));
    }
};

// The order of the tests matters. Of the 18 fillers in a group, 4 and 13 have no picture, 7 and 16
// only the large one, and 5 the small and medium ones; 16 would also pass the third test, but the
// second catches it first.
Pictures fillerPictures(int i)
{
    if (i % 9 == 4) {
        return Pictures::None;
    }
    if (i % 9 == 7) {
        return Pictures::LargeOnly;
    }
    if (i % 11 == 5) {
        return Pictures::SmallMedium;
    }
    return Pictures::All;
}

// Makes 18 items for each pair of locale and search index. The positions of both in their lists
// enter the formulas, so reordering those lists changes titles, artists and ranks.
void addFiller(Builder& b)
{
    static const QStringList editions{QStringLiteral("Studio"),  QStringLiteral("Suite"),
                                      QStringLiteral("Pro"),     QStringLiteral("Deluxe"),
                                      QStringLiteral("Toolkit"), QStringLiteral("Edition")};
    for (int l = 0; l < knownLocales().size(); ++l) {
        const QString& locale = knownLocales().at(l);
        const Words& w = wordsFor(locale);
        for (int s = 0; s < knownSearchIndexes().size(); ++s) {
            const QString& index = knownSearchIndexes().at(s);
            for (int i = 0; i < 18; ++i) {
                // The steps 7 and 5 share no factor with 18, the length of these lists, so no
                // adjective or noun repeats within a group. With l and s at 0, i = 1 takes
                // adjective 7 and noun 5, in English "Hidden Harbor".
                const QString adjective = w.adjectives.at((i * 7 + l * 3 + s) % w.adjectives.size());
                const QString noun = w.nouns.at((i * 5 + l + s * 4) % w.nouns.size());
                // French puts the adjective after the noun.
                QString title = locale == QLatin1String("amazon.fr") ? noun + QLatin1Char(' ') + adjective
                                                                     : adjective + QLatin1Char(' ') + noun;
                QString artist = w.artists.at((i + l + s) % w.artists.size());
                if (index == QLatin1String("Software")) {
                    title += QLatin1Char(' ') + editions.at(i % editions.size());
                    artist.clear();
                } else if (index == QLatin1String("DVD") && i % 3 == 0) {
                    artist.clear();
                }
                // Ranks start at 1000, behind those of addNotable, which end at 711. For i = 1, s
                // = 2 and l = 3 the rank is 1000 + 37 + 10 + 3 = 1050.
                b.add(locale, index, title, artist, 1000 + i * 37 + s * 5 + l, fillerPictures(i));
            }
        }
    }
}

// Each group shares a word in its titles, and its ranks fix the order within the group.
void addNotable(Builder& b)
{
    const QString com = QStringLiteral("amazon.com");
    const QString music = QStringLiteral("Music");
    const Words& en = english();

    // "love": four pages with a few picture gaps.
    for (int i = 0; i < 34; ++i) {
        // The first 18 titles read "Love Horizon", the other 16 "Silver Love", so none repeats.
        const QString noun = en.nouns.at(i % en.nouns.size());
        const QString title = i < 18 ? QStringLiteral("Love ") + noun
                                     : en.adjectives.at(i % en.adjectives.size()) + QStringLiteral(" Love");
        const QString artist = i % 5 == 3 ? QString() : en.artists.at(i % en.artists.size());
        const Pictures pictures = i == 6    ? Pictures::None
                                  : i == 13 ? Pictures::LargeOnly
                                  : i == 20 ? Pictures::SmallMedium
                                            : Pictures::All;
        b.add(com, music, title, artist, 100 + i * 3, pictures);
    }
    // "river": exactly 25 results, three pages.
    for (int i = 0; i < 25; ++i) {
        // The word lists start over at i = 18, so titles recur: 1 and 19 are both "River Garden".
        // Rank and ASIN still differ.
        const QString title = i % 2 ? QStringLiteral("River ") + en.nouns.at(i % en.nouns.size())
                                    : QStringLiteral("The ") + en.adjectives.at(i % en.adjectives.size()) +
                                          QStringLiteral(" River");
        b.add(com, QStringLiteral("DVD"), title, i % 4 ? en.artists.at(i % en.artists.size()) : QString(),
              200 + i, Pictures::All);
    }
    // "ghost": the best-selling ten (page 1) have no pictures, page 2 does.
    for (int i = 0; i < 15; ++i) {
        // Ranks 50 to 59 go to the items without pictures and 90 to 94 to the rest, which keeps
        // the two halves apart.
        b.add(com, music, QStringLiteral("Ghost ") + en.nouns.at(i % en.nouns.size()),
              en.artists.at((i + 3) % en.artists.size()), i < 10 ? 50 + i : 80 + i,
              i < 10 ? Pictures::None : Pictures::All);
    }
    // "phantom": matches, none with a picture.
    b.add(com, music, QStringLiteral("Phantom Harbor"), QStringLiteral("Owen Marsh"), 300, Pictures::None);
    b.add(com, music, QStringLiteral("Phantom Engine"), QString(), 301, Pictures::None);
    b.add(com, music, QStringLiteral("The Phantom Tapes"), QStringLiteral("Ruby Vale"), 302, Pictures::None);
    // "fragments": only some sizes each.
    b.add(com, music, QStringLiteral("Fragments of Glass"), QStringLiteral("Iris Calloway"), 310,
          Pictures::LargeOnly);
    b.add(com, music, QStringLiteral("Fragments in Blue"), QStringLiteral("Dean Ortiz"), 311,
          Pictures::SmallMedium);
    b.add(com, music, QStringLiteral("Paper Fragments"), QStringLiteral("Northbound"), 312,
          Pictures::MediumOnly);
    // Markup characters that must be escaped in the answer.
    b.add(com, music, QStringLiteral("Salt & Pepper"), QStringLiteral("Mona & The Shakers"), 320,
          Pictures::All);
    b.add(com, music, QStringLiteral("Signs <Live> & Wonders"), QStringLiteral("Ellis \"Duo\""), 321,
          Pictures::All);
    // The same keyword in another English locale.
    for (int i = 0; i < 5; ++i) {
        // Every second noun, from "Love Horizon" to "Love Season". The artists are indexed without
        // a modulo, so the list needs at least five.
        b.add(QStringLiteral("amazon.co.uk"), music, QStringLiteral("Love ") + en.nouns.at((i * 2) % 18),
              en.artists.at(i), 400 + i, Pictures::All);
    }

    const Words& ja = japanese();
    // Titles outside the Latin script, with one picture gap at i = 5.
    for (int i = 0; i < 12; ++i) {
        b.add(QStringLiteral("amazon.co.jp"), music,
              QStringLiteral("東京 ") + ja.nouns.at(i % ja.nouns.size()),
              ja.artists.at(i % ja.artists.size()), 500 + i, i == 5 ? Pictures::None : Pictures::All);
    }
    const Words& de = german();
    for (int i = 0; i < 12; ++i) {
        // Both forms contain "Träume": i = 1 gives "Süße Träume 1", i = 2 gives "Träume von der
        // Brücke".
        const QString title = i % 2 ? QStringLiteral("Süße Träume ") + QString::number(i)
                                    : QStringLiteral("Träume von der ") + de.nouns.at(i % de.nouns.size());
        b.add(QStringLiteral("amazon.de"), music, title, de.artists.at(i % de.artists.size()), 600 + i,
              Pictures::All);
    }
    const Words& fr = french();
    for (int i = 0; i < 12; ++i) {
        // Both forms contain an apostrophe and accents. Even i alone reach the second one, so the
        // volumes are 1, 3, 5 up to 11.
        const QString title = i % 2 ? QStringLiteral("L'été ") + fr.adjectives.at(i % fr.adjectives.size())
                                    : QStringLiteral("Chansons d'été, volume ") + QString::number(i + 1);
        b.add(QStringLiteral("amazon.fr"), music, title, fr.artists.at(i % fr.artists.size()), 700 + i,
              Pictures::All);
    }
}

} // namespace

// The notable items go first and take the first 123 positions, so their ASINs do not depend on how
// much filler follows.
QList<Item> sampleCatalogue()
{
    Builder builder;
    addNotable(builder);
    addFiller(builder);
    return builder.items;
}

} // namespace Catalogue
