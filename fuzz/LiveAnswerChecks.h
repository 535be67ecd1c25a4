// What every reading of a live source's answer must hold, whatever bytes it was given. Shared by
// the live readers' targets.
#pragma once

#include "LiveSources.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QString>
#include <QUrl>

#include <cstdio>
#include <cstdlib>

namespace LiveFuzz {

[[noreturn]] inline void fail(const char* target, const char* what, const QString& detail = {})
{
    std::fprintf(stderr, "%s: %s%s%s\n", target, what, detail.isEmpty() ? "" : ": ", qPrintable(detail));
    std::fflush(stderr);
    std::abort();
}

inline void check(bool ok, const char* target, const char* what, const QString& detail = {})
{
    if (!ok)
        fail(target, what, detail);
}

// How deep arrays and objects nest in a parsed value; the top object counts as 1.
inline int nestingOf(const QJsonValue& value)
{
    int deepest = 0;
    if (value.isArray()) {
        for (const QJsonValue& item : value.toArray())
            deepest = std::max(deepest, nestingOf(item));
        return deepest + 1;
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            deepest = std::max(deepest, nestingOf(it.value()));
        return deepest + 1;
    }
    return 0;
}

// The bounded parse against Qt's own: it takes exactly the JSON objects that nest no deeper than
// the bound, and gives the same document for them.
inline void checkBoundedJson(const QByteArray& body, const char* target)
{
    QJsonDocument bounded;
    QString error;
    const bool taken = Catalogue::parseBoundedJson(body, &bounded, &error);
    QJsonParseError plainError;
    const QJsonDocument plain = QJsonDocument::fromJson(body, &plainError);
    const bool object = plainError.error == QJsonParseError::NoError && plain.isObject();
    const bool withinBound = object && nestingOf(plain.object()) <= Catalogue::MaxJsonDepth;
    if (taken) {
        check(bounded.isObject(), target, "the bounded parse took something that is no object");
        check(withinBound, target, "the bounded parse took an answer beyond the bound or Qt's parser");
        check(bounded == plain, target, "the bounded parse gave another document than Qt's parser");
        check(error.isEmpty(), target, "the bounded parse took the answer and reported an error", error);
    } else {
        check(!withinBound, target, "the bounded parse refused an object within the bound", error);
        check(!error.isEmpty(), target, "the bounded parse refused the answer without a reason");
    }
}

// An entry field after the reader's cleaning: what cleanText gives back unchanged.
inline void checkText(const QString& text, bool required, const char* target, const char* what)
{
    check(!required || !text.isEmpty(), target, what, QStringLiteral("empty"));
    check(text.size() <= 400, target, what, QStringLiteral("longer than 400 characters"));
    check(Catalogue::cleanText(text) == text, target, what, QStringLiteral("not clean: ") + text.left(80));
}

// What any answer must hold, whatever its entries: an error or entries, never both, and counts
// that add up.
inline void checkAnswerHead(const Catalogue::ParsedAnswer& answer, const char* target)
{
    if (answer.ok) {
        check(answer.errorCause.isEmpty() && answer.errorText.isEmpty(), target,
              "an answer taken as good carries an error", answer.errorCause + u' ' + answer.errorText);
    } else {
        check(answer.errorCause == u"Throttled" || answer.errorCause == u"Refused" ||
                  answer.errorCause == u"BadAnswer",
              target, "an unknown error cause", answer.errorCause);
        check(!answer.errorText.isEmpty(), target, "an error without its text");
        check(answer.entries.isEmpty(), target, "a refused answer still has entries");
    }
    check(answer.received >= 0 && answer.entries.size() <= answer.received, target,
          "more entries than results received");
    check(answer.reported >= 0, target, "a negative reported total");
}

// Checks one reader's answer. sizes: the pixel size a source fixes for each slot, 0 where it does
// not (it is read from the picture later).
inline void checkAnswer(const Catalogue::ParsedAnswer& answer, Catalogue::SourceId source,
                        const QString& searchIndex, const Catalogue::PictureRule& rule, const int (&sizes)[3],
                        const char* target)
{
    static const QRegularExpression asinForm(QStringLiteral("^(itunes|deezer):[1-9][0-9]{0,15}$"));
    checkAnswerHead(answer, target);
    const QString prefix = Catalogue::sourcePrefix(source) + u':';
    for (const Catalogue::LiveEntry& entry : answer.entries) {
        check(entry.source == source, target, "an entry of the other source");
        check(entry.asin.startsWith(prefix) && asinForm.match(entry.asin).hasMatch(), target,
              "a malformed ASIN", entry.asin);
        const qint64 id = entry.asin.mid(prefix.size()).toLongLong();
        check(id >= 1 && id <= 9007199254740992LL, target, "an ASIN number outside what a double carries",
              entry.asin);
        checkText(entry.title, true, target, "the title");
        checkText(entry.artist, false, target, "the artist");
        check(entry.searchIndex == searchIndex, target, "an entry of another search index",
              entry.searchIndex);
        for (int slot = 0; slot < 3; ++slot) {
            check(entry.pictures[slot].size() <= 1, target, "one answer gave a slot two pictures");
            for (const Catalogue::PictureCandidate& picture : entry.pictures[slot]) {
                check(picture.url.size() <= 2000, target, "a picture address over 2000 characters");
                check(rule.allows(QUrl(picture.url, QUrl::StrictMode)), target,
                      "a picture address the source's rule does not allow", picture.url.left(200));
                check(picture.width == sizes[slot] && picture.height == sizes[slot], target,
                      "a picture size the source does not fix", picture.url.left(200));
            }
        }
    }
}

} // namespace LiveFuzz
