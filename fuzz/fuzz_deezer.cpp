// Feeds arbitrary bytes to the live store's Deezer reader as an answer, under both picture rules,
// and checks what it keeps. Linked with libFuzzer as fuzz_deezer, and with replay_main.cpp as the
// corpus replay test.

#include "DeezerSource.h"
#include "LiveAnswerChecks.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr char Target[] = "fuzz_deezer";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    LiveFuzz::checkBoundedJson(body, Target);
    // Deezer's covers are 56, 500 and 1000 pixels square.
    const int sizes[3] = {56, 500, 1000};
    for (const Catalogue::PictureRule& rule :
         {Catalogue::PictureRule::forSource(Catalogue::sourceId(u"deezer")),
          Catalogue::PictureRule::forSource(Catalogue::sourceId(u"deezer"),
                                            QUrl(QStringLiteral("http://127.0.0.1:8080/")))}) {
        const Catalogue::ParsedAnswer answer = Catalogue::parseDeezerAnswer(body, rule);
        LiveFuzz::checkAnswer(answer, Catalogue::sourceId(u"deezer"), QStringLiteral("Music"), rule, sizes,
                              Target);
        if (answer.ok)
            LiveFuzz::check(answer.reported < 1000000000, Target, "a reported total past the bound");
    }
    return 0;
}
