#include "LibraryWork.h"

#include "pictures/PictureDecoding.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageReader>

namespace library {

namespace {

constexpr int ThumbnailSide = 64;
// How often the count of files read reaches the window: often enough to move, rarely enough to cost
// nothing.
constexpr int ProgressIntervalMs = 100;

QImage readThumbnail(QImageReader& reader)
{
    const QByteArray format = reader.format();
    if (format != "jpeg" && format != "png" && format != "gif" && format != "webp")
        return QImage();
    // A large JPEG is decoded straight at a fraction of its size.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > ThumbnailSide * 4 || size.height() > ThumbnailSide * 4))
        reader.setScaledSize(size.scaled(ThumbnailSide * 4, ThumbnailSide * 4, Qt::KeepAspectRatio));
    reader.setAutoTransform(true);
    const QImage picture = reader.read();
    return picture.isNull() ? QImage() : pictures::fittedThumbnail(picture);
}

} // namespace

QImage fileThumbnail(const QString& path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return readThumbnail(reader);
}

QImage pictureThumbnail(const QByteArray& picture)
{
    QBuffer buffer;
    buffer.setData(picture);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    return readThumbnail(reader);
}

void LibraryWorker::scan(const QString& root, const StopFlag& stop)
{
    QElapsedTimer sinceReport;
    sinceReport.start();
    const Library::LibraryScan result = Library::scanLibrary(root, [&](int count) {
        if (sinceReport.elapsed() >= ProgressIntervalMs) {
            sinceReport.restart();
            Q_EMIT filesRead(count);
        }
        return !stop->load();
    });
    Q_EMIT scanned(result);
    for (int row = 0; row < result.albums.size() && !stop->load(); ++row) {
        const Library::PresentCover& cover = result.albums.at(row).cover;
        if (!cover.file.isEmpty())
            Q_EMIT presentThumbnail(row, fileThumbnail(cover.file));
    }
    Q_EMIT scanFinished(stop->load());
}

void LibraryWorker::save(const QList<SaveJob>& jobs, bool embed, const Library::SaveSettings& settings,
                         const StopFlag& stop)
{
    for (const SaveJob& job : jobs) {
        if (stop->load())
            break;
        SaveReport report;
        report.row = job.row;
        const Library::SaveResult file = Library::saveCoverFile(job.album, job.picture, settings, job.overridden);
        report.file = file.file;
        report.saved = file.outcome != Library::SaveOutcome::Failed;
        if (!report.saved)
            report.problems.append(QStringLiteral("%1: %2").arg(file.file.isEmpty() ? job.album.folder : file.file,
                                                                file.reason));
        if (embed) {
            const Library::EmbedResult embedded = Library::embedCover(job.album.tracks, job.picture, settings);
            for (const Library::TrackFailure& failure : embedded.failures)
                report.problems.append(QStringLiteral("%1: %2").arg(failure.path, failure.reason));
            report.saved = report.saved && embedded.failures.isEmpty();
        }
        Q_EMIT albumSaved(report);
    }
    Q_EMIT saveFinished(stop->load());
}

} // namespace library
