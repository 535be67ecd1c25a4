// The main window offscreen against the catalogue emulator: its controls, the keyboard, the
// progress of a search, the result list and closing in the middle of a search.

#include "AppTestSupport.h"
#include "ProgramState.h"
#include "ResultPage.h"
#include "TestCatalogue.h"
#include "Twips.h"
#include "WindowProbe.h"
#include "frmMain.h"
#include "frmProgress.h"
#include "modMain.h"
#include "pictures/PictureDecoding.h"
#include "pictures/PictureTransfer.h"
#include "ui/TipWindow.h"
#include "ui/clsToolTip.h"

#include <JacketeerCore/clsMain.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMutex>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabBar>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <qpa/qwindowsysteminterface.h>

#include <algorithm>

using JacketeerCore::clsMain;

namespace {

// The text comes back as it was set, with the "&" that marks the access key. A check box counts as
// a button here. Other widgets give a null string, which compares equal to the empty caption in
// the table.
QString captionOf(const QWidget* widget)
{
    if (auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (auto* frame = qobject_cast<const QGroupBox*>(widget))
        return frame->title();
    return {};
}

// The named input controls: what a query disables.
QStringList enabledInputControls(QWidget* form)
{
    // findChildren also reaches widgets inside windows owned by the form, such as a dialog; the
    // comparison of window() with the form keeps those out. isEnabled() is the effective state, so
    // a control inside a disabled parent counts as disabled. Names starting with "qt_" belong to
    // Qt's own inner widgets.
    QStringList names;
    for (QWidget* widget : form->findChildren<QWidget*>()) {
        const bool input = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
                           qobject_cast<QGroupBox*>(widget) || qobject_cast<QLabel*>(widget) ||
                           qobject_cast<QListWidget*>(widget) || qobject_cast<QTabBar*>(widget) ||
                           qobject_cast<QLineEdit*>(widget);
        const bool named = !widget->objectName().isEmpty() && !widget->objectName().startsWith(u"qt_");
        if (input && named && widget->isEnabled() && widget->window() == form)
            names.append(widget->objectName());
    }
    // Sorted, so that a comparison does not hang on the order of the children. Names shared by
    // several controls stay in the list as often as they occur.
    names.sort();
    return names;
}

// The key under Qt::UserRole has the form "Result #3" and numbers the search result, not the row,
// so gaps show which results were left out.
QStringList keysOf(QListWidget* list)
{
    QStringList keys;
    for (int i = 0; i < list->count(); ++i)
        keys.append(list->item(i)->data(Qt::UserRole).toString());
    return keys;
}

} // namespace

// One emulated catalogue serves all tests, while each test or data row opens a window of its own.
// The tests connect to the search object's signals and to the progress bar before runQuery(),
// because the search runs inside that call; what the handlers record is compared once it has
// returned.
class TestMainWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void controls_data();
    void controls();
    void fieldsFromTheCommandLine();
    void serverListSendsItsEntries_data();
    void serverListSendsItsEntries();
    void keyboard_data();
    void keyboard();
    void enterPressesTheDefaultButton();
    void queryDisablesAllButExit();
    void pageProgress();
    void thumbnailLoop_data();
    void thumbnailLoop();
    void cancelAfterTheThirdThumbnail();
    void firstPageListedWhileTheNextIsRead_data();
    void firstPageListedWhileTheNextIsRead();
    void progressDialogCancels_data();
    void progressDialogCancels();
    void closeDuringAQuery_data();
    void closeDuringAQuery();
    void closeDuringAThumbnailDownload();
    void cancelDuringAThumbnailDownload_data();
    void cancelDuringAThumbnailDownload();
    void claimedTotalFarAboveTheDelivered();
    void loopStoppedAtTheLastDeliveredItem_data();
    void loopStoppedAtTheLastDeliveredItem();
    void disabledListStillActed_data();
    void disabledListStillActed();

private:
    frmMain* startForm(const QStringList& arguments = {});
    void runQuery(const QString& keywords);
    int searchesFor(const QString& keywords);

    TestCatalogue m_catalogue;
    // Null as soon as the window is deleted. Tests that close the window in the middle of a search
    // use this to see that it outlives the search and goes afterwards.
    QPointer<frmMain> m_form;
};

void TestMainWindow::initTestCase()
{
    QVERIFY2(m_catalogue.start(), qPrintable(m_catalogue.catalogueError()));
}

// The window goes first, then the program's state, then the faults and the request log. The
// catalogue is shared, so a delay or a canned answer left in place would reach the next test, and
// old requests would spoil its counts.
void TestMainWindow::cleanup()
{
    if (m_form)
        m_form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!m_form);
    ProgramState::reset();
    m_catalogue.server().setFaults({});
    m_catalogue.server().clearRequests();
}

// The window is kept in m_form for cleanup() and runQuery() and handed back as a plain pointer for
// the test's own use.
frmMain* TestMainWindow::startForm(const QStringList& arguments)
{
    m_form = startMainForm(arguments);
    return m_form;
}

// click() returns when the search has ended, with events handled in between. Handlers and timers
// that capture a test's local variables by reference therefore run while those variables still
// exist. A window must have been started before.
void TestMainWindow::runQuery(const QString& keywords)
{
    control<QLineEdit>(m_form, "txtKeywords")->setText(keywords);
    control<QPushButton>(m_form, "cmdQuery")->click();
}

// Counts the logged requests whose Keywords parameter is exactly this text. Every page of a search
// is a request of its own, so a search over two pages counts as 2.
int TestMainWindow::searchesFor(const QString& keywords)
{
    int count = 0;
    for (const Catalogue::LoggedRequest& request : m_catalogue.server().requests())
        count += request.parameter(QStringLiteral("Keywords")) == keywords ? 1 : 0;
    return count;
}

void TestMainWindow::controls_data()
{
    // An index of -1 stands for a control that is not part of an array; others are looked up by
    // name and index together.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<bool>("sizesToText");

    // Row names must tell the members of a control array apart, so the index is added to them:
    // "cmdExit(0)" and "cmdExit(1)", but plain "cmdQuery".
    const auto row = [](const char* name, int index, const char* caption, QRect place,
                        bool sizesToText = false) {
        const QString tag =
            index < 0 ? QLatin1String(name) : QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(index);
        QTest::newRow(qPrintable(tag))
            << QString::fromLatin1(name) << index << QString::fromUtf8(caption) << place << sizesToText;
    };
    // Both pages have the same place in the window; which one is seen depends on the tab, as the
    // check of their visibility in controls() shows.
    row("picContainer", 0, "", twipsRect(150, 450, 5805, 4185));
    row("picContainer", 1, "", twipsRect(150, 450, 5805, 4185));
    row("fraKeywords", -1, "Keywords", twipsRect(120, 120, 5535, 1095));
    // The last argument marks a label that takes its size from its text. The size then depends on
    // the font, so just the position is compared.
    row("lblKeywords", -1,
        "Please enter &keywords for the query in the text box below:", twipsRect(120, 285, 4080, 195), true);
    row("txtKeywords", -1, "", twipsRect(120, 600, 5295, 315));
    row("fraMediaType", -1, "Media Type", twipsRect(120, 1320, 5535, 1095));
    row("lblMediaType", -1,
        "Please select a media &type for the query from the list below:", twipsRect(120, 285, 4170, 195),
        true);
    row("cboMediaType", -1, "", twipsRect(120, 600, 5295, 315));
    row("fraServer", -1, "Server", twipsRect(120, 2520, 5535, 1095));
    row("lblServer", -1,
        "Please select a catalogue &server from the list below:", twipsRect(120, 285, 4665, 195), true);
    row("cboServer", -1, "", twipsRect(120, 600, 5295, 315));
    // Each page has an Exit button of its own at the same place, index 0 on the query page and
    // index 1 on the result page.
    row("cmdExit", 0, "E&xit", twipsRect(120, 3720, 1095, 375));
    row("cmdAdvancedOptions", -1, "Advanced &Options", twipsRect(2880, 3720, 1575, 375));
    row("cmdQuery", -1, "&Query", twipsRect(4560, 3720, 1095, 375));
    row("fraThumbnails", -1, "&Thumbnails", twipsRect(120, 120, 5535, 2295));
    row("lvwThumbnails", -1, "", twipsRect(120, 240, 5295, 1935));
    row("fraOptions", -1, "Options", twipsRect(120, 2520, 5535, 1095));
    row("lblImageSize", -1, "&Image Size:", twipsRect(120, 285, 855, 255), true);
    row("cboImageSize", -1, "", twipsRect(1080, 240, 4335, 315));
    row("chkDegrade", -1, "&Degrade image size when desired size is not available",
        twipsRect(1080, 675, 4335, 255));
    row("cmdExit", 1, "E&xit", twipsRect(120, 3720, 1095, 375));
    row("cmdPreview", -1, "&Preview", twipsRect(2880, 3720, 1575, 375));
    row("cmdSave", -1, "&Save", twipsRect(4560, 3720, 1095, 375));
}

// Runs once for each control with a fresh window, so that a wrong caption or place is reported
// under the name of its row.
void TestMainWindow::controls()
{
    QFETCH(QString, name);
    QFETCH(int, index);
    QFETCH(QString, caption);
    QFETCH(QRect, place);
    QFETCH(bool, sizesToText);

    frmMain* form = startForm();
    const WindowProbe probe(form);
    QWidget* widget = control(form, name, index);
    QVERIFY(widget);
    QCOMPARE(captionOf(widget), caption);
    // The geometry is relative to the parent widget, so a control inside a frame is measured from
    // that frame's corner and not from the window's.
    if (sizesToText)
        QCOMPARE(widget->pos(), place.topLeft());
    else
        QCOMPARE(widget->geometry(), place);

    // The window itself, once.
    if (name == u"picContainer" && index == 0) {
        // The checks from here on concern the window as a whole, so they are tied to a single row
        // and not repeated for the others.
        QCOMPARE(form->windowTitle(), QStringLiteral("Jacketeer"));
        QVERIFY(form->isVisible());
        // Panel 1 tells the state and panel 2 the step in progress, which is empty while nothing
        // runs.
        QCOMPARE(probe.statusText(1), QStringLiteral("Idle"));
        QCOMPARE(probe.statusText(2), QString());
        auto* tabs = control<QTabBar>(form, "tabTabs");
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->tabText(0), QStringLiteral("Query"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("Result"));
        QCOMPARE(tabs->currentIndex(), 0);
        QVERIFY(widget->isVisible());
        QVERIFY(!control(form, QStringLiteral("picContainer"), 1)->isVisible());
        QVERIFY(control<QPushButton>(form, "cmdQuery")->isDefault());
        QVERIFY(!control<QPushButton>(form, "cmdSave")->isDefault());
    }
}

void TestMainWindow::fieldsFromTheCommandLine()
{
    MessageRecorder boxes;
    // Mixes good and bad pieces: the server name is in the wrong case, the size is given twice,
    // and the second size, "Huge", is not a valid one. The first size has to survive the bad one
    // after it.
    frmMain* form =
        startForm({QStringLiteral("--jkt-index=DVD"), QStringLiteral("--jkt-server=AMAZON.DE"),
                   QStringLiteral("--jkt-size=Small"), QStringLiteral("--jkt-degrade=2"),
                   QStringLiteral("--jkt-filename=/tmp/a b.jpg"), QStringLiteral("--jkt-size=Huge")});
    const WindowProbe probe(form);
    // One piece failed: the warning, and every other piece applied.
    QCOMPARE(boxes.messages, (QList<Toolkit::MessageRequest>{
                                 {QStringLiteral("Some of the command line arguments used were not valid "
                                                 "and were therefore ignored."),
                                  48, QStringLiteral("Warning")}}));
    QCOMPARE(control<QComboBox>(form, "cboMediaType")->currentText(), QStringLiteral("DVD"));
    // The entry is shown in the list's own spelling, not as typed on the command line.
    QCOMPARE(control<QComboBox>(form, "cboServer")->currentText(), QStringLiteral("amazon.de"));
    QCOMPARE(control<QComboBox>(form, "cboImageSize")->currentText(), QStringLiteral("Small"));
    // The grey state does not stay, whoever sets it.
    auto* degrade = control<QCheckBox>(form, "chkDegrade");
    QCOMPARE(degrade->checkState(), Qt::Checked);
    // Starting from unchecked makes the grey state a real change; from the checked state the test
    // could not tell a corrected state from one that was left alone.
    degrade->setCheckState(Qt::Unchecked);
    degrade->setCheckState(Qt::PartiallyChecked);
    QCOMPARE(degrade->checkState(), Qt::Checked);
    QCOMPARE(probe.saveFileName(), QStringLiteral("/tmp/a b.jpg"));

    const QStringList servers = {QStringLiteral("amazon.ca"),    QStringLiteral("amazon.co.jp"),
                                 QStringLiteral("amazon.co.uk"), QStringLiteral("amazon.com"),
                                 QStringLiteral("amazon.de"),    QStringLiteral("amazon.fr")};
    auto* serverList = control<QComboBox>(form, "cboServer");
    QStringList listed;
    for (int i = 0; i < serverList->count(); ++i)
        listed.append(serverList->itemText(i));
    // Compares the whole list, so an entry missing, added or out of order fails.
    QCOMPARE(listed, servers);
    QVERIFY(!serverList->isEditable());
    QVERIFY(control<QComboBox>(form, "cboMediaType")->isEditable());
}

void TestMainWindow::serverListSendsItsEntries_data()
{
    QTest::addColumn<QString>("entry");
    // The locale names are the protocol's own: the list shows them and the request carries them.
    for (const char* domain :
         {"amazon.ca", "amazon.co.jp", "amazon.co.uk", "amazon.com", "amazon.de", "amazon.fr"})
        QTest::newRow(domain) << QString::fromLatin1(domain);
}

void TestMainWindow::serverListSendsItsEntries()
{
    QFETCH(QString, entry);
    MessageRecorder boxes;
    boxes.answers = {7};
    frmMain* form = startForm();
    auto* servers = control<QComboBox>(form, "cboServer");
    // An exact match that minds the case; without one the index is -1 and the test stops before it
    // would ask another server.
    const int index = servers->findText(entry, Qt::MatchExactly | Qt::MatchCaseSensitive);
    QVERIFY(index >= 0);
    servers->setCurrentIndex(index);
    // Nothing in the catalogue matches this word, so the search ends with its first answer and
    // leaves one request in the log.
    runQuery(QStringLiteral("zzzz"));

    QTRY_COMPARE(boxes.messages.size(), 1);
    // What the user meets when nothing matches names the catalogue that was asked.
    QCOMPARE(boxes.messages[0].text,
             QStringLiteral("The query terminated with code 402: The catalogue returned an error.\r\n\r\n"
                            "Would you like to obtain additional error information?"));
    const QList<Catalogue::LoggedRequest> requests = m_catalogue.server().requests();
    // Exactly one request: neither a second page nor a picture follows an answer without results.
    QCOMPARE(requests.size(), 1);
    // For the entry "amazon.de" the path has to end in "/amazon.de/onca/xml". The slash in front
    // makes sure that the entry is a whole segment of the path.
    QVERIFY2(requests[0].path.endsWith(QLatin1Char('/') + entry + QStringLiteral("/onca/xml")),
             qPrintable(requests[0].path));
}

void TestMainWindow::keyboard_data()
{
    // A row gives the key, the tab to start from and the tab expected afterwards. Where both tabs
    // are the same, the key must not switch pages.
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("startTab");
    QTest::addColumn<bool>("stripDisabled");
    QTest::addColumn<int>("expectedTab");
    QTest::addColumn<quint32>("scanCode"); // X11 and Wayland give the key's position; 0: none given

    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    // With two tabs the next one after the last is the first again, so Ctrl+Tab leads from 0 to 1
    // and from 1 back to 0.
    QTest::newRow("ctrl+tab from query") << int(Qt::Key_Tab) << ctrl << 0 << false << 1 << quint32(0);
    QTest::newRow("ctrl+tab from result") << int(Qt::Key_Tab) << ctrl << 1 << false << 0 << quint32(0);
    // Qt reports Tab with Shift as Key_Backtab. Going back from the first tab wraps round to the
    // last, 1.
    QTest::newRow("ctrl+shift+tab") << int(Qt::Key_Backtab) << (ctrl | Qt::ShiftModifier) << 0 << false << 1
                                    << quint32(0);
    // A further modifier makes it another shortcut, so the page stays.
    QTest::newRow("ctrl+alt+tab") << int(Qt::Key_Tab) << (ctrl | Qt::AltModifier) << 0 << false << 0
                                  << quint32(0);
    QTest::newRow("ctrl+1 from result") << int(Qt::Key_1) << ctrl << 1 << false << 0 << quint32(0);
    // Asking for the page that is already in front must leave it there and not toggle it.
    QTest::newRow("ctrl+1 on query") << int(Qt::Key_1) << ctrl << 0 << false << 0 << quint32(0);
    QTest::newRow("ctrl+2") << int(Qt::Key_2) << ctrl << 0 << false << 1 << quint32(0);
    QTest::newRow("ctrl+shift+1") << int(Qt::Key_1) << (ctrl | Qt::ShiftModifier) << 1 << false << 1
                                  << quint32(0);
    // The keypad's digits do not switch pages; Qt marks them with KeypadModifier, although the key
    // code is the same.
    QTest::newRow("keypad ctrl+2") << int(Qt::Key_2) << (ctrl | Qt::KeypadModifier) << 0 << false << 0
                                   << quint32(0);
    QTest::newRow("alt+2") << int(Qt::Key_2) << Qt::KeyboardModifiers(Qt::AltModifier) << 0 << false << 0
                           << quint32(0);
    QTest::newRow("plain 2") << int(Qt::Key_2) << Qt::KeyboardModifiers() << 0 << false << 0 << quint32(0);
    // The strip is disabled during a search, and the shortcuts must work all the same.
    QTest::newRow("ctrl+tab, strip disabled") << int(Qt::Key_Tab) << ctrl << 0 << true << 1 << quint32(0);
    QTest::newRow("ctrl+1, strip disabled") << int(Qt::Key_1) << ctrl << 1 << true << 0 << quint32(0);
    // French AZERTY: the digit keys give "&" and "é" without Shift; the key's place is what counts.
    QTest::newRow("azerty ctrl+1") << int(Qt::Key_Ampersand) << ctrl << 1 << false << 0 << quint32(10);
    QTest::newRow("azerty ctrl+2") << int(Qt::Key_Eacute) << ctrl << 0 << false << 1 << quint32(11);
    // The place of the key does not override the modifiers: with Shift held, the right place is
    // still no shortcut.
    QTest::newRow("azerty ctrl+shift+1")
        << int(Qt::Key_1) << (ctrl | Qt::ShiftModifier) << 1 << false << 1 << quint32(10);
    // Key code and place agree here, as on a keyboard where the digits need no Shift.
    QTest::newRow("qwerty ctrl+2 with its place") << int(Qt::Key_2) << ctrl << 0 << false << 1 << quint32(11);
    // A "2" from another key (the keypad's, its modifier lost) is not the main keyboard's.
    QTest::newRow("a 2 from another place") << int(Qt::Key_2) << ctrl << 0 << false << 0 << quint32(88);
}

void TestMainWindow::keyboard()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, startTab);
    QFETCH(bool, stripDisabled);
    QFETCH(int, expectedTab);
    QFETCH(quint32, scanCode);

    frmMain* form = startForm();
    // Key events reach the focused widget of an active window, so the test waits for the
    // activation before it sets the focus.
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form));
    auto* tabs = control<QTabBar>(form, "tabTabs");
    // The page is chosen while the strip is still in its normal state, and the strip is disabled
    // after that.
    tabs->setCurrentIndex(startTab);
    tabs->setEnabled(!stripDisabled);
    // The focus goes to a control on the page in front, because a widget on the hidden page could
    // not take it.
    QWidget* focus = startTab == 0 ? control(form, QStringLiteral("txtKeywords"))
                                   : control(form, QStringLiteral("lvwThumbnails"));
    focus->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), focus);

    // QTest::keyClick has no parameter for a native scan code, so a row that gives one needs key
    // events built by hand. Press and release are both sent, as a real keystroke brings them.
    if (scanCode == 0) {
        QTest::keyClick(focus, Qt::Key(key), modifiers);
    } else {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, scanCode, 0, 0);
        QApplication::sendEvent(focus, &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, scanCode, 0, 0);
        QApplication::sendEvent(focus, &release);
    }
    QCOMPARE(tabs->currentIndex(), expectedTab);
    // The page follows the tab, and so does the default button.
    QCOMPARE(control(form, QStringLiteral("picContainer"), expectedTab)->isVisible(), true);
    // There are two pages, so 1 - expectedTab is the other one: 0 for 1 and 1 for 0. Checking both
    // rules out a state in which both pages are shown, or neither.
    QCOMPARE(control(form, QStringLiteral("picContainer"), 1 - expectedTab)->isVisible(), false);
    // Save is the default button exactly while the result page is in front.
    QCOMPARE(control<QPushButton>(form, "cmdSave")->isDefault(), expectedTab == 1);
}

void TestMainWindow::enterPressesTheDefaultButton()
{
    MessageRecorder boxes;
    frmMain* form = startForm();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form));
    auto* keywords = control<QLineEdit>(form, "txtKeywords");
    // Return is pressed in the text field, not on the button, so the message can come just from
    // the default button being triggered.
    keywords->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), keywords);
    QTest::keyClick(keywords, Qt::Key_Return);
    // The Query button ran the front end, which found no keywords.
    QCOMPARE(boxes.texts(), QStringList{QStringLiteral("You did not enter any keywords for the query. Please "
                                                       "rectify this problem and try again.")});
}

void TestMainWindow::queryDisablesAllButExit()
{
    MessageRecorder boxes;
    frmMain* form = startForm();
    const WindowProbe probe(form);
    QStringList enabledDuringQuery;
    // Stays -1 if the handler below does not run, which the comparison with 1 then reports.
    int tabAfterCtrl2 = -1;
    // The handler runs inside the search, between its start and its end, and sees the window as
    // the user would at that moment. A QVERIFY in here leaves just the handler, but the failure is
    // recorded for the test.
    connect(probe.objJKTCore(), &clsMain::ProgressDataAvailable, this, [&] {
        enabledDuringQuery = enabledInputControls(form);
        // The shortcuts still switch pages while the strip is disabled.
        QTest::keyClick(form, Qt::Key_2, Qt::ControlModifier);
        tabAfterCtrl2 = control<QTabBar>(form, "tabTabs")->currentIndex();
        QVERIFY(probe.progressForm() && probe.progressForm()->isVisible());
        QVERIFY(modMain::blnBusy);
        QCOMPARE(probe.statusText(1), QStringLiteral("Working..."));
        // No second search while one runs, whichever way it is asked for.
        control<QPushButton>(form, "cmdQuery")->click();
        // Back to the query page, so that Return is tried where the Query button would be the
        // default one.
        control<QTabBar>(form, "tabTabs")->setCurrentIndex(0);
        QTest::keyClick(form, Qt::Key_Return);
    });
    // Taken before the search to compare with afterwards: what the search disables must come back,
    // and nothing else may be enabled with it.
    const QStringList enabledBefore = enabledInputControls(form);
    runQuery(QStringLiteral("bare"));

    // The status bar's two panels only show text and stay as they are.
    QCOMPARE(enabledDuringQuery, (QStringList{QStringLiteral("cmdExit"), QStringLiteral("cmdExit"),
                                              QStringLiteral("staPanel"), QStringLiteral("staPanel")}));
    QCOMPARE(tabAfterCtrl2, 1);
    // The click and the Return from inside the handler would each have added a search for the same
    // word. One logged search shows that they were ignored.
    QCOMPARE(searchesFor(QStringLiteral("bare")), 1);
    QCOMPARE(enabledInputControls(form), enabledBefore);
    QVERIFY(!modMain::blnBusy);
    QCOMPARE(probe.statusText(1), QStringLiteral("Idle"));
    QVERIFY(!probe.progressForm() || !probe.progressForm()->isVisible());
    // "bare" finds items without pictures: the front end's question, answered No.
    QCOMPARE(boxes.messages.size(), 1);
}

void TestMainWindow::pageProgress()
{
    frmMain* form = startForm();
    const WindowProbe probe(form);
    // Pairs of the bar's value and the text of panel 2, read at the same moment, so that a text
    // that lags behind its value is noticed.
    QList<QPair<int, QString>> shown;
    bool marqueeBeforeTotals = false;
    bool totalsKnown = false;
    clsMain* core = probe.objJKTCore();
    // Slots of one signal run in the order in which they were connected. This one comes after the
    // window's own, so it reads the bar and the text already set for the page just reported.
    connect(core, &clsMain::Progress, this, [&] {
        QProgressBar* bar = probe.progressForm()->pgbProgress();
        // A QProgressBar whose minimum and maximum are both 0 shows a busy indicator without a
        // value. The dialog looks like that until the totals are known.
        if (!totalsKnown)
            marqueeBeforeTotals = bar->maximum() == 0;
        else
            shown.append({bar->value(), probe.statusText(2)});
    });
    // Emits the signal by hand with a total of 0, a case in which a division by the total would
    // fail. The recording handler is called by it too and stores the first expected pair, with the
    // bar at 0.
    connect(core, &clsMain::ProgressDataAvailable, this, [&] {
        totalsKnown = true;
        // A total of 0 pages sets the text and leaves the bar alone.
        Q_EMIT core->Progress(1, 0);
    });
    runQuery(QStringLiteral("quarter"));

    QVERIFY(marqueeBeforeTotals);
    // Reading the pages fills the first half of the bar: page * 50 / 3 in whole numbers gives 16,
    // 33 and 50. The second half is left to the thumbnails.
    QCOMPARE(shown, (QList<QPair<int, QString>>{{0, QStringLiteral("Loading page 1 of 0...")},
                                                {16, QStringLiteral("Loading page 1 of 3...")},
                                                {33, QStringLiteral("Loading page 2 of 3...")},
                                                {50, QStringLiteral("Loading page 3 of 3...")}}));
}

void TestMainWindow::thumbnailLoop_data()
{
    // Both in milliseconds: latency holds back each answer by the same time, and jitter spreads
    // the answers so that they can overtake one another.
    QTest::addColumn<int>("latency");
    QTest::addColumn<int>("jitter");
    QTest::newRow("answers in order") << 0 << 0;
    // Fetched side by side, the pictures arrive in any order; the list keeps the results' order.
    QTest::newRow("answers out of order") << 20 << 250;
}

void TestMainWindow::thumbnailLoop()
{
    QFETCH(int, latency);
    QFETCH(int, jitter);
    const QString base = m_catalogue.server().baseUrl();
    // The results whose pictures can be shown. Of the other five, T04 and T09 have pictures that
    // fail, and 2, 5 and 8 ask for none.
    const QStringList shown{QStringLiteral("T01"), QStringLiteral("T03"), QStringLiteral("T06"),
                            QStringLiteral("T07"), QStringLiteral("T10")};
    // The pictures to compare with are fetched directly, through the program's own download and
    // fitting, so that they match to the pixel. This comes before the observer and the delays are
    // set up: the fetches are not counted as answers and are not slowed down.
    QList<QImage> ownThumbnails;
    pictures::DownloadOwner downloads;
    for (const QString& asin : shown) {
        ownThumbnails.append(pictures::fittedThumbnail(
            modMain::DownloadImage(downloads, base + QStringLiteral("/images/%1.small.jpg").arg(asin))));
    }
    // The thumbnails fill the second half of the bar. With ten results each one is worth 5: the
    // first ends at 55 and the tenth at 100. Results without a picture and failed ones are counted
    // as well.
    QList<QPair<int, QString>> expectedLoop;
    for (int n = 1; n <= 10; ++n)
        expectedLoop.append({50 + n * 5, QStringLiteral("Downloading thumbnail %1 of 10...").arg(n)});
    // One message for each failed picture, in the order of the results even where the answers come
    // in another order, and one warning at the end for all of them.
    const QList<Toolkit::MessageRequest> expectedMessages{
        {QStringLiteral("Failed to load the thumbnail \"%1/images/T04.small.jpg\".").arg(base), 0, QString()},
        {QStringLiteral("Failed to load the thumbnail \"%1/images/T09.small.jpg\".").arg(base), 0, QString()},
        {QStringLiteral("Some thumbnails could not be downloaded successfully and were therefore ignored."),
         48, QStringLiteral("Warning")}};

    // The order the pictures' answers left the server in.
    QMutex answeredLock;
    // Shared between the observer and the test, which may run on different threads, so it is
    // touched just under the lock.
    QStringList answered;
    m_catalogue.server().setAnswerObserver([&](const Catalogue::LoggedRequest& request, int) {
        if (request.path.startsWith(u"/images/T")) {
            const QMutexLocker locker(&answeredLock);
            answered.append(request.path);
        }
    });
    // Hands out a copy made under the lock, so the caller can compare and sort without holding it.
    const auto answeredSoFar = [&] {
        const QMutexLocker locker(&answeredLock);
        return answered;
    };
    // The observer refers to local variables, so it has to go however the test ends, also when a
    // failed comparison returns early. The guard is declared after those variables and is
    // therefore destroyed before them.
    const auto forgetObserver = qScopeGuard([this] { m_catalogue.server().setAnswerObserver({}); });
    Catalogue::Faults faults;
    faults.latencyMs = latency;
    faults.latencyJitterMs = jitter;
    m_catalogue.server().setFaults(faults);

    MessageRecorder boxes;
    frmMain* form = startForm();
    const WindowProbe probe(form);
    QList<QPair<int, QString>> loop;
    // The bar belongs to the progress dialog, so the connection is made when the work starts and
    // the dialog is there.
    connect(probe.objJKTCore(), &clsMain::WorkStarted, this, [&] {
        connect(probe.progressForm()->pgbProgress(), &QProgressBar::valueChanged, this, [&](int value) {
            // The steps of reading pages move the same bar under a "Loading" text; the filter
            // leaves them out, as expectedLoop covers the thumbnails alone.
            if (probe.statusText(2).startsWith(u"Downloading"))
                loop.append({value, probe.statusText(2)});
        });
    });
    // Answers that happen to leave in order prove nothing about the list: search again then.
    bool answeredOutOfOrder = false;
    // The delays are random, so a run can come out in order by chance. Up to three searches are
    // made in the same window, and all checks hold for each of them.
    for (int run = 0; run < 3 && !answeredOutOfOrder; ++run) {
        // What an earlier run recorded would be added to this one and break the comparisons below,
        // which expect the steps and messages of one search.
        loop.clear();
        boxes.messages.clear();
        {
            const QMutexLocker locker(&answeredLock);
            answered.clear();
        }
        runQuery(QStringLiteral("thumbs"));

        QCOMPARE(loop, expectedLoop);
        auto* list = control<QListWidget>(form, "lvwThumbnails");
        // The numbers are those of the results, so the entries left out show as gaps: after 1
        // comes 3, then 6.
        QCOMPARE(keysOf(list), (QStringList{QStringLiteral("Result #1"), QStringLiteral("Result #3"),
                                            QStringLiteral("Result #6"), QStringLiteral("Result #7"),
                                            QStringLiteral("Result #10")}));
        // Each entry shows its own result's picture.
        QCOMPARE(probe.thumbnails(), ownThumbnails);
        QCOMPARE(boxes.messages, expectedMessages);
        QCOMPARE(probe.statusText(1), QStringLiteral("Idle"));
        // The text of the last step must not stay behind when the search is over.
        QCOMPARE(probe.statusText(2), QString());
        QCOMPARE(control<QTabBar>(form, "tabTabs")->currentIndex(), 1);
        QVERIFY(!probe.progressForm() || !probe.progressForm()->isVisible());
        QVERIFY(!modMain::blnBusy);
        QVERIFY(control(form, QStringLiteral("cmdSave"))->isEnabled());

        // The server notes an answer once written, which can be just after the client read it.
        QTRY_COMPARE(answeredSoFar().size(), 7);
        // Seven answers are expected, five for the pictures shown and two for those that fail.
        // Waiting for all of them keeps a late one from being noted in the next run.
        const QStringList order = answeredSoFar();
        // The paths differ just in a number of two digits with a leading zero, so their order as
        // text is the order of the results, with T10 after T09.
        answeredOutOfOrder = !std::is_sorted(order.cbegin(), order.cend());
        // Without jitter nothing has to be out of order, and one run is enough.
        if (jitter == 0)
            break;
    }
    if (jitter > 0)
        QVERIFY2(answeredOutOfOrder, "the pictures' answers left in the results' order three times");
}

void TestMainWindow::cancelAfterTheThirdThumbnail()
{
    // Long enough that the pictures fetched ahead are still under way at the cancel.
    Catalogue::Faults faults;
    // The same delay is used again further down: the wait after the cancel is twice as long, time
    // enough for a request sent late to reach the log.
    faults.latencyMs = 150;
    m_catalogue.server().setFaults(faults);
    MessageRecorder boxes;
    frmMain* form = startForm();
    const WindowProbe probe(form);
    auto* list = control<QListWidget>(form, "lvwThumbnails");
    // The start value of -1 fails the check below if the cancel is not reached.
    qsizetype requestsAtCancel = -1;
    // A new row in the list is the sign that a thumbnail has been added. The handler runs in the
    // middle of the insertion, so it does not press Cancel itself.
    connect(list->model(), &QAbstractItemModel::rowsInserted, this, [&] {
        // Pressed when events get in after the third thumbnail: in the loop, or while page 2 is read.
        if (list->count() == 3) {
            // A timer of 0 ms puts the click off until events are handled next. With the dialog as
            // its context the call is dropped if the dialog is deleted first.
            QTimer::singleShot(0, probe.progressForm(), [&, form] {
                // Read just before the click, so the number tells how many pictures had been asked
                // for when the user cancelled.
                requestsAtCancel = m_catalogue.pictureRequests(QStringLiteral("F")).size();
                probe.progressForm()->findChild<QPushButton*>(QStringLiteral("cmdCancel"))->click();
            });
        }
    });
    runQuery(QStringLiteral("fifteen"));

    QCOMPARE(list->count(), 3);
    QVERIFY(requestsAtCancel > 3); // the next ones were on their way
    // Nothing is asked for after the cancel: the window ahead of the third picture reaches item 8,
    // and what the server had not yet seen at the cancel was aborted, not sent later.
    QTest::qWait(2 * faults.latencyMs);
    // The log is read again after the wait and so includes requests that came in after the cancel.
    const QList<Catalogue::LoggedRequest> pictures = m_catalogue.pictureRequests(QStringLiteral("F"));
    // The pictures under way begin with the one being listed. With the third in hand, the last one
    // asked for is therefore number 3 + lngThumbnailPrefetch - 1. last() needs a filled list,
    // which the check of requestsAtCancel ensures.
    QVERIFY2(pictures.size() <= 3 + modMain::lngThumbnailPrefetch - 1, qPrintable(pictures.last().path));
    QCOMPARE(list->count(), 3);
    QVERIFY(boxes.messages.isEmpty());
    // 1 stands for a search cancelled in the dialog; closing the window leaves 2, as
    // closeDuringAQuery() shows.
    QCOMPARE(probe.lngCancel(), 1);
    // The dialog is deleted through a posted event, which has to be delivered before its absence
    // can be checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!probe.progressForm());
    QCOMPARE(probe.statusText(1), QStringLiteral("Idle"));
    QVERIFY(control(form, QStringLiteral("cmdQuery"))->isEnabled());
    QVERIFY(!modMain::blnBusy);
}

void TestMainWindow::firstPageListedWhileTheNextIsRead_data()
{
    QTest::addColumn<QString>("keywords");
    // How many entries the list holds while page 2 is still to be read, which can be fewer than
    // the pictures page 1 offers.
    QTest::addColumn<int>("listedBeforePage2");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<int>("failed");
    // Builds the keys expected at the end: results(15, {2, 3}) gives "Result #1", then "Result #4"
    // to "Result #15", 13 keys in all.
    const auto results = [](int count, const QList<int>& without) {
        QStringList keys;
        for (int n = 1; n <= count; ++n) {
            if (!without.contains(n))
                keys.append(QStringLiteral("Result #%1").arg(n));
        }
        return keys;
    };
    QTest::newRow("every picture") << QStringLiteral("score") << 10 << results(20, {}) << 0;
    // The broken picture is told of once, by the loop; nothing after it is listed before it.
    QTest::newRow("no picture, then a broken one")
        << QStringLiteral("patchy") << 1 << results(15, {2, 3}) << 1;
}

// While page 1 is all there is, the list may be filled up to the first broken picture. In the
// "patchy" row result 2 is passed over and 3 is broken, so just result 1 is listed, although 4 and
// those after it could be shown.
void TestMainWindow::firstPageListedWhileTheNextIsRead()
{
    QFETCH(QString, keywords);
    QFETCH(int, listedBeforePage2);
    QFETCH(QStringList, keys);
    QFETCH(int, failed);
    MessageRecorder boxes;
    frmMain* form = startForm();
    const WindowProbe probe(form);
    auto* list = control<QListWidget>(form, "lvwThumbnails");
    QList<QPair<int, QString>> loop;
    // Set after the wait in the handler. If that wait fails, the handler returns early and the -1
    // makes the later comparison fail too.
    int listedAtPage2 = -1;
    // Progress is reported before its page is requested, so the search stands still as long as
    // this handler runs. The wait inside handles events, which lets the pictures of page 1 arrive
    // and be listed.
    connect(probe.objJKTCore(), &clsMain::Progress, this, [&](qint32 page, qint32 total) {
        if (page != 2 || total != 2)
            return;
        // Page 2 is not asked for until this handler returns: what is listed meanwhile came from page 1.
        QTRY_COMPARE_WITH_TIMEOUT(list->count(), listedBeforePage2, 10000);
        listedAtPage2 = list->count();
        // The result page is in front as soon as there is something to see, but the list stays
        // disabled until the search is over.
        QCOMPARE(control<QTabBar>(form, "tabTabs")->currentIndex(), 1);
        QVERIFY(!list->isEnabled());
        QCOMPARE(probe.statusText(2), QStringLiteral("Loading page 2 of 2..."));
        // Connected this late on purpose of order: the bar's steps for both pages are behind, so
        // what follows belongs to the thumbnail loop.
        connect(probe.progressForm()->pgbProgress(), &QProgressBar::valueChanged, this, [&](int value) {
            loop.append({value, probe.statusText(2)});
        });
    });
    runQuery(keywords);

    QCOMPARE(listedAtPage2, listedBeforePage2);
    QCOMPARE(keysOf(list), keys);
    // With one failure there are two messages; without any there is no summary either.
    QCOMPARE(boxes.messages.size(), failed == 0 ? 0 : failed + 1); // each failure, then the summary
    // The loop still counts every result, those listed already among them.
    const int count = keys.last().mid(8).toInt();
    // The total is the number after "Result #" in the last key. With 15 results the first step is
    // 50 / 15 + 50 = 53 in whole numbers and the last one is 100. Up to 50 results each step
    // changes the value, so valueChanged reports them all.
    QList<QPair<int, QString>> expectedLoop;
    for (int n = 1; n <= count; ++n)
        expectedLoop.append(
            {n * 50 / count + 50, QStringLiteral("Downloading thumbnail %1 of %2...").arg(n).arg(count)});
    QCOMPARE(loop, expectedLoop);
    // Each picture was asked for once.
    QCOMPARE(m_catalogue.pictureRequests(keywords.left(1).toUpper()).size(), keys.size() + failed);
    QCOMPARE(probe.statusText(1), QStringLiteral("Idle"));
    QVERIFY(!modMain::blnBusy);
}

void TestMainWindow::progressDialogCancels_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("cancel button") << QStringLiteral("button");
    QTest::newRow("escape") << QStringLiteral("escape");
    QTest::newRow("window manager") << QStringLiteral("window manager");
}

// Three ways to cancel have to end alike: the button, the Esc key and the close request of the
// window system.
void TestMainWindow::progressDialogCancels()
{
    QFETCH(QString, how);
    MessageRecorder boxes;
    Catalogue::Faults faults;
    // The cancel comes 50 ms after the start of the work and each answer takes 200 ms, so the
    // first page is still outstanding then.
    faults.latencyMs = 200;
    m_catalogue.server().setFaults(faults);
    frmMain* form = startForm();
    const WindowProbe probe(form);
    qint32 status = 0;
    // The code given with Done is kept, as it is the search object's own account of how it ended.
    connect(probe.objJKTCore(), &clsMain::Done, this, [&status](qint32 code) { status = code; });
    connect(probe.objJKTCore(), &clsMain::WorkStarted, this, [&] {
        frmProgress* dialog = probe.progressForm();
        // Started from the handler but run later, when the search waits for its answer and handles
        // events. The lambda copies what it needs, since the handler has returned by then.
        QTimer::singleShot(50, dialog, [dialog, how] {
            if (how == u"button")
                dialog->findChild<QPushButton*>(QStringLiteral("cmdCancel"))->click();
            else if (how == u"escape")
                QTest::keyClick(dialog, Qt::Key_Escape);
            else
                dialog->windowHandle()->close();
        });
    });
    runQuery(QStringLiteral("fifteen"));

    QCOMPARE(status, 600);
    QCOMPARE(probe.lngCancel(), 1);
    QVERIFY(boxes.messages.isEmpty());
    // At most one request: the first may or may not have reached the log when the cancel came, but
    // a second page must not be asked for.
    QVERIFY(searchesFor(QStringLiteral("fifteen")) <= 1); // no page after the cancel
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!probe.progressForm());
    QCOMPARE(probe.statusText(1), QStringLiteral("Idle"));
}

void TestMainWindow::closeDuringAQuery_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("exit button") << QStringLiteral("exit");
    QTest::newRow("window manager") << QStringLiteral("window manager");
}

// The window is closed from within its own search. It may hide at once, but it and the search
// object must stay alive until the search has returned through their code.
void TestMainWindow::closeDuringAQuery()
{
    QFETCH(QString, how);
    MessageRecorder boxes;
    Catalogue::Faults faults;
    // Longer than the 50 ms after which the window is closed, so the close falls into the wait for
    // the first page.
    faults.latencyMs = 300;
    m_catalogue.server().setFaults(faults);
    frmMain* form = startForm();
    const WindowProbe probe(form);
    // A guarded pointer like m_form, to see that the search object survives the search and is
    // deleted together with the window.
    const QPointer<clsMain> core = probe.objJKTCore();
    qint32 status = 0;
    connect(core, &clsMain::Done, this, [&status](qint32 code) { status = code; });
    connect(core, &clsMain::WorkStarted, this, [&] {
        QTimer::singleShot(50, form, [&] {
            if (how == u"exit")
                control<QPushButton>(form, "cmdExit")->click();
            else
                form->windowHandle()->close();
        });
    });
    runQuery(QStringLiteral("fifteen"));

    // The search ends with the same code as after a cancel in the dialog; lngCancel tells the two
    // apart.
    QCOMPARE(status, 600);
    QVERIFY(boxes.messages.isEmpty());
    QVERIFY(searchesFor(QStringLiteral("fifteen")) <= 1); // no page after the cancel
    // Neither the window nor the search object went while the search was on the stack.
    QVERIFY(m_form);
    QVERIFY(core);
    // Hidden already, although not deleted: to the user the program has closed at once.
    QVERIFY(!form->isVisible());
    QCOMPARE(probe.lngCancel(), 2);
    // Delivers the deletion that was put off. Both pointers must be null after it, or something
    // would be left behind by the close.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!m_form);
    QVERIFY(!core);
}

void TestMainWindow::closeDuringAThumbnailDownload()
{
    MessageRecorder boxes;
    Catalogue::Faults faults;
    // The close comes 100 ms after the first step of the loop, well within the 400 ms a picture
    // takes.
    faults.latencyMs = 400;
    m_catalogue.server().setFaults(faults);
    // One page: the thumbnails of a first page among several are fetched before the loop starts.
    frmMain* form = startForm({QStringLiteral("--jkt-pagelimit=1")});
    const WindowProbe probe(form);
    const QPointer<clsMain> core = probe.objJKTCore();
    connect(core, &clsMain::WorkStarted, this, [&] {
        connect(probe.progressForm()->pgbProgress(), &QProgressBar::valueChanged, this, [&](int value) {
            // 55 is 50 + 1 * 50 / 10, the first step of the loop over the ten results of the
            // single page. The timer then lets the loop go on to wait for its picture.
            if (value == 55) // the first of ten thumbnails
                QTimer::singleShot(100, form, [form] { form->windowHandle()->close(); });
        });
    });
    runQuery(QStringLiteral("fifteen"));

    // The download under way was stopped; the loop left without a word and without its closing steps.
    QVERIFY(m_form);
    QVERIFY(core);
    // The loop is still at the first picture, so no more than one window of pictures fetched ahead
    // can have been asked for.
    QVERIFY(m_catalogue.pictureRequests(QStringLiteral("F")).size() <= modMain::lngThumbnailPrefetch);
    QVERIFY(boxes.messages.isEmpty());
    QCOMPARE(control<QListWidget>(form, "lvwThumbnails")->count(), 0);
    // The text of the interrupted step is still there, which shows that the steps at the end of a
    // search, the return to an empty panel among them, were not run.
    QCOMPARE(probe.statusText(2), QStringLiteral("Downloading thumbnail 1 of 10..."));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!m_form);
    QVERIFY(!core);
}

void TestMainWindow::cancelDuringAThumbnailDownload_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("cancel button") << QStringLiteral("button");
    QTest::newRow("escape") << QStringLiteral("escape");
    // A click on the main window's Exit first: it stays out, the cancel does not.
    QTest::newRow("exit button, then cancel") << QStringLiteral("exit, button");
}

// The user's click and key arrive as the platform delivers them, queued for the event loop: the
// progress dialog's Cancel and Esc stop the picture that trickles in, other input stays out.
void TestMainWindow::cancelDuringAThumbnailDownload()
{
    QFETCH(QString, how);
    MessageRecorder boxes;
    // The pictures crawl in, one byte every 20 ms: seconds for each.
    m_catalogue.server().setRequestObserver([this](const Catalogue::LoggedRequest& request) {
        // The slow delivery is switched on by the first request for a picture, so the page of
        // results before it arrives at full speed.
        if (request.path.startsWith(u"/images/")) {
            Catalogue::Faults faults;
            faults.trickleDelayMs = 20;
            m_catalogue.server().setFaults(faults);
        }
    });
    // The observer would otherwise stay in the shared catalogue and slow down the pictures of
    // later tests, also when a check here fails early.
    const auto noObserver = qScopeGuard([this] { m_catalogue.server().setRequestObserver({}); });
    // One page: the thumbnails of a first page among several are fetched before the loop starts.
    frmMain* form = startForm({QStringLiteral("--jkt-pagelimit=1")});
    const WindowProbe probe(form);
    // Sends a click to the middle of a widget by way of its window, as the window system does. The
    // position is needed twice: relative to the top-level window and on the screen.
    const auto click = [](QWidget* target) {
        QWindow* window = target->window()->windowHandle();
        const QPointF local = target->mapTo(target->window(), QPointF(target->rect().center()));
        const QPointF global = target->mapToGlobal(QPointF(target->rect().center()));
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            // Queued and not delivered at once, so it is the program's own handling of events
            // during the download that decides whether the click gets through. The button state is
            // the one after the event: held at the press, none at the release.
            QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
                window, local, global, type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                Qt::LeftButton, type);
        }
    };
    connect(probe.objJKTCore(), &clsMain::WorkStarted, this, [&] {
        connect(probe.progressForm()->pgbProgress(), &QProgressBar::valueChanged, this, [&](int value) {
            if (value != 55) // the first of ten thumbnails
                return;
            // After 300 ms the first picture has begun to trickle in but is far from complete.
            QTimer::singleShot(300, probe.progressForm(), [&, form] {
                frmProgress* dialog = probe.progressForm();
                // The two conditions are independent: "exit, button" meets both, so the click on
                // Exit is queued first and the one on Cancel after it. "button" meets just the
                // second, and "escape" goes to the key events.
                if (how.startsWith(u"exit"))
                    click(control(form, QStringLiteral("cmdExit"), 0));
                if (how.endsWith(u"button")) {
                    click(dialog->findChild<QPushButton*>(QStringLiteral("cmdCancel")));
                } else {
                    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
                        QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
                            dialog->windowHandle(), type, Qt::Key_Escape, Qt::NoModifier);
                    }
                }
            });
        });
    });
    runQuery(QStringLiteral("fifteen"));

    // The first picture was still on its way: nothing was listed, and the search ended as cancelled.
    QCOMPARE(control<QListWidget>(form, "lvwThumbnails")->count(), 0);
    // 1 and not 2: the search was cancelled by the dialog, and the click on Exit in the last row
    // did not close the window.
    QCOMPARE(probe.lngCancel(), 1);
    QVERIFY(boxes.messages.isEmpty());
    QVERIFY(m_catalogue.pictureRequests(QStringLiteral("F")).size() <= modMain::lngThumbnailPrefetch);
    // Gives input that is still queued the chance to arrive. Even then the window has to be open,
    // so the click on Exit must not take effect late.
    QCoreApplication::processEvents();
    QVERIFY(m_form && form->isVisible());
    QCOMPARE(probe.statusText(1), QStringLiteral("Idle"));
    QVERIFY(!modMain::blnBusy);
}

void TestMainWindow::claimedTotalFarAboveTheDelivered()
{
    MessageRecorder boxes;
    // One page claiming the largest total; a page limit that lets the table take it.
    const QString base = m_catalogue.server().baseUrl();
    // Ten items from F01 to F10, padded to two digits, each with the address of a small picture on
    // the emulator and no larger ones.
    QList<ResultPage::Item> items;
    for (int i = 1; i <= 10; ++i) {
        const QString asin = QStringLiteral("F%1").arg(i, 2, 10, QLatin1Char('0'));
        items.append({asin, "t", {base + QStringLiteral("/images/%1.small.jpg").arg(asin)}, {}, {}});
    }
    Catalogue::Faults faults;
    // The canned answer claims 2147483647 results, the largest value of a signed 32-bit number,
    // but delivers ten.
    faults.cannedBody = ResultPage::page(items, "2147483647", "1");
    m_catalogue.server().setFaults(faults);

    // 214748364 pages of ten make 2147483640 entries, the largest multiple of ten that still fits
    // into a signed 32-bit number.
    frmMain* form = startForm({QStringLiteral("--jkt-pagelimit=214748364")});
    const WindowProbe probe(form);
    int lastValue = -1;
    QString lastText;
    auto* list = control<QListWidget>(form, "lvwThumbnails");
    // Overwritten with each new entry, so the values of the tenth and last one remain.
    connect(list->model(), &QAbstractItemModel::rowsInserted, this, [&] {
        lastValue = probe.progressForm()->pgbProgress()->value();
        lastText = probe.statusText(2);
    });
    // Holds the last change of the bar, whichever step it comes from.
    QPair<int, QString> finalStep;
    connect(probe.objJKTCore(), &clsMain::WorkStarted, this, [&] {
        connect(probe.progressForm()->pgbProgress(), &QProgressBar::valueChanged, this, [&](int value) {
            finalStep = {value, probe.statusText(2)};
        });
    });
    runQuery(QStringLiteral("fifteen"));

    // Entry 0 carries the size of the table in this field: the page limit times ten, and neither
    // the claimed total nor the ten delivered.
    QCOMPARE(probe.objJKTCore()->Item(0).lngLargeImageHeight, 2147483640);
    QCOMPARE(list->count(), 10);
    QCOMPARE(lastText, QStringLiteral("Downloading thumbnail 10 of 2147483640..."));
    // 10 * 50 / 2147483640 is 0 in whole numbers, so the bar still stands at 50 after the tenth
    // thumbnail. At the last step the product is 107374182000, too large for 32 bits, and the bar
    // must reach 100 all the same.
    QCOMPARE(lastValue, 50);
    // The empty entries after the delivered ones are counted through at once, not one by one.
    QCOMPARE(finalStep, (QPair<int, QString>{100, QStringLiteral("Downloading thumbnail 2147483640 of "
                                                                 "2147483640...")}));
    QVERIFY(boxes.messages.isEmpty());
    QCOMPARE(probe.statusText(1), QStringLiteral("Idle"));
}

void TestMainWindow::loopStoppedAtTheLastDeliveredItem_data()
{
    // The table is sized by whole pages of ten, so the 15 results leave empty entries behind them:
    // 15 with a limit of three pages and 5 with two.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("entries");
    // "fifteen": two pages, the second one short. A page limit of 3 sizes the table for 30 entries.
    QTest::newRow("page limit beyond the last page")
        << QStringList{QStringLiteral("--jkt-pagelimit=3")} << 30;
    QTest::newRow("short last page") << QStringList{QStringLiteral("--jkt-pagelimit=2")} << 20;
}

void TestMainWindow::loopStoppedAtTheLastDeliveredItem()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, entries);

    MessageRecorder boxes;
    frmMain* form = startForm(arguments);
    const WindowProbe probe(form);
    // Collects the steps of the thumbnail loop; those of the page reading are left out by their
    // text.
    QList<QPair<int, QString>> steps;
    connect(probe.objJKTCore(), &clsMain::WorkStarted, this, [&] {
        connect(probe.progressForm()->pgbProgress(), &QProgressBar::valueChanged, this, [&](int value) {
            if (probe.statusText(2).startsWith(u"Downloading"))
                steps.append({value, probe.statusText(2)});
        });
    });
    runQuery(QStringLiteral("fifteen"));

    QCOMPARE(probe.objJKTCore()->Item(0).lngLargeImageHeight, entries);
    // The empty entries add nothing to the list and cause no message.
    QCOMPARE(control<QListWidget>(form, "lvwThumbnails")->count(), 15);
    QVERIFY(boxes.messages.isEmpty());
    QVERIFY(!steps.isEmpty());
    QCOMPARE(steps.first().second, QStringLiteral("Downloading thumbnail 1 of %1...").arg(entries));
    // The bar has to finish at 100 with the full count in the text, even though the pictures end
    // at entry 15.
    QCOMPARE(steps.last(),
             (QPair<int, QString>{100, QStringLiteral("Downloading thumbnail %1 of %1...").arg(entries)}));
    QCOMPARE(probe.statusText(1), QStringLiteral("Idle"));
}

void TestMainWindow::disabledListStillActed_data()
{
    QTest::addColumn<bool>("doubleClick");
    QTest::newRow("move") << false;
    QTest::newRow("double click") << true;
}

// Mouse events are sent to a filled but disabled list in the middle of a search. Neither the
// tooltip nor the preview may react, and the search has to go on to its end.
void TestMainWindow::disabledListStillActed()
{
    QFETCH(bool, doubleClick);

    MessageRecorder boxes;
    frmMain* form = startForm();
    const WindowProbe probe(form);
    auto* list = control<QListWidget>(form, "lvwThumbnails");
    // Without a delay a tip that is wrongly shown is there at once and can be seen by the check
    // right after the mouse event.
    probe.objToolTip()->setShowDelay(0);
    // A preview that opens anyway must not block the test.
    int previews = 0;
    // A modal window runs an event loop of its own, in which this timer still fires. It closes the
    // preview and counts it, so the test fails with a number instead of hanging.
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&previews] {
        if (QWidget* modal = QApplication::activeModalWidget();
            modal && modal->objectName() == u"frmPreview") {
            ++previews;
            modal->close();
        }
    });
    poll.start(10);
    // The start values are chosen so that a handler that does not run fails the test: listEnabled
    // would stay true.
    bool listEnabled = true;
    bool tipShown = false;
    // In the middle of the result loop the list holds entries, and the search keeps it disabled.
    connect(list->model(), &QAbstractItemModel::rowsInserted, this, [&] {
        if (list->count() != 2)
            return;
        // Noted here and checked after the search, when the list is enabled again.
        listEnabled = list->isEnabled();
        // Selected from code, since a disabled list takes no selection from the mouse; the mouse
        // event then meets an entry that is already selected.
        list->item(0)->setSelected(true);
        const QPoint where = list->visualItemRect(list->item(0)).center();
        if (doubleClick)
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, where);
        else
            QTest::mouseMove(list->viewport(), where);
        tipShown = probe.objToolTip()->tipWindow() != nullptr;
    });
    runQuery(QStringLiteral("fifteen"));

    QVERIFY(!listEnabled);
    QVERIFY(!tipShown);
    QCOMPARE(previews, 0);
    // Large pictures are what a tip or a preview would have to fetch, so a log of small ones alone
    // shows that neither got as far as a download.
    for (const Catalogue::LoggedRequest& request : m_catalogue.pictureRequests(QStringLiteral("F")))
        QVERIFY2(request.path.endsWith(u".small.jpg"), qPrintable(request.path));
    QVERIFY(boxes.messages.isEmpty());
    // All 15 entries arrived, so the mouse event did not disturb the rest of the loop.
    QCOMPARE(list->count(), 15);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
