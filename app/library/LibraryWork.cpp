/*
 * Does the library window's slow jobs and reports their results by signals that carry the row they
 * belong to. Jobs that need the finder first pass through openFinder(), then resume it, and only
 * then read their stop flag. A look-up runs in two stages, answers first and thumbnails after;
 * saving handles one album at a time, from download to file to tracks. The thumbnail functions
 * share one reader routine and answer with a null image when there is nothing to show.
 */
#include "LibraryWork.h"

#include "pictures/PictureDecoding.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImageReader>

namespace library {

namespace {

// Large pictures are scaled to four times this side while being read, 64 * 4 = 256, before they
// are fitted.
constexpr int ThumbnailSide = 64;
// How often the count of files read reaches the window: often enough to move, rarely enough to cost
// nothing.
constexpr int ProgressIntervalMs = 100;

// The shared end of both thumbnail functions. Gives a null image for a format outside the four
// listed or for a picture that fails to decode.
QImage readThumbnail(QImageReader& reader)
{
    const QByteArray format = reader.format();
    if (format != "jpeg" && format != "png" && format != "gif" && format != "webp")
        return QImage();
    // A large JPEG is decoded straight at a fraction of its size.
    const QSize size = reader.size();
    // A 3000 × 1500 picture is read as 256 × 128, while a 200 × 200 one is read whole. When the
    // reader cannot tell the size, no scaling is asked for.
    if (size.isValid() && (size.width() > ThumbnailSide * 4 || size.height() > ThumbnailSide * 4))
        reader.setScaledSize(size.scaled(ThumbnailSide * 4, ThumbnailSide * 4, Qt::KeepAspectRatio));
    // Applies the orientation stored in the picture, so a rotated photo comes out upright.
    reader.setAutoTransform(true);
    const QImage picture = reader.read();
    return picture.isNull() ? QImage() : pictures::fittedThumbnail(picture);
}

} // namespace

QImage fileThumbnail(const QString& path)
{
    QImageReader reader(path);
    // The content decides, not the file extension, so a PNG named ".jpg" is still read.
    reader.setDecideFormatFromContent(true);
    return readThumbnail(reader);
}

// The buffer is declared before the reader because the reader works from it and must be gone
// first. Empty bytes match no format and give a null image.
QImage pictureThumbnail(const QByteArray& picture)
{
    QBuffer buffer;
    buffer.setData(picture);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    return readThumbnail(reader);
}

// With a null finder, `why` is the reason openFinder() hands back for each job.
LibraryWorker::LibraryWorker(std::shared_ptr<Library::CoverFinder> finder, const QString& why)
    : m_finder(std::move(finder))
    , m_finderProblem(why)
{
}

// Success is remembered and the finder is not opened again. A failure leaves m_finderOpened false,
// so the next job that needs the finder tries once more.
bool LibraryWorker::openFinder(QString* why)
{
    if (m_finder && !m_finderOpened) {
        QString error;
        if (m_finder->open(&error))
            m_finderOpened = true;
        else
            m_finderProblem = QStringLiteral("The live catalogue cannot be used: %1").arg(error);
    }
    *why = m_finderProblem;
    return m_finder && m_finderOpened;
}

// Needs an opened finder. The swap of address is made on a copy, so the caller's cover keeps its
// full-size picture. A failed fetch ends as a null image; its error text is not passed on.
QImage LibraryWorker::thumbnailOf(const Library::FoundCover& cover)
{
    // The source's small picture where it has one; the cover itself otherwise.
    Library::FoundCover small = cover;
    if (!cover.thumbnailUrl.isEmpty())
        small.pictureUrl = cover.thumbnailUrl;
    QString error;
    return pictureThumbnail(m_finder->fetchPicture(small, &error));
}

// The signals come in a fixed order: file counts, the scan itself, thumbnails by row, then the
// end. A stopped scan still sends what the scan returned.
void LibraryWorker::scan(const QString& root, const StopFlag& stop)
{
    QElapsedTimer sinceReport;
    sinceReport.start();
    const Library::LibraryScan result = Library::scanLibrary(root, [&](int count) {
        // A scan that takes less than 100 ms sends no count at all.
        if (sinceReport.elapsed() >= ProgressIntervalMs) {
            sinceReport.restart();
            Q_EMIT filesRead(count);
        }
        return !stop->load();
    });
    // Sent ahead of the thumbnails, whose row numbers are positions in this result.
    Q_EMIT scanned(result);
    for (int row = 0; row < result.albums.size() && !stop->load(); ++row) {
        const Library::PresentCover& cover = result.albums.at(row).cover;
        // A cover file wins over an embedded picture; an album with neither gets no thumbnail
        // signal.
        if (!cover.file.isEmpty())
            Q_EMIT presentThumbnail(row, fileThumbnail(cover.file));
        else if (cover.embedded)
            Q_EMIT presentThumbnail(row, pictureThumbnail(Library::embeddedFrontCover(cover.track)));
    }
    Q_EMIT scanFinished(stop->load());
}

void LibraryWorker::lookUp(const QList<LookUpJob>& jobs, const StopFlag& stop)
{
    QString why;
    if (!openFinder(&why)) {
        Q_EMIT lookUpFinished(false, why);
        return;
    }
    m_finder->resume();
    // Read after resume(), so a stop requested earlier still ends the run here.
    if (stop->load()) {
        Q_EMIT lookUpFinished(true, QString());
        return;
    }
    // Kept in the order of the jobs, since findAll() answers with a position in this list. For
    // jobs on rows 4 and 9, index 1 is reported as row 9.
    QList<Library::Album> albums;
    albums.reserve(jobs.size());
    for (const LookUpJob& job : jobs)
        albums.append(job.album);
    // Several albums at once, so that one's answers arrive while another waits for a source's pace;
    // the thumbnails come after, so that no look-up waits for a picture.
    QList<LookUpReport> settled;
    // Set once: after the first fault the callback returns early. It and `settled` are used
    // without a lock, which relies on findAll() telling one album at a time and returning after
    // the last.
    std::exception_ptr fault;
    m_finder->findAll(albums, [&](qsizetype index, const Library::Lookup& lookup) {
        // This runs on the finder's threads: a fault stops the look-ups and is raised on this one.
        try {
            // An album the stop cut short is not settled: it stays to be looked up.
            if (fault || lookup.stopped || stop->load())
                return;
            LookUpReport report;
            report.row = jobs.at(index).row;
            report.lookup = lookup;
            Q_EMIT albumLookedUp(report);
            settled.append(report);
        } catch (...) {
            fault = std::current_exception();
            m_finder->stop();
        }
    });
    // Thrown again on the worker's thread, where run() can catch it and send faulted().
    // lookUpFinished is not sent in that case.
    if (fault)
        std::rethrow_exception(fault);
    for (const LookUpReport& report : std::as_const(settled)) {
        if (stop->load())
            break;
        const auto outcome = report.lookup.outcome;
        QImage found;
        // Other outcomes have no cover of their own, so `found` stays null for them.
        if (outcome == Library::Outcome::Found || outcome == Library::Outcome::Confirmed)
            found = thumbnailOf(report.lookup.cover);
        QList<QImage> candidates;
        for (const Library::FoundCover& candidate : report.lookup.candidates) {
            if (stop->load())
                break;
            // A failed fetch still adds a null image, so positions match the look-up's candidates.
            // A stop can leave the list shorter.
            candidates.append(thumbnailOf(candidate));
        }
        Q_EMIT thumbnailsFetched(report.row, found, candidates);
    }
    Q_EMIT lookUpFinished(stop->load(), QString());
}

// A finder that cannot be opened does not end the run: each album then gets a report with the
// reason, so none is left unanswered.
void LibraryWorker::save(const QList<SaveJob>& jobs, bool embed, const Library::SaveSettings& settings,
                         const StopFlag& stop)
{
    QString why;
    const bool canFetch = openFinder(&why);
    if (canFetch)
        m_finder->resume();
    for (const SaveJob& job : jobs) {
        if (stop->load())
            break;
        SaveReport report;
        report.row = job.row;
        QString error;
        const QByteArray picture = canFetch ? m_finder->fetchPicture(job.cover, &error) : QByteArray();
        // Checked again because a stop can end the download with empty bytes, which would
        // otherwise be reported as a failed fetch.
        if (stop->load())
            break;
        if (picture.isEmpty()) {
            report.problems.append(QStringLiteral("%1: the cover cannot be fetched: %2")
                                       .arg(job.album.folder, canFetch ? error : why));
            Q_EMIT albumSaved(report);
            continue;
        }
        const Library::SaveResult file = Library::saveCoverFile(job.album, picture, settings, job.overridden);
        report.file = file.file;
        report.saved = file.outcome == Library::SaveOutcome::Saved;
        report.kept = file.outcome == Library::SaveOutcome::Kept;
        // Covers both a kept file and a failed save; "kept: " tells them apart. The message names
        // the folder when the result has no file.
        if (!report.saved)
            report.problems.append(QStringLiteral("%1: %2%3")
                                       .arg(file.file.isEmpty() ? job.album.folder : file.file,
                                            report.kept ? QStringLiteral("kept: ") : QString(), file.reason));
        // A cover kept as it was is not written into the tracks either.
        if (embed && report.saved) {
            const Library::EmbedResult embedded = Library::embedCover(job.album.tracks, picture, settings);
            for (const Library::TrackFailure& failure : embedded.failures)
                report.problems.append(
                    QStringLiteral("%1: the cover cannot be embedded: %2").arg(failure.path, failure.reason));
            // One failed track makes the album count as not saved, although its cover file has
            // been written and report.file still names it.
            report.saved = embedded.failures.isEmpty();
        }
        Q_EMIT albumSaved(report);
    }
    Q_EMIT saveFinished(stop->load());
}

// Answers with one pictureFetched on each path that ends normally. A stop already requested skips
// the download and sends empty bytes.
void LibraryWorker::fetchPicture(const Library::FoundCover& cover, const StopFlag& stop)
{
    QString error;
    if (!openFinder(&error)) {
        Q_EMIT pictureFetched({}, error);
        return;
    }
    m_finder->resume();
    const QByteArray picture = stop->load() ? QByteArray() : m_finder->fetchPicture(cover, &error);
    Q_EMIT pictureFetched(picture, error);
}

// Sends no signal; without a usable finder the choice is not passed on.
void LibraryWorker::keepChoice(const Library::Album& album, const Library::FoundCover& cover)
{
    QString why;
    if (openFinder(&why))
        m_finder->keepChoice(album, cover);
}

} // namespace library
