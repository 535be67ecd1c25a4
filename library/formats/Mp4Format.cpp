// MP4 (AAC and ALAC in .m4a/.mp4): iTunes atoms for the text and freeform atoms for the
// MusicBrainz ids; `covr` holds the pictures, its first being the front cover.

#include "FormatSupport.h"

#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

namespace Library {
namespace {

// An atom can carry a list of values; the first is taken, and a missing atom or an empty list
// gives an empty string.
QString atomText(const TagLib::MP4::Tag& tag, const char* key)
{
    if (!tag.contains(key)) {
        return {};
    }
    const TagLib::StringList values = tag.item(key).toStringList();
    return values.isEmpty() ? QString() : fromTag(values.front());
}

class Mp4Format final : public AudioFormat {
public:
    QString name() const override { return QStringLiteral("MP4"); }
    QStringList suffixes() const override
    {
        return {QStringLiteral("m4a"), QStringLiteral("mp4"), QStringLiteral("m4b")};
    }

    bool read(const QString& path, TrackTags* tags, QByteArray* frontCover, QString* error) const override
    {
        TagLib::MP4::File file(TagLibPath(path), true, TagLib::AudioProperties::Fast);
        if (!opened(file, path, *this, error)) {
            return false;
        }
        if (const TagLib::MP4::Tag* tag = file.tag()) {
            // The octal escape is the single byte 0xA9 that begins these atom names. It ends after
            // three digits, whereas a hex escape would also swallow the "a" of "alb".
            tags->album = atomText(*tag, "\251alb");
            tags->artist = atomText(*tag, "\251ART");
            tags->albumArtist = atomText(*tag, "aART");
            // Freeform atoms are found by their whole key, the "----" prefix, the owner and the
            // name joined by colons, so the spelling must match exactly.
            tags->releaseGroupId = atomText(*tag, "----:com.apple.iTunes:MusicBrainz Release Group Id");
            tags->releaseId = atomText(*tag, "----:com.apple.iTunes:MusicBrainz Album Id");
            if (tag->contains("covr")) {
                const TagLib::MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
                // The atom can be there with no pictures in it, and front() must not be called on
                // an empty list.
                if (!covers.isEmpty()) {
                    const TagLib::ByteVector data = covers.front().data();
                    *frontCover = QByteArray(data.data(), data.size());
                }
            }
        }
        return true;
    }

    bool writeFrontCover(const QString& path, const QByteArray& jpeg, QString* error) const override
    {
        TagLib::MP4::File file(TagLibPath(path), true, TagLib::AudioProperties::Fast);
        if (!opened(file, path, *this, error)) {
            return false;
        }
        TagLib::MP4::Tag* tag = file.tag();
        if (!tag) {
            *error = QStringLiteral("the MP4 file has no place for tags");
            return false;
        }
        // MP4 pictures carry no type: the first is the front cover, the others stay behind it.
        TagLib::MP4::CoverArtList covers;
        // The present pictures are fetched first because setItem below replaces the whole atom;
        // any picture not in this list would be lost.
        if (tag->contains("covr")) {
            covers = tag->item("covr").toCoverArtList();
        }
        // The format is stored beside the bytes, so it has to agree with the JPEG data handed in.
        const TagLib::MP4::CoverArt front(
            TagLib::MP4::CoverArt::JPEG,
            TagLib::ByteVector(jpeg.constData(), static_cast<unsigned>(jpeg.size())));
        if (covers.isEmpty()) {
            covers.append(front);
        } else {
            // Only the first entry changes: a list of A, B becomes the new cover, B. An empty list
            // takes the other branch and ends with the new cover alone.
            covers[0] = front;
        }
        tag->setItem("covr", TagLib::MP4::Item(covers));
        return saved(file.save(), *this, error);
    }
};

} // namespace

const AudioFormat& mp4Format()
{
    static const Mp4Format format;
    return format;
}

} // namespace Library
