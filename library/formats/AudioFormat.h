#pragma once

// One audio format's tag and picture handling behind one small interface; the walk, the grouping
// and the safe rewrite live beside the members and name none of them.

#include "Album.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace Library {

class AudioFormat {
public:
    virtual ~AudioFormat() = default;
    // Shown in messages: "MP3", "FLAC".
    virtual QString name() const = 0;
    // The file name endings it reads, lower case, without the dot.
    virtual QStringList suffixes() const = 0;
    // The album's tags and the front cover's bytes (left empty when the track has none). False,
    // with the reason, when the file is not readable as this format.
    virtual bool read(const QString& path, TrackTags* tags, QByteArray* frontCover, QString* error) const = 0;
    // Makes `jpeg` the file's front cover, in place, every other picture and tag kept. The caller
    // hands it a copy of the user's file, never the file itself.
    virtual bool writeFrontCover(const QString& path, const QByteArray& jpeg, QString* error) const = 0;
};

// The member that reads a file with this name's ending; null for any other file.
const AudioFormat* formatForFile(const QString& fileName);

} // namespace Library
