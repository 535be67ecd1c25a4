#pragma once

// What FLAC, Ogg Vorbis and Opus share: Vorbis comments for the text, FLAC picture blocks for the
// pictures (in FLAC's own blocks, or METADATA_BLOCK_PICTURE in Ogg's comment).

#include "FormatSupport.h"
#include "PictureSize.h"

#include <taglib/flacpicture.h>
#include <taglib/xiphcomment.h>

#include <vector>

namespace Library {

inline QString commentField(const TagLib::Ogg::XiphComment& comment, const char* field)
{
    const TagLib::Ogg::FieldListMap& fields = comment.fieldListMap();
    const auto it = fields.find(field);
    return it == fields.end() || it->second.isEmpty() ? QString() : fromTag(it->second.front());
}

inline void readComment(const TagLib::Ogg::XiphComment& comment, TrackTags* tags)
{
    tags->album = commentField(comment, "ALBUM");
    tags->artist = commentField(comment, "ARTIST");
    tags->albumArtist = commentField(comment, "ALBUMARTIST");
    if (tags->albumArtist.isEmpty()) {
        tags->albumArtist = commentField(comment, "ALBUM ARTIST");
    }
    tags->releaseGroupId = commentField(comment, "MUSICBRAINZ_RELEASEGROUPID");
    tags->releaseId = commentField(comment, "MUSICBRAINZ_ALBUMID");
}

// The front cover of a holder of FLAC pictures (a FLAC file, a Vorbis comment); else a lone
// picture of type "other".
template <class Holder> QByteArray frontPicture(Holder& holder)
{
    const TagLib::List<TagLib::FLAC::Picture*> pictures = holder.pictureList();
    for (const TagLib::FLAC::Picture* picture : pictures) {
        if (picture->type() == TagLib::FLAC::Picture::FrontCover) {
            return QByteArray(picture->data().data(), picture->data().size());
        }
    }
    if (pictures.size() == 1 && pictures.front()->type() == TagLib::FLAC::Picture::Other) {
        return QByteArray(pictures.front()->data().data(), pictures.front()->data().size());
    }
    return {};
}

// Puts `jpeg` in place of the holder's front covers; its other pictures stay.
template <class Holder> void replaceFrontPicture(Holder& holder, const QByteArray& jpeg)
{
    QString unused;
    const QSize size = pictureDataSize(jpeg, &unused);
    // Gathered first: a copy of the holder's own list alive while it changes would delete its
    // pictures when it goes.
    std::vector<TagLib::FLAC::Picture*> fronts;
    for (TagLib::FLAC::Picture* picture : holder.pictureList()) {
        if (picture->type() == TagLib::FLAC::Picture::FrontCover) {
            fronts.push_back(picture);
        }
    }
    for (TagLib::FLAC::Picture* picture : fronts) {
        holder.removePicture(picture, true);
    }
    auto* picture = new TagLib::FLAC::Picture;
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setMimeType("image/jpeg");
    picture->setWidth(size.width());
    picture->setHeight(size.height());
    picture->setColorDepth(24);
    picture->setData(TagLib::ByteVector(jpeg.constData(), static_cast<unsigned>(jpeg.size())));
    holder.addPicture(picture);
}

} // namespace Library
