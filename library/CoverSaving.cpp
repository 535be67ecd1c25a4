/*
 * Turns a found picture into an album's cover file, or into the front cover inside its tracks. For
 * the file, the picture's size, kind and likeness to the present cover go into a rule that either
 * allows the write or gives a reason against it. A shared preparation step applies that rule and
 * settles the final name and bytes; the preview stops there, while the save goes on to replace the
 * file. For tracks, the picture is made into one JPEG, which is then written into a copy of each
 * track and read back before the copy may take the track's place.
 */
#include "CoverSaving.h"

#include "AudioFormat.h"
#include "CoverMatching.h"
#include "SafeRewrite.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>

namespace Library {
namespace {

QString sizeText(const QSize& size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

int shorterSide(const QSize& size)
{
    // Covers are compared by this side, so a wide scan does not win on width alone: 1400x900
    // counts as 900 and loses to 1000x1000.
    return qMin(size.width(), size.height());
}

// A picture decoded small, enough for its fingerprint.
PictureHash hashOf(QImageReader& reader)
{
    const QSize size = reader.size();
    // A 1024x512 picture is read as 256x128. When the reader cannot tell the size beforehand, the
    // picture is decoded at full size instead.
    if (size.isValid() && qMax(size.width(), size.height()) > 256) {
        reader.setScaledSize(size.scaled(256, 256, Qt::KeepAspectRatio)); // JPEGs decode scaled, cheaply
    }
    return pictureHash(reader.read());
}

QByteArray formatOfSuffix(const QString& fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    // Qt reports a JPEG's format as "jpeg", so "cover.JPG" must give "jpeg" too, or inFormat would
    // take a JPEG for another kind and encode it again.
    return suffix == QLatin1String("jpg") ? QByteArrayLiteral("jpeg") : suffix.toLatin1();
}

// `picture` in the format `format`: as it is when it already is, else decoded and written anew.
QByteArray inFormat(const QByteArray& picture, const QByteArray& pictureFormat, const QByteArray& format)
{
    // Returning the same bytes avoids the loss of a second JPEG encoding.
    if (pictureFormat == format) {
        return picture;
    }
    const QImage image = QImage::fromData(picture);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (format == "jpeg") {
        writer.setQuality(92);
    }
    // An empty result stands for every failure here: a picture that does not decode, a format Qt
    // has no writer for, or a failed write.
    return !image.isNull() && writer.canWrite() && writer.write(image) ? out : QByteArray();
}

} // namespace

CoverFilePlan planCoverFile(const Album& album, const FoundPicture& found, bool nameTaken, bool overridden,
                            const SaveSettings& settings)
{
    CoverFilePlan plan;
    // The order of the tests decides which reason the user sees. `overridden` skips each of them,
    // so with it the plan always says to write.
    if (album.sharesFolder && !overridden) {
        plan.reason =
            QStringLiteral("the folder holds other albums' tracks too: a cover file there would be theirs");
        return plan;
    }
    if (!album.cover.file.isEmpty()) {
        plan.file = album.cover.file;
        // Equal sizes keep the present file: a new picture must gain at least one pixel on its
        // shorter side to replace it.
        if (!overridden && shorterSide(found.size) <= shorterSide(album.cover.size)) {
            plan.reason = QStringLiteral("the present cover (%1) is as large as the one found (%2) or larger")
                              .arg(sizeText(album.cover.size), sizeText(found.size));
            return plan;
        }
        if (!overridden && !found.looksSame) {
            plan.reason = QStringLiteral("the cover found does not look like the present one");
            return plan;
        }
        plan.write = true;
        return plan;
    }
    // Only reached when the album has no cover file; a present one keeps its own name above,
    // whatever the setting says.
    plan.file = album.folder + QLatin1Char('/') + settings.coverFileName +
                (found.png ? QStringLiteral(".png") : QStringLiteral(".jpg"));
    if (nameTaken && !overridden) {
        plan.reason =
            QStringLiteral("%1 is there already and is not a picture").arg(QFileInfo(plan.file).fileName());
        return plan;
    }
    plan.write = true;
    return plan;
}

namespace {

// Everything saveCoverFile decides before it writes: Saved (not yet written) with the file, its
// bytes and the file the rule chose (which the file replaces when its ending differs), or Kept or
// Failed with the reason.
SaveResult prepareCoverFile(const Album& album, const QByteArray& picture, const SaveSettings& settings,
                            bool overridden, QByteArray* bytesOut, QString* plannedOut)
{
    SaveResult result;
    QBuffer buffer;
    buffer.setData(picture);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    FoundPicture found;
    // Size and format are taken before hashOf reads the pixels from this same reader. The returns
    // up to the plan leave the outcome at its default, Failed.
    found.size = reader.size();
    const QByteArray pictureFormat = reader.format();
    if (found.size.isEmpty() || pictureFormat.isEmpty()) {
        result.reason = QStringLiteral("the cover found is not a picture");
        return result;
    }
    // Anything that is not a JPEG counts as PNG here, so a GIF for an album without a cover file
    // is converted and saved as cover.png.
    found.png = pictureFormat != "jpeg";
    if (!album.cover.file.isEmpty()) {
        QImageReader present(album.cover.file);
        present.setDecideFormatFromContent(true); // as the scan read it: a PNG named .jpg is still a cover
        found.looksSame = looksTheSame(hashOf(present), hashOf(reader));
    }
    // Asked only when the album has no cover file: a file under the wanted name is then one that
    // was not accepted as a cover, and must not be overwritten unasked.
    const bool nameTaken = album.cover.file.isEmpty() &&
                           QFileInfo::exists(album.folder + QLatin1Char('/') + settings.coverFileName +
                                             (found.png ? QStringLiteral(".png") : QStringLiteral(".jpg")));
    const CoverFilePlan plan = planCoverFile(album, found, nameTaken, overridden, settings);
    result.file = plan.file;
    if (!plan.write) {
        // Kept needs a cover to keep; without one, a refusal leaves the album with no cover file
        // and so counts as Failed.
        result.outcome = album.cover.file.isEmpty() ? SaveOutcome::Failed : SaveOutcome::Kept;
        result.reason = plan.reason;
        return result;
    }
    // A file kept under its own name keeps its kind too: a small folder.png becomes a large folder.png.
    QString target = plan.file;
    QByteArray bytes = inFormat(picture, pictureFormat, formatOfSuffix(target));
    if (bytes.isEmpty()) { // a kind Qt cannot write (GIF): the same name, with the picture's own ending
        // With a present folder.gif and a JPEG found, the GIF attempt comes back empty, the target
        // becomes folder.jpg and the JPEG's bytes are used unchanged.
        target = QFileInfo(target).path() + QLatin1Char('/') + QFileInfo(target).completeBaseName() +
                 (found.png ? QStringLiteral(".png") : QStringLiteral(".jpg"));
        bytes = inFormat(picture, pictureFormat, formatOfSuffix(target));
    }
    // Checked on the final target, after its ending may have changed. A blocker is reported ahead
    // of a failed conversion.
    const QString blocker = writeBlocker(target);
    if (!blocker.isEmpty() || bytes.isEmpty()) {
        result.reason =
            blocker.isEmpty() ? QStringLiteral("the picture cannot be written as %1").arg(target) : blocker;
        return result;
    }
    result.outcome = SaveOutcome::Saved;
    // From here the result names the file really to be written, which may differ from the planned
    // one; the caller gets both, to know what to remove.
    result.file = target;
    *bytesOut = bytes;
    *plannedOut = plan.file;
    return result;
}

} // namespace

SaveResult previewCoverFile(const Album& album, const QByteArray& picture, const SaveSettings& settings,
                            bool overridden)
{
    // Bytes and planned name are dropped: the preview does all the decoding and checking of a save
    // but touches no file.
    QByteArray bytes;
    QString planned;
    return prepareCoverFile(album, picture, settings, overridden, &bytes, &planned);
}

SaveResult saveCoverFile(const Album& album, const QByteArray& picture, const SaveSettings& settings,
                         bool overridden)
{
    QByteArray bytes;
    QString planned;
    SaveResult result = prepareCoverFile(album, picture, settings, overridden, &bytes, &planned);
    if (result.outcome != SaveOutcome::Saved) {
        return result;
    }
    const QString target = result.file;
    // The mode comes from the planned file, not the target, so a cover whose ending changes keeps
    // its permissions. It has to be read before that file is removed below.
    const QFile::Permissions mode = QFileInfo::exists(planned) ? QFile::permissions(planned)
                                                               : QFile::ReadOwner | QFile::WriteOwner |
                                                                     QFile::ReadGroup | QFile::ReadOther;
    QSaveFile file(target);
    // QSaveFile writes to a temporary file and renames it over the target only in commit(), so a
    // short write or a full disk leaves the old cover as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.setPermissions(mode) ||
        !file.commit()) {
        result.outcome = SaveOutcome::Failed;
        result.reason = QStringLiteral("%1 cannot be written: %2").arg(target, file.errorString());
        file.cancelWriting();
        return result;
    }
    // Only after the commit, so the old cover goes when its replacement is in place. This applies
    // when the ending changed, as from folder.gif to folder.jpg.
    if (target != planned) {
        QFile::remove(planned);
    }
    return result;
}

QByteArray embeddableJpeg(const QByteArray& picture, int maxSide, QString* error)
{
    QBuffer buffer;
    buffer.setData(picture);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isEmpty()) {
        *error = QStringLiteral("the cover is not a picture");
        return {};
    }
    // With a limit of 1000, a 2000x1500 picture is shrunk to 1000x750. A smaller one is never
    // enlarged, though a PNG that fits is still encoded as JPEG.
    const bool fits = qMax(size.width(), size.height()) <= maxSide;
    if (fits && reader.format() == "jpeg") {
        return picture;
    }
    QImage image = reader.read();
    if (image.isNull()) {
        *error = QStringLiteral("the cover cannot be read: %1").arg(reader.errorString());
        return {};
    }
    if (!fits) {
        image = image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    // JPEG has no transparency: what shows through is white, as on a page.
    if (image.hasAlphaChannel()) {
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        // The unnamed painter is destroyed at the end of this statement, so painting has finished
        // before `flat` is assigned.
        QPainter(&flat).drawImage(0, 0, image);
        image = flat;
    }
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "jpeg");
    writer.setQuality(90);
    if (!writer.write(image)) {
        *error = QStringLiteral("the cover cannot be made a JPEG: %1").arg(writer.errorString());
        return {};
    }
    return jpeg;
}

EmbedResult embedCover(const QStringList& tracks, const QByteArray& picture, const SaveSettings& settings,
                       const RewriteHook& hook)
{
    EmbedResult result;
    QString error;
    // Encoded once for all tracks. If it comes back empty, every track is listed as a failure with
    // this same error.
    const QByteArray jpeg = embeddableJpeg(picture, settings.embedMaxSide, &error);
    for (const QString& track : tracks) {
        // Each track ends up either counted in `written` or listed in `failures`, and one failure
        // does not stop the others.
        const AudioFormat* format = formatForFile(track);
        if (jpeg.isEmpty() || !format) {
            result.failures.append(
                {track, jpeg.isEmpty() ? error : QStringLiteral("not an audio file Jacketeer writes")});
            continue;
        }
        QString reason;
        // TagLib does not report every failed write (a disk that fills up midway): the copy must
        // read back with the new cover before it may replace the track.
        const auto edit = [&](const QString& copy, QString* editError) {
            if (!format->writeFrontCover(copy, jpeg, editError)) {
                return false;
            }
            TrackTags tags;
            QByteArray front;
            // The comparison is byte for byte, so a format's writer must store the JPEG unaltered
            // and its reader must return it the same way.
            if (!format->read(copy, &tags, &front, editError) || front != jpeg) {
                *editError = QStringLiteral("the new copy did not read back whole (is the disk full?)");
                return false;
            }
            return true;
        };
        // The picture, and room for the tags' padding and a container's bookkeeping around it.
        const qint64 growth = jpeg.size() + 256 * 1024;
        if (rewriteFile(track, growth, edit, hook, &reason)) {
            ++result.written;
        } else {
            result.failures.append({track, reason});
        }
    }
    return result;
}

} // namespace Library
