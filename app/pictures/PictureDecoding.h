#pragma once

// Turning a picture's bytes into what the program shows.

#include <QByteArray>
#include <QImage>

namespace pictures {

// Decodes JPEG, PNG or GIF data; anything else, or a picture over Qt's allocation limit, is null.
QImage decodePicture(const QByteArray& data);
// The picture fitted into a 64 x 64 square, proportions kept, centred on a transparent ground.
QImage fittedThumbnail(const QImage& picture);

} // namespace pictures
