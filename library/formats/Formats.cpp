#include "FormatSupport.h"

#include <QFileInfo>

#include <array>

namespace Library {

const AudioFormat* formatForFile(const QString& fileName)
{
    static const std::array<const AudioFormat*, 6> members{&mp3Format(),       &flacFormat(), &mp4Format(),
                                                           &oggVorbisFormat(), &opusFormat(), &wmaFormat()};
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix.isEmpty()) {
        return nullptr;
    }
    for (const AudioFormat* format : members) {
        if (format->suffixes().contains(suffix)) {
            return format;
        }
    }
    return nullptr;
}

bool opened(const TagLib::File& file, const QString& path, const AudioFormat& format, QString* error)
{
    if (!file.isOpen()) {
        QFile probe(path);
        *error = probe.open(QIODevice::ReadOnly)
                     ? QStringLiteral("the file cannot be opened")
                     : QStringLiteral("the file cannot be opened: %1").arg(probe.errorString());
        return false;
    }
    if (!file.isValid()) {
        *error = QStringLiteral("not a readable %1 file (damaged or cut short)").arg(format.name());
        return false;
    }
    // A file whose tags read but whose audio stream is missing is as unreadable as a damaged one.
    const TagLib::AudioProperties* audio = file.audioProperties();
    if (!audio || audio->sampleRate() <= 0) {
        *error = QStringLiteral("no %1 audio found in the file (damaged or cut short)").arg(format.name());
        return false;
    }
    return true;
}

bool saved(bool ok, const AudioFormat& format, QString* error)
{
    if (!ok) {
        *error = QStringLiteral("the %1 tags could not be written").arg(format.name());
    }
    return ok;
}

} // namespace Library
