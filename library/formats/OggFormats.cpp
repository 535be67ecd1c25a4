// Ogg Vorbis and Opus: one Vorbis comment for the text and, as METADATA_BLOCK_PICTURE, the pictures.

#include "XiphSupport.h"

#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>

namespace Library {
namespace {

// TagLib's Vorbis and Opus file classes offer the same constructor, tag() and save(), so one body
// serves both; the name and suffixes given at construction are what else differs.
template <class File> class OggFormat final : public AudioFormat {
public:
    OggFormat(QString name, QStringList suffixes)
        : m_name(std::move(name))
        , m_suffixes(std::move(suffixes))
    {
    }
    QString name() const override { return m_name; }
    QStringList suffixes() const override { return m_suffixes; }

    bool read(const QString& path, TrackTags* tags, QByteArray* frontCover, QString* error) const override
    {
        File file(TagLibPath(path), true, TagLib::AudioProperties::Fast);
        if (!opened(file, path, *this, error)) {
            return false;
        }
        // Without a comment the tags and the cover stay as passed in, yet the read succeeds, since
        // opened has already found the audio.
        if (TagLib::Ogg::XiphComment* comment = file.tag()) {
            readComment(*comment, tags);
            *frontCover = frontPicture(*comment);
        }
        return true;
    }

    bool writeFrontCover(const QString& path, const QByteArray& jpeg, QString* error) const override
    {
        File file(TagLibPath(path), true, TagLib::AudioProperties::Fast);
        if (!opened(file, path, *this, error)) {
            return false;
        }
        // Checked here, unlike in read, as a failure: with no comment there is nowhere to put the
        // picture.
        TagLib::Ogg::XiphComment* comment = file.tag();
        if (!comment) {
            *error = QStringLiteral("the %1 file has no comment header").arg(m_name);
            return false;
        }
        // The comment is the holder here, so the change lives in memory as part of the comment
        // until the save writes it out.
        replaceFrontPicture(*comment, jpeg);
        return saved(file.save(), *this, error);
    }

private:
    QString m_name;
    QStringList m_suffixes;
};

} // namespace

const AudioFormat& oggVorbisFormat()
{
    // Built on the first call and kept until the program ends, so the pointers in the suffix table
    // stay good.
    static const OggFormat<TagLib::Ogg::Vorbis::File> format(QStringLiteral("Ogg Vorbis"),
                                                             {QStringLiteral("ogg"), QStringLiteral("oga")});
    return format;
}

const AudioFormat& opusFormat()
{
    static const OggFormat<TagLib::Ogg::Opus::File> format(QStringLiteral("Opus"), {QStringLiteral("opus")});
    return format;
}

} // namespace Library
