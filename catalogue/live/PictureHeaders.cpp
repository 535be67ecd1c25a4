/*
 * Works out picture sizes by pure arithmetic and byte reading, with no decoding of image data.
 * pictureSizeFromBytes recognises a format by its signature, then takes the two dimensions from
 * the place that format keeps them. It holds no state between calls, so a caller that gets
 * NeedMore passes the whole longer prefix again.
 */
#include "PictureHeaders.h"

#include <algorithm>

namespace Catalogue {

namespace {

quint32 bigEndian16(const QByteArray& b, qsizetype at)
{
    return (quint32(quint8(b[at])) << 8) | quint8(b[at + 1]);
}

} // namespace

// With box 500, 3000 x 2001 becomes 500 x 334: the short side is exactly 333.5, and a half rounds
// up.
void fitInBox(int width, int height, int box, int* fittedWidth, int* fittedHeight)
{
    const int longSide = std::max(width, height);
    // This also catches a 0 x 0 size for a box of 0 or more, which would divide by zero below.
    if (longSide <= box) {
        *fittedWidth = width;
        *fittedHeight = height;
        return;
    }
    const auto scaled = [&](int side) {
        // Adding half the divisor before dividing rounds to nearest; qint64 keeps the product from
        // overflowing int.
        return std::max(1, static_cast<int>((qint64{side} * box * 2 + longSide) / (2 * qint64{longSide})));
    };
    *fittedWidth = width == longSide ? box : scaled(width);
    *fittedHeight = height == longSide ? box : scaled(height);
}

// Trust width and height only on Known: a NotAPicture answer may already have written them.
SizeRead pictureSizeFromBytes(const QByteArray& b, int* width, int* height)
{
    static const QByteArray png("\x89PNG\r\n\x1a\n");
    // Bytes that are still a prefix of some signature, none at all included, ask for more.
    for (const QByteArray& signature : {png, QByteArray("GIF87a"), QByteArray("GIF89a"), QByteArray("\xff\xd8\xff")}) {
        // A whole signature is not yet a picture either: "\xff\xd8\xff" alone waits for its first segment.
        if (b.size() <= signature.size() && signature.startsWith(b)) {
            return SizeRead::NeedMore;
        }
    }
    if (b.size() < 4) {
        return SizeRead::NotAPicture;
    }
    if (b.startsWith(png)) {
        // The 8-byte signature, a 4-byte chunk length and the name IHDR put the width at 16 and
        // the height at 20, so 24 bytes suffice.
        if (b.size() < 24) {
            return SizeRead::NeedMore;
        }
        if (b.mid(12, 4) != "IHDR") {
            return SizeRead::NotAPicture;
        }
        // PNG sizes are 32 bits wide; the cap keeps the cast to int positive, and the last check
        // then refuses them.
        const auto be32 = [&](qsizetype at) { return (bigEndian16(b, at) << 16) | bigEndian16(b, at + 2); };
        *width = static_cast<int>(std::min<quint32>(be32(16), 1u << 30));
        *height = static_cast<int>(std::min<quint32>(be32(20), 1u << 30));
    } else if (b.startsWith("GIF87a") || b.startsWith("GIF89a")) {
        if (b.size() < 10) {
            return SizeRead::NeedMore;
        }
        *width = quint8(b[6]) | (quint8(b[7]) << 8);
        *height = quint8(b[8]) | (quint8(b[9]) << 8);
    } else if (quint8(b[0]) == 0xff && quint8(b[1]) == 0xd8) {
        // From here `at` stands on the 0xff that opens a marker, just past the two-byte start of
        // image.
        qsizetype at = 2;
        for (;;) {
            while (at < b.size() && quint8(b[at]) == 0xff && at + 1 < b.size() && quint8(b[at + 1]) == 0xff) {
                ++at; // fill bytes
            }
            // Decided as soon as the byte is there, so the answer does not depend on how the bytes arrive.
            if (at < b.size() && quint8(b[at]) != 0xff) {
                return SizeRead::NotAPicture;
            }
            if (at + 4 > b.size()) {
                return SizeRead::NeedMore;
            }
            const quint8 marker = quint8(b[at + 1]);
            // These markers stand alone, with no length after them to skip by.
            if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
                at += 2;
                continue;
            }
            if (marker == 0xd9 || marker == 0xda) {
                return SizeRead::NotAPicture; // image data or its end before any frame header
            }
            const quint32 length = bigEndian16(b, at + 2);
            if (length < 2) {
                return SizeRead::NotAPicture;
            }
            // 0xc4, 0xc8 and 0xcc lie in the frame range but carry no picture size.
            const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 &&
                               marker != 0xcc;
            if (frame) {
                if (at + 9 > b.size()) {
                    return SizeRead::NeedMore;
                }
                *height = static_cast<int>(bigEndian16(b, at + 5));
                *width = static_cast<int>(bigEndian16(b, at + 7));
                break;
            }
            // The length counts its own two bytes but not the marker: a segment at 2 of length 16
            // leads to 20. That may lie past the end, which the next round answers with NeedMore.
            at += 2 + length;
        }
    } else {
        return SizeRead::NotAPicture;
    }
    return *width > 0 && *height > 0 && *width <= 65535 && *height <= 65535 ? SizeRead::Known
                                                                              : SizeRead::NotAPicture;
}

} // namespace Catalogue
