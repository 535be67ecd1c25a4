/*
 * Asks Qt's image reader for a picture's dimensions, from a path or from bytes in memory, and
 * ranks two sizes.
 */
#include "PictureSize.h"

#include <QBuffer>
#include <QImageReader>

#include <utility>

namespace Library {
namespace {

QSize sizeFrom(QImageReader& reader, QString* reason)
{
    const QSize size = reader.size();
    if (size.isEmpty()) {
        *reason = reader.canRead() ? QStringLiteral("the picture's size cannot be read")
                                   : QStringLiteral("not a picture: %1").arg(reader.errorString());
    }
    // A size with a zero side, such as 0 by 5, also becomes the invalid default QSize, so failures
    // look alike.
    return size.isEmpty() ? QSize() : size;
}

} // namespace

QSize pictureFileSize(const QString& path, QString* reason)
{
    QImageReader reader(path);
    // The content decides, so a PNG named .jpg is still read.
    reader.setDecideFormatFromContent(true);
    return sizeFrom(reader, reason);
}

QSize pictureDataSize(const QByteArray& data, QString* reason)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return sizeFrom(reader, reason);
}

bool isLarger(const QSize& a, const QSize& b)
{
    // 1000 by 1000 outranks 3000 by 900, since 1000 beats 900 before pixels count. The product is
    // taken in 64 bits because it can exceed an int.
    const auto rank = [](const QSize& s) {
        return std::pair(qMin(s.width(), s.height()), qint64(s.width()) * s.height());
    };
    return rank(a) > rank(b);
}

} // namespace Library
