/*
 * Runs a whole library without a window: scans the folder, looks up its albums, saves or previews
 * the covers and returns an exit status. run() drives it; for each album told by the finder,
 * settle() does the work and print() writes one tab-separated line to the output stream, while
 * messages go to the error stream through say(). stop() may come from another thread, so it and
 * run() share the finder under m_finderMutex. A stopped run ends early and returns 1.
 */
#include "SilentLibraryRun.h"

#include "HostedService.h"
#include "QueryFields.h"

#include "CoverFinder.h"
#include "LiveStore.h"

#include <QBuffer>
#include <QImageReader>

namespace librarycli {
namespace {

// Keeps a tab or line break inside a title from splitting the report line. The backslash is
// doubled too, so a reader can tell an escaped tab from a backslash followed by "t" and undo the
// escaping.
QString escapedField(const QString& field)
{
    QString escaped;
    escaped.reserve(field.size());
    for (const QChar c : field) {
        switch (c.unicode()) {
        case u'\\':
            escaped += QStringLiteral("\\\\");
            break;
        case u'\t':
            escaped += QStringLiteral("\\t");
            break;
        case u'\n':
            escaped += QStringLiteral("\\n");
            break;
        case u'\r':
            escaped += QStringLiteral("\\r");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// Asks the reader for the dimensions instead of decoding the pixels.
QSize pictureSize(const QByteArray& picture)
{
    QBuffer buffer;
    buffer.setData(picture);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).size();
}

} // namespace

// Failed leaves the switch and shares the last return, which also serves a value outside the enum.
QString outcomeWord(Outcome outcome)
{
    // The words an album's look-up settles on are the finder's own.
    switch (outcome) {
    case Outcome::Saved:
        return QStringLiteral("saved");
    case Outcome::WouldSave:
        return QStringLiteral("would-save");
    case Outcome::HasCover:
        return Library::outcomeKey(Library::Outcome::HasCover);
    case Outcome::NeedsLook:
        return Library::outcomeKey(Library::Outcome::NeedsLook);
    case Outcome::NotFound:
        return Library::outcomeKey(Library::Outcome::NotFound);
    case Outcome::Failed:
        break;
    }
    return Library::outcomeKey(Library::Outcome::Failed);
}

// The outcome, folder, artist and title come first. A saved or would-save album adds source and
// size, such as "600x600", making six fields; the others add a reason if they have one, making
// five or four.
QString reportLine(const AlbumReport& report)
{
    QStringList fields{outcomeWord(report.outcome), report.folder, report.artist, report.title};
    if (report.outcome == Outcome::Saved || report.outcome == Outcome::WouldSave) {
        fields << report.source << QStringLiteral("%1x%2").arg(report.size.width()).arg(report.size.height());
    } else if (!report.reason.isEmpty()) {
        fields << report.reason;
    }
    // Escaped before joining, so the tabs between fields stay real tabs.
    for (QString& field : fields)
        field = escapedField(field);
    return fields.join(u'\t') + u'\n';
}

// One album that needs a look, was not found or failed makes the status 1: Saved with NotFound
// gives 1, Saved with HasCover gives 0. An empty list gives 0.
int exitStatus(const QList<Outcome>& outcomes)
{
    for (const Outcome outcome : outcomes) {
        if (outcome != Outcome::Saved && outcome != Outcome::WouldSave && outcome != Outcome::HasCover)
            return 1;
    }
    return 0;
}

Settings settingsFrom(const QueryFields& fields)
{
    Settings settings;
    settings.folder = fields.library;
    settings.embed = fields.embed;
    settings.dryRun = fields.dryRun;
    // A name that matches no row leaves the size at the default of Settings.
    for (const covers::SizeTierRow& row : covers::SizeTiers) {
        if (fields.imageSize == QLatin1String(row.name))
            settings.size = row.tier;
    }
    settings.degrade = fields.degrade != 0;
    return settings;
}

// The streams stay the caller's: they are written and flushed here but not closed, and must
// outlive the run.
SilentLibraryRun::SilentLibraryRun(Settings settings, std::FILE* out, std::FILE* err)
    : m_settings(std::move(settings))
    , m_out(out)
    , m_err(err)
{
}

SilentLibraryRun::~SilentLibraryRun() = default;

// The flag is set before the lock is taken. If the finder is already in place it is stopped here;
// if not, run() finds the flag set once it has stored the finder.
void SilentLibraryRun::stop()
{
    m_stopped = true;
    const std::lock_guard lock(m_finderMutex);
    if (m_finder)
        m_finder->stop();
}

// Returns 1 for a bad configuration, a finder that cannot be opened or a stop, and
// UnreadableFolderStatus when the folder itself cannot be read. Otherwise exitStatus() decides
// from the settled albums.
int SilentLibraryRun::run()
{
    // The configuration is checked first, so that a mistake in it costs no scan.
    Catalogue::LiveOptions options;
    QString error;
    if (!configuredLiveOptions(&options, &error)) {
        say(error);
        return 1;
    }
    Library::FinderSettings finderSettings;
    finderSettings.sizeTier = int(m_settings.size);
    finderSettings.degrade = m_settings.degrade;
    finderSettings.sources = options.sources;

    // The callback's false asks the scan to end; the file count is not used here.
    const Library::LibraryScan scan =
        Library::scanLibrary(m_settings.folder, [this](int) { return !stopped(); });
    if (!scan.readable) {
        say(scan.error);
        return UnreadableFolderStatus;
    }
    // Problems with single paths are told and the run goes on with the albums that were read.
    for (const Library::ScanProblem& problem : scan.problems)
        say(QStringLiteral("%1: %2").arg(problem.path, problem.reason));
    if (stopped())
        return 1;
    // Not an error: the run continues, and with no outcomes the status is 0.
    if (scan.albums.isEmpty())
        say(QStringLiteral("%1: no albums were found in the folder").arg(m_settings.folder));

    {
        // Opened while still local and without the lock, so stop() neither waits for the opening
        // nor meets a finder that is not open.
        auto finder = std::make_unique<Library::CoverFinder>(options, finderSettings);
        if (!finder->open(&error)) {
            say(QStringLiteral("The live catalogue cannot be used: %1").arg(error));
            return 1;
        }
        // Storing the finder and testing the flag under one lock leaves no gap in which a stop
        // could miss both.
        const std::lock_guard lock(m_finderMutex);
        m_finder = std::move(finder);
        // A stop that came before the finder existed reaches it now.
        if (stopped())
            m_finder->stop();
    }
    // Filled in the order albums are told, which may differ from the scan's; exitStatus() does not
    // depend on order.
    QList<Outcome> outcomes;
    // Several albums are looked up side by side, so that one's answers arrive while another waits for
    // a source's pace; they are told here one at a time, and each is saved before the next is told.
    m_finder->findAll(scan.albums, [&](qsizetype index, const Library::Lookup& lookup) {
        // `index` is the album's position in the list handed to findAll().
        const AlbumReport report = settle(scan.albums.at(index), lookup);
        // An album the stop cut short is not settled: it gets no line, and the next run asks again.
        if (stopped() && report.outcome == Outcome::Failed)
            return;
        print(report);
        outcomes.append(report.outcome);
    });
    {
        // Taken away under the lock, so stop() cannot reach a finder that is being destroyed.
        const std::lock_guard lock(m_finderMutex);
        m_finder.reset();
    }
    // A stop gives 1 even when the albums settled before it were all saved.
    return stopped() ? 1 : exitStatus(outcomes);
}

// Look-ups without a settled cover return early with their matching outcome. Found and Confirmed
// are treated alike and go on to the download and the save. Needs m_finder in place, so it runs
// only within findAll().
AlbumReport SilentLibraryRun::settle(const Library::Album& album, const Library::Lookup& lookup)
{
    AlbumReport report;
    report.folder = album.folder;
    report.artist = album.artist;
    report.title = album.title;

    Library::CoverFinder& finder = *m_finder;
    switch (lookup.outcome) {
    case Library::Outcome::HasCover:
        report.outcome = Outcome::HasCover;
        return report;
    case Library::Outcome::NeedsLook:
        report.outcome = Outcome::NeedsLook;
        return report;
    case Library::Outcome::NotFound:
        report.outcome = Outcome::NotFound;
        return report;
    case Library::Outcome::Failed:
        report.outcome = Outcome::Failed;
        report.reason = lookup.reason;
        return report;
    case Library::Outcome::Found:
    case Library::Outcome::Confirmed:
        break;
    }

    QString error;
    const QByteArray picture = finder.fetchPicture(lookup.cover, &error);
    // Empty bytes mean the download failed, and `error` becomes the album's reason.
    if (picture.isEmpty()) {
        report.outcome = Outcome::Failed;
        report.reason = error;
        return report;
    }
    // A dry run takes the preview's verdict through the same Kept and Failed checks, so it can
    // report needs-a-look or failed too.
    const Library::SaveResult saved = m_settings.dryRun
                                          ? Library::previewCoverFile(album, picture, m_settings.save)
                                          : Library::saveCoverFile(album, picture, m_settings.save);
    if (saved.outcome == Library::SaveOutcome::Kept) {
        // A cover file is never replaced by a smaller one or another cover: the user decides.
        report.outcome = Outcome::NeedsLook;
        report.reason = saved.reason;
        return report;
    }
    if (saved.outcome == Library::SaveOutcome::Failed) {
        report.outcome = Outcome::Failed;
        report.reason = saved.reason;
        return report;
    }
    report.outcome = m_settings.dryRun ? Outcome::WouldSave : Outcome::Saved;
    report.source = lookup.cover.source;
    // Measured from the downloaded bytes, not taken from what the look-up said of the cover.
    report.size = pictureSize(picture);
    // Tracks are touched only after the cover file was saved, and not in a dry run.
    if (m_settings.embed && !m_settings.dryRun) {
        const Library::EmbedResult embedded = Library::embedCover(album.tracks, picture, m_settings.save);
        for (const Library::TrackFailure& failure : embedded.failures)
            say(QStringLiteral("%1: the cover cannot be embedded: %2").arg(failure.path, failure.reason));
        // Overrides Saved although the cover file stays on disk. With 2 failures in 12 tracks the
        // reason ends "in 2 of 12 tracks"; the failing tracks are named one by one on the error
        // stream.
        if (!embedded.failures.isEmpty()) {
            report.outcome = Outcome::Failed;
            report.reason = QStringLiteral("the cover was saved but not embedded in %1 of %2 tracks")
                                .arg(embedded.failures.size())
                                .arg(album.tracks.size());
        }
    }
    return report;
}

// Converts to the local 8-bit encoding and flushes, so a message is out before the work goes on.
void SilentLibraryRun::say(const QString& message)
{
    const QByteArray line = QStringLiteral("jacketeer: %1\n").arg(message).toLocal8Bit();
    std::fwrite(line.constData(), 1, size_t(line.size()), m_err);
    std::fflush(m_err);
}

// A failed album appears twice: its reason as a message on the error stream, then its regular line
// on the output stream.
void SilentLibraryRun::print(const AlbumReport& report)
{
    if (report.outcome == Outcome::Failed)
        say(QStringLiteral("%1: %2").arg(report.folder, report.reason));
    // Line by line, so that a script reading along sees each album as it is settled.
    const QByteArray line = reportLine(report).toLocal8Bit();
    std::fwrite(line.constData(), 1, size_t(line.size()), m_out);
    std::fflush(m_out);
}

} // namespace librarycli
