#include "frmLibrary.h"

#include "FaultReport.h"
#include "Twips.h"
#include "ui/AccessibleText.h"
#include "ui/Controls.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

using library::AlbumModel;
using library::AlbumRow;
using library::Outcome;

namespace {

constexpr FaultPlace place(const char* procedure)
{
    return {"Library Form", "Form", "frmLibrary", procedure};
}

// An album whose cover is smaller than this on its shorter side is looked up as if it had none.
constexpr int MinimumCoverSide = 500;

bool needsLookUp(const Library::Album& album)
{
    const Library::PresentCover& cover = album.cover;
    if (!cover.exists())
        return true;
    // A cover whose size cannot be read is the user's; it is kept as it is.
    return !cover.size.isEmpty() && qMin(cover.size.width(), cover.size.height()) < MinimumCoverSide;
}

QString durationText(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("less than a minute");
    if (seconds < 3600)
        return QStringLiteral("about %1").arg(library::counted(int((seconds + 30) / 60), QStringLiteral("minute"), QStringLiteral("minutes")));
    return QStringLiteral("about %1 h %2 min").arg(seconds / 3600).arg((seconds % 3600) / 60);
}

// The filter's entries: all albums, then one outcome each.
const struct {
    const char* caption;
    std::optional<Outcome> outcome;
} Filters[] = {
    {"All albums", std::nullopt},         {"Has a cover", Outcome::HasCover},
    {"Found", Outcome::Found},            {"Confirmed", Outcome::Confirmed},
    {"Chosen", Outcome::Chosen},          {"Needs a look", Outcome::NeedsLook},
    {"Not found", Outcome::NotFound},     {"Failed", Outcome::Failed},
    {"Saved", Outcome::Saved},            {"Not looked up yet", Outcome::Waiting},
};

} // namespace

frmLibrary::frmLibrary(QWidget* owner)
    : QWidget(owner, Qt::Window)
{
    qRegisterMetaType<Library::LibraryScan>();
    qRegisterMetaType<library::SaveReport>();
    setObjectName(QStringLiteral("frmLibrary"));
    setWindowTitle(QStringLiteral("Library - Jacketeer"));
    setAttribute(Qt::WA_DeleteOnClose);
    useDesignFont(this);
    createControls();

    m_worker = new library::LibraryWorker;
    m_worker->moveToThread(&m_thread);
    connect(m_worker, &library::LibraryWorker::filesRead, this, &frmLibrary::worker_FilesRead);
    connect(m_worker, &library::LibraryWorker::scanned, this, &frmLibrary::worker_Scanned);
    connect(m_worker, &library::LibraryWorker::presentThumbnail, this, [this](int row, const QImage& thumbnail) {
        m_albums.update(row, [&](AlbumRow& album) { album.presentThumbnail = thumbnail; });
    });
    connect(m_worker, &library::LibraryWorker::scanFinished, this, &frmLibrary::worker_ScanFinished);
    connect(m_worker, &library::LibraryWorker::albumSaved, this, &frmLibrary::worker_AlbumSaved);
    connect(m_worker, &library::LibraryWorker::saveFinished, this, &frmLibrary::worker_SaveFinished);
    m_thread.setObjectName(QStringLiteral("Library"));
    m_thread.start();
}

frmLibrary::~frmLibrary()
{
    // The run under way stops at its next step; the thread is joined before the worker goes.
    if (m_stop)
        m_stop->store(true);
    m_thread.quit();
    m_thread.wait();
    delete m_worker;
}

void frmLibrary::createControls()
{
    auto* layout = new QVBoxLayout(this);

    auto* filterRow = new QHBoxLayout;
    auto* lblFilter = new QLabel(QStringLiteral("S&how:"), this);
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

    auto* lblAlbums = new QLabel(QStringLiteral("&Albums (Space ticks one to save, Enter opens it):"), this);
    lblAlbums->setObjectName(QStringLiteral("lblAlbums"));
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

    m_chkEmbed = new QCheckBox(QStringLiteral("&Embed in the tracks"), this);
    m_chkEmbed->setObjectName(QStringLiteral("chkEmbed"));
    layout->addWidget(m_chkEmbed);

    auto* progressRow = new QHBoxLayout;
    m_pgbProgress = new QProgressBar(this);
    m_pgbProgress->setObjectName(QStringLiteral("pgbProgress"));
    m_pgbProgress->setRange(0, 1);
    m_pgbProgress->setValue(0);
    m_lblProgress = new QLabel(this);
    m_lblProgress->setObjectName(QStringLiteral("lblProgress"));
    m_lblProgress->setTextFormat(Qt::PlainText);
    progressRow->addWidget(m_pgbProgress, 1);
    progressRow->addWidget(m_lblProgress, 2);
    layout->addLayout(progressRow);

    auto* lblProblems = new QLabel(QStringLiteral("&Problems:"), this);
    lblProblems->setObjectName(QStringLiteral("lblProblems"));
    m_lstProblems = new QListWidget(this);
    m_lstProblems->setObjectName(QStringLiteral("lstProblems"));
    lblProblems->setBuddy(m_lstProblems);
    layout->addWidget(lblProblems);
    layout->addWidget(m_lstProblems, 1);

    auto* buttons = new QHBoxLayout;
    m_cmdCancel = button(QStringLiteral("&Cancel"), "cmdCancel", QRect(), this);
    m_cmdSave = button(QStringLiteral("&Save"), "cmdSave", QRect(), this);
    m_cmdClose = button(QStringLiteral("C&lose"), "cmdClose", QRect(), this);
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
    setPhase(Phase::Idle);
    describeForScreenReaders(this);
}

void frmLibrary::openFolder(const QString& folder)
{
    guarded(place("openFolder"), [&] {
        m_folder = QDir::cleanPath(folder);
        setWindowTitle(QStringLiteral("%1 - Library - Jacketeer").arg(QDir::toNativeSeparators(m_folder)));
        m_albums.setAlbums({});
        m_lstProblems->clear();
        const library::StopFlag stop = startRun();
        setPhase(Phase::Scanning);
        m_pgbProgress->setRange(0, 0);
        m_lblProgress->setText(QStringLiteral("Reading the library..."));
        QMetaObject::invokeMethod(m_worker, [worker = m_worker, folder = m_folder, stop] { worker->scan(folder, stop); });
    });
}

library::StopFlag frmLibrary::startRun()
{
    m_stop = std::make_shared<std::atomic_bool>(false);
    m_runClock.start();
    return m_stop;
}

void frmLibrary::setPhase(Phase phase)
{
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
    m_pgbProgress->setRange(0, qMax(total, 1));
    m_pgbProgress->setValue(done);
    QString text = QStringLiteral("%1 %2 of %3").arg(what).arg(done).arg(total);
    // The time left, from the pace so far: shown once a few steps tell it.
    if (done >= 2 && done < total) {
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
    const int index = m_cboFilter->currentIndex();
    if (index >= 0 && index < int(std::size(Filters)))
        m_filter.setOutcome(Filters[index].outcome);
}

void frmLibrary::cmdCancel_Click()
{
    if (m_stop)
        m_stop->store(true);
    m_lblProgress->setText(QStringLiteral("Stopping..."));
}

void frmLibrary::cmdSave_Click()
{
    guarded(place("cmdSave_Click"), [&] {
        QList<library::SaveJob> jobs;
        for (int row = 0; row < m_albums.albumCount(); ++row) {
            const AlbumRow& album = m_albums.row(row);
            if (album.ticked && !album.found.picture.isEmpty())
                jobs.append({row, album.album, album.found.picture, album.overridden});
        }
        if (jobs.isEmpty()) {
            m_lblProgress->setText(QStringLiteral("No album is ticked."));
            return;
        }
        const library::StopFlag stop = startRun();
        setPhase(Phase::Saving);
        m_saveTotal = int(jobs.size());
        m_saveDone = 0;
        showProgress(0, m_saveTotal, QStringLiteral("Saving"));
        QMetaObject::invokeMethod(m_worker, [worker = m_worker, jobs, embed = m_chkEmbed->isChecked(), stop] {
            worker->save(jobs, embed, Library::SaveSettings(), stop);
        });
    });
}

void frmLibrary::tblAlbums_Activated(const QModelIndex& index)
{
    Q_UNUSED(index);
}

void frmLibrary::worker_FilesRead(int count)
{
    m_lblProgress->setText(QStringLiteral("Reading the library: %1").arg(library::counted(count, QStringLiteral("audio file"), QStringLiteral("audio files"))));
}

void frmLibrary::worker_Scanned(const Library::LibraryScan& scan)
{
    if (!scan.readable) {
        addProblem(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_folder), scan.error));
        return;
    }
    m_albums.setAlbums(scan.albums);
    for (int row = 0; row < m_albums.albumCount(); ++row) {
        if (!needsLookUp(m_albums.row(row).album))
            m_albums.update(row, [](AlbumRow& album) { album.outcome = Outcome::HasCover; });
    }
    for (const Library::ScanProblem& problem : scan.problems)
        addProblem(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(problem.path), problem.reason));
    m_tblAlbums->selectRow(0);
}

void frmLibrary::worker_ScanFinished(bool stopped)
{
    m_pgbProgress->setRange(0, 1);
    m_pgbProgress->setValue(1);
    const QString albums = library::counted(m_albums.albumCount(), QStringLiteral("album"), QStringLiteral("albums"));
    m_lblProgress->setText(stopped ? QStringLiteral("Stopped: %1 read.").arg(albums) : QStringLiteral("%1 read.").arg(albums));
    setPhase(Phase::Idle);
}

void frmLibrary::worker_AlbumSaved(const library::SaveReport& report)
{
    m_albums.update(report.row, [&](AlbumRow& album) {
        album.outcome = report.saved ? Outcome::Saved : Outcome::Failed;
        album.problem = report.problems.join(QLatin1Char('\n'));
        album.ticked = album.ticked && !report.saved;
    });
    for (const QString& problem : report.problems)
        addProblem(problem);
    showProgress(++m_saveDone, m_saveTotal, QStringLiteral("Saving"));
}

void frmLibrary::worker_SaveFinished(bool stopped)
{
    m_lblProgress->setText(stopped ? QStringLiteral("Saving stopped: %1 of %2 albums done.").arg(m_saveDone).arg(m_saveTotal)
                                   : QStringLiteral("%1 saved.").arg(library::counted(m_saveDone, QStringLiteral("album"), QStringLiteral("albums"))));
    setPhase(Phase::Idle);
}

void frmLibrary::closeEvent(QCloseEvent* event)
{
    if (m_stop)
        m_stop->store(true);
    QWidget::closeEvent(event);
}

frmLibrary* openLibraryWindow(const QString& folder, QWidget* owner)
{
    auto* window = new frmLibrary(owner);
    window->show();
    window->openFolder(folder);
    return window;
}
