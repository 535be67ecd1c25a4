#pragma once

// What the format members share: opening a file by its path and telling why one was not readable.

#include "AudioFormat.h"

#include <QFile>

#include <taglib/audioproperties.h>
#include <taglib/tfile.h>
#include <taglib/tstring.h>

namespace Library {

inline QString fromTag(const TagLib::String& text)
{
    return QString::fromStdString(text.to8Bit(true)).trimmed();
}

inline TagLib::String toTag(const QString& text)
{
    return TagLib::String(text.toStdString(), TagLib::String::UTF8);
}

// The file name TagLib opens: the path in the file system's encoding.
class TagLibPath {
public:
    explicit TagLibPath(const QString& path)
        : m_encoded(QFile::encodeName(path))
    {
    }
    operator TagLib::FileName() const { return m_encoded.constData(); }

private:
    QByteArray m_encoded;
};

// The album and the artist from the file's tags taken together (ID3v1, APE), where its main tag
// lacks them.
void fillFromAnyTag(const TagLib::File& file, TrackTags* tags);

// Whether TagLib opened `file` as `format` and found its audio; the reason when not.
bool opened(const TagLib::File& file, const QString& path, const AudioFormat& format, QString* error);
// Whether TagLib wrote `file`; the reason when not.
bool saved(bool ok, const AudioFormat& format, QString* error);

// The members, one file each.
const AudioFormat& mp3Format();
const AudioFormat& flacFormat();
const AudioFormat& mp4Format();
const AudioFormat& oggVorbisFormat();
const AudioFormat& opusFormat();
const AudioFormat& wmaFormat();

} // namespace Library
