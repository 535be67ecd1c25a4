/*
 * Chooses the format member for a file name and holds the checks and messages the members share.
 * The ending is looked up in a table built on the first call from the members' own suffixes. A
 * chosen member then calls opened before it touches a tag, and a write ends in saved; both put the
 * reason in the caller's string when they return false.
 */
#include "FormatSupport.h"

#include <taglib/tag.h>

#include <QHash>

namespace Library {

const AudioFormat* formatForFile(const QString& fileName)
{
    static const QHash<QString, const AudioFormat*> bySuffix = [] {
        QHash<QString, const AudioFormat*> table;
        for (const AudioFormat* format :
             {&mp3Format(), &flacFormat(), &mp4Format(), &oggVorbisFormat(), &opusFormat(), &wmaFormat()}) {
            for (const QString& suffix : format->suffixes()) {
                table.insert(suffix, format);
            }
        }
        return table;
    }();
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A dot followed by a slash belongs to a folder: in "disc.1/track" the last dot is at 4 and
    // the slash at 6, so there is no ending.
    if (dot < 0 || fileName.indexOf(QLatin1Char('/'), dot) >= 0) {
        return nullptr;
    }
    return bySuffix.value(fileName.mid(dot + 1).toLower());
}

bool opened(const TagLib::File& file, const QString& path, const AudioFormat& format, QString* error)
{
    if (!file.isOpen()) {
        // Opened a second time through Qt only to obtain the system's reason; if this succeeds
        // there is none to quote, so the plain message is used.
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

void fillFromAnyTag(const TagLib::File& file, TrackTags* tags)
{
    const TagLib::Tag* any = file.tag();
    if (!any) {
        return;
    }
    if (tags->album.isEmpty()) {
        tags->album = fromTag(any->album());
    }
    if (tags->artist.isEmpty()) {
        tags->artist = fromTag(any->artist());
    }
}

bool saved(bool ok, const AudioFormat& format, QString* error)
{
    if (!ok) {
        *error = QStringLiteral("the %1 tags could not be written").arg(format.name());
    }
    return ok;
}

} // namespace Library
