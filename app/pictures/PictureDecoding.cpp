#include "PictureDecoding.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QPainter>

namespace pictures {

namespace {

constexpr int ThumbnailSide = 64;

} // namespace

QImage decodePicture(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // Only what covers come as: other readers (SVG above all) would render whatever they are given.
    const QByteArray format = reader.format();
    if (format != "jpeg" && format != "png" && format != "gif")
        return QImage();
    // Drawn as the camera held it, in the colours its profile means: a picture's raw values in a
    // wide colour space look washed out on an sRGB screen. Qt draws every picture as sRGB.
    reader.setAutoTransform(true);
    QImage picture = reader.read();
    if (!picture.isNull() && picture.colorSpace().isValid() && picture.colorSpace() != QColorSpace::SRgb) {
        if (picture.format() == QImage::Format_Indexed8 || picture.format() == QImage::Format_Mono ||
            picture.format() == QImage::Format_MonoLSB)
            picture.convertTo(picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        picture.convertToColorSpace(QColorSpace::SRgb);
    }
    return picture;
}

QImage fittedThumbnail(const QImage& picture)
{
    QImage square(ThumbnailSide, ThumbnailSide, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    if (picture.isNull())
        return square;
    const QImage scaled =
        picture.scaled(ThumbnailSide, ThumbnailSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&square);
    painter.drawImage((ThumbnailSide - scaled.width()) / 2, (ThumbnailSide - scaled.height()) / 2, scaled);
    return square;
}

} // namespace pictures
