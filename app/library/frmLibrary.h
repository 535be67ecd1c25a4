#pragma once

#include "LibraryAlbums.h"
#include "LibraryWork.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QThread>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTableView;

// The library window: a folder's albums with their present and found covers, the look-ups' progress,
// and saving the ticked albums' covers. Its work runs on a thread of its own, which a close stops
// and joins.
class frmLibrary : public QMainWindow {
    Q_OBJECT

public:
    explicit frmLibrary(QWidget* owner = nullptr);
    ~frmLibrary() override;

    // Reads the folder, then looks up every album (the finder asks nothing for an album whose cover is
    // large enough, nor for one an earlier run settled).
    void openFolder(const QString& folder);
    // True while a scan, the look-ups or a save runs.
    bool isBusy() const { return m_phase != Phase::Idle; }

Q_SIGNALS:
    // The scan and the look-ups ended (done or stopped), or a save did.
    void becameIdle();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum class Phase { Idle, Scanning, LookingUp, Saving };
    // Marks a modal dialog of the window on the stack: the window is not released under it.
    class WaitScope;
    void releaseWhenIdle();

    void createControls();
    void setPhase(Phase phase);
    void showProgress(int done, int total, const QString& what);
    void addProblem(const QString& text);
    library::StopFlag startRun();

    void cboFilter_Click();
    void cmdCancel_Click();
    void cmdSave_Click();
    void tblAlbums_Activated(const QModelIndex& index);
    void stopRun();
    void previewCandidate(int row, int candidate);

    void worker_FilesRead(int count);
    void worker_Scanned(const Library::LibraryScan& scan);
    void worker_ScanFinished(bool stopped);
    void worker_AlbumLookedUp(const library::LookUpReport& report);
    void worker_LookUpFinished(bool stopped, const QString& problem);
    void worker_PictureFetched(const QByteArray& picture, const QString& error);
    void worker_AlbumSaved(const library::SaveReport& report);
    void worker_SaveFinished(bool stopped);

    std::shared_ptr<Library::CoverFinder> m_finder;
    library::AlbumModel m_albums;
    library::StatusFilter m_filter;
    QThread m_thread;
    library::LibraryWorker* m_worker = nullptr;
    library::StopFlag m_stop;
    Phase m_phase = Phase::Idle;
    QString m_folder;
    QElapsedTimer m_runClock;
    int m_waitsRunning = 0;
    bool m_released = false; // closed: deleted once no wait of it is on the stack
    int m_stepsTotal = 0;
    int m_stepsDone = 0;
    // The candidates dialog open now, over which a fetched preview is shown.
    QPointer<QWidget> m_previewOwner;

    QComboBox* m_cboFilter = nullptr;
    QTableView* m_tblAlbums = nullptr;
    QCheckBox* m_chkEmbed = nullptr;
    QProgressBar* m_pgbProgress = nullptr;
    QLabel* m_lblProgress = nullptr;
    QPushButton* m_cmdCancel = nullptr;
    QPushButton* m_cmdSave = nullptr;
    QPushButton* m_cmdClose = nullptr;
    QListWidget* m_lstProblems = nullptr;
};

// Opens a library window over `folder` and starts reading it; the window releases itself when closed.
frmLibrary* openLibraryWindow(const QString& folder, QWidget* owner = nullptr);
