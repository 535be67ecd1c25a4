#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

namespace Catalogue {

// Upstream JSON is parsed only when it nests no deeper than this.
inline constexpr int MaxJsonDepth = 16;
// Parses a JSON object, refusing deeper nesting than MaxJsonDepth before the parser sees it.
bool parseBoundedJson(const QByteArray& body, QJsonDocument* document, QString* error);

// Text a source sends, made fit for XML: characters XML 1.0 cannot carry removed, blanks
// collapsed, at most maxLength characters.
QString cleanText(const QString& text, int maxLength = 400);

} // namespace Catalogue
