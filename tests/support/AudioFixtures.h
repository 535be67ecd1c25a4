#pragma once

// Audio files made at test time, for the music library's suites and benchmark: short silent tracks
// encoded by ffmpeg, tagged through TagLib's generic property map, pictures drawn with QImage, and
// the checksum of a file's audio data as ffmpeg reads it.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace AudioFixtures {

// One kind of track the fixtures encode.
struct Kind {
    QString name;    // "mp3", "m4a-alac": a test row's name
    QString suffix;  // the file's ending
    QString encoder; // ffmpeg's name of the encoder
};

const QList<Kind>& kinds();

// The ffmpeg encoders available; empty when ffmpeg itself is missing.
QStringList availableEncoders();

// Encodes a short silent track of `kind` at `path`.
bool encodeSilence(const Kind& kind, const QString& path, QString* error);

// Tags as TagLib's property map names them ("ALBUM", "ALBUMARTIST", "MUSICBRAINZ_RELEASEGROUPID"),
// each field replaced; an empty value removes the field.
bool tagTrack(const QString& path, const QMap<QString, QString>& fields, QString* error);

// Every tag of the file as TagLib's property map reads it, one "KEY=value" a line, sorted.
QString tagText(const QString& path);

// A picture that differs from another drawn with a different seed in its shapes and brightness,
// so that a perceptual hash tells them apart.
QImage drawnPicture(int width, int height, int seed);
// In a format Qt writes, or GIF (through ffmpeg).
QByteArray encoded(const QImage& image, const char* format, int quality = 90);

// The MD5 of the file's audio packets as ffmpeg copies them (`-map 0:a -c copy -f md5`): the same
// as long as the audio data is byte for byte the same. Empty when ffmpeg cannot read the file.
QByteArray audioChecksum(const QString& path);

// The front cover ffmpeg finds in the file (an attached picture), as its bytes; empty: none.
QByteArray attachedPicture(const QString& path);
// The kinds of the pictures ffmpeg finds in the file, as it names them ("Cover (front)", "Cover
// (back)"; empty for a picture without a kind, as in MP4), sorted.
QStringList attachedPictureKinds(const QString& path);

// A copy of `track` at `out` with `picture` (a PNG) added as its back cover, by ffmpeg.
bool addBackCover(const QString& track, const QString& picture, const QString& out, QString* error);

} // namespace AudioFixtures
