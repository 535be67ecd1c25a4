#pragma once

// A picture's size in pixels read from its header, without decoding it where the format allows.

#include <QByteArray>
#include <QSize>
#include <QString>

namespace Library {

// Empty, with the reason, when the file is not a picture Qt reads.
QSize pictureFileSize(const QString& path, QString* reason);
QSize pictureDataSize(const QByteArray& data, QString* reason);

// Whether picture size `a` is larger than `b`: the longer shorter side, then the more pixels.
bool isLarger(const QSize& a, const QSize& b);

} // namespace Library
