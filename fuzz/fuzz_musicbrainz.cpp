// Feeds arbitrary bytes to the live store's MusicBrainz reader as a release-group search answer, and
// as the keywords of a search, and checks what it keeps and what it asks. Linked with libFuzzer as
// fuzz_musicbrainz, and with replay_main.cpp as the corpus replay test.

#include "LiveAnswerChecks.h"
#include "MusicBrainzReaders.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr char Target[] = "fuzz_musicbrainz";

bool isOperatorWord(const QString& word)
{
    return word.compare(u"AND", Qt::CaseInsensitive) == 0 || word.compare(u"OR", Qt::CaseInsensitive) == 0 ||
           word.compare(u"NOT", Qt::CaseInsensitive) == 0;
}

// A term of the search syntax reads back as the keyword, with no character left that the syntax
// would take for an operator, a group, a field or a blank.
void checkTerm(const QString& keyword)
{
    const QString term = Catalogue::luceneTerm(keyword);
    if (isOperatorWord(keyword)) {
        LiveFuzz::check(term == u'"' + keyword + u'"', Target, "an operator word not quoted", term);
        return;
    }
    static const QString syntax = QStringLiteral("+-&|!(){}[]^\"~*?:\\/");
    QString back;
    for (qsizetype i = 0; i < term.size(); ++i) {
        if (term.at(i) == u'\\') {
            LiveFuzz::check(i + 1 < term.size(), Target, "a term ending in a lone escape", term.left(200));
            back += term.at(++i);
            continue;
        }
        LiveFuzz::check(!syntax.contains(term.at(i)) && !term.at(i).isSpace(), Target,
                        "a syntax character left unescaped", term.left(200));
        back += term.at(i);
    }
    LiveFuzz::check(back == keyword, Target, "a term that does not read back as its keyword", term.left(200));
}

void checkKeywords(const QByteArray& body)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QString text = QString::fromUtf8(body.left(4096));
    const QStringList words = text.split(blanks, Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < words.size() && i < 64; ++i)
        checkTerm(words.at(i));
    const QString query = Catalogue::releaseGroupQuery(text);
    LiveFuzz::check(query.isEmpty() == words.isEmpty(), Target, "a query for no words, or none for words");
    LiveFuzz::check(query.count(QStringLiteral("(artist:")) >= words.size(), Target,
                    "a keyword left out of the query");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    LiveFuzz::checkBoundedJson(body, Target);
    checkKeywords(body);

    static const QRegularExpression asinForm(
        QStringLiteral("^caa:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    const Catalogue::ParsedAnswer answer = Catalogue::parseMusicBrainzAnswer(body);
    LiveFuzz::checkAnswerHead(answer, Target);
    if (answer.ok)
        LiveFuzz::check(answer.reported < 1000000000, Target, "a reported total past the bound");
    for (const Catalogue::LiveEntry& entry : answer.entries) {
        LiveFuzz::check(entry.source == Catalogue::sourceId(u"musicbrainz"), Target, "an entry of another source");
        LiveFuzz::check(asinForm.match(entry.asin).hasMatch(), Target, "a malformed ASIN", entry.asin.left(200));
        LiveFuzz::checkText(entry.title, true, Target, "the title");
        LiveFuzz::checkText(entry.artist, false, Target, "the artist");
        LiveFuzz::check(entry.searchIndex == u"Music", Target, "an entry of another search index", entry.searchIndex);
        for (const auto& slot : entry.pictures)
            LiveFuzz::check(slot.isEmpty(), Target, "a search result with pictures before its listing");
    }
    return 0;
}
