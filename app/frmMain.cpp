#include "frmMain.h"

#include "FaultReport.h"
#include "ProgramFacts.h"
#include "Toolkit.h"
#include "Twips.h"
#include "WindowSize.h"
#include "covers/CoverChoice.h"
#include "covers/SilentSave.h"
#include "dialogs/ModalDialog.h"
#include "dialogs/frmAdvancedOptions.h"
#include "dialogs/modSystemMenu.h"
#include "frmProgress.h"
#include "library/frmLibrary.h"
#include "modMain.h"
#include "modReceiveData.h"
#include "pictures/DownloadToFile.h"
#include "pictures/PictureDecoding.h"
#include "pictures/PicturePrefetch.h"
#include "preview/frmPreview.h"
#include "ui/AccessibleText.h"
#include "ui/Controls.h"
#include "ui/ResultTip.h"
#include "ui/clsToolTip.h"
#include "ui/modIcon.h"

#include <JacketeerCore/clsMain.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>

using JacketeerCore::AWSItem;
using JacketeerCore::clsMain;

namespace {

constexpr FaultPlace place(const char* procedure)
{
    return {"Main Form", "Form", "frmMain", procedure};
}

// The key codes and shift state bits the keyboard table is written in.
constexpr int KeyTab = 9;
constexpr int Key1 = 49;
constexpr int Key2 = 50;
constexpr int ShiftBit = 1;
constexpr int CtrlBit = 2;
constexpr int AltBit = 4;
// Where the keys 1 and 2 of the main keyboard sit: their XKB key codes, which X11 and Wayland give
// as the native scan code whatever the layout prints on them.
constexpr quint32 XkbKeyCode1 = 10;
constexpr quint32 XkbKeyCode2 = 11;

// The key code of the table for the digit keys 1 and 2 of the main keyboard; 0 for any other key.
// The key's place decides where the platform tells it: on layouts such as French AZERTY these keys
// give "&" and "é" unless Shift is held. Without a place, the symbol decides.
int mainKeyboardDigit(const QKeyEvent& key)
{
    if (const quint32 place = key.nativeScanCode(); place != 0)
        return place == XkbKeyCode1 ? Key1 : place == XkbKeyCode2 ? Key2 : 0;
    return key.key() == Qt::Key_1 ? Key1 : key.key() == Qt::Key_2 ? Key2 : 0;
}

QLabel* label(const QString& caption, const char* name, int left, int top, QWidget* parent)
{
    auto* control = new QLabel(caption, parent);
    control->setObjectName(QLatin1String(name));
    control->move(pixels(left), pixels(top));
    control->adjustSize();
    return control;
}

QGroupBox* frame(const QString& caption, const char* name, const QRect& place, QWidget* parent)
{
    auto* control = new QGroupBox(caption, parent);
    control->setObjectName(QLatin1String(name));
    control->setGeometry(place);
    return control;
}

QComboBox* dropDownList(const QStringList& entries, const char* name, const QRect& place, QWidget* parent)
{
    auto* control = new QComboBox(parent);
    control->setObjectName(QLatin1String(name));
    control->setGeometry(place);
    control->addItems(entries);
    return control;
}

// Disabled while a query runs, enabled after it: the input controls' kinds.
bool isInputControl(const QWidget* widget)
{
    return qobject_cast<const QCheckBox*>(widget) || qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QPushButton*>(widget) || qobject_cast<const QGroupBox*>(widget) ||
           qobject_cast<const QLabel*>(widget) || qobject_cast<const QListWidget*>(widget) ||
           qobject_cast<const QTabBar*>(widget) || qobject_cast<const QLineEdit*>(widget);
}

} // namespace

// Marks a command of the window that waits, pumping events, for as long as it is on the stack:
// the window is not released under it.
class WaitScope {
public:
    explicit WaitScope(frmMain* form)
        : m_form(form)
    {
        ++m_form->m_waitsRunning;
    }
    ~WaitScope()
    {
        if (!m_form)
            return;
        if (--m_form->m_waitsRunning == 0 && m_form->m_released)
            m_form->releaseWhenIdle();
    }
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;

private:
    QPointer<frmMain> m_form;
};

frmMain::frmMain(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Jacketeer"));
    // Every window shows the program's icon, a message box without an owner window included.
    QApplication::setWindowIcon(modIcon::programIcon(QStringLiteral("JKT")));
    useDesignFont(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    createControls();
    // Key preview: the window sees every key before the control that has the focus.
    qApp->installEventFilter(this);
}

frmMain::~frmMain() = default;

void frmMain::createControls()
{
    auto* central = new QWidget(this);
    setCentralWidget(central);

    // A tab strip over a stacked pair of pages: disabling the strip leaves the pages' buttons alone.
    const QRect strip = twipsRect(120, 120, 5895, 4575);
    auto* tabPanel = new QFrame(central);
    tabPanel->setFrameShape(QFrame::StyledPanel);
    m_tabTabs = new QTabBar(central);
    m_tabTabs->setObjectName(QStringLiteral("tabTabs"));
    m_tabTabs->addTab(QStringLiteral("Query"));
    m_tabTabs->addTab(QStringLiteral("Result"));
    m_tabTabs->setDrawBase(false);
    m_tabTabs->setExpanding(false);
    m_tabTabs->setGeometry(strip.left(), strip.top(), strip.width(), m_tabTabs->sizeHint().height());
    tabPanel->setGeometry(strip.adjusted(0, m_tabTabs->height() - 1, 0, 0));

    m_picContainer[0] = createQueryPage(central);
    m_picContainer[1] = createResultPage(central);
    m_picContainer[1]->hide();
    m_tabTabs->raise();

    auto* staStatus = statusBar();
    staStatus->setObjectName(QStringLiteral("staStatus"));
    staStatus->setSizeGripEnabled(false);
    staStatus->setFixedHeight(pixels(285));
    m_statusPanel[0] = new QLabel(QStringLiteral("Idle"), staStatus);
    m_statusPanel[1] = new QLabel(staStatus);
    m_statusPanel[0]->setMinimumWidth(pixels(1440));
    for (int i = 0; i < 2; ++i) {
        // Named apart from their text, which a label with a name of its own can only tell a
        // screen reader as its description (setStatusText).
        m_statusPanel[i]->setObjectName(QStringLiteral("staPanel"));
        m_statusPanel[i]->setProperty("index", i + 1);
        m_statusPanel[i]->setFrameShape(QFrame::Panel);
        m_statusPanel[i]->setFrameShadow(QFrame::Sunken);
        m_statusPanel[i]->setTextFormat(Qt::PlainText);
        staStatus->addWidget(m_statusPanel[i], i);
        m_statusPanel[i]->setAccessibleDescription(m_statusPanel[i]->text());
    }

    WindowSize::setDesignSize(this, QSize(6120, 5085), WindowSize::Design::Client);

    connect(m_tabTabs, &QTabBar::currentChanged, this, &frmMain::tabTabs_Click);
    connect(m_chkDegrade, &QCheckBox::stateChanged, this, &frmMain::chkDegrade_Click);
    connect(m_cmdQuery, &QPushButton::clicked, this, &frmMain::cmdQuery_Click);
    connect(m_cmdSave, &QPushButton::clicked, this, &frmMain::cmdSave_Click);
    connect(m_cmdPreview, &QPushButton::clicked, this, &frmMain::cmdPreview_Click);
    connect(m_cmdAdvancedOptions, &QPushButton::clicked, this, &frmMain::cmdAdvancedOptions_Click);
    connect(m_cmdLibrary, &QPushButton::clicked, this, &frmMain::cmdLibrary_Click);
    for (QPushButton* exit : findChildren<QPushButton*>(QStringLiteral("cmdExit"))) {
        const int index = exit->property("index").toInt();
        connect(exit, &QPushButton::clicked, this, [this, index] { cmdExit_Click(index); });
    }
    tabTabs_Click();
    describeForScreenReaders(this);
}

QWidget* frmMain::createQueryPage(QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("picContainer"));
    page->setProperty("index", 0);
    page->setGeometry(twipsRect(150, 450, 5805, 4185));

    auto* fraKeywords =
        frame(QStringLiteral("Keywords"), "fraKeywords", twipsRect(120, 120, 5535, 1095), page);
    auto* lblKeywords = label(QStringLiteral("Please enter &keywords for the query in the text box below:"),
                              "lblKeywords", 120, 285, fraKeywords);
    m_txtKeywords = new QLineEdit(fraKeywords);
    m_txtKeywords->setObjectName(QStringLiteral("txtKeywords"));
    m_txtKeywords->setGeometry(twipsRect(120, 600, 5295, 315));
    lblKeywords->setBuddy(m_txtKeywords);

    auto* fraMediaType =
        frame(QStringLiteral("Media Type"), "fraMediaType", twipsRect(120, 1320, 5535, 1095), page);
    auto* lblMediaType =
        label(QStringLiteral("Please select a media &type for the query from the list below:"),
              "lblMediaType", 120, 285, fraMediaType);
    m_cboMediaType =
        dropDownList(QueryFields::mediaTypes(), "cboMediaType", twipsRect(120, 600, 5295, 315), fraMediaType);
    m_cboMediaType->setEditable(true);
    m_cboMediaType->setInsertPolicy(QComboBox::NoInsert);
    m_cboMediaType->setCurrentText(QueryFields().mediaType);
    lblMediaType->setBuddy(m_cboMediaType);

    auto* fraServer = frame(QStringLiteral("Server"), "fraServer", twipsRect(120, 2520, 5535, 1095), page);
    auto* lblServer = label(QStringLiteral("Please select a catalogue &server from the list below:"),
                            "lblServer", 120, 285, fraServer);
    m_cboServer =
        dropDownList(QueryFields::servers(), "cboServer", twipsRect(120, 600, 5295, 315), fraServer);
    lblServer->setBuddy(m_cboServer);

    auto* exit = button(QStringLiteral("E&xit"), "cmdExit", twipsRect(120, 3720, 1095, 375), page);
    exit->setProperty("index", 0);
    m_cmdLibrary =
        button(QStringLiteral("&Library..."), "cmdLibrary", twipsRect(1320, 3720, 1455, 375), page);
    m_cmdAdvancedOptions = button(QStringLiteral("Advanced &Options"), "cmdAdvancedOptions",
                                  twipsRect(2880, 3720, 1575, 375), page);
    m_cmdQuery = button(QStringLiteral("&Query"), "cmdQuery", twipsRect(4560, 3720, 1095, 375), page);
    return page;
}

QWidget* frmMain::createResultPage(QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("picContainer"));
    page->setProperty("index", 1);
    page->setGeometry(twipsRect(150, 450, 5805, 4185));

    auto* fraThumbnails =
        frame(QStringLiteral("&Thumbnails"), "fraThumbnails", twipsRect(120, 120, 5535, 2295), page);
    m_lvwThumbnails = new QListWidget(fraThumbnails);
    m_lvwThumbnails->setObjectName(QStringLiteral("lvwThumbnails"));
    m_lvwThumbnails->setGeometry(twipsRect(120, 240, 5295, 1935));
    m_lvwThumbnails->setViewMode(QListView::IconMode);
    m_lvwThumbnails->setIconSize(QSize(64, 64));
    m_lvwThumbnails->setMovement(QListView::Static);
    m_lvwThumbnails->setResizeMode(QListView::Adjust);
    m_lvwThumbnails->setSpacing(4);
    m_lvwThumbnails->setSelectionMode(QAbstractItemView::SingleSelection);
    // The list lays out all its entries again after each one added, which the result loop lets run
    // once per thumbnail: every entry has the thumbnail's size, so none needs measuring, and each
    // turn of the event loop lays out one batch, so an entry costs the same however long the list.
    m_lvwThumbnails->setUniformItemSizes(true);
    m_lvwThumbnails->setLayoutMode(QListView::Batched);
    // Every move over the list reaches lvwThumbnails_MouseMove, with a button down or not.
    m_lvwThumbnails->viewport()->setMouseTracking(true);

    auto* fraOptions = frame(QStringLiteral("Options"), "fraOptions", twipsRect(120, 2520, 5535, 1095), page);
    auto* lblImageSize = label(QStringLiteral("&Image Size:"), "lblImageSize", 120, 285, fraOptions);
    m_cboImageSize =
        dropDownList(QueryFields::imageSizes(), "cboImageSize", twipsRect(1080, 240, 4335, 315), fraOptions);
    lblImageSize->setBuddy(m_cboImageSize);
    m_chkDegrade =
        new QCheckBox(QStringLiteral("&Degrade image size when desired size is not available"), fraOptions);
    m_chkDegrade->setObjectName(QStringLiteral("chkDegrade"));
    m_chkDegrade->setGeometry(twipsRect(1080, 675, 4335, 255));
    m_chkDegrade->setCheckState(Qt::Checked);

    auto* exit = button(QStringLiteral("E&xit"), "cmdExit", twipsRect(120, 3720, 1095, 375), page);
    exit->setProperty("index", 1);
    m_cmdPreview = button(QStringLiteral("&Preview"), "cmdPreview", twipsRect(2880, 3720, 1575, 375), page);
    m_cmdSave = button(QStringLiteral("&Save"), "cmdSave", twipsRect(4560, 3720, 1095, 375), page);
    return page;
}

QueryFields frmMain::queryFields() const
{
    QueryFields fields;
    fields.keywords = m_txtKeywords->text();
    fields.mediaType = m_cboMediaType->currentText();
    fields.server = m_cboServer->currentText();
    fields.imageSize = m_cboImageSize->currentText();
    fields.degrade = m_chkDegrade->checkState() == Qt::Unchecked ? 0 : 1;
    fields.fileName = m_saveFileName;
    fields.silent = modMain::blnSilentMode;
    fields.pageLimit = modMain::lngPageLimit;
    return fields;
}

void frmMain::applyQueryFields(const QueryFields& fields)
{
    m_txtKeywords->setText(fields.keywords);
    m_cboMediaType->setCurrentText(fields.mediaType);
    m_cboServer->setCurrentText(fields.server);
    m_cboImageSize->setCurrentText(fields.imageSize);
    m_chkDegrade->setCheckState(fields.degrade == 0   ? Qt::Unchecked
                                : fields.degrade == 1 ? Qt::Checked
                                                      : Qt::PartiallyChecked);
    m_saveFileName = fields.fileName;
    modMain::blnSilentMode = fields.silent;
    modMain::lngPageLimit = fields.pageLimit;
}

QString frmMain::statusText(int panel) const
{
    return m_statusPanel[panel - 1]->text();
}

bool frmMain::ParseCommandLine()
{
    QueryFields fields;
    modMain::LoadDefaultSettings(fields);
    const bool allApplied = applyCommandLine(ProgramFacts::argumentText(), fields);
    applyQueryFields(fields);
    return allApplied;
}

void frmMain::Form_Load()
{
    guarded(place("Form_Load"), [this] {
        if (!ParseCommandLine()) {
            modMain::InformUser(
                QStringLiteral(
                    "Some of the command line arguments used were not valid and were therefore ignored."),
                Toolkit::Exclamation, QStringLiteral("Warning"));
        }
        // Saved under its decoded form, such a name would be another file than the one given.
        const QString undecodable = undecodableFileName(ProgramFacts::argumentBytes());
        if (!undecodable.isEmpty()) {
            m_saveFileName.clear();
            modMain::InformUser(
                QStringLiteral("The specified filename for the cover \"%1\" is not valid UTF-8 "
                               "text and was therefore ignored.")
                    .arg(undecodable),
                Toolkit::Exclamation, QStringLiteral("Warning"));
        }
        if (!modMain::DebugMode() && handOverToRunningInstance()) {
            m_blnSecondInstance = true;
            close();
            return;
        }
        setInstanceMarker();
        m_objJKTCore = JacketeerCore::CreateObject(QStringLiteral("JacketeerCore.clsMain")).release();
        m_objJKTCore->setParent(this);
        connect(m_objJKTCore, &clsMain::WorkStarted, this, &frmMain::objJKTCore_WorkStarted);
        connect(m_objJKTCore, &clsMain::ProgressDataAvailable, this,
                &frmMain::objJKTCore_ProgressDataAvailable);
        connect(m_objJKTCore, &clsMain::Progress, this, &frmMain::objJKTCore_Progress);
        connect(m_objJKTCore, &clsMain::Done, this, &frmMain::objJKTCore_Done);
        m_objToolTip = new clsToolTip(this);

        const QPointer<frmMain> self(this);
        if (modMain::blnSilentMode) {
            // The caller learns from the status whether a cover was saved.
            modMain::exitStatus = 1;
            if (!m_saveFileName.isEmpty()) {
                runQueryFromFields();
            } else if (undecodable.isEmpty()) {
                modMain::InformUser(
                    QStringLiteral("You did not enter a filename for the cover. Please rectify "
                                   "this problem and try again."),
                    Toolkit::Exclamation, QStringLiteral("Warning"));
            }
            if (self)
                close();
            return;
        }

        setWindowIcons();
        addAboutMenuEntry();
        installWindowHooks();
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
        show();
        QCoreApplication::processEvents();
        if (self && !m_txtKeywords->text().isEmpty())
            runQueryFromFields();
    });
}

void frmMain::runQueryFromFields()
{
    const WaitScope scope(this);
    modMain::Query(*m_objJKTCore, m_txtKeywords->text(), m_cboServer->currentText(),
                   m_cboMediaType->currentText(), modMain::lngPageLimit);
}

// The receiver has kept the program busy since it took the record, so nothing else started
// meanwhile. A search takes the flag over and clears it at its end; where none starts (the window
// closed first, or the front end refused the fields), it is cleared here.
void frmMain::runHandedOverQuery()
{
    bool started = false;
    if (!m_released && m_objJKTCore) {
        const QMetaObject::Connection watch =
            connect(m_objJKTCore, &clsMain::WorkStarted, this, [&started] { started = true; });
        runQueryFromFields();
        QObject::disconnect(watch);
    }
    if (!started)
        modMain::blnBusy = false;
}

void frmMain::releaseWhenIdle()
{
    m_released = true;
    // A deferred deletion requested inside a wait would run at the wait's next pump, under the
    // search and the result loop: both objects go only once no search is on the stack.
    if (m_waitsRunning > 0)
        return;
    if (m_objJKTCore)
        m_objJKTCore->deleteLater();
    deleteLater();
}

void frmMain::closeEvent(QCloseEvent* event)
{
    Form_QueryUnload();
    Form_Unload();
    event->accept();
}

void frmMain::Form_QueryUnload()
{
    guarded(place("Form_QueryUnload"), [this] {
        // A silent run is busy from its start to its end without saying so; a stop signal closes it.
        if (modMain::blnBusy || modMain::blnSilentMode) {
            if (m_objJKTCore)
                m_objJKTCore->Cancel();
            lngCancel = 2;
            m_pictureDownloads.abortDownloads();
        }
    });
}

void frmMain::Form_Unload()
{
    guarded(place("Form_Unload"), [this] {
        if (m_blnSecondInstance) {
            releaseWhenIdle();
            return;
        }
        UnloadForms();
        if (!modMain::blnSilentMode)
            removeWindowHooks();
        qApp->removeEventFilter(this);
        releaseWhenIdle();
    });
}

void frmMain::UnloadForms()
{
    guarded(place("UnloadForms"), [this] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window == this || !window->objectName().startsWith(u"frm") || !window->isVisible())
                continue;
            if (auto* progress = qobject_cast<frmProgress*>(window))
                progress->dismiss();
            else
                window->close();
        }
    });
}

bool frmMain::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees the mouse before the list would turn it away: a disabled list raises nothing.
    if (watched == m_lvwThumbnails->viewport() && !m_lvwThumbnails->isEnabled())
        return false;
    // A double click anywhere on the list, on an entry or not, previews the selected entry.
    if (event->type() == QEvent::MouseButtonDblClick && watched == m_lvwThumbnails->viewport()) {
        lvwThumbnails_DblClick();
        return false;
    }
    if (event->type() == QEvent::MouseMove && watched == m_lvwThumbnails->viewport()) {
        lvwThumbnails_MouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
        return false;
    }
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    // A key that no control takes travels up to the window: act on its first delivery only.
    auto* widget = static_cast<QWidget*>(watched);
    QWidget* focus = QApplication::focusWidget();
    if (widget->window() != this || widget != (focus && focus->window() == this ? focus : this))
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers();
    if (modifiers & (Qt::KeypadModifier | Qt::MetaModifier))
        return false;
    // Shift+Tab arrives as a key of its own.
    const int keyCode =
        key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab ? KeyTab : mainKeyboardDigit(*key);
    if (keyCode == 0)
        return false;
    const int shift = (modifiers & Qt::ShiftModifier ? ShiftBit : 0) |
                      (modifiers & Qt::ControlModifier ? CtrlBit : 0) |
                      (modifiers & Qt::AltModifier ? AltBit : 0);
    Form_KeyDown(keyCode, shift);
    return false;
}

void frmMain::Form_KeyDown(int keyCode, int shift)
{
    guarded(place("Form_KeyDown"), [&] {
        if (keyCode == KeyTab && (shift == CtrlBit || shift == (CtrlBit | ShiftBit)))
            m_tabTabs->setCurrentIndex(m_tabTabs->currentIndex() == 0 ? 1 : 0);
        else if (keyCode == Key1 && shift == CtrlBit)
            m_tabTabs->setCurrentIndex(0);
        else if (keyCode == Key2 && shift == CtrlBit)
            m_tabTabs->setCurrentIndex(1);
    });
}

void frmMain::keyPressEvent(QKeyEvent* event)
{
    // Enter that no control took presses the default button.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        if (m_defaultButton && m_defaultButton->isEnabled() && m_defaultButton->isVisible())
            m_defaultButton->click();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void frmMain::tabTabs_Click()
{
    guarded(place("tabTabs_Click"), [this] {
        const bool queryPage = m_tabTabs->currentIndex() == 0;
        m_defaultButton = queryPage ? m_cmdQuery : m_cmdSave;
        m_cmdQuery->setDefault(queryPage);
        m_cmdSave->setDefault(!queryPage);
        m_picContainer[0]->setVisible(queryPage);
        m_picContainer[1]->setVisible(!queryPage);
    });
}

void frmMain::DisableControls()
{
    guarded(place("DisableControls"), [this] {
        for (QWidget* control : centralWidget()->findChildren<QWidget*>()) {
            if (isInputControl(control) && !control->objectName().isEmpty() &&
                control->objectName() != u"cmdExit")
                control->setEnabled(false);
        }
    });
}

void frmMain::EnableControls()
{
    guarded(place("EnableControls"), [this] {
        for (QWidget* control : centralWidget()->findChildren<QWidget*>()) {
            if (isInputControl(control) && !control->objectName().isEmpty())
                control->setEnabled(true);
        }
    });
}

void frmMain::cmdExit_Click(int)
{
    guarded(place("cmdExit_Click"), [this] { close(); });
}

void frmMain::chkDegrade_Click()
{
    guarded(place("chkDegrade_Click"), [this] {
        if (m_chkDegrade->checkState() == Qt::PartiallyChecked) {
            m_chkDegrade->setTristate(false);
            m_chkDegrade->setCheckState(Qt::Checked);
        }
    });
}

void frmMain::cmdQuery_Click()
{
    guarded(place("cmdQuery_Click"), [this] {
        if (!modMain::blnBusy)
            runQueryFromFields();
    });
}

void frmMain::objJKTCore_WorkStarted()
{
    guarded(place("objJKTCore_WorkStarted"), [this] {
        if (modMain::blnSilentMode)
            return;
        DisableControls();
        m_tabTabs->setCurrentIndex(0);
        setCursor(Qt::BusyCursor);
        lngCancel = 0;
        m_blnProgressDataAvailable = false;
        modMain::blnBusy = true;
        m_lvwThumbnails->clear();
        // No tip may describe an item of the list that is gone.
        m_lngHoveredItem = 0;
        if (m_objToolTip)
            m_objToolTip->Destroy();
        m_imlThumbnails.clear();
        m_thumbnailPrefetch.reset();
        m_lngThumbnailsListed = 0;
        setStatusText(1, QStringLiteral("Working..."));
        showTask(QStringLiteral("Querying..."));

        if (m_frmProgress)
            m_frmProgress->dismiss();
        // A new dialog for every search, starting in marquee mode.
        m_frmProgress = new frmProgress(this);
        connect(m_frmProgress, &frmProgress::cancelRequested, this, [this] {
            if (m_objJKTCore)
                m_objJKTCore->Cancel();
            lngCancel = 1;
            m_pictureDownloads.abortDownloads();
        });
        m_frmProgress->setTaskText(statusText(2));
        m_frmProgress->show();
    });
}

void frmMain::setStatusText(int panel, const QString& text)
{
    m_statusPanel[panel - 1]->setText(text);
    m_statusPanel[panel - 1]->setAccessibleDescription(text);
}

// Panel 2 of the status bar, and the progress dialog's description, which a screen reader reads
// while the dialog has the focus.
void frmMain::showTask(const QString& text)
{
    setStatusText(2, text);
    if (m_frmProgress)
        m_frmProgress->setTaskText(text);
}

void frmMain::objJKTCore_ProgressDataAvailable()
{
    guarded(place("objJKTCore_ProgressDataAvailable"), [this] {
        if (modMain::blnSilentMode)
            return;
        m_blnProgressDataAvailable = true;
        if (m_frmProgress)
            m_frmProgress->endMarquee();
    });
}

void frmMain::objJKTCore_Progress(qint32 lngCurrentPage, qint32 lngTotalNumberOfPages)
{
    guarded(place("objJKTCore_Progress"), [&] {
        if (modMain::blnSilentMode || !m_blnProgressDataAvailable)
            return;
        showTask(QStringLiteral("Loading page %1 of %2...").arg(lngCurrentPage).arg(lngTotalNumberOfPages));
        // No total, no share of it to show.
        if (lngTotalNumberOfPages != 0 && m_frmProgress)
            m_frmProgress->pgbProgress()->setValue(int(qint64(lngCurrentPage) * 50 / lngTotalNumberOfPages));
        // The pages before this one are in: their thumbnails need not wait for the rest.
        if (lngCurrentPage > 1)
            prefetchDeliveredThumbnails();
    });
}

void frmMain::prefetchDeliveredThumbnails()
{
    if (lngCancel != 0 || !m_objJKTCore)
        return;
    // Delivered entries lie within the table, whatever total the pages claimed.
    const qint32 delivered = m_objJKTCore->DeliveredItemCount();
    const qint32 known = m_thumbnailPrefetch ? m_thumbnailPrefetch->size() : 0;
    if (delivered <= known)
        return;
    const QStringList more = covers::thumbnailAddresses(*m_objJKTCore, delivered, known + 1);
    if (!m_thumbnailPrefetch) {
        m_thumbnailPrefetch = std::make_unique<pictures::PicturePrefetch>(m_pictureDownloads, QStringList(),
                                                                          modMain::lngThumbnailPrefetch);
        m_thumbnailPrefetch->onFinished(this, [this] { listArrivedThumbnailLater(); });
    }
    m_thumbnailPrefetch->append(more);
    listArrivedThumbnailLater();
}

// Lists the next thumbnail from the event loop, after what is already due there (a cancel among
// it), as the thumbnail loop pumps everything between two entries.
void frmMain::listArrivedThumbnailLater()
{
    if (m_blnThumbnailListingDue)
        return;
    m_blnThumbnailListingDue = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_blnThumbnailListingDue = false;
            guarded(place("objJKTCore_Progress"), [this] { listArrivedThumbnail(); });
        },
        Qt::QueuedConnection);
}

void frmMain::listArrivedThumbnail()
{
    // Only in order, and only what arrived whole: a failure waits for the loop, which tells of it.
    while (m_thumbnailPrefetch && lngCancel == 0 && m_objJKTCore &&
           m_lngThumbnailsListed < m_thumbnailPrefetch->size()) {
        const qint32 n = m_lngThumbnailsListed + 1;
        if (m_thumbnailPrefetch->url(n).isEmpty()) {
            m_lngThumbnailsListed = n;
            continue;
        }
        const JacketeerCore::DownloadResult* result = m_thumbnailPrefetch->finished(n);
        if (!result || !result->succeeded())
            return;
        const QImage picture = pictures::decodePicture(result->data);
        if (picture.isNull())
            return;
        m_thumbnailPrefetch->take(n); // ended: no wait
        m_lngThumbnailsListed = n;
        addThumbnail(n, picture);
        listArrivedThumbnailLater();
        return;
    }
}

void frmMain::objJKTCore_Done(qint32 lngStatusCode)
{
    guarded(place("objJKTCore_Done"), [&] {
        const QPointer<frmMain> self(this);
        // The loop takes the thumbnails fetched so far over; whatever way the handler ends, what
        // still runs is aborted.
        std::unique_ptr<pictures::PicturePrefetch> prefetch = std::move(m_thumbnailPrefetch);
        if (lngStatusCode == 200 && m_objJKTCore) {
            const qint32 itemCount = m_objJKTCore->Item(0).lngLargeImageHeight;
            if (itemCount > 0) {
                if (modMain::blnSilentMode)
                    saveCoverSilently();
                else if (!showThumbnails(itemCount, std::move(prefetch)))
                    return;
            }
        }
        if (!self)
            return;
        if (!modMain::blnSilentMode)
            returnToIdle();
        modMain::blnBusy = false;
    });
}

bool frmMain::showThumbnails(qint32 itemCount, std::unique_ptr<pictures::PicturePrefetch> prefetch)
{
    const QPointer<frmMain> self(this);
    const QPointer<clsMain> core(m_objJKTCore);
    // Only the leading entries can hold data; the rest of the table is empty.
    const qint32 delivered = qMin(itemCount, core->DeliveredItemCount());
    // Pictures further on are fetched while this one is waited for; leaving the loop by any way
    // aborts whatever still runs, so nothing arrives into a list that is gone.
    if (!prefetch) {
        prefetch = std::make_unique<pictures::PicturePrefetch>(m_pictureDownloads, QStringList(),
                                                               modMain::lngThumbnailPrefetch);
    }
    const qint32 listed = m_lngThumbnailsListed;
    prefetch->append(covers::thumbnailAddresses(*core, delivered, prefetch->size() + 1));
    bool thumbnailFailed = false;
    for (qint64 n = 1; n <= itemCount; ++n) {
        // The empty entries after the delivered ones cost no download; a claimed total can run into
        // the billions, so they are counted through in one step that ends the table.
        if (n > delivered)
            n = itemCount;
        if (lngCancel == 1)
            break;
        if (lngCancel == 2)
            return false;
        showTask(QStringLiteral("Downloading thumbnail %1 of %2...").arg(n).arg(itemCount));
        if (m_frmProgress)
            m_frmProgress->pgbProgress()->setValue(int(n * 50 / itemCount + 50));

        // Those listed while the later pages were read are there already.
        if (n > listed && n <= delivered && !prefetch->url(qint32(n)).isEmpty()) {
            const QImage picture = modMain::DownloadImage(*prefetch, qint32(n));
            if (!self || !core)
                return false;
            if (!picture.isNull())
                addThumbnail(qint32(n), picture);
            else if (lngCancel == 0) // a download stopped by a cancel did not fail
                thumbnailFailed = true;
        }
        QCoreApplication::processEvents();
        if (!self || !core)
            return false;
    }
    if (lngCancel == 2)
        return false;
    if (thumbnailFailed) {
        modMain::InformUser(
            QStringLiteral(
                "Some thumbnails could not be downloaded successfully and were therefore ignored."),
            Toolkit::Exclamation, QStringLiteral("Warning"));
        if (!self)
            return false;
    }
    return true;
}

void frmMain::addThumbnail(qint32 itemNumber, const QImage& picture)
{
    m_imlThumbnails.append(pictures::fittedThumbnail(picture));
    auto* entry = new QListWidgetItem(QIcon(QPixmap::fromImage(m_imlThumbnails.last())), QString());
    entry->setData(Qt::UserRole, QStringLiteral("Result #%1").arg(itemNumber));
    // The thumbnail has no caption; a screen reader names the entry by its item.
    entry->setData(Qt::AccessibleTextRole, resultEntryName(m_objJKTCore->Item(itemNumber)));
    m_lvwThumbnails->addItem(entry);
    if (m_tabTabs->currentIndex() != 1)
        m_tabTabs->setCurrentIndex(1);
}

void frmMain::returnToIdle()
{
    setStatusText(1, QStringLiteral("Idle"));
    setStatusText(2, QString());
    unsetCursor();
    EnableControls();
    if (m_frmProgress)
        m_frmProgress->dismiss();
}

qint32 frmMain::selectedItemNumber() const
{
    const QList<QListWidgetItem*> selected = m_lvwThumbnails->selectedItems();
    if (selected.isEmpty())
        return 0;
    // The key is "Result #" and the item number.
    return selected.first()->data(Qt::UserRole).toString().mid(8).toInt();
}

covers::SizeWish frmMain::sizeWish() const
{
    return {covers::sizeCodeAtPosition(m_cboImageSize->currentIndex()),
            m_chkDegrade->checkState() != Qt::Unchecked};
}

void frmMain::saveCoverSilently()
{
    const QPointer<frmMain> self(this);
    const bool saved =
        covers::saveCoverSilently(*m_objJKTCore, m_saveFileName, sizeWish(), m_pictureDownloads,
                                  [self] { return !self || self->lngCancel == 2; });
    if (saved && self)
        modMain::exitStatus = 0;
}

void frmMain::cmdSave_Click()
{
    guarded(place("cmdSave_Click"), [this] {
        const qint32 itemNumber = selectedItemNumber();
        if (m_lvwThumbnails->count() == 0 || itemNumber == 0 || !m_objJKTCore)
            return;
        const bool shiftDown = QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
        modMain::blnBusy = true;
        // From here every wait (the message, the dialog, the download) can let anything run.
        const QPointer<frmMain> self(this);
        const WaitScope scope(this);
        // Told while still busy, so no hand-over gets in while the box is open.
        const qint32 size = covers::chooseSize(*m_objJKTCore, itemNumber, sizeWish());
        if (size == 0) {
            modMain::blnBusy = false;
            return;
        }

        // The dialog offers the format the cover is served in, which its first bytes tell: so the
        // cover is fetched first, and a failed download asks for no file name.
        const covers::ImageChoice image = covers::pictureOfSize(*m_objJKTCore, itemNumber, size);
        const JacketeerCore::DownloadResult picture = pictures::fetchPicture(&m_pictureDownloads, image.url);
        if (!self)
            return;
        if (lngCancel == 2) { // the window closed during the download
            modMain::blnBusy = false;
            return;
        }
        pictures::SaveOutcome outcome;
        if (picture.succeeded() && pictures::isCoverPicture(picture.data)) {
            const pictures::CoverFileType type = pictures::coverFileType(picture.data);
            const std::optional<QString> fileName = Toolkit::saveFileDialog(
                {pictures::withCoverSuffix(m_saveFileName, type), type.suffix, type.filter});
            if (!self)
                return;
            if (!fileName) {
                modMain::blnBusy = false;
                return;
            }
            m_saveFileName = *fileName;
            outcome = pictures::SavePictureToFile(picture.data, m_saveFileName);
        }
        modMain::blnBusy = false;
        if (lngCancel == 2) // the window closed while the dialog was open
            return;
        if (!outcome.saved) {
            modMain::InformUser(
                QStringLiteral("An unknown error occurred while attempting to save the desired image."),
                Toolkit::Critical, QStringLiteral("Error"));
        } else if (shiftDown) {
            close();
        }
    });
}

void frmMain::cmdPreview_Click()
{
    guarded(place("cmdPreview_Click"), [this] {
        const qint32 itemNumber = selectedItemNumber();
        if (m_lvwThumbnails->count() == 0 || itemNumber == 0 || !m_objJKTCore)
            return;
        const qint32 size = covers::chooseSize(*m_objJKTCore, itemNumber, sizeWish());
        if (size == 0)
            return;

        const QPointer<frmMain> self(this);
        const WaitScope scope(this);
        const covers::ImageChoice image = covers::pictureOfSize(*m_objJKTCore, itemNumber, size);
        // The download's wait lets hand-overs in: busy through the download and the preview window.
        modMain::blnBusy = true;
        const QImage picture = modMain::DownloadImage(m_pictureDownloads, image.url);
        if (!self || lngCancel == 2) {
            modMain::blnBusy = false;
            return;
        }
        if (picture.isNull()) {
            modMain::InformUser(
                QStringLiteral("An unknown error occurred while attempting to load the desired image."),
                Toolkit::Critical, QStringLiteral("Error"));
            modMain::blnBusy = false;
            return;
        }

        auto* preview = new frmPreview(this);
        preview->setPicture(picture);
        preview->CalculateDimensions();
        preview->setFrameCaption(QStringLiteral("&Preview (%1x%2)").arg(image.width).arg(image.height));
        // The preview leaves the flag as it found it; the command ends here.
        ModalDialog::openModal(preview);
        modMain::blnBusy = false;
    });
}

void frmMain::lvwThumbnails_DblClick()
{
    guarded(place("lvwThumbnails_DblClick"), [this] { cmdPreview_Click(); });
}

void frmMain::lvwThumbnails_MouseMove(const QPoint& position)
{
    guarded(place("lvwThumbnails_MouseMove"), [&] {
        QListWidgetItem* entry = m_lvwThumbnails->itemAt(position);
        const qint32 itemNumber = entry ? m_lvwThumbnails->row(entry) + 1 : 0;
        if (itemNumber == m_lngHoveredItem)
            return;
        m_lngHoveredItem = itemNumber;
        if (itemNumber == 0) {
            m_objToolTip->Destroy();
            return;
        }
        m_objToolTip->setStyle(2);
        // The key is "Result #" and the item number.
        const QString key = entry->data(Qt::UserRole).toString();
        bool isNumber = false;
        const qint32 coreItem = key.mid(8).toInt(&isNumber);
        if (!isNumber)
            throw ProgramFault{13, QStringLiteral("Type mismatch"), __LINE__};
        const AWSItem item = m_objJKTCore->Item(coreItem);
        m_objToolTip->setTitle(resultTipTitle(key, item));
        m_objToolTip->setToolTip(resultTipText(item));
        m_objToolTip->Create(m_lvwThumbnails);
    });
}

void frmMain::cmdAdvancedOptions_Click()
{
    guarded(place("cmdAdvancedOptions_Click"), [this] {
        const WaitScope scope(this);
        ModalDialog::openModal(new frmAdvancedOptions(this));
    });
}

// A music library opens in a window of its own, which this one owns and closes with it.
void frmMain::cmdLibrary_Click()
{
    guarded(place("cmdLibrary_Click"), [this] {
        const QPointer<frmMain> self(this);
        const WaitScope scope(this);
        // The chooser is modal: no hand-over reaches the fields while it is open.
        const bool busyFound = modMain::blnBusy;
        modMain::blnBusy = true;
        const std::optional<QString> folder = Toolkit::folderDialog(QStringLiteral("Open a Music Library"));
        modMain::blnBusy = busyFound;
        if (self && folder)
            openLibraryWindow(*folder, this);
    });
}

// A later start hands its fields to the running instance, which raises its window.
bool frmMain::handOverToRunningInstance()
{
    if (modReceiveData::isFirstInstance())
        return false;
    const modReceiveData::HandOverOutcome outcome =
        modReceiveData::sendToRunningInstance(modReceiveData::buildRecord(queryFields()));
    // A silent start that handed over saved nothing: its caller learns why from one line.
    if (modMain::blnSilentMode) {
        modMain::WriteToStdErr(outcome == modReceiveData::HandOverOutcome::Taken
                                   ? QStringLiteral("The running window took over this search; no file was saved.")
                                   : QStringLiteral("The running instance did not take over this search; no "
                                                    "file was saved."));
        modMain::exitStatus = 1;
    } else if (outcome == modReceiveData::HandOverOutcome::Dropped) {
        modMain::WriteToStdErr(QStringLiteral("The running instance did not take over these options: it "
                                              "is busy, or one of them contains \"|\"."));
        modMain::exitStatus = 1;
    }
    return true;
}
void frmMain::setInstanceMarker()
{
    modReceiveData::setInstanceMarker(this);
}
void frmMain::setWindowIcons()
{
    modIcon::SetIcon(this, QStringLiteral("JKT"));
}

void frmMain::addAboutMenuEntry()
{
    QMenu* menu = modSystemMenu::GetSystemMenu(this);
    if (!menu || menu->actions().isEmpty())
        return;
    modSystemMenu::lngAboutMenuID = modSystemMenu::newCommandId();
    menu->addSeparator();
    menu->addAction(QStringLiteral("&About"))->setData(modSystemMenu::lngAboutMenuID);
}

// An event reaches the filter installed last first, and the window itself after all of them:
// the hand-over receiver, then the window menu's commands.
void frmMain::installWindowHooks()
{
    installEventFilter(new modSystemMenu::SystemMenuWindowProcess(this));
    // The receiver lives on this window and goes with it, so its calls never outlive `this`.
    modReceiveData::installReceiver(
        this, {
                  .readFields = [this] { return queryFields(); },
                  .applyFields = [this](const QueryFields& fields) { applyQueryFields(fields); },
                  .raise =
                      [this] {
                          showNormal();
                          raise();
                          activateWindow();
                      },
                  .runQuery = [this] { runHandedOverQuery(); },
              });
}

// A hook may be on the stack (an About box open from it): it goes later.
void frmMain::removeWindowHooks()
{
    modReceiveData::removeReceiver(this);
    for (QObject* hook : findChildren<modSystemMenu::SystemMenuWindowProcess*>(Qt::FindDirectChildrenOnly)) {
        removeEventFilter(hook);
        hook->deleteLater();
    }
}
