// FLAC: the Vorbis comment block for the text, PICTURE blocks for the pictures.

#include "XiphSupport.h"

#include <taglib/flacfile.h>

namespace Library {
namespace {

// Keeps no fields: both calls open the file anew, and it is closed when they return.
class FlacFormat final : public AudioFormat {
public:
    QString name() const override { return QStringLiteral("FLAC"); }
    QStringList suffixes() const override { return {QStringLiteral("flac")}; }

    bool read(const QString& path, TrackTags* tags, QByteArray* frontCover, QString* error) const override
    {
        TagLib::FLAC::File file(TagLibPath(path), true, TagLib::AudioProperties::Fast);
        if (!opened(file, path, *this, error)) {
            return false;
        }
        if (file.hasXiphComment()) {
            readComment(*file.xiphComment(), tags);
        }
        // Runs after the comment is read, because it fills only an album or artist still empty. A
        // file with no comment block can still get those two here.
        fillFromAnyTag(file, tags);
        *frontCover = frontPicture(file);
        return true;
    }

    bool writeFrontCover(const QString& path, const QByteArray& jpeg, QString* error) const override
    {
        TagLib::FLAC::File file(TagLibPath(path), true, TagLib::AudioProperties::Fast);
        if (!opened(file, path, *this, error)) {
            return false;
        }
        // The file itself is the holder, so the picture goes into FLAC's own blocks and not into
        // the comment. Nothing is on disk until the save.
        replaceFrontPicture(file, jpeg);
        return saved(file.save(), *this, error);
    }
};

} // namespace

const AudioFormat& flacFormat()
{
    static const FlacFormat format;
    return format;
}

} // namespace Library
