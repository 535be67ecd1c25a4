// The dialogs offscreen: the page limit dialog, the About box and the window menu command that
// opens it, its links, and the program's icon on the main window.

#include "AppTestSupport.h"
#include "ProgramFacts.h"
#include "ProgramState.h"
#include "Twips.h"
#include "dialogs/OpenAddress.h"
#include "dialogs/frmAbout.h"
#include "dialogs/frmAdvancedOptions.h"
#include "dialogs/modSystemMenu.h"
#include "frmMain.h"
#include "frmProgress.h"
#include "modMain.h"
#include "preview/frmPreview.h"
#include "ui/modIcon.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStyleOptionSpinBox>
#include <QTimer>
#include <QtTest>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Acts on every modal window as soon as it is shown, from inside its own event loop; the
// action must close it. Counts the windows it met.
class ModalWatcher {
public:
    // Polls with a timer because exec() blocks its caller: the dialog's own event loop keeps
    // timers running, so the action can work on the window while the test is still inside exec().
    explicit ModalWatcher(std::function<void(QWidget*)> onModal)
        : m_onModal(std::move(onModal))
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            // A window seen at the last tick is skipped, so the action runs once per window even
            // if it stays up over several 5 ms ticks.
            if (!modal || modal == m_last)
                return;
            // The window is remembered and counted before the action runs, so an action that
            // returns early, as the one in pageLimit() does for an unexpected window, still leaves
            // a count of 1.
            m_last = modal;
            ++count;
            m_onModal(modal);
            // A window the action left open would block the test for ever.
            if (m_last && m_last->isVisible())
                m_last->close();
        });
        m_timer.start();
    }
    int count = 0;

private:
    std::function<void(QWidget*)> m_onModal;
    // Turns null when the window is destroyed. That keeps the check after the action valid if the
    // action deleted the window, and lets a later window at the same address count as new.
    QPointer<QWidget> m_last;
    // Declared last and therefore destroyed first: no tick can reach m_onModal or m_last once they
    // are gone.
    QTimer m_timer;
};

// One click on the up or down arrow of a spin box.
void clickArrow(QSpinBox* spin, QStyle::SubControl arrow)
{
    // The option is filled in by hand because the spin box's own initStyleOption() is protected.
    // It has to describe the box as it is drawn, since the style derives the arrow's rectangle
    // from these fields.
    QStyleOptionSpinBox option;
    option.initFrom(spin);
    option.rect = spin->rect();
    option.subControls = QStyle::SC_All;
    option.buttonSymbols = spin->buttonSymbols();
    option.frame = true;
    const QRect place = spin->style()->subControlRect(QStyle::CC_SpinBox, &option, arrow, spin);
    QTest::mouseClick(spin, Qt::LeftButton, {}, place.center());
}

// Ways out of a dialog; each ends in the window's unload.
void leave(QDialog* dialog, const QString& way)
{
    // An unknown way does nothing and leaves the dialog open; ModalWatcher then closes it. Enter
    // and Esc go to the widget with the focus, where real keys arrive, and climb to the dialog
    // from there; with no focus widget the dialog gets them directly.
    if (way == u"OK")
        qobject_cast<QPushButton*>(control(dialog, QStringLiteral("cmdOK")))->click();
    else if (way == u"Cancel")
        qobject_cast<QPushButton*>(control(dialog, QStringLiteral("cmdCancel")))->click();
    else if (way == u"Enter")
        QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Return);
    else if (way == u"Esc")
        QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Escape);
    else if (way == u"close box")
        dialog->close();
    else if (way == u"accept")
        dialog->accept();
    else if (way == u"reject")
        dialog->reject();
}

} // namespace

// QtTest runs initTestCase() once, then init() and cleanup() around each test and each row of its
// _data() table. Tests share the modMain globals and the program state, so each one sets the
// values it depends on before it opens a window.
class TestDialogs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void pageLimit_data();
    void pageLimit();
    void busyOnEveryWayOut_data();
    void busyOnEveryWayOut();
    void dialogLeavesTheFlagToTheCommandItOpenedIn_data();
    void dialogLeavesTheFlagToTheCommandItOpenedIn();
    void optionsButtonOpensTheDialogModally();

    void aboutContents();
    void links_data();
    void links();
    void onlyWebAndMailAddressesOpen_data();
    void onlyWebAndMailAddressesOpen();
    void windowMenuEntries();
    void windowMenuOpens();
    void windowMenuOutOfReachFromTheKeyboard_data();
    void windowMenuOutOfReachFromTheKeyboard();
    void aboutOpensFreshEachTime();
    void otherCommandsPassOnUnchanged_data();
    void otherCommandsPassOnUnchanged();
    void mainWindowHandlesWhatNoFilterTook();
    void otherMessageWithTheAboutIdOpensNothing();

    void windowsSizedByRulesOfTheirOwn_data();
    void windowsSizedByRulesOfTheirOwn();

    void iconResource_data();
    void iconResource();
    void iconOnTheMainWindow();
    void iconOnTheOwnerChain();
    void messageBoxesShowTheProgramIcon();

private:
    frmMain* startForm();
    // Guarded because the main window deletes itself after closing: cleanup() reads null here as
    // proof that the window is gone, or that the test never started one.
    QPointer<frmMain> m_form;
};

void TestDialogs::initTestCase()
{
    // The name and version feed the title line that aboutContents() checks: 3.0.6 set here is
    // shown there with four parts, as v3.0.0.6.
    QCoreApplication::setApplicationName(QStringLiteral("Jacketeer"));
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.6"));
}

void TestDialogs::init()
{
    ProgramFacts::setClock([] { return QDateTime(QDate(2031, 5, 6), QTime(12, 0)); });
}

void TestDialogs::cleanup()
{
    if (m_form)
        m_form->close();
    // No event loop runs at this point, so the deletion that closing the form has queued must be
    // delivered by hand. The check below would otherwise still find the form.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!m_form);
    ProgramState::reset();
}

frmMain* TestDialogs::startForm()
{
    m_form = startMainForm();
    return m_form;
}

void TestDialogs::pageLimit_data()
{
    // startLimit goes into modMain::lngPageLimit before the dialog is built, and endLimit is what
    // must be there after it has closed. The field runs from 0, shown as Unlimited, to 3199.
    QTest::addColumn<int>("startLimit");
    QTest::addColumn<QStringList>("steps"); // "up" and "down" click an arrow; "key:X" types X
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("way");
    QTest::addColumn<int>("endLimit");

    const QStringList none;
    QTest::newRow("0 reads Unlimited") << 0 << none << u"Unlimited"_s << u"OK"_s << 0;
    QTest::newRow("0, up arrow shows 1") << 0 << QStringList{u"up"_s} << u"1"_s << u"OK"_s << 1;
    QTest::newRow("0, up and down shows Unlimited again")
        << 0 << QStringList{u"up"_s, u"down"_s} << u"Unlimited"_s << u"OK"_s << 0;
    QTest::newRow("5 shows 5") << 5 << none << u"5"_s << u"OK"_s << 5;
    // Two clicks take the field from 5 to 7, yet the stored limit stays 5: the steps change only
    // the dialog's field, and only OK or Enter writes it back.
    QTest::newRow("changed, Cancel keeps the limit")
        << 5 << QStringList{u"up"_s, u"up"_s} << u"7"_s << u"Cancel"_s << 5;
    QTest::newRow("changed, Esc keeps the limit") << 5 << QStringList{u"down"_s} << u"4"_s << u"Esc"_s << 5;
    QTest::newRow("changed, close box keeps the limit")
        << 5 << QStringList{u"up"_s} << u"6"_s << u"close box"_s << 5;
    QTest::newRow("changed, OK stores the shown value")
        << 5 << QStringList{u"down"_s, u"down"_s} << u"3"_s << u"OK"_s << 3;
    QTest::newRow("changed, Enter stores the shown value")
        << 5 << QStringList{u"up"_s} << u"6"_s << u"Enter"_s << 6;
    // Up, Up, Down goes 5, 6, 7, 6. The keys have to step although the field refuses typed digits.
    QTest::newRow("arrow keys step as well")
        << 5 << QStringList{u"key:Up"_s, u"key:Up"_s, u"key:Down"_s} << u"6"_s << u"OK"_s << 6;
    QTest::newRow("down arrow at 0 changes nothing")
        << 0 << QStringList{u"down"_s} << u"Unlimited"_s << u"OK"_s << 0;
    QTest::newRow("up arrow at 3199 changes nothing")
        << 3199 << QStringList{u"up"_s} << u"3199"_s << u"OK"_s << 3199;
    QTest::newRow("typing is refused")
        << 5 << QStringList{u"key:9"_s, u"key:Backspace"_s} << u"5"_s << u"OK"_s << 5;
    // An out-of-range limit is clamped for display only: -7 reads Unlimited, but leaving without
    // OK must keep -7 and not the clamped 0. The next row shows that OK does store the 0.
    QTest::newRow("below the range reads Unlimited, Cancel keeps it")
        << -7 << none << u"Unlimited"_s << u"Cancel"_s << -7;
    QTest::newRow("below the range, OK stores 0") << -7 << none << u"Unlimited"_s << u"OK"_s << 0;
    QTest::newRow("above the range reads 3199, Esc keeps it")
        << 5000 << none << u"3199"_s << u"Esc"_s << 5000;
    QTest::newRow("above the range, OK stores 3199") << 5000 << none << u"3199"_s << u"OK"_s << 3199;
}

void TestDialogs::pageLimit()
{
    QFETCH(int, startLimit);
    QFETCH(QStringList, steps);
    QFETCH(QString, shown);
    QFETCH(QString, way);
    QFETCH(int, endLimit);

    // Set before the dialog is created, so the dialog starts from this row's value and not from
    // one left by an earlier row.
    modMain::lngPageLimit = startLimit;
    QWidget owner;
    owner.show();
    QString text;
    QString textAtStart;
    ModalWatcher watcher([&](QWidget* modal) {
        auto* dialog = qobject_cast<frmAdvancedOptions*>(modal);
        if (!dialog)
            return;
        auto* spin = dialog->findChild<QSpinBox*>(QStringLiteral("udPageLimit"));
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("txtPageLimit"));
        // Returning here leaves text empty, so a renamed or missing control shows up as a failed
        // comparison instead of a crash; the watcher still closes the dialog.
        if (!spin || !edit)
            return;
        textAtStart = edit->text();
        for (const QString& step : steps) {
            if (step == u"up")
                clickArrow(spin, QStyle::SC_SpinBoxUp);
            else if (step == u"down")
                clickArrow(spin, QStyle::SC_SpinBoxDown);
            else if (step == u"key:Up")
                QTest::keyClick(spin, Qt::Key_Up);
            else if (step == u"key:Down")
                QTest::keyClick(spin, Qt::Key_Down);
            else if (step == u"key:9")
                QTest::keyClick(spin, Qt::Key_9);
            else if (step == u"key:Backspace")
                QTest::keyClick(spin, Qt::Key_Backspace);
        }
        // Read before leaving, while the field certainly still exists and nothing in the closing
        // can have altered it.
        text = edit->text();
        leave(dialog, way);
    });

    auto* dialog = new frmAdvancedOptions(&owner);
    dialog->exec();
    delete dialog;

    QCOMPARE(watcher.count, 1);
    // With steps, shown is the text after the last one, so only rows without steps can also
    // compare the text the dialog opened with.
    if (steps.isEmpty())
        QCOMPARE(textAtStart, shown);
    QCOMPARE(text, shown);
    QCOMPARE(modMain::lngPageLimit, endLimit);
    QVERIFY(!modMain::blnBusy);
}

void TestDialogs::busyOnEveryWayOut_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("way");

    // Two dialogs with seven ways each, less Cancel for the About box, make 13 rows.
    for (const char* dialog : {"options", "about"}) {
        for (const char* way : {"OK", "Enter", "Esc", "close box", "accept", "reject", "Cancel"}) {
            if (QByteArray(dialog) == "about" && QByteArray(way) == "Cancel")
                continue;
            QTest::addRow("%s, %s", dialog, way) << QString::fromLatin1(dialog) << QString::fromLatin1(way);
        }
    }
}

void TestDialogs::busyOnEveryWayOut()
{
    QFETCH(QString, dialog);
    QFETCH(QString, way);

    QWidget owner;
    owner.show();
    bool busyWhileOpen = false;
    bool closed = false;
    ModalWatcher watcher([&](QWidget* modal) {
        // Sampled inside the dialog's event loop, before the way out is taken; afterwards the flag
        // should already be clear.
        busyWhileOpen = modMain::blnBusy;
        leave(qobject_cast<QDialog*>(modal), way);
        // Taken right after the attempt, before the watcher closes a window left open. Without it,
        // a way out that does nothing would pass as one that works.
        closed = !modal->isVisible();
    });
    QDialog* box = nullptr;
    if (dialog == u"options")
        box = new frmAdvancedOptions(&owner);
    else
        box = new frmAbout(&owner);
    // The constructor alone has to set the flag, before exec() shows anything.
    QVERIFY(modMain::blnBusy);
    box->exec();
    QCOMPARE(watcher.count, 1);
    QVERIFY(closed);
    QVERIFY(busyWhileOpen);
    QVERIFY(!modMain::blnBusy);

    // The unload ran once: deleting the closed window leaves a flag set since untouched.
    modMain::blnBusy = true;
    delete box;
    QVERIFY(modMain::blnBusy);
}

void TestDialogs::dialogLeavesTheFlagToTheCommandItOpenedIn_data()
{
    QTest::addColumn<QString>("dialog");
    // False closes the dialog first and then deletes it; true deletes it without closing. Both
    // have to give the flag back.
    QTest::addColumn<bool>("deleted");
    for (const char* dialog : {"options", "about", "preview"}) {
        QTest::addRow("%s, closed", dialog) << QString::fromLatin1(dialog) << false;
        QTest::addRow("%s, deleted", dialog) << QString::fromLatin1(dialog) << true;
    }
}

// Every dialog puts the busy flag back as it found it: one opened in the middle of a command (a
// search, the preview's download) leaves the flag set for that command to clear.
void TestDialogs::dialogLeavesTheFlagToTheCommandItOpenedIn()
{
    QFETCH(QString, dialog);
    QFETCH(bool, deleted);

    QWidget owner;
    // Set before the constructor runs, as a running command would have done, so the value the
    // dialog finds and must restore is true. A dialog that simply cleared the flag when it goes
    // would fail here, though it would pass busyOnEveryWayOut().
    modMain::blnBusy = true;
    QDialog* box = nullptr;
    if (dialog == u"options")
        box = new frmAdvancedOptions(&owner);
    else if (dialog == u"about")
        box = new frmAbout(&owner);
    else
        box = new frmPreview(&owner);
    QVERIFY(modMain::blnBusy);
    // The dialog is never shown or run, so no modal loop starts and no ModalWatcher is needed.
    if (!deleted)
        box->done(QDialog::Rejected);
    delete box;
    QVERIFY(modMain::blnBusy);
}

void TestDialogs::optionsButtonOpensTheDialogModally()
{
    startForm();
    modMain::lngPageLimit = 12;
    QPointer<QWidget> opened;
    QWidget* owner = nullptr;
    bool modal = false;
    bool busy = false;
    ModalWatcher watcher([&](QWidget* window) {
        // The facts are copied while the window is open, because the dialog may be on its way to
        // deletion once the click returns.
        opened = window;
        owner = window->parentWidget();
        modal = window->isModal();
        busy = modMain::blnBusy;
        clickArrow(window->findChild<QSpinBox*>(QStringLiteral("udPageLimit")), QStyle::SC_SpinBoxUp);
        leave(qobject_cast<QDialog*>(window), QStringLiteral("OK"));
    });
    // The click has to return only after the dialog has closed: the checks below follow at once,
    // without waiting. One step of the arrow takes the limit from 12 to 13.
    qobject_cast<QPushButton*>(control(m_form, QStringLiteral("cmdAdvancedOptions")))->click();

    QCOMPARE(watcher.count, 1);
    // The closed window must still exist at this point, waiting for its deferred deletion, since
    // its name is read next. Delivering that deletion further down is what makes the pointer null.
    QVERIFY(opened);
    QCOMPARE(opened->objectName(), QStringLiteral("frmAdvancedOptions"));
    QCOMPARE(owner, m_form.data());
    QVERIFY(modal);
    QVERIFY(busy);
    QVERIFY(!modMain::blnBusy);
    QCOMPARE(modMain::lngPageLimit, 13);
    // Nothing of the window survives its unloading.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!opened);
}

void TestDialogs::aboutContents()
{
    frmAbout about(nullptr);
    // A missing label gives a text that matches no expectation, so the comparison fails with a
    // readable message instead of a null pointer being used. Index -1 stands for a control that is
    // not part of an indexed group.
    const auto text = [&](const char* name, int index = -1) {
        auto* label = qobject_cast<QLabel*>(control(&about, QLatin1String(name), index));
        return label ? label->text() : QStringLiteral("<missing>");
    };
    QCOMPARE(about.windowTitle(), QStringLiteral("About"));
    QCOMPARE(text("lblProgramVersion"), QStringLiteral("Jacketeer v3.0.0.6"));
    QCOMPARE(text("lblCopyright", 0), QStringLiteral("Copyright \u00A9 2031 The Jacketeer developers"));
    QCOMPARE(text("lblCopyright", 1), QStringLiteral("Icon design \u00A9 2031 The Jacketeer artwork team"));
    QCOMPARE(text("lblWeb", 0), QStringLiteral("Web:"));
    QCOMPARE(text("lblWeb", 1), QStringLiteral("https://jacketeer.example.org/"));
    QCOMPARE(text("lblEMail", 0), QStringLiteral("E-Mail:"));
    QCOMPARE(text("lblEMail", 1), QStringLiteral("jacketeer@example.org"));

    // Links are blue and underlined; the plain captions are not.
    for (const char* name : {"lblCopyright", "lblWeb", "lblEMail"}) {
        // In each of the three pairs, index 1 is the link and index 0 the plain caption beside it.
        QWidget* link = control(&about, QLatin1String(name), 1);
        QWidget* plain = control(&about, QLatin1String(name), 0);
        QCOMPARE(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        QVERIFY(link->font().underline());
        QVERIFY(!plain->font().underline());
    }
    auto* image = qobject_cast<QLabel*>(control(&about, QStringLiteral("Image1")));
    QVERIFY(image && !image->pixmap().isNull());
    auto* ok = qobject_cast<QPushButton*>(control(&about, QStringLiteral("cmdOK")));
    QVERIFY(ok && ok->isDefault());
}

void TestDialogs::links_data()
{
    // Label and index together pick the control, because the caption and the link of a pair share
    // one name.
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("address"); // empty: nothing opens

    QTest::newRow("web address") << u"lblWeb"_s << 1 << u"https://jacketeer.example.org/"_s;
    QTest::newRow("e-mail address") << u"lblEMail"_s << 1 << u"mailto:jacketeer@example.org"_s;
    QTest::newRow("icon designer") << u"lblCopyright"_s << 1 << u"https://jacketeer.example.org/artwork/"_s;
    QTest::newRow("Web: caption") << u"lblWeb"_s << 0 << u""_s;
    QTest::newRow("E-Mail: caption") << u"lblEMail"_s << 0 << u""_s;
    QTest::newRow("copyright line") << u"lblCopyright"_s << 0 << u""_s;
}

void TestDialogs::links()
{
    QFETCH(QString, label);
    QFETCH(int, index);
    QFETCH(QString, address);

    QList<QUrl> opened;
    // Clicks are recorded through the handler, so the test can compare which addresses were asked
    // for.
    OpenAddress::setHandler([&](const QUrl& url) { opened.append(url); });
    frmAbout about(nullptr);
    about.show();
    QWidget* clicked = control(&about, label, index);
    QVERIFY(clicked);
    QTest::mouseClick(clicked, Qt::LeftButton);

    QList<QUrl> expected;
    // For a caption the expected list stays empty. Appending an empty QUrl would make it a list of
    // one, which no caption click produces.
    if (!address.isEmpty())
        expected.append(QUrl(address));
    // Comparing whole lists also catches an address that opens twice on one click.
    QCOMPARE(opened, expected);
    QVERIFY(about.isVisible());
}

void TestDialogs::onlyWebAndMailAddressesOpen_data()
{
    // The three schemes a browser or mail program handles must reach the handler; local files,
    // other schemes and bare paths must not.
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << QStringLiteral("https://example.org/") << true;
    QTest::newRow("http") << QStringLiteral("http://example.org/") << true;
    QTest::newRow("mailto") << QStringLiteral("mailto:someone@example.org") << true;
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("a program's scheme") << QStringLiteral("steam://run/1") << false;
    QTest::newRow("no scheme") << QStringLiteral("/usr/bin/xterm") << false;
}

void TestDialogs::onlyWebAndMailAddressesOpen()
{
    QFETCH(QString, address);
    QFETCH(bool, opens);
    QList<QUrl> opened;
    OpenAddress::setHandler([&](const QUrl& url) { opened.append(url); });
    OpenAddress::open(QUrl(address));
    QCOMPARE(opened.size(), opens ? 1 : 0);
}

void TestDialogs::windowMenuEntries()
{
    startForm();
    QMenu* menu = modSystemMenu::GetSystemMenu(m_form);
    QVERIFY(menu);
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(texts, (QStringList{u"Mi&nimize"_s, u"-"_s, u"&Close\tAlt+F4"_s, u"-"_s, u"&About"_s}));
    // An action without data reads as 0 from toInt(), so with an id of 0 the next comparison would
    // hold even if the action carried no id.
    QVERIFY(modSystemMenu::lngAboutMenuID != 0);
    QCOMPARE(menu->actions().last()->data().toInt(), modSystemMenu::lngAboutMenuID);
    // The same menu each time it is fetched.
    QCOMPARE(modSystemMenu::GetSystemMenu(m_form), menu);
}

void TestDialogs::windowMenuOpens()
{
    startForm();
    QMenu* menu = modSystemMenu::GetSystemMenu(m_form);
    QVERIFY(!menu->isVisible());

    // Keyboard handling depends on the active window, so the form is activated and waited for
    // before the key is sent.
    QApplication::setActiveWindow(m_form);
    QVERIFY(QTest::qWaitForWindowActive(m_form));
    QTest::keyClick(m_form, Qt::Key_Space, Qt::AltModifier);
    QTRY_VERIFY(menu->isVisible());
    // Hidden again so that the check after the right click cannot be met by the menu the keyboard
    // opened.
    menu->hide();

    // A right click on a frame, which takes none itself, reaches the window.
    QWidget* frame = control(m_form, QStringLiteral("fraKeywords"));
    QVERIFY(frame);
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), frame->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(frame, &click);
    QTRY_VERIFY(menu->isVisible());
    menu->hide();
}

void TestDialogs::windowMenuOutOfReachFromTheKeyboard_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    // True means the key brings up the window menu, false that the menu must stay closed.
    QTest::addColumn<bool>("opens");

    const Qt::KeyboardModifiers none;
    QTest::newRow("menu key on a button") << u"cmdQuery"_s << int(Qt::Key_Menu) << none << true;
    QTest::newRow("shift+f10 on a button")
        << u"cmdQuery"_s << int(Qt::Key_F10) << Qt::KeyboardModifiers(Qt::ShiftModifier) << true;
    QTest::newRow("menu key on a drop-down list") << u"cboServer"_s << int(Qt::Key_Menu) << none << true;
    // A text field keeps both keys for its own menu.
    QTest::newRow("menu key in a text box") << u"txtKeywords"_s << int(Qt::Key_Menu) << none << false;
    QTest::newRow("shift+f10 in a text box")
        << u"txtKeywords"_s << int(Qt::Key_F10) << Qt::KeyboardModifiers(Qt::ShiftModifier) << false;
    QTest::newRow("menu key in an editable combo box")
        << u"cboMediaType"_s << int(Qt::Key_Menu) << none << false;
    QTest::newRow("f10 alone") << u"cmdQuery"_s << int(Qt::Key_F10) << none << false;
    // Shift has to be the only modifier: F10 alone and Ctrl+Shift+F10 are both left alone.
    QTest::newRow("ctrl+shift+f10") << u"cmdQuery"_s << int(Qt::Key_F10)
                                    << (Qt::ControlModifier | Qt::ShiftModifier) << false;
}

void TestDialogs::windowMenuOutOfReachFromTheKeyboard()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, opens);

    startForm();
    QMenu* menu = modSystemMenu::GetSystemMenu(m_form);
    QApplication::setActiveWindow(m_form);
    QVERIFY(QTest::qWaitForWindowActive(m_form));
    QWidget* target = control(m_form, focus);
    QVERIFY(target);
    target->setFocus();
    QWidget* focused = QApplication::focusWidget();
    // An editable combo box hands its focus to the line edit inside it, so the focused widget may
    // be a child of the one asked for.
    QVERIFY(focused == target || focused->parentWidget() == target);

    // Sent to the widget that really has the focus. Sent to the combo box instead, the key would
    // bypass the inner text field that is meant to keep it.
    QTest::keyClick(focused, Qt::Key(key), modifiers);
    if (opens) {
        QTRY_VERIFY(menu->isVisible());
        menu->hide();
    } else {
        // A menu that must not open gives nothing to wait for, so the test allows a fixed 50 ms
        // for it to appear before checking.
        QTest::qWait(50);
        QVERIFY(!menu->isVisible());
    }
}

void TestDialogs::aboutOpensFreshEachTime()
{
    startForm();
    QMenu* menu = modSystemMenu::GetSystemMenu(m_form);
    QAction* about = menu->actions().last();

    // Guarded pointers, so the test can tell a deleted box from one still in memory; owners holds
    // plain pointers because they are only compared.
    QList<QPointer<QWidget>> boxes;
    QStringList copyrights;
    QList<QWidget*> owners;
    QList<bool> busy;
    // Also serves as an error log: a box that outlives the next command adds an extra entry, and
    // the comparison with exactly two names then fails.
    QStringList names;
    ModalWatcher watcher([&](QWidget* modal) {
        // The box before this one is gone: each command loads a new one.
        if (!boxes.isEmpty() && boxes.last())
            names.append(u"the earlier box is still there"_s);
        boxes.append(modal);
        names.append(modal->objectName());
        owners.append(modal->parentWidget());
        busy.append(modMain::blnBusy);
        copyrights.append(qobject_cast<QLabel*>(control(modal, QStringLiteral("lblCopyright"), 0))->text());
        leave(qobject_cast<QDialog*>(modal), QStringLiteral("OK"));
    });

    about->trigger();
    QTRY_COMPARE(watcher.count, 1);
    // The count rises while the box is still open. Waiting for the flag to clear makes sure the
    // first command has finished before the clock changes and the second starts.
    QTRY_VERIFY(!modMain::blnBusy);
    // One second into the next year: a box that was kept, or a year that was cached, would still
    // show 2031 the second time.
    ProgramFacts::setClock([] { return QDateTime(QDate(2032, 1, 1), QTime(0, 0, 1)); });
    about->trigger();
    QTRY_COMPARE(watcher.count, 2);
    QTRY_VERIFY(!modMain::blnBusy);

    QCOMPARE(copyrights, (QStringList{u"Copyright \u00A9 2031 The Jacketeer developers"_s,
                                      u"Copyright \u00A9 2032 The Jacketeer developers"_s}));
    QCOMPARE(names, (QStringList{u"frmAbout"_s, u"frmAbout"_s}));
    QCOMPARE(owners, (QList<QWidget*>{m_form.data(), m_form.data()}));
    QCOMPARE(busy, (QList<bool>{true, true}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!boxes.at(0));
    QVERIFY(!boxes.at(1));
    QVERIFY(m_form->isVisible());
}

void TestDialogs::otherCommandsPassOnUnchanged_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("ownResult");

    QTest::newRow("minimize, taken") << int(modSystemMenu::SC_MINIMIZE) << true;
    QTest::newRow("close, taken") << int(modSystemMenu::SC_CLOSE) << true;
    QTest::newRow("move, not taken") << 0xF010 << false;
    QTest::newRow("unknown, not taken") << 0x1234 << false;
}

// A filter that stands for the window's own procedure: it sees the event after the hook.
class OwnProcedure : public QObject {
public:
    // Records each system command and gives the same answer twice, in the event's accepted state
    // and in the return value. Other events pass untouched, and the type check has to come first
    // because it is what permits the cast to WindowMessageEvent.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != modSystemMenu::WM_SYSCOMMAND())
            return false;
        commands.append(static_cast<modSystemMenu::WindowMessageEvent*>(event)->wParam);
        event->setAccepted(result);
        return result;
    }
    QList<qint32> commands;
    bool result = false;
};

void TestDialogs::otherCommandsPassOnUnchanged()
{
    QFETCH(int, command);
    QFETCH(bool, ownResult);

    // No main form is started here, so the test provides the About id itself.
    modSystemMenu::lngAboutMenuID = modSystemMenu::newCommandId();
    QWidget window;
    window.show();
    OwnProcedure own;
    own.result = ownResult;
    window.installEventFilter(&own);
    modSystemMenu::SystemMenuWindowProcess hook;
    // Qt calls the filter installed last first, so the hook has to be installed after own to see a
    // command before it. In the other order, a command own takes would never reach the hook.
    window.installEventFilter(&hook);
    // The action is empty: the watcher itself counts and closes any window that opens, so an
    // unexpected box shows in count and does not hang the test.
    ModalWatcher watcher([](QWidget*) {});

    const bool result = modSystemMenu::sendSystemCommand(&window, command);
    // Gives the 5 ms watcher a few ticks to notice a box, without which a count of 0 would prove
    // little.
    QTest::qWait(20);
    QCOMPARE(watcher.count, 0);
    QCOMPARE(own.commands, QList<qint32>{command});
    // What the window's procedure answered comes back; only a known command then acts by default.
    const bool known = command == modSystemMenu::SC_MINIMIZE || command == modSystemMenu::SC_CLOSE;
    // Minimize and close come back true because own took them; 0xF010 and 0x1234 come back false
    // because neither own nor a default action did.
    QCOMPARE(result, ownResult || known);
    // In the minimize and close rows own has taken the command, so the default action must not
    // follow: the window is neither minimized nor closed.
    QVERIFY(!window.isMinimized());
    QVERIFY(window.isVisible());

    // The About command goes on to the window's procedure as well, after the box.
    own.commands.clear();
    modSystemMenu::sendSystemCommand(&window, modSystemMenu::lngAboutMenuID);
    QCOMPARE(watcher.count, 1);
    QCOMPARE(own.commands, QList<qint32>{modSystemMenu::lngAboutMenuID});
}

void TestDialogs::mainWindowHandlesWhatNoFilterTook()
{
    startForm();
    ModalWatcher watcher([](QWidget*) {});
    // The test adds no filter that takes commands, unlike otherCommandsPassOnUnchanged(), so the
    // default action has to run and the window really is minimized.
    QVERIFY(modSystemMenu::sendSystemCommand(m_form, modSystemMenu::SC_MINIMIZE));
    QVERIFY(m_form->isMinimized());
    QVERIFY(modSystemMenu::sendSystemCommand(m_form, modSystemMenu::SC_CLOSE));
    // Closing only queues the form's deletion; delivering it here lets the next line see the form
    // gone, and cleanup() then has nothing to close.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!m_form);
    QCOMPARE(watcher.count, 0);
}

void TestDialogs::otherMessageWithTheAboutIdOpensNothing()
{
    startForm();
    ModalWatcher watcher([](QWidget*) {});
    // A newly registered type differs from the system command's, while the parameter is the real
    // About id. The box must therefore depend on the message type as well as on the id.
    const auto otherMessage = QEvent::Type(QEvent::registerEventType());
    modSystemMenu::WindowMessageEvent message(otherMessage, modSystemMenu::lngAboutMenuID);
    QCoreApplication::sendEvent(m_form, &message);
    QTest::qWait(20);
    QCOMPARE(watcher.count, 0);
    QVERIFY(!modMain::blnBusy);

    // The command itself does.
    modSystemMenu::sendSystemCommand(m_form, modSystemMenu::lngAboutMenuID);
    // The count is already 1 when the send returns, so the box was opened and closed within the
    // call.
    QCOMPARE(watcher.count, 1);
}

void TestDialogs::windowsSizedByRulesOfTheirOwn_data()
{
    QTest::addColumn<QString>("window");
    // A twip is 1/1440 inch. At 96 dpi 15 of them make a pixel, so the main window's 6120 by 5085
    // would be 408 by 339 pixels.
    QTest::addColumn<QSize>("design"); // twips
    QTest::addColumn<bool>("outer");   // the design gives the outer size, else the client area

    QTest::newRow("main window") << u"frmMain"_s << QSize(6120, 5085) << false;
    QTest::newRow("progress dialog") << u"frmProgress"_s << QSize(4560, 855) << false;
    QTest::newRow("About box") << u"frmAbout"_s << QSize(4830, 2910) << false;
    QTest::newRow("page limit dialog") << u"frmAdvancedOptions"_s << QSize(3825, 1785) << false;
    QTest::newRow("preview") << u"frmPreview"_s << QSize(5550, 6390) << true;
}

void TestDialogs::windowsSizedByRulesOfTheirOwn()
{
    QFETCH(QString, window);
    QFETCH(QSize, design);
    QFETCH(bool, outer);

    startForm();
    // The main window's row checks the form already running; the other rows replace the pointer
    // with a new window owned by that form.
    QPointer<QWidget> shown = m_form.data();
    if (window == u"frmProgress")
        shown = new frmProgress(m_form);
    else if (window == u"frmAbout")
        shown = new frmAbout(m_form);
    else if (window == u"frmAdvancedOptions")
        shown = new frmAdvancedOptions(m_form);
    else if (window == u"frmPreview")
        shown = new frmPreview(m_form);
    shown->show();
    // Sizes are read only once the window is on screen, since the frame may not be known before
    // that.
    QVERIFY(QTest::qWaitForWindowExposed(shown));

    // Client area and outer size differ by the frame the window manager reports, none offscreen.
    const QSize designPixels(pixels(design.width()), pixels(design.height()));
    const QSize frame = shown->frameGeometry().size() - shown->size();
    // With a design of 370 by 426 pixels and a frame of 10 by 30, an outer design leaves 360 by
    // 396 for the client area, while a client design keeps 370 by 426 and measures 380 by 456
    // outside.
    QCOMPARE(shown->size(), outer ? designPixels - frame : designPixels);
    QCOMPARE(shown->frameGeometry().size(), outer ? designPixels : designPixels + frame);
    // The controls of a client design fill its area, so none lies outside it.
    for (const QWidget* child : shown->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Hidden children and child windows are left out: the first take no visible space, and the
        // second are placed on the screen and not inside this window.
        if (!child->isWindow() && child->isVisible())
            QVERIFY2(QRect(QPoint(), shown->size()).contains(child->geometry()),
                     qPrintable(child->objectName()));
    }
    // The main form is left open for cleanup() to close.
    if (shown != m_form)
        shown->close();
}

void TestDialogs::iconResource_data()
{
    QTest::addColumn<int>("size");
    // Rows come from the program's own list, so a size added there is tested without a change
    // here.
    for (const int size : modIcon::iconSizes())
        QTest::addRow("%d", size) << size;
}

void TestDialogs::iconResource()
{
    QFETCH(int, size);
    // A picture that is missing or unreadable loads as a null image of size 0 by 0, so the size
    // comparison reports it.
    const QImage picture(QStringLiteral(":/icons/JKT/%1.png").arg(size));
    QCOMPARE(picture.size(), QSize(size, size));
    QVERIFY(picture.hasAlphaChannel());
    // Drawn, not blank: transparent in a corner, opaque in the middle.
    QCOMPARE(qAlpha(picture.pixel(size - 1, 0)), 0);
    // For size 16 the corner tested is pixel (15, 0) and the middle is (8, 8).
    QCOMPARE(qAlpha(picture.pixel(size / 2, size / 2)), 255);
}

void TestDialogs::iconOnTheMainWindow()
{
    startForm();
    QList<QSize> expected;
    for (const int size : modIcon::iconSizes())
        expected.append(QSize(size, size));
    // windowIcon() falls back to the parent's or the application's icon, so the sizes alone would
    // not prove that the form was given one.
    QVERIFY(m_form->testAttribute(Qt::WA_SetWindowIcon));
    QCOMPARE(m_form->windowIcon().availableSizes(), expected);
}

void TestDialogs::iconOnTheOwnerChain()
{
    // The chain is window, inner, middle, hiddenOwner, where inner is a plain child and not a
    // window. The outermost owner is declared first, so the windows below it on the stack are
    // destroyed before it.
    QWidget hiddenOwner;
    QWidget middle(&hiddenOwner, Qt::Window);
    auto* inner = new QWidget(&middle);
    QWidget window(inner, Qt::Window);
    QWidget stranger;

    // A window without an icon of its own shows its parent's: the attribute tells who got one.
    const auto ownIcon = [](const QWidget& widget) {
        return widget.testAttribute(Qt::WA_SetWindowIcon) &&
               widget.windowIcon().availableSizes().size() == modIcon::iconSizes().size();
    };
    modIcon::SetIcon(&window, QStringLiteral("JKT"));
    QVERIFY(ownIcon(window));
    // The icon goes to the window itself and to the outermost owner, even one never shown; the
    // window in between and unrelated windows get none.
    QVERIFY(ownIcon(hiddenOwner));
    QVERIFY(!middle.testAttribute(Qt::WA_SetWindowIcon));
    QVERIFY(!stranger.testAttribute(Qt::WA_SetWindowIcon));

    modIcon::SetIcon(&stranger, QStringLiteral("JKT"));
    QVERIFY(ownIcon(stranger));

    // An icon set that is not there leaves the window without an icon of its own.
    QWidget other;
    modIcon::SetIcon(&other, QStringLiteral("NOSUCHICON"));
    QVERIFY(!other.testAttribute(Qt::WA_SetWindowIcon));
    QVERIFY(other.windowIcon().availableSizes().isEmpty());
}

// The start-up warning comes before the main window is shown, so its box has no owner to take an
// icon from: it shows the program's all the same.
void TestDialogs::messageBoxesShowTheProgramIcon()
{
    // Clears an application icon left by an earlier test, which the box could otherwise inherit
    // and so hide a missing one.
    QApplication::setWindowIcon(QIcon());
    QList<QSize> sizes;
    QString text;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Stopped before the box closes, so no later tick acts on another message box and
        // overwrites what was read.
        poll.stop();
        text = box->text();
        sizes = box->windowIcon().availableSizes();
        box->done(QMessageBox::Ok);
    });
    // Started before the form, because the warning blocks inside startMainForm() and only a timer
    // already running can answer it.
    poll.start(10);
    // The unknown argument is what brings up the warning. If no box appeared, text and sizes would
    // stay empty and both comparisons would fail.
    m_form = startMainForm({QStringLiteral("--jkt-bogus=1")});

    QCOMPARE(text, QStringLiteral(
                       "Some of the command line arguments used were not valid and were therefore ignored."));
    QList<QSize> expected;
    for (const int size : modIcon::iconSizes())
        expected.append(QSize(size, size));
    QCOMPARE(sizes, expected);
}

// The test class is declared in this source file, so moc's output for its Q_OBJECT has to be
// included here, after the class.
QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
