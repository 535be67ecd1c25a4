#include "MusicBrainzReaders.h"

#include "MusicBrainzSource.h"
#include "ReaderHelpers.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace Catalogue {

using namespace reading;

namespace {

const QString Prefix = QStringLiteral("caa");

// A credit is joined from its parts before it is cleaned; past this it is cut anyway.
constexpr qsizetype MaxRawCredit = 4000;

bool isSyntaxCharacter(QChar c)
{
    static const QString special = QStringLiteral("+-&|!(){}[]^\"~*?:\\/");
    return special.contains(c) || c.isSpace();
}

// A whole number the answer gives as a number or, in older answers, as a string of digits.
qint64 countOf(const QJsonValue& value, qint64 otherwise)
{
    double number = -1;
    if (value.isDouble()) {
        number = value.toDouble();
    } else if (value.isString()) {
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
        const QString text = value.toString();
        if (digits.match(text).hasMatch()) {
            number = text.toDouble();
        }
    }
    if (!(number >= 0 && number < 1e9) || number != qint64(number)) {
        return otherwise;
    }
    return qint64(number);
}

// The credit as MusicBrainz prints it: each credited name followed by its join phrase. Older
// answers leave the credited name out where it is the artist's own.
QString artistCredit(const QJsonValue& value)
{
    QString credit;
    for (const QJsonValue& part : value.toArray()) {
        const QJsonObject object = part.toObject();
        QString name = object.value(QLatin1String("name")).toString();
        if (name.isEmpty()) {
            name = object.value(QLatin1String("artist")).toObject().value(QLatin1String("name")).toString();
        }
        credit += name + object.value(QLatin1String("joinphrase")).toString();
        if (credit.size() > MaxRawCredit) {
            break;
        }
    }
    return cleanText(credit);
}

bool isFront(const QJsonObject& image)
{
    return image.value(QLatin1String("front")).toBool(false);
}

bool isTypedFront(const QJsonObject& image)
{
    const QJsonArray types = image.value(QLatin1String("types")).toArray();
    return std::any_of(types.begin(), types.end(), [](const QJsonValue& type) { return type.toString() == u"Front"; });
}

} // namespace

bool isMbid(const QString& text)
{
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return text.size() == 36 && uuid.match(text).hasMatch();
}

QString luceneTerm(const QString& keyword)
{
    // The operators are words only in capitals, but a quoted word is a term in any case.
    if (keyword.compare(u"AND", Qt::CaseInsensitive) == 0 || keyword.compare(u"OR", Qt::CaseInsensitive) == 0 ||
        keyword.compare(u"NOT", Qt::CaseInsensitive) == 0) {
        return QLatin1Char('"') + keyword + QLatin1Char('"');
    }
    QString term;
    term.reserve(keyword.size() * 2);
    for (const QChar c : keyword) {
        if (isSyntaxCharacter(c)) {
            term += QLatin1Char('\\');
        }
        term += c;
    }
    return term;
}

QString releaseGroupQuery(const QString& keywords)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QStringList clauses;
    for (const QString& keyword : keywords.split(blanks, Qt::SkipEmptyParts)) {
        const QString term = luceneTerm(keyword);
        clauses.append(QStringLiteral("(artist:%1 OR releasegroup:%1)").arg(term));
    }
    return clauses.join(QStringLiteral(" AND "));
}

ParsedAnswer parseMusicBrainzAnswer(const QByteArray& body)
{
    ParsedAnswer answer;
    const std::optional<QJsonObject> answerRoot = rootOf(body, &answer);
    if (!answerRoot)
        return answer;
    const QJsonObject& root = *answerRoot;
    if (root.value(QLatin1String("error")).isString()) {
        answer.errorCause = QStringLiteral("Refused");
        answer.errorText = QStringLiteral("it answered \"%1\"").arg(text(root, "error"));
        return answer;
    }
    const std::optional<QJsonArray> groups = resultListOf(root, "release-groups", &answer);
    if (!groups)
        return answer;
    const QJsonArray& list = *groups;
    answer.received = static_cast<int>(list.size());
    answer.reported = countOf(root.value(QLatin1String("count")), answer.received);
    // Each group's score is left alone: MusicBrainz's order is already by it, and older answers
    // give it as a string.
    for (const QJsonValue& value : list) {
        const QJsonObject group = value.toObject();
        const QString mbid = group.value(QLatin1String("id")).toString();
        if (!isMbid(mbid)) {
            continue; // it goes into the listing's address
        }
        LiveEntry entry;
        entry.source = idOf(musicBrainzDescription());
        entry.searchIndex = QStringLiteral("Music");
        entry.asin = Prefix + QLatin1Char(':') + mbid;
        entry.title = text(group, "title");
        entry.artist = artistCredit(group.value(QLatin1String("artist-credit")));
        if (entry.title.isEmpty()) {
            continue;
        }
        answer.entries.append(entry);
    }
    answer.ok = true;
    return answer;
}

ListingRead readCoverArtListing(const QByteArray& body, const PictureRule& pictures, LiveEntry* entry)
{
    QJsonDocument document;
    QString error;
    if (entry == nullptr || !parseBoundedJson(body, &document, &error)) {
        return ListingRead::BadAnswer;
    }
    const QJsonValue images = document.object().value(QLatin1String("images"));
    if (!images.isArray()) {
        return ListingRead::BadAnswer;
    }
    const QJsonArray list = images.toArray();
    auto front = std::find_if(list.begin(), list.end(), [](const QJsonValue& v) { return isFront(v.toObject()); });
    if (front == list.end()) {
        front = std::find_if(list.begin(), list.end(), [](const QJsonValue& v) { return isTypedFront(v.toObject()); });
    }
    if (front == list.end()) {
        return ListingRead::NoFront;
    }
    const QJsonObject thumbnails = (*front).toObject().value(QLatin1String("thumbnails")).toObject();
    // Older listings name the 250 and 500 px thumbnails only "small" and "large"; the 1200 px one
    // has no other name, and the original can be tens of megabytes.
    struct Slot {
        const char* key;
        const char* olderKey;
        int box;
    };
    static constexpr Slot thumbnailSlots[3] = {{"250", "small", 250}, {"500", "large", 500}, {"1200", nullptr, 1200}};
    LiveEntry found;
    found.source = idOf(musicBrainzDescription());
    bool kept = false;
    for (int size = 0; size < 3; ++size) {
        QString url = thumbnails.value(QLatin1String(thumbnailSlots[size].key)).toString();
        if (url.isEmpty() && thumbnailSlots[size].olderKey != nullptr) {
            url = thumbnails.value(QLatin1String(thumbnailSlots[size].olderKey)).toString();
        }
        // The archive still names many of its pictures with http://; the same addresses answer on https.
        const QUrl address(url, QUrl::StrictMode);
        const bool upgraded = pictures.secured(address) != address;
        addPicture(&found, size, upgraded ? QStringLiteral("https") + url.mid(4) : url, pictures);
        for (PictureCandidate& candidate : found.pictures[size]) {
            candidate.box = thumbnailSlots[size].box;
            kept = true;
        }
    }
    if (!kept) {
        return ListingRead::NoFront;
    }
    entry->pictures = found.pictures;
    return ListingRead::Front;
}

} // namespace Catalogue
