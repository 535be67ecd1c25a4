// WMA: ASF attributes for the text and the MusicBrainz ids, WM/Picture for the pictures.

#include "FormatSupport.h"

#include <taglib/asffile.h>
#include <taglib/asfpicture.h>
#include <taglib/asftag.h>

namespace Library {
namespace {

// An attribute name can have several values; the first is used, and an absent name gives an empty
// string.
QString attributeText(const TagLib::ASF::Tag& tag, const char* name)
{
    const TagLib::ASF::AttributeList values = tag.attribute(name);
    return values.isEmpty() ? QString() : fromTag(values.front().toString());
}

class WmaFormat final : public AudioFormat {
public:
    QString name() const override { return QStringLiteral("WMA"); }
    QStringList suffixes() const override { return {QStringLiteral("wma"), QStringLiteral("asf")}; }

    bool read(const QString& path, TrackTags* tags, QByteArray* frontCover, QString* error) const override
    {
        TagLib::ASF::File file(TagLibPath(path), true, TagLib::AudioProperties::Fast);
        if (!opened(file, path, *this, error)) {
            return false;
        }
        if (const TagLib::ASF::Tag* tag = file.tag()) {
            tags->album = fromTag(tag->album());
            tags->artist = fromTag(tag->artist());
            // TagLib's ASF tag has no accessors for these three, so they are looked up by
            // attribute name.
            tags->albumArtist = attributeText(*tag, "WM/AlbumArtist");
            tags->releaseGroupId = attributeText(*tag, "MusicBrainz/Release Group Id");
            tags->releaseId = attributeText(*tag, "MusicBrainz/Album Id");
            const TagLib::ASF::AttributeList pictures = tag->attribute("WM/Picture");
            // Stops at the first valid picture typed as front cover. There is no fallback to a
            // lone picture of another type: frontCover then stays as it was passed in.
            for (const TagLib::ASF::Attribute& attribute : pictures) {
                const TagLib::ASF::Picture picture = attribute.toPicture();
                if (picture.isValid() && picture.type() == TagLib::ASF::Picture::FrontCover) {
                    *frontCover = QByteArray(picture.picture().data(), picture.picture().size());
                    break;
                }
            }
        }
        return true;
    }

    bool writeFrontCover(const QString& path, const QByteArray& jpeg, QString* error) const override
    {
        TagLib::ASF::File file(TagLibPath(path), true, TagLib::AudioProperties::Fast);
        if (!opened(file, path, *this, error)) {
            return false;
        }
        TagLib::ASF::Tag* tag = file.tag();
        // Collects what must survive, because setAttribute below replaces all values under the
        // name at once. The attributes are kept whole, so the other pictures keep their type and
        // description.
        TagLib::ASF::AttributeList kept;
        const TagLib::ASF::AttributeList pictures = tag->attribute("WM/Picture");
        for (const TagLib::ASF::Attribute& attribute : pictures) {
            // Every front cover is left out, not just the first, so no old one remains beside the
            // new.
            if (attribute.toPicture().type() != TagLib::ASF::Picture::FrontCover) {
                kept.append(attribute);
            }
        }
        TagLib::ASF::Picture front;
        front.setType(TagLib::ASF::Picture::FrontCover);
        front.setMimeType("image/jpeg");
        front.setPicture(TagLib::ByteVector(jpeg.constData(), static_cast<unsigned>(jpeg.size())));
        // Put first, ahead of the kept pictures: front A, back B, front C becomes new front, back
        // B. The read loop then meets the new cover at once.
        kept.prepend(TagLib::ASF::Attribute(front));
        tag->setAttribute("WM/Picture", kept);
        // Until this point the file on disk is unchanged; the steps above worked on the tag in
        // memory.
        return saved(file.save(), *this, error);
    }
};

} // namespace

const AudioFormat& wmaFormat()
{
    static const WmaFormat format;
    return format;
}

} // namespace Library
