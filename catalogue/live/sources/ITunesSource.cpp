/*
 * Searches the iTunes Search API for albums, films and applications and turns its answers into
 * catalogue entries. requests picks the media kind from the search index and the store country
 * from the locale, and may give several addresses for one search. Each answer goes through
 * parseITunesAnswer, which needs the same search index again to know which id and title fields to
 * read. The answer names small artwork only, so the larger pictures are addressed by rewriting the
 * size at the end of that address.
 */
#include "ITunesSource.h"

#include "ReaderHelpers.h"

#include <QHash>
#include <QRegularExpression>

namespace Catalogue {

using namespace reading;

namespace {

SourceSettings defaults()
{
    SourceSettings settings;
    settings.base = QUrl(QStringLiteral("https://itunes.apple.com"));
    // Published limit: about 20 requests a minute.
    settings.paceRequests = 20;
    settings.paceWindowMs = 60000;
    settings.batch = 200; // the most the iTunes Search API gives for one search
    return settings;
}

// File names that artworkAt puts in place of the last part of an artwork address, for picture
// slots 1 and 2.
const QString MediumArtwork = QStringLiteral("600x600bb.jpg");
const QString LargeArtwork = QStringLiteral("3000x3000bb.jpg");

// iTunes artwork addresses end in "{w}x{h}bb.jpg"; asking another size is asking another name.
QString artworkAt(const QString& url, const QString& name)
{
    // Accepts more endings than boxOf does, such as a quality suffix: "/100x100bb-85.jpg" matches
    // as well as "/100x100bb.png". An address without a size at its end gives an empty string, as
    // there is nothing to replace.
    static const QRegularExpression sized(QStringLiteral("/[0-9]{1,5}x[0-9]{1,5}[a-z]{0,3}(-[0-9]{1,3})?\\.(jpg|jpeg|png)$"));
    const QRegularExpressionMatch match = sized.match(url);
    if (!match.hasMatch()) {
        return {};
    }
    // The match starts at the slash, so left() drops it and it is added back: "a/100x100bb.png"
    // with MediumArtwork becomes "a/600x600bb.jpg".
    return url.left(match.capturedStart()) + QLatin1Char('/') + name;
}

// The square box an artwork address names ("600x600bb.jpg"): the picture is scaled to fit it and
// never enlarged, so a square picture has exactly the box's size or its own. 0: none named.
int boxOf(const QString& url)
{
    static const QRegularExpression box(QStringLiteral("/([0-9]{1,5})x([0-9]{1,5})bb\\.(jpg|jpeg|png)$"));
    const QRegularExpressionMatch match = box.match(url);
    const int side = match.hasMatch() ? match.captured(1).toInt() : 0;
    // Both sides must be equal for the box to say anything about a square picture: "600x600bb.jpg"
    // gives 600, "600x400bb.jpg" gives 0.
    return side > 0 && match.captured(2).toInt() == side ? side : 0;
}

// Adds an artwork address with the box it names.
void addArtwork(LiveEntry* entry, int size, const QString& url, const PictureRule& pictures)
{
    addPicture(entry, size, url, pictures);
    for (PictureCandidate& candidate : entry->pictures[size]) {
        // The box is read from the address stored in the candidate, so the two belong together
        // whatever was passed in. Without a candidate in this slot the loop does nothing.
        candidate.box = boxOf(candidate.url);
    }
}

QString countryOf(const QString& locale)
{
    static const QHash<QString, QString> countries{
        {QStringLiteral("amazon.ca"), QStringLiteral("ca")},    {QStringLiteral("amazon.co.jp"), QStringLiteral("jp")},
        {QStringLiteral("amazon.co.uk"), QStringLiteral("gb")}, {QStringLiteral("amazon.com"), QStringLiteral("us")},
        {QStringLiteral("amazon.de"), QStringLiteral("de")},    {QStringLiteral("amazon.fr"), QStringLiteral("fr")}};
    // A locale missing from the table is searched in the US store.
    return countries.value(locale, QStringLiteral("us"));
}

// A query value percent-encoded, blanks as '+', as the iTunes Search API documents its terms.
QString termValue(const QString& text)
{
    // Encoding has to come first. It turns a typed '+' into "%2B", so the '+' put in for blanks
    // afterwards stays distinct: "a + b" becomes "a+%2B+b".
    return QString::fromLatin1(QUrl::toPercentEncoding(text).replace("%20", "+"));
}

} // namespace

const SourceDescription& iTunesDescription()
{
    static const SourceDescription description{
        .name = QStringLiteral("the iTunes Search API"),
        .serviceName = QStringLiteral("The iTunes Search API"),
        .code = QStringLiteral("iTunes"),
        .asinPrefix = QStringLiteral("itunes"),
        .pictureHosts = {QStringLiteral("mzstatic.com")},
        .defaults = defaults(),
        .baseVariable = "JACKETEER_ITUNES_URL",
        .make = makeSource<ITunesSource>,
    };
    return description;
}

ITunesSource::ITunesSource(SourceSettings settings)
    : Source(iTunesDescription(), std::move(settings))
{
}

bool ITunesSource::serves(const QString&) const
{
    return true;
}

QList<QUrl> ITunesSource::requests(const StoreQuery& q) const
{
    // Software asks for desktop applications first, then for phone and tablet ones; an
    // application sold for both is listed once when the lists are merged.
    static const QHash<QString, QPair<QString, QStringList>> kinds{
        {QStringLiteral("Music"), {QStringLiteral("music"), {QStringLiteral("album")}}},
        {QStringLiteral("DVD"), {QStringLiteral("movie"), {QStringLiteral("movie")}}},
        {QStringLiteral("Software"), {QStringLiteral("software"), {QStringLiteral("macSoftware"), QStringLiteral("software")}}}};
    const QPair<QString, QStringList> kind = kinds.value(q.searchIndex, kinds.value(QStringLiteral("Music")));
    QList<QUrl> urls;
    // One address per entity, in the table's order: albums and films give one, Software gives two.
    for (const QString& entity : kind.second) {
        QList<QPair<QString, QString>> query{{QStringLiteral("term"), termValue(q.keywords)},
                                             {QStringLiteral("country"), countryOf(q.locale)},
                                             {QStringLiteral("media"), kind.first},
                                             {QStringLiteral("entity"), entity},
                                             {QStringLiteral("limit"), QString::number(settings().batch)}};
        // Only the Japanese locale adds a language; the other requests leave the parameter out.
        if (q.locale == u"amazon.co.jp") {
            query.append({QStringLiteral("lang"), QStringLiteral("ja_jp")});
        }
        urls.append(below(QStringLiteral("/search"), query));
    }
    return urls;
}

ParsedAnswer ITunesSource::read(const QByteArray& body, const QString& searchIndex) const
{
    return parseITunesAnswer(body, searchIndex, pictures());
}

ParsedAnswer parseITunesAnswer(const QByteArray& body, const QString& searchIndex, const PictureRule& pictures)
{
    ParsedAnswer answer;
    const std::optional<QJsonObject> answerRoot = rootOf(body, &answer);
    if (!answerRoot)
        return answer;
    const QJsonObject& root = *answerRoot;
    // The presence of the key is enough to count as a refusal, whatever type its value has.
    if (root.contains(QLatin1String("errorMessage"))) {
        answer.errorCause = QStringLiteral("Refused");
        answer.errorText = QStringLiteral("it answered \"%1\"").arg(text(root, "errorMessage"));
        return answer;
    }
    const std::optional<QJsonArray> results = resultListOf(root, "results", &answer);
    if (!results)
        return answer;
    const QJsonArray& list = *results;
    const SourceId source = idOf(iTunesDescription());
    // Taken before filtering: results without a usable id or title are skipped below but still
    // counted here.
    answer.received = static_cast<int>(list.size());
    for (const QJsonValue& value : list) {
        const QJsonObject r = value.toObject();
        qint64 id = 0;
        LiveEntry entry;
        entry.source = source;
        entry.searchIndex = searchIndex;
        entry.artist = text(r, "artistName");
        if (searchIndex == u"Music") {
            // An album is identified by its collection, a film or application by its track. Id and
            // title must come from the same pair of fields, or the ASIN would name something other
            // than the title.
            if (!readId(r.value(QLatin1String("collectionId")), &id)) {
                continue;
            }
            entry.title = text(r, "collectionName");
        } else {
            if (!readId(r.value(QLatin1String("trackId")), &id)) {
                continue;
            }
            entry.title = text(r, "trackName");
            // Results that name no artist show their seller instead.
            if (entry.artist.isEmpty()) {
                entry.artist = text(r, "sellerName");
            }
        }
        if (entry.title.isEmpty()) {
            continue;
        }
        entry.asin = QStringLiteral("%1:%2").arg(iTunesDescription().asinPrefix).arg(id);
        // The store files its karaoke recordings under a genre of their own, whatever their names say.
        const QString genre = r.value(QLatin1String("primaryGenreName")).toString();
        // The whole genre name must match, in any case: "karaoke" marks the entry, a longer name
        // containing the word does not.
        entry.imitation = genre.compare(u"Karaoke", Qt::CaseInsensitive) == 0;
        QString artwork = r.value(QLatin1String("artworkUrl100")).toString();
        if (artwork.isEmpty()) {
            artwork = r.value(QLatin1String("artworkUrl60")).toString();

        }
        // Has to run before the larger addresses are derived, since they copy the host and scheme
        // from this one.
        artwork = secureArtworkUrl(artwork);
        addArtwork(&entry, 0, artwork, pictures);
        // From an address ending in "/100x100bb.jpg" the three slots get boxes of 100, 600 and
        // 3000, as far as the picture rule accepts the addresses. When the ending names no size,
        // artworkAt returns an empty address for slots 1 and 2.
        addArtwork(&entry, 1, artworkAt(artwork, MediumArtwork), pictures);
        addArtwork(&entry, 2, artworkAt(artwork, LargeArtwork), pictures);
        answer.entries.append(entry);
    }
    // No total is read from the answer, so what arrived is also what is reported.
    answer.reported = answer.received;
    answer.ok = true;
    return answer;
}

QString secureArtworkUrl(const QString& url)
{
    static const QRegularExpression plain(QStringLiteral("^http://is([0-9]{1,2})\\.mzstatic\\.com/"));
    const QRegularExpressionMatch m = plain.match(url);
    if (!m.hasMatch()) {
        return url;
    }
    return QStringLiteral("https://is%1-ssl.mzstatic.com/").arg(m.captured(1)) + url.mid(m.capturedEnd());
}

} // namespace Catalogue
