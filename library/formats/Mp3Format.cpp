// MP3: ID3v2 text frames and TXXX for the MusicBrainz ids, APIC for pictures; ID3v1 only where
// ID3v2 lacks the album or the artist.

#include "FormatSupport.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

namespace Library {
namespace {

// A tag may hold several frames with one id; the first is used, and a missing id gives an empty
// string.
QString frameText(const TagLib::ID3v2::Tag& tag, const char* id)
{
    const TagLib::ID3v2::FrameList& frames = tag.frameListMap()[id];
    return frames.isEmpty() ? QString() : fromTag(frames.front()->toString());
}

// Picard writes "MusicBrainz Album Id", TagLib's property map "MUSICBRAINZ ALBUM ID": case does not count.
QString userText(const TagLib::ID3v2::Tag& tag, const QString& description)
{
    // The id sits in an ordinary TXXX frame and only its description tells it from the others, so
    // they are walked until one matches. The cast gives null for a frame TagLib did not parse as
    // user text, and the size check guards the read of field 1.
    for (const TagLib::ID3v2::Frame* frame : tag.frameListMap()["TXXX"]) {
        const auto* text = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
        if (text && text->fieldList().size() >= 2 &&
            fromTag(text->description()).compare(description, Qt::CaseInsensitive) == 0) {
            return fromTag(text->fieldList()[1]); // the first field is the description
        }
    }
    return {};
}

using Picture = TagLib::ID3v2::AttachedPictureFrame;

class Mp3Format final : public AudioFormat {
public:
    QString name() const override { return QStringLiteral("MP3"); }
    QStringList suffixes() const override { return {QStringLiteral("mp3")}; }

    bool read(const QString& path, TrackTags* tags, QByteArray* frontCover, QString* error) const override
    {
        TagLib::MPEG::File file(TagLibPath(path), true, TagLib::AudioProperties::Fast);
        if (!opened(file, path, *this, error)) {
            return false;
        }
        // These assignments overwrite whatever the tags held, so they come before fillFromAnyTag,
        // which respects values already there.
        if (file.hasID3v2Tag()) {
            TagLib::ID3v2::Tag* id3 = file.ID3v2Tag();
            tags->album = frameText(*id3, "TALB");
            tags->artist = frameText(*id3, "TPE1");
            tags->albumArtist = frameText(*id3, "TPE2");
            tags->releaseGroupId = userText(*id3, QStringLiteral("MusicBrainz Release Group Id"));
            tags->releaseId = userText(*id3, QStringLiteral("MusicBrainz Album Id"));
            // The front cover, else a lone picture of type "other", as many taggers write it.
            const TagLib::ID3v2::FrameList& pictures = id3->frameListMap()["APIC"];
            const Picture* chosen = nullptr;
            for (const TagLib::ID3v2::Frame* frame : pictures) {
                const auto* picture = dynamic_cast<const Picture*>(frame);
                if (picture && picture->type() == Picture::FrontCover) {
                    chosen = picture;
                    break;
                }
            }
            // The fallback needs exactly one picture and the type "other": with two such pictures,
            // or a lone back cover, nothing is chosen and frontCover is left as it was passed in.
            if (!chosen && pictures.size() == 1) {
                const auto* picture = dynamic_cast<const Picture*>(pictures.front());
                if (picture && picture->type() == Picture::Other) {
                    chosen = picture;
                }
            }
            // The bytes are copied, since the frame belongs to the tag and goes with the file
            // object on return.
            if (chosen) {
                *frontCover = QByteArray(chosen->picture().data(), chosen->picture().size());
            }
        }
        // Outside the ID3v2 branch on purpose of reach: a file with only an ID3v1 or APE tag still
        // gets its album and artist.
        fillFromAnyTag(file, tags);
        return true;
    }

    bool writeFrontCover(const QString& path, const QByteArray& jpeg, QString* error) const override
    {
        TagLib::MPEG::File file(TagLibPath(path), true, TagLib::AudioProperties::Fast);
        if (!opened(file, path, *this, error)) {
            return false;
        }
        // Written in the version the file has, so no other frame changes its form.
        const bool hadTag = file.hasID3v2Tag();
        // Passing true creates an empty tag when the file has none, which is why hadTag is asked
        // beforehand; afterwards the answer would be lost.
        TagLib::ID3v2::Tag* id3 = file.ID3v2Tag(true);
        // A 2.3 tag stays 2.3, while a file that had no tag gets 2.4.
        const TagLib::ID3v2::Version version =
            hadTag && id3->header()->majorVersion() == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
        // A copy of the list, not a reference as in read: removeFrame takes frames out of the
        // tag's own list while this loop walks.
        const TagLib::ID3v2::FrameList pictures = id3->frameListMap()["APIC"];
        for (TagLib::ID3v2::Frame* frame : pictures) {
            const auto* picture = dynamic_cast<const Picture*>(frame);
            if (picture && picture->type() == Picture::FrontCover) {
                // The second argument has the tag delete the frame as well, so the pointer is dead
                // after this call.
                id3->removeFrame(frame, true);
            }
        }
        auto* picture = new Picture;
        picture->setType(Picture::FrontCover);
        picture->setMimeType("image/jpeg");
        picture->setPicture(TagLib::ByteVector(jpeg.constData(), static_cast<unsigned>(jpeg.size())));
        // The tag takes ownership of the new frame here, so it is not deleted in this method.
        id3->addFrame(picture);
        // StripNone leaves an ID3v1 or APE tag in the file, and DoNotDuplicate keeps TagLib from
        // copying values between ID3v1 and ID3v2; without them, a change of cover could alter
        // other tags.
        return saved(file.save(TagLib::MPEG::File::AllTags, TagLib::File::StripNone, version,
                               TagLib::File::DoNotDuplicate),
                     *this, error);
    }
};

} // namespace

const AudioFormat& mp3Format()
{
    static const Mp3Format format;
    return format;
}

} // namespace Library
