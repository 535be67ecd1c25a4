#pragma once

#include "LiveSources.h"

#include <QJsonArray>
#include <QJsonObject>

#include <optional>

// What the sources' readers share.
namespace Catalogue::reading {

// A catalogue identifier: a whole number that a double carries exactly.
bool readId(const QJsonValue& value, qint64* id);
// A text field, cleaned (cleanText).
QString text(const QJsonObject& object, const char* key);
// Adds a picture the rule allows; fixedSize where the source fixes its size, else 0.
void addPicture(LiveEntry* entry, int size, const QString& url, const PictureRule& rule, int fixedSize = 0);
// The answer's top object; none, with the answer marked bad, when the body is no bounded JSON.
std::optional<QJsonObject> rootOf(const QByteArray& body, ParsedAnswer* answer);
// The list of results under `key`; none, with the answer marked bad, when there is no list.
std::optional<QJsonArray> resultListOf(const QJsonObject& root, const char* key, ParsedAnswer* answer);

} // namespace Catalogue::reading
