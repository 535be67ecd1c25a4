/*
 * Searches Deezer for albums and turns its JSON answers into catalogue entries. A search starts
 * with the batch at index 0, and batchRequest builds the address of that batch and of later ones
 * alike. read hands the body to parseDeezerAnswer, which either reports why the answer is unusable
 * or fills in the entries together with the index where the next batch starts. The parser keeps no
 * state between answers, so a caller has to carry nextIndex forward itself.
 */
#include "DeezerSource.h"

#include "ReaderHelpers.h"

#include <QUrlQuery>

namespace Catalogue {

using namespace reading;

namespace {

SourceSettings defaults()
{
    SourceSettings settings;
    settings.base = QUrl(QStringLiteral("https://api.deezer.com"));
    // Published limit: 50 requests in 5 seconds.
    settings.paceRequests = 50;
    settings.paceWindowMs = 5000;
    settings.batch = 100;      // asked per request; Deezer pages on through `index`
    settings.maxResults = 200; // never more of Deezer's results are served
    return settings;
}

} // namespace

const SourceDescription& deezerDescription()
{
    static const SourceDescription description{
        .name = QStringLiteral("Deezer"),
        .serviceName = QStringLiteral("The Deezer API"),
        .code = QStringLiteral("Deezer"),
        .asinPrefix = QStringLiteral("deezer"),
        .pictureHosts = {QStringLiteral("dzcdn.net")},
        .defaults = defaults(),
        .baseVariable = "JACKETEER_DEEZER_URL",
        .make = makeSource<DeezerSource>,
    };
    return description;
}

DeezerSource::DeezerSource(SourceSettings settings)
    : Source(deezerDescription(), std::move(settings))
{
}

bool DeezerSource::serves(const QString& searchIndex) const
{
    return searchIndex == u"Music";
}

QList<QUrl> DeezerSource::requests(const StoreQuery& query) const
{
    return {batchRequest(query, 0, settings().batch)};
}

QUrl DeezerSource::batchRequest(const StoreQuery& q, qint64 index, qint64 limit) const
{
    // The keywords are percent-encoded before they enter the query, so a '&' or '#' in them cannot
    // end the value: "a&b" is sent as "a%26b".
    return below(QStringLiteral("/search/album"), {{QStringLiteral("q"), QString::fromLatin1(QUrl::toPercentEncoding(q.keywords))},
                                                  {QStringLiteral("index"), QString::number(index)},
                                                  {QStringLiteral("limit"), QString::number(limit)}});
}

ParsedAnswer DeezerSource::read(const QByteArray& body, const QString&) const
{
    return parseDeezerAnswer(body, pictures());
}

ParsedAnswer parseDeezerAnswer(const QByteArray& body, const PictureRule& pictures)
{
    ParsedAnswer answer;
    const std::optional<QJsonObject> answerRoot = rootOf(body, &answer);
    if (!answerRoot)
        return answer;
    const QJsonObject& root = *answerRoot;
    if (root.value(QLatin1String("error")).isObject()) {
        const QJsonObject error = root.value(QLatin1String("error")).toObject();
        const int code = error.value(QLatin1String("code")).toInt();
        if (code == 800) {
            answer.ok = true; // "no data": nothing found, not a refusal
            return answer;
        }
        // Code 4 is the quota, 700 a busy service: both say "ask later".
        answer.errorCause = code == 4 || code == 700 ? QStringLiteral("Throttled") : QStringLiteral("Refused");
        answer.errorText = QStringLiteral("it answered \"%1\" (code %2)").arg(text(error, "message")).arg(code);
        return answer;
    }
    const std::optional<QJsonArray> data = resultListOf(root, "data", &answer);
    if (!data)
        return answer;
    const QJsonArray& list = *data;
    const SourceId source = idOf(deezerDescription());
    // Counts what arrived, including results skipped below for want of an id or title, so it can
    // be larger than the number of entries.
    answer.received = static_cast<int>(list.size());
    const double total = root.value(QLatin1String("total")).toDouble(answer.received);
    // The range is checked before the cast because converting a double that does not fit a qint64
    // is undefined. A missing total, a negative one or one such as 1e12 falls back to the number
    // received.
    answer.reported = total >= 0 && total < 1e9 ? static_cast<qint64>(total) : answer.received;
    // Deezer leaves out results it may not show here but counts them: the next batch starts where
    // `next` says, not after what arrived.
    const QJsonValue next = root.value(QLatin1String("next"));
    answer.hasNext = next.isString() && !next.toString().isEmpty();
    if (answer.hasNext) {
        bool number = false;
        // Only the index is taken from the `next` address, not the address itself: one ending in
        // "?q=x&index=100" gives 100. If the index is missing, not a number or out of range,
        // nextIndex becomes -1 while hasNext stays true, so the two have to be read together.
        const qint64 index = QUrlQuery(QUrl(next.toString())).queryItemValue(QStringLiteral("index")).toLongLong(&number);
        answer.nextIndex = number && index >= 0 && index < 1000000000 ? index : -1;
    }
    for (const QJsonValue& value : list) {
        const QJsonObject r = value.toObject();
        qint64 id = 0;
        if (!readId(r.value(QLatin1String("id")), &id)) {
            continue;
        }
        LiveEntry entry;
        entry.source = source;
        entry.searchIndex = QStringLiteral("Music");
        // The prefix keeps ids of different sources apart: id 42 becomes "deezer:42".
        entry.asin = QStringLiteral("%1:%2").arg(deezerDescription().asinPrefix).arg(id);
        entry.title = text(r, "title");
        entry.artist = text(r.value(QLatin1String("artist")).toObject(), "name");
        if (entry.title.isEmpty()) {
            continue;
        }
        // An album without a cover still has cover addresses, with an empty picture hash.
        if (!r.contains(QLatin1String("md5_image")) || !text(r, "md5_image").isEmpty()) {
            // Deezer's sizes are fixed: 56, 250, 500 and 1000 pixels square.
            addPicture(&entry, 0, r.value(QLatin1String("cover_small")).toString(), pictures, 56);
            // The picture slots run from small to large, here 56, 500 and 1000 pixels; the 250
            // pixel cover is not used.
            addPicture(&entry, 1, r.value(QLatin1String("cover_big")).toString(), pictures, 500);
            addPicture(&entry, 2, r.value(QLatin1String("cover_xl")).toString(), pictures, 1000);
        }
        // An album without a cover is still listed, just without pictures.
        answer.entries.append(entry);
    }
    answer.ok = true;
    return answer;
}

} // namespace Catalogue
