// Feeds arbitrary bytes to the live store's iTunes Search API reader as an answer, for each search
// index and picture rule, and checks what it keeps. Linked with libFuzzer as fuzz_itunes, and with
// replay_main.cpp as the corpus replay test.

#include "ITunesSource.h"
#include "LiveAnswerChecks.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr char Target[] = "fuzz_itunes";

void checkArtworkNames(const Catalogue::ParsedAnswer& answer)
{
    // The larger slots are the same artwork asked at another size: only the file name differs.
    for (const Catalogue::LiveEntry& entry : answer.entries) {
        for (const Catalogue::PictureCandidate& medium : entry.pictures[1])
            LiveFuzz::check(medium.url.endsWith(u"/600x600bb.jpg"), Target,
                            "a medium picture of another size", medium.url.left(200));
        for (const Catalogue::PictureCandidate& large : entry.pictures[2])
            LiveFuzz::check(large.url.endsWith(u"/3000x3000bb.jpg"), Target,
                            "a large picture of another size", large.url.left(200));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    LiveFuzz::checkBoundedJson(body, Target);
    const Catalogue::PictureRule rules[] = {
        Catalogue::PictureRule::forSource(Catalogue::sourceId(u"itunes")),
        // A base address the user set: its own origin serves pictures too, over plain http.
        Catalogue::PictureRule::forSource(Catalogue::sourceId(u"itunes"),
                                          QUrl(QStringLiteral("http://127.0.0.1:8080/search"))),
    };
    const int sizes[3] = {0, 0, 0};
    int rule = 0;
    for (const QString& index :
         {QStringLiteral("Music"), QStringLiteral("DVD"), QStringLiteral("Software")}) {
        const Catalogue::ParsedAnswer answer = Catalogue::parseITunesAnswer(body, index, rules[rule]);
        LiveFuzz::checkAnswer(answer, Catalogue::sourceId(u"itunes"), index, rules[rule], sizes, Target);
        checkArtworkNames(answer);
        rule = 1 - rule;
    }
    return 0;
}
