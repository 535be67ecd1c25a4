/*
 * Drives a music library from scan to look-up to saved covers, keeping the window responsive by
 * doing the slow work on a second thread. The form posts closures to a worker living in that
 * thread, and the worker answers with signals whose slots update the album model, the progress
 * line and the problem list on the form's own thread. Jobs and reports carry the album's row in
 * the source model, which ties an answer to its album. A run shares one stop flag with the form,
 * and the phase decides which controls are usable. Closing stops the run and defers deletion until
 * no dialog opened here is still waiting.
 */
#include "frmLibrary.h"

#include "FaultReport.h"
#include "HostedService.h"
#include "Twips.h"
#include "frmCandidates.h"
#include "pictures/PictureDecoding.h"
#include "preview/frmPreview.h"
#include "ui/AccessibleText.h"
#include "ui/Controls.h"

#include <LiveStore.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

using library::AlbumModel;
using library::AlbumRow;
using library::Status;

namespace {

constexpr FaultPlace place(const char* procedure)
{
    return {"Library Form", "Form", "frmLibrary", procedure};
}

// Translates a look-up's outcome into the table's status. Failed leaves the switch and shares the
// final return, so a value outside the enumeration would also show as failed. Chosen and Saved
// have no counterpart here because the form sets them itself, after the user's pick and after a
// save.
library::Status statusOf(Library::Outcome outcome)
{
    switch (outcome) {
    case Library::Outcome::HasCover:
        return Status::HasCover;
    case Library::Outcome::Found:
        return Status::Found;
    case Library::Outcome::Confirmed:
        return Status::Confirmed;
    case Library::Outcome::NeedsLook:
        return Status::NeedsLook;
    case Library::Outcome::NotFound:
        return Status::NotFound;
    case Library::Outcome::Failed:
        break;
    }
    return Status::Failed;
}

// The finder over the live catalogue as the configuration sets it; null, with the reason, when the
// configuration cannot be used.
std::shared_ptr<Library::CoverFinder> makeFinder(QString* why)
{
    // The finder gets its sources from the same options as the live catalogue, so both follow one
    // configuration.
    Catalogue::LiveOptions options;
    if (!configuredLiveOptions(&options, why))
        return nullptr;
    Library::FinderSettings settings;
    settings.sources = options.sources;
    return std::make_shared<Library::CoverFinder>(options, settings);
}

// Words a remaining time coarsely. Minutes are rounded to the nearest: 89 seconds give 1 and 90
// give 2. From an hour on, the leftover seconds are dropped: 7379 seconds read as 2 h 2 min.
QString durationText(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("less than a minute");
    if (seconds < 3600)
        return QStringLiteral("about %1")
            .arg(library::counted(int((seconds + 30) / 60), QStringLiteral("minute"),
                                  QStringLiteral("minutes")));
    return QStringLiteral("about %1 h %2 min").arg(seconds / 3600).arg((seconds % 3600) / 60);
}

// The filter's entries: all albums, then one outcome each.
const struct {
    const char* caption;
    // Empty for the entry that does not narrow the table to one status.
    std::optional<Status> outcome;
} Filters[] = {
    {"All albums", std::nullopt},    {"Has a cover", Status::HasCover},
    {"Found", Status::Found},        {"Confirmed", Status::Confirmed},
    {"Chosen", Status::Chosen},      {"Needs a look", Status::NeedsLook},
    {"Not found", Status::NotFound}, {"Failed", Status::Failed},
    {"Saved", Status::Saved},        {"Not looked up yet", Status::Waiting},
};

} // namespace

// Held around each modal dialog the form opens, it counts the event loops running on top of the
// form's code. Waits can nest: a preview opened over the candidates dialog brings the count to 2,
// and a form closed meanwhile is released only when the outer scope ends as well.
class frmLibrary::WaitScope {
public:
    explicit WaitScope(frmLibrary* form)
        : m_form(form)
    {
        ++m_form->m_waitsRunning;
    }
    ~WaitScope()
    {
        // The form may be destroyed during the wait, so the guarded pointer is tested before the
        // count is touched. The order of the three tests matters: the count has to drop even when
        // the form has not been closed.
        if (m_form && --m_form->m_waitsRunning == 0 && m_form->m_released)
            m_form->releaseWhenIdle();
    }
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;

private:
    QPointer<frmLibrary> m_form;
};

// Builds the controls first, since the worker's slots write to them, then connects the worker
// before starting its thread so that no signal is missed. A configuration that yields no finder
// does not prevent the window from opening: the worker is handed the reason along with the null
// finder.
frmLibrary::frmLibrary(QWidget* owner)
    : QMainWindow(owner, Qt::Window)
{
    // The worker's signals cross threads, so their arguments are copied into queued events, which
    // requires types known to Qt's meta-object system.
    qRegisterMetaType<Library::LibraryScan>();
    qRegisterMetaType<library::LookUpReport>();
    qRegisterMetaType<library::SaveReport>();
    qRegisterMetaType<std::exception_ptr>();
    setObjectName(QStringLiteral("frmLibrary"));
    setWindowTitle(QStringLiteral("Library - Jacketeer"));
    useDesignFont(this);
    createControls();

    QString why;
    m_finder = makeFinder(&why);
    // Created without a parent because Qt refuses to move an object that has one to another
    // thread; the destructor therefore deletes it by hand.
    m_worker = new library::LibraryWorker(m_finder, why);
    m_worker->moveToThread(&m_thread);
    connect(m_worker, &library::LibraryWorker::filesRead, this, &frmLibrary::worker_FilesRead);
    connect(m_worker, &library::LibraryWorker::scanned, this, &frmLibrary::worker_Scanned);
    connect(m_worker, &library::LibraryWorker::presentThumbnail, this,
            [this](int row, const QImage& thumbnail) {
                m_albums.update(row, [&](AlbumRow& album) { album.presentThumbnail = thumbnail; });
            });
    connect(m_worker, &library::LibraryWorker::scanFinished, this, &frmLibrary::worker_ScanFinished);
    connect(m_worker, &library::LibraryWorker::albumLookedUp, this, &frmLibrary::worker_AlbumLookedUp);
    connect(m_worker, &library::LibraryWorker::thumbnailsFetched, this,
            [this](int row, const QImage& found, const QList<QImage>& candidates) {
                // The thumbnails arrive after the look-up's report. If the user has picked a
                // candidate in the meantime, found holds that pick, and the finder's own thumbnail
                // would show the wrong cover beside it. The loop stops at the shorter of the two
                // lists.
                m_albums.update(row, [&](AlbumRow& album) {
                    if (album.found && album.status != Status::Chosen)
                        album.found->thumbnail = found;
                    for (int i = 0; i < candidates.size() && i < album.candidates.size(); ++i)
                        album.candidates[i].thumbnail = candidates.at(i);
                });
            });
    connect(m_worker, &library::LibraryWorker::lookUpFinished, this, &frmLibrary::worker_LookUpFinished);
    connect(m_worker, &library::LibraryWorker::pictureFetched, this, &frmLibrary::worker_PictureFetched);
    // Reported even when the window has gone by the time it arrives.
    connect(m_worker, &library::LibraryWorker::faulted, qApp, [](const std::exception_ptr& fault) {
        // An exception cannot unwind from one thread into another, so it travels as a pointer and
        // is thrown again here, inside guarded(), on the application's thread.
        guarded(place("LibraryWorker"), [&] { std::rethrow_exception(fault); });
    });
    connect(m_worker, &library::LibraryWorker::albumSaved, this, &frmLibrary::worker_AlbumSaved);
    connect(m_worker, &library::LibraryWorker::saveFinished, this, &frmLibrary::worker_SaveFinished);
    m_thread.setObjectName(QStringLiteral("Library"));
    m_thread.start();
}

frmLibrary::~frmLibrary()
{
    // The run under way stops at once; the thread is joined before the worker and the finder go.
    stopRun();
    // quit() takes effect only when the worker's current call returns to its event loop, which is
    // why the run is told to stop first; otherwise wait() would block this thread for the rest of
    // the run.
    m_thread.quit();
    m_thread.wait();
    // Deleting an object that belongs to another thread is sound only once that thread has
    // finished.
    delete m_worker;
}

void frmLibrary::createControls()
{
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* layout = new QVBoxLayout(central);

    auto* filterRow = new QHBoxLayout;
    auto* lblFilter = new QLabel(QStringLiteral("S&how:"), central);
    lblFilter->setObjectName(QStringLiteral("lblFilter"));
    m_cboFilter = new QComboBox(this);
    m_cboFilter->setObjectName(QStringLiteral("cboFilter"));
    for (const auto& filter : Filters)
        m_cboFilter->addItem(QString::fromLatin1(filter.caption));
    lblFilter->setBuddy(m_cboFilter);
    filterRow->addWidget(lblFilter);
    filterRow->addWidget(m_cboFilter);
    filterRow->addStretch();
    layout->addLayout(filterRow);

    auto* lblAlbums =
        new QLabel(QStringLiteral("&Albums (Space ticks one to save, Enter opens it):"), central);
    lblAlbums->setObjectName(QStringLiteral("lblAlbums"));
    // The table shows the filter's rows, not the model's. An index coming from the table has to go
    // through mapToSource() before it is used on m_albums.
    m_filter.setSourceModel(&m_albums);
    m_tblAlbums = new QTableView(this);
    m_tblAlbums->setObjectName(QStringLiteral("tblAlbums"));
    m_tblAlbums->setModel(&m_filter);
    m_tblAlbums->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tblAlbums->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tblAlbums->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tblAlbums->setIconSize(QSize(64, 64));
    m_tblAlbums->verticalHeader()->setDefaultSectionSize(68);
    m_tblAlbums->verticalHeader()->hide();
    m_tblAlbums->horizontalHeader()->setStretchLastSection(true);
    m_tblAlbums->setColumnWidth(AlbumModel::AlbumColumn, 180);
    m_tblAlbums->setColumnWidth(AlbumModel::ArtistColumn, 130);
    m_tblAlbums->setColumnWidth(AlbumModel::PresentColumn, 190);
    m_tblAlbums->setColumnWidth(AlbumModel::FoundColumn, 220);
    // Tab leaves the table for the next control instead of walking its cells.
    m_tblAlbums->setTabKeyNavigation(false);
    lblAlbums->setBuddy(m_tblAlbums);
    layout->addWidget(lblAlbums);
    layout->addWidget(m_tblAlbums, 3);

    m_chkEmbed = new QCheckBox(QStringLiteral("&Embed in the tracks"), central);
    m_chkEmbed->setObjectName(QStringLiteral("chkEmbed"));
    layout->addWidget(m_chkEmbed);

    auto* progressRow = new QHBoxLayout;
    m_pgbProgress = new QProgressBar(this);
    m_pgbProgress->setObjectName(QStringLiteral("pgbProgress"));
    // An empty bar at rest: a range of 0 to 0 would make it the moving busy indicator.
    m_pgbProgress->setRange(0, 1);
    m_pgbProgress->setValue(0);
    m_lblProgress = new QLabel(this);
    m_lblProgress->setObjectName(QStringLiteral("lblProgress"));
    // File names and error texts end up in this label, and plain text keeps characters such as <
    // from being read as markup.
    m_lblProgress->setTextFormat(Qt::PlainText);
    progressRow->addWidget(m_pgbProgress, 1);
    progressRow->addWidget(m_lblProgress, 2);
    layout->addLayout(progressRow);

    auto* lblProblems = new QLabel(QStringLiteral("&Problems:"), central);
    lblProblems->setObjectName(QStringLiteral("lblProblems"));
    m_lstProblems = new QListWidget(this);
    m_lstProblems->setObjectName(QStringLiteral("lstProblems"));
    m_lstProblems->setWordWrap(true);
    lblProblems->setBuddy(m_lstProblems);
    layout->addWidget(lblProblems);
    layout->addWidget(m_lstProblems, 1);

    auto* buttons = new QHBoxLayout;
    m_cmdCancel = button(QStringLiteral("&Cancel"), "cmdCancel", QRect(), central);
    m_cmdSave = button(QStringLiteral("&Save"), "cmdSave", QRect(), central);
    m_cmdClose = button(QStringLiteral("C&lose"), "cmdClose", QRect(), central);
    buttons->addWidget(m_cmdCancel);
    buttons->addStretch();
    buttons->addWidget(m_cmdSave);
    buttons->addWidget(m_cmdClose);
    layout->addLayout(buttons);

    connect(m_cboFilter, &QComboBox::currentIndexChanged, this, &frmLibrary::cboFilter_Click);
    connect(m_cmdCancel, &QPushButton::clicked, this, &frmLibrary::cmdCancel_Click);
    connect(m_cmdSave, &QPushButton::clicked, this, &frmLibrary::cmdSave_Click);
    connect(m_cmdClose, &QPushButton::clicked, this, &QWidget::close);
    connect(m_tblAlbums, &QAbstractItemView::activated, this, &frmLibrary::tblAlbums_Activated);
    resize(pixels(13500), pixels(9000));
    // Comes after the buttons and the check box exist, because setPhase() enables or disables
    // them.
    setPhase(Phase::Idle);
    describeForScreenReaders(this);
}

// Starts over on a folder, whatever is under way. The old run is stopped before startRun()
// replaces the flag, as the form would otherwise lose its hold on it. The new scan is queued in
// the worker's thread and begins when the call running there has returned.
void frmLibrary::openFolder(const QString& folder)
{
    guarded(place("openFolder"), [&] {
        stopRun();
        m_folder = QDir::cleanPath(folder);
        setWindowTitle(QStringLiteral("%1 - Library - Jacketeer").arg(QDir::toNativeSeparators(m_folder)));
        m_albums.setAlbums({});
        m_lstProblems->clear();
        const library::StopFlag stop = startRun();
        setPhase(Phase::Scanning);
        // The number of files is not known yet, so the bar only shows that work goes on.
        m_pgbProgress->setRange(0, 0);
        m_lblProgress->setText(QStringLiteral("Reading the library..."));
        // The closure runs later and in the other thread, so the folder and the flag are captured
        // by value instead of being read from the form.
        QMetaObject::invokeMethod(m_worker, [worker = m_worker, folder = m_folder, stop] {
            worker->run([&] { worker->scan(folder, stop); });
        });
    });
}

// Gives each run a new flag rather than resetting the old one: a stopped run that is still winding
// down keeps its own copy, which stays true. The clock restarts too, as showProgress() measures
// the pace from it.
library::StopFlag frmLibrary::startRun()
{
    m_stop = std::make_shared<std::atomic_bool>(false);
    m_runClock.start();
    return m_stop;
}

void frmLibrary::setPhase(Phase phase)
{
    // Read before the phase changes, so that becameIdle goes out only on the step from busy to
    // idle and not when an idle form is set to idle again.
    const bool wasBusy = isBusy();
    m_phase = phase;
    m_cmdCancel->setEnabled(isBusy());
    m_cmdSave->setEnabled(!isBusy());
    m_chkEmbed->setEnabled(!isBusy());
    if (wasBusy && !isBusy())
        Q_EMIT becameIdle();
}

void frmLibrary::showProgress(int done, int total, const QString& what)
{
    // A total of 0 would turn the bar into the busy indicator, hence at least 1.
    m_pgbProgress->setRange(0, qMax(total, 1));
    m_pgbProgress->setValue(done);
    QString text = QStringLiteral("%1 %2 of %3").arg(what).arg(done).arg(total);
    // The time left, from the pace so far: shown once a few steps tell it.
    if (done >= 2 && done < total) {
        // The average time of a step so far, times the steps left, in seconds. With 2 of 50 done
        // after 10000 ms that is 5000 × 48 / 1000 = 240, shown as about 4 minutes.
        const qint64 left = m_runClock.elapsed() / done * (total - done) / 1000;
        text += QStringLiteral(", %1 left").arg(durationText(left));
    }
    m_lblProgress->setText(text);
    m_pgbProgress->setAccessibleDescription(text);
}

void frmLibrary::addProblem(const QString& text)
{
    auto* entry = new QListWidgetItem(text, m_lstProblems);
    entry->setToolTip(text);
}

void frmLibrary::cboFilter_Click()
{
    // The box was filled from Filters in order, so its index picks the matching entry; it is -1
    // when nothing is current.
    const int index = m_cboFilter->currentIndex();
    if (index >= 0 && index < int(std::size(Filters)))
        m_filter.setStatus(Filters[index].outcome);
}

// Asks the run to end without waiting for it. The phase is left alone: the form stays busy until
// the worker's finishing signal arrives, so a new save cannot start while the old run winds down.
void frmLibrary::stopRun()
{
    if (m_stop)
        m_stop->store(true);
    // A look-up or download under way returns at once.
    if (m_finder)
        m_finder->stop();
}

void frmLibrary::cmdCancel_Click()
{
    stopRun();
    m_lblProgress->setText(QStringLiteral("Stopping..."));
}

// Collects the ticked albums that have a cover and sends them to the worker as one run. It walks
// the model and not the filtered table, so ticked albums hidden by the filter are saved as well.
void frmLibrary::cmdSave_Click()
{
    guarded(place("cmdSave_Click"), [&] {
        QList<library::SaveJob> jobs;
        for (int row = 0; row < m_albums.albumCount(); ++row) {
            const AlbumRow& album = m_albums.row(row);
            if (album.ticked && album.found)
                jobs.append({row, album.album, album.found->cover, album.overridden});
        }
        if (jobs.isEmpty()) {
            m_lblProgress->setText(QStringLiteral("No album is ticked."));
            return;
        }
        const library::StopFlag stop = startRun();
        setPhase(Phase::Saving);
        m_stepsTotal = int(jobs.size());
        m_stepsDone = 0;
        showProgress(0, m_stepsTotal, QStringLiteral("Saving"));
        // The check box is read now, on the form's thread, since widgets must not be touched from
        // the worker's.
        QMetaObject::invokeMethod(m_worker, [worker = m_worker, jobs, embed = m_chkEmbed->isChecked(), stop] {
            worker->run([&] { worker->save(jobs, embed, Library::SaveSettings(), stop); });
        });
    });
}

// Lets the user pick among an album's candidates and records the pick. An album without candidates
// opens nothing. The dialog runs an event loop of its own, in which worker reports keep arriving
// and the window can be closed, so guarded pointers to both are checked afterwards before anything
// is touched.
void frmLibrary::tblAlbums_Activated(const QModelIndex& index)
{
    guarded(place("tblAlbums_Activated"), [&] {
        const int row = m_filter.mapToSource(index).row();
        if (row < 0 || row >= m_albums.albumCount() || m_albums.row(row).candidates.isEmpty())
            return;
        const QPointer<frmLibrary> self(this);
        auto* dialog = new frmCandidates(this, m_albums.row(row));
        const QPointer<frmCandidates> shown(dialog);
        connect(dialog, &frmCandidates::previewRequested, this,
                [this, row](int candidate) { previewCandidate(row, candidate); });
        // A preview asked for from the dialog opens on top of it rather than behind it.
        m_previewOwner = dialog;
        {
            // The inner block ends the wait as soon as the dialog returns, before the checks
            // below.
            const WaitScope scope(this);
            ModalDialog::openModal(dialog);
        }
        // The window may have closed while the dialog was open.
        if (!self || !shown || shown->chosen() < 0)
            return;
        const int chosen = shown->chosen();
        const library::OfferedCover cover = m_albums.row(row).candidates.value(chosen);
        // The pick replaces the finder's cover and ticks the album, so the next save includes it.
        // The overridden mark travels with the save job.
        m_albums.update(row, [&](AlbumRow& album) {
            album.found = cover;
            album.status = Status::Chosen;
            album.ticked = true;
            album.overridden = true;
        });
        QMetaObject::invokeMethod(m_worker, [worker = m_worker, album = m_albums.row(row).album, cover] {
            worker->run([&] { worker->keepChoice(album, cover.cover); });
        });
    });
}

// Has the worker fetch a candidate at its own size; worker_PictureFetched() shows it. Row and
// index are checked again because the album list can change while the dialog is open. The fetch
// gets its own stop flag but leaves the phase unchanged.
void frmLibrary::previewCandidate(int row, int candidate)
{
    if (row >= m_albums.albumCount() || candidate >= m_albums.row(row).candidates.size())
        return;
    if (isBusy()) {
        m_lblProgress->setText(QStringLiteral("A cover can be previewed once the work under way is done."));
        return;
    }
    const library::StopFlag stop = startRun();
    m_lblProgress->setText(QStringLiteral("Fetching the cover..."));
    QMetaObject::invokeMethod(m_worker,
                              [worker = m_worker, cover = m_albums.row(row).candidates.at(candidate).cover,
                               stop] { worker->run([&] { worker->fetchPicture(cover, stop); }); });
}

void frmLibrary::worker_PictureFetched(const QByteArray& picture, const QString& error)
{
    guarded(place("worker_PictureFetched"), [&] {
        // The decoded image alone decides: a null one is reported with the worker's error, or as
        // not being a picture when the error is empty.
        const QImage image = pictures::decodePicture(picture);
        if (image.isNull()) {
            m_lblProgress->setText(QStringLiteral("The cover cannot be shown: %1")
                                       .arg(error.isEmpty() ? QStringLiteral("it is not a picture") : error));
            return;
        }
        m_lblProgress->clear();
        auto* preview = new frmPreview(m_previewOwner ? m_previewOwner.data() : this);
        preview->setPicture(image);
        preview->setFrameCaption(QStringLiteral("%1 × %2").arg(image.width()).arg(image.height()));
        const WaitScope scope(this);
        ModalDialog::openModal(preview);
    });
}

void frmLibrary::worker_FilesRead(int count)
{
    m_lblProgress->setText(
        QStringLiteral("Reading the library: %1")
            .arg(library::counted(count, QStringLiteral("audio file"), QStringLiteral("audio files"))));
}

// Fills the table from the scan. An unreadable folder leaves the table as openFolder() emptied it
// and adds one problem; single paths that could not be read are listed beside the albums that
// could.
void frmLibrary::worker_Scanned(const Library::LibraryScan& scan)
{
    if (!scan.readable) {
        addProblem(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_folder), scan.error));
        return;
    }
    m_albums.setAlbums(scan.albums);
    for (const Library::ScanProblem& problem : scan.problems)
        addProblem(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(problem.path), problem.reason));
    m_tblAlbums->selectRow(0);
}

// Turns a finished scan into the look-up run, or goes idle when the scan was stopped or gave no
// albums. It takes its jobs from the model, so worker_Scanned() must have filled that first.
void frmLibrary::worker_ScanFinished(bool stopped)
{
    const QString albums =
        library::counted(m_albums.albumCount(), QStringLiteral("album"), QStringLiteral("albums"));
    if (stopped || m_albums.albumCount() == 0) {
        m_pgbProgress->setRange(0, 1);
        m_pgbProgress->setValue(stopped ? 0 : 1);
        m_lblProgress->setText(stopped ? QStringLiteral("Stopped: %1 read.").arg(albums)
                                       : QStringLiteral("No albums were found in the folder."));
        setPhase(Phase::Idle);
        return;
    }
    // The look-ups go on under the same stop as the scan: one Cancel stops both.
    QList<library::LookUpJob> jobs;
    for (int row = 0; row < m_albums.albumCount(); ++row)
        jobs.append({row, m_albums.row(row).album});
    m_stepsTotal = int(jobs.size());
    m_stepsDone = 0;
    // The scan's time must not count towards the pace of the look-ups.
    m_runClock.start();
    setPhase(Phase::LookingUp);
    showProgress(0, m_stepsTotal, QStringLiteral("Looking up album"));
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, jobs, stop = m_stop] {
        worker->run([&] { worker->lookUp(jobs, stop); });
    });
}

// Writes one album's result into its row. The candidates start with empty images, filled when
// thumbnailsFetched arrives. Only a found or confirmed cover is set and ticked for saving; an
// album that needs a look stays unticked until the user picks a candidate.
void frmLibrary::worker_AlbumLookedUp(const library::LookUpReport& report)
{
    const Library::Lookup& lookup = report.lookup;
    m_albums.update(report.row, [&](AlbumRow& album) {
        album.status = statusOf(lookup.outcome);
        album.confirmations = lookup.confirmations;
        album.problem = lookup.reason;
        album.candidates.clear();
        for (int i = 0; i < lookup.candidates.size(); ++i)
            album.candidates.append({lookup.candidates.at(i), QImage()});
        if (album.status == Status::Found || album.status == Status::Confirmed) {
            album.found = library::OfferedCover{lookup.cover, QImage()};
            album.ticked = true;
        }
    });
    if (lookup.outcome == Library::Outcome::Failed)
        addProblem(QStringLiteral("%1: %2").arg(
            QDir::toNativeSeparators(m_albums.row(report.row).album.folder), lookup.reason));
    showProgress(++m_stepsDone, m_stepsTotal, QStringLiteral("Looking up album"));
}

// Ends the look-up run. A problem that concerns the run as a whole goes into the list and replaces
// the summary text, whether or not the run was also stopped.
void frmLibrary::worker_LookUpFinished(bool stopped, const QString& problem)
{
    if (!problem.isEmpty())
        addProblem(problem);
    m_pgbProgress->setValue(m_stepsDone);
    QString text =
        stopped ? QStringLiteral("Stopped: %1 of %2 albums looked up.").arg(m_stepsDone).arg(m_stepsTotal)
                : QStringLiteral("%1 looked up.")
                      .arg(library::counted(m_stepsDone, QStringLiteral("album"), QStringLiteral("albums")));
    if (!problem.isEmpty())
        text = QStringLiteral("The albums cannot be looked up; see the problems below.");
    m_lblProgress->setText(text);
    m_pgbProgress->setAccessibleDescription(text);
    setPhase(Phase::Idle);
}

void frmLibrary::worker_AlbumSaved(const library::SaveReport& report)
{
    // Saved takes precedence over kept. The tick is cleared only by a successful save, so an album
    // that failed or kept its file is included again in the next one.
    m_albums.update(report.row, [&](AlbumRow& album) {
        // A cover file kept as it was waits for the user's own choice.
        album.status = report.saved ? Status::Saved : report.kept ? Status::NeedsLook : Status::Failed;
        album.problem = report.problems.join(QLatin1Char('\n'));
        album.ticked = album.ticked && !report.saved;
    });
    for (const QString& problem : report.problems)
        addProblem(problem);
    showProgress(++m_stepsDone, m_stepsTotal, QStringLiteral("Saving"));
}

void frmLibrary::worker_SaveFinished(bool stopped)
{
    m_lblProgress->setText(
        stopped ? QStringLiteral("Saving stopped: %1 of %2 albums done.").arg(m_stepsDone).arg(m_stepsTotal)
                : QStringLiteral("%1 saved.")
                      .arg(library::counted(m_stepsDone, QStringLiteral("album"), QStringLiteral("albums"))));
    setPhase(Phase::Idle);
}

void frmLibrary::keyPressEvent(QKeyEvent* event)
{
    // Esc stops the work under way, as Cancel does.
    if (event->key() == Qt::Key_Escape && isBusy()) {
        cmdCancel_Click();
        return;
    }
    // With nothing under way, Esc is left to the base class.
    QMainWindow::keyPressEvent(event);
}

void frmLibrary::closeEvent(QCloseEvent* event)
{
    stopRun();
    QMainWindow::closeEvent(event);
    // A refused close leaves the window alive, though its run has been told to stop by then.
    if (event->isAccepted()) {
        m_released = true;
        releaseWhenIdle();
    }
}

// A deletion asked for inside a dialog's loop would run in that loop, under the code that waits.
void frmLibrary::releaseWhenIdle()
{
    // While a wait is running nothing happens here; the last WaitScope to end sees m_released and
    // calls this again.
    if (m_waitsRunning == 0)
        deleteLater();
}

// Opens a window and starts reading the folder at once. The window deletes itself after it is
// closed, so a caller that keeps the pointer needs a guarded one.
frmLibrary* openLibraryWindow(const QString& folder, QWidget* owner)
{
    auto* window = new frmLibrary(owner);
    window->show();
    window->openFolder(folder);
    return window;
}
