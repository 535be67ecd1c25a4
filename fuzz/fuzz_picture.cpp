// Feeds arbitrary bytes to the live store's picture-size reader, whole and as the prefixes a
// download delivers them in, and checks that its answer is stable and, for PNG and JPEG, the size
// Qt's own readers find. Linked with libFuzzer as fuzz_picture, and with replay_main.cpp as the
// corpus replay test.

#include "LiveAnswerChecks.h"

#include <QBuffer>
#include <QImageReader>
#include <QSize>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

namespace {

constexpr char Target[] = "fuzz_picture";

using Catalogue::SizeRead;

struct Reading {
    SizeRead read;
    QSize size;
};

Reading readSize(const QByteArray& bytes)
{
    int width = -7; // the reader must set both on Known
    int height = -7;
    const SizeRead read = Catalogue::pictureSizeFromBytes(bytes, &width, &height);
    if (read == SizeRead::Known) {
        LiveFuzz::check(width >= 1 && width <= 65535 && height >= 1 && height <= 65535, Target,
                        "a known size outside 1 to 65535",
                        QStringLiteral("%1x%2 from %3 bytes").arg(width).arg(height).arg(bytes.size()));
    }
    return {read, read == SizeRead::Known ? QSize(width, height) : QSize()};
}

const char* nameOf(SizeRead read)
{
    switch (read) {
    case SizeRead::Known:
        return "known";
    case SizeRead::NeedMore:
        return "need more";
    case SizeRead::NotAPicture:
        return "not a picture";
    }
    return "?";
}

// A download hands the reader longer and longer prefixes and stops at the first answer that is not
// NeedMore: that answer must be the one the whole picture gives.
void checkPrefix(const QByteArray& body, qsizetype length, const Reading& whole)
{
    const Reading part = readSize(QByteArray::fromRawData(body.constData(), length));
    if (part.read == SizeRead::NeedMore)
        return;
    if (part.read != whole.read || part.size != whole.size) {
        LiveFuzz::fail(Target, "a prefix decides otherwise than the whole",
                       QStringLiteral("%1 bytes: %2 %3x%4, all %5 bytes: %6 %7x%8")
                           .arg(length)
                           .arg(QLatin1String(nameOf(part.read)))
                           .arg(part.size.width())
                           .arg(part.size.height())
                           .arg(body.size())
                           .arg(QLatin1String(nameOf(whole.read)))
                           .arg(whole.size.width())
                           .arg(whole.size.height()));
    }
}

// Where Qt's PNG or JPEG reader finds a size in the same bytes, it is the one the reader gave.
void compareWithQt(const QByteArray& body, const Reading& whole)
{
    const char* format = body.startsWith("\x89PNG") ? "png" : body.startsWith("\xff\xd8") ? "jpeg" : nullptr;
    if (!format || whole.read != SizeRead::Known)
        return;
    QByteArray copy = body;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoTransform(false);
    const QSize qtSize = reader.size();
    if (qtSize.isValid() && !qtSize.isEmpty() && qtSize != whole.size) {
        LiveFuzz::fail(Target, "Qt reads another size",
                       QStringLiteral("reader %1x%2, Qt %3x%4")
                           .arg(whole.size.width())
                           .arg(whole.size.height())
                           .arg(qtSize.width())
                           .arg(qtSize.height()));
    }
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Qt's image readers warn about every broken picture.
    static const bool silenced = (qInstallMessageHandler(quiet), true);
    Q_UNUSED(silenced);
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const Reading whole = readSize(body);
    // Every short prefix, then prefixes spread over the rest.
    const qsizetype every = std::min<qsizetype>(body.size(), 300);
    for (qsizetype length = 0; length < every; ++length)
        checkPrefix(body, length, whole);
    const qsizetype step = std::max<qsizetype>(1, (body.size() - every) / 64);
    for (qsizetype length = every; length < body.size(); length += step)
        checkPrefix(body, length, whole);
    compareWithQt(body, whole);
    return 0;
}
