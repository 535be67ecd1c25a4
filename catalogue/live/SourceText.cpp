/*
 * Turns a source's raw answer into checked values: bounded JSON, identifiers, picture addresses
 * and tidy text. A reader starts with rootOf, takes the list from it with resultListOf, and then
 * reads fields with the smaller helpers. The first two record a failure in the ParsedAnswer, while
 * the helpers just give false, an empty text or no picture.
 */
#include "SourceText.h"

#include "ReaderHelpers.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <optional>

namespace Catalogue {

// Nesting is counted over the raw bytes first, so a body that is too deep never reaches the
// parser. Malformed JSON is left for the parser to refuse.
bool parseBoundedJson(const QByteArray& body, QJsonDocument* document, QString* error)
{
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const char c = body[i];
        // Brackets inside strings do not nest: {"a":"[["} has depth 1. Skipping the byte after a
        // backslash keeps \" from ending the string early.
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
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
    if (!parseBoundedJson(body, &document, &answer->errorText)) {
        answer->errorCause = QStringLiteral("BadAnswer");
        return std::nullopt;
    }
    return document.object();
}

// An empty array is a good answer with no results; a missing key or another type is a bad one.
std::optional<QJsonArray> resultListOf(const QJsonObject& root, const char* key, ParsedAnswer* answer)
{
    const QJsonValue results = root.value(QLatin1String(key));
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
    // The upper bound is 2^53. Fractions such as 7.5 are refused here, and a number sent as a
    // string fails the type check above.
    if (!(number >= 1 && number <= 9007199254740992.0) || std::floor(number) != number) {
        return false;
    }
    *id = static_cast<qint64>(number);
    return true;
}

// A missing field, or one that is not a string, reads as empty.
QString text(const QJsonObject& object, const char* key)
{
    return cleanText(object.value(QLatin1String(key)).toString());
}

// `size` indexes the entry's picture lists and is not checked here. The entry's source must be set
// beforehand, as it is copied into the candidate. A fixedSize of 0 marks the size as still to be
// read.
void addPicture(LiveEntry* entry, int size, const QString& url, const PictureRule& rule, int fixedSize)
{
    if (url.isEmpty() || url.size() > 2000 || !rule.allows(QUrl(url, QUrl::StrictMode))) {
        return;
    }
    entry->pictures[size].append(PictureCandidate{url, fixedSize, fixedSize, entry->source});
}

} // namespace reading

// maxLength counts UTF-16 units. Whitespace is only remembered in `blank` and written before the
// next kept character, so runs shrink to one space and none leads or trails: "  a \n b " gives "a
// b".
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
                // A pair is kept whole or dropped, as half of one would be invalid text. It needs
                // two units, or three with a pending space; code points ending in fffe or ffff are
                // noncharacters.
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
        // Tested before whitespace, so 0x85 vanishes without leaving a space, while a tab becomes
        // one.
        if (QChar::isLowSurrogate(u) || u == 0xfffe || u == 0xffff || (u >= 0x7f && u < 0xa0)) {
            continue;
        }
        if (u < 0x20 || u == 0x2028 || u == 0x2029 || QChar(u).isSpace()) {
            blank = !out.isEmpty();
            continue;
        }
        if (blank) {
            // With a limit of 5, "abcd e" stops at "abcd", since the space and the letter need two
            // units.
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

} // namespace Catalogue
