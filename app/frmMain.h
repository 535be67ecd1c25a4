#pragma once

#include "QueryFields.h"
#include "covers/CoverChoice.h"
#include "pictures/PicturePrefetch.h"
#include "pictures/PictureTransfer.h"
#include "ui/clsToolTip.h"

#include <JacketeerCore/clsMain.h>

#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabBar;
#include "frmProgress.h"

// The main window: the query fields, the search and its results, and the program's start and end.
class frmMain : public QMainWindow {
    Q_OBJECT

public:
    explicit frmMain(QWidget* parent = nullptr);
    ~frmMain() override;

    // The start-up sequence; call it once the event loop runs, so a close inside it can end the program.
    void Form_Load();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Tests and benchmarks read the window's state through WindowProbe.
    friend class WindowProbe;

    // 0 nothing asked, 1 cancelled in the progress dialog, 2 the window is closing.
    qint32 lngCancel = 0;
    // The text of status bar panel 1 or 2.
    QString statusText(int panel) const;
    // The query fields as the controls hold them, and applied to the controls.
    QueryFields queryFields() const;
    void applyQueryFields(const QueryFields& fields);

    void createControls();
    QWidget* createQueryPage(QWidget* parent);
    QWidget* createResultPage(QWidget* parent);

    bool ParseCommandLine();
    void Form_QueryUnload();
    void Form_Unload();
    void UnloadForms();
    void Form_KeyDown(int keyCode, int shift);
    void tabTabs_Click();
    void DisableControls();
    void EnableControls();
    void cmdExit_Click(int index);
    void chkDegrade_Click();
    void cmdAdvancedOptions_Click();
    void cmdLibrary_Click();
    void cmdQuery_Click();
    void cmdSave_Click();
    void cmdPreview_Click();
    void lvwThumbnails_DblClick();
    void lvwThumbnails_MouseMove(const QPoint& position);
    void objJKTCore_WorkStarted();
    void objJKTCore_ProgressDataAvailable();
    void objJKTCore_Progress(qint32 lngCurrentPage, qint32 lngTotalNumberOfPages);
    void objJKTCore_Done(qint32 lngStatusCode);

    // False when the window closed under the loop, which then left at once.
    bool showThumbnails(qint32 itemCount, std::unique_ptr<pictures::PicturePrefetch> prefetch);
    // While the later pages are read: fetches the thumbnails of the items in so far, and lists those
    // that arrived, in order, one a turn of the event loop.
    void prefetchDeliveredThumbnails();
    void listArrivedThumbnailLater();
    void listArrivedThumbnail();
    void addThumbnail(qint32 itemNumber, const QImage& picture);
    void returnToIdle();
    // A panel of the status bar (from 1): its text, and what a screen reader is told of it.
    void setStatusText(int panel, const QString& text);
    void showTask(const QString& text);
    void saveCoverSilently();
    void runQueryFromFields();
    void runHandedOverQuery();
    void releaseWhenIdle();
    // The item number of the selected result entry; 0 when no entry is selected.
    qint32 selectedItemNumber() const;
    // The size chosen with cboImageSize and chkDegrade.
    covers::SizeWish sizeWish() const;

    // Pieces of the start-up that belong to the hand-over between instances, the window's
    // icons and its window menu.
    bool handOverToRunningInstance();
    void setInstanceMarker();
    void setWindowIcons();
    void addAboutMenuEntry();
    void installWindowHooks();
    void removeWindowHooks();

    QPointer<JacketeerCore::clsMain> m_objJKTCore;
    QPointer<frmProgress> m_frmProgress;
    QPointer<clsToolTip> m_objToolTip;
    // The one-based position of the entry under the pointer at the last move over the list; 0 none.
    qint32 m_lngHoveredItem = 0;
    bool m_blnSecondInstance = false;
    int m_waitsRunning = 0; // searches, saves and previews of this window on the stack
    friend class WaitScope;
    bool m_released = false;
    bool m_blnProgressDataAvailable = false;
    QString m_saveFileName;
    QList<QImage> m_imlThumbnails;
    // What the window's picture downloads belong to: its cancel and its close stop these only.
    pictures::DownloadOwner m_pictureDownloads;
    // The running search's thumbnails, fetched from its first page on; the thumbnail loop takes them
    // over. Items up to m_lngThumbnailsListed have been listed (or have no picture); the rest follow in
    // the loop, which also tells of those that failed.
    std::unique_ptr<pictures::PicturePrefetch> m_thumbnailPrefetch;
    qint32 m_lngThumbnailsListed = 0;
    bool m_blnThumbnailListingDue = false;

    QTabBar* m_tabTabs = nullptr;
    QWidget* m_picContainer[2] = {};
    QLabel* m_statusPanel[2] = {};
    QLineEdit* m_txtKeywords = nullptr;
    QComboBox* m_cboMediaType = nullptr;
    QComboBox* m_cboServer = nullptr;
    QComboBox* m_cboImageSize = nullptr;
    QCheckBox* m_chkDegrade = nullptr;
    QPushButton* m_cmdQuery = nullptr;
    QPushButton* m_cmdSave = nullptr;
    QPushButton* m_cmdPreview = nullptr;
    QPushButton* m_cmdAdvancedOptions = nullptr;
    QPushButton* m_cmdLibrary = nullptr;
    QPushButton* m_defaultButton = nullptr;
    QListWidget* m_lvwThumbnails = nullptr;
};
