#pragma once

#include <QByteArray>

namespace Catalogue {

// The size of a width x height picture scaled to fit a square box, keeping its shape and never
// enlarged, as the Cover Art Archive makes its thumbnails: the long side becomes the box, the short
// side is rounded to the nearest pixel (at least 1).
void fitInBox(int width, int height, int box, int* fittedWidth, int* fittedHeight);

// The pixel size of a JPEG, PNG or GIF from its first bytes.
enum class SizeRead { Known, NeedMore, NotAPicture };
SizeRead pictureSizeFromBytes(const QByteArray& bytes, int* width, int* height);

} // namespace Catalogue
