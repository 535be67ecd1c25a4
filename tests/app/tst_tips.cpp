// The result list's information tips: their text, the tip window and its timing, and the tips
// the main window builds as the pointer moves over the list, offscreen against the catalogue
// emulator.

#include "AppTestSupport.h"
#include "ProgramState.h"
#include "TestCatalogue.h"
#include "WindowProbe.h"
#include "frmMain.h"
#include "modMain.h"
#include "ui/ResultTip.h"
#include "ui/TipWindow.h"
#include "ui/clsToolTip.h"

#include <JacketeerCore/clsMain.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

using JacketeerCore::AWSItem;
using JacketeerCore::clsMain;

namespace {

// The sizes are read by position: large width and height, then medium, then small. The list must
// hold six values, because the indexes are not checked against its length here.
AWSItem record(const char* asin, const char* title, const char* artist, const char* group,
               QList<qint32> sizes)
{
    AWSItem item;
    item.strASIN = QString::fromUtf8(asin);
    item.strTitle = QString::fromUtf8(title);
    item.strArtist = QString::fromUtf8(artist);
    item.strProductGroup = QString::fromUtf8(group);
    item.lngLargeImageWidth = sizes[0];
    item.lngLargeImageHeight = sizes[1];
    item.lngMediumImageWidth = sizes[2];
    item.lngMediumImageHeight = sizes[3];
    item.lngSmallImageWidth = sizes[4];
    item.lngSmallImageHeight = sizes[5];
    return item;
}

// The tip window's outer frame on the screen.
QRect screenRect(const QWidget* window)
{
    // Built in global coordinates so it can be compared with a pointer position passed through
    // mapToGlobal and with the screen's available geometry.
    return QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
}

} // namespace

// Qt Test runs the private slots: initTestCase once at the start, then each test, with its _data
// slot supplying the rows, and cleanup after each test or row. Tests that exercise the tip object
// alone attach it to the plain widget from host(). Those that need the real result list go through
// startFormWithResults() and reach the form's own tip through WindowProbe. Both helpers leave
// their window in a guarded member, which cleanup uses to take it down.
class TestTips : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void tipText_data();
    void tipText();

    void newObjectHoldsNoWindow();
    void createSendsTheTitle_data();
    void createSendsTheTitle();
    void propertiesOfALiveTip();
    void createTwiceLeavesOneWindow();
    void tipWindowNeverTakesTheFocus_data();
    void tipWindowNeverTakesTheFocus();
    void showsAfterTheRestAndHidesByItself();
    void serviceTextStaysInItsPlace_data();
    void serviceTextStaysInItsPlace();
    void leavingTheToolHidesTheTip();

    void movesOverTheResultList();
    void leavingTheListKeepsTheTip();
    void newSearchDestroysTheTip();

private:
    frmMain* startFormWithResults();
    QWidget* host();

    // Started once and shared by the whole run; cleanup empties its request log so that no test
    // sees the requests of an earlier one.
    TestCatalogue m_catalogue;
    // Becomes null when the form is deleted, which is how cleanup can tell that closing the form
    // really destroyed it.
    QPointer<frmMain> m_form;
    // Set only by tests that call host(). In the others it is null, and deleting null does
    // nothing.
    QPointer<QWidget> m_host;
};

void TestTips::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, so they do not each fail for want of a
    // catalogue.
    QVERIFY2(m_catalogue.start(), qPrintable(m_catalogue.catalogueError()));
}

// Runs after the test's locals are gone, so a clsToolTip on the stack has already been destroyed
// while its host widget was still alive. The program state is reset only after the windows have
// been taken down.
void TestTips::cleanup()
{
    if (m_form)
        m_form->close();
    delete m_host;
    // No event loop runs at this point, so deletions requested with deleteLater would stay
    // pending. Delivering them by hand lets the next check see whether the form is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!m_form);
    ProgramState::reset();
    m_catalogue.server().clearRequests();
}

// A plain shown window for the tips to attach to, away from the screen's edges.
QWidget* TestTips::host()
{
    // Each call replaces the stored pointer, and cleanup deletes only the widget stored last. Call
    // this once per test and use m_host afterwards, as the tests that call Create twice do.
    m_host = new QWidget;
    // The margin of 100 also leaves room for leaving the tool: a move to (-50, -50) in its
    // coordinates lands at (50, 50) on the screen, outside the widget but still at a valid
    // position.
    m_host->setGeometry(100, 100, 300, 200);
    m_host->show();
    // The pointer starts off every tool: a move to where it already is would not count.
    QCursor::setPos(QPoint(3, 3));
    // The result is taken only because the function's return value must not be discarded; a host
    // that is not exposed in time does not fail the test here.
    [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(m_host);
    return m_host;
}

// Types the keywords and presses the query button as a user would. Callers read the list as soon
// as this returns, so they depend on the search finishing inside click().
frmMain* TestTips::startFormWithResults()
{
    m_form = startMainForm();
    m_form->findChild<QLineEdit*>(QStringLiteral("txtKeywords"))->setText(QStringLiteral("thumbs"));
    m_form->findChild<QPushButton*>(QStringLiteral("cmdQuery"))->click();
    return m_form;
}

// Each row gives the body as separate lines, so the expected line separator is stated in one
// place, in the test itself.
void TestTips::tipText_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<AWSItem>("item");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("lines");

    // An empty artist keeps its line, including the space after the colon, and a missing image is
    // written as 0x0 instead of being left out.
    QTest::newRow("no artist") << QStringLiteral("Result #3")
                               << record("B000000000", "Abc", "", "Music", {500, 500, 160, 160, 0, 0})
                               << QStringLiteral("Information about Result #3 (B000000000)")
                               << QStringList{QStringLiteral("General Information:"),
                                              QStringLiteral("     Title: Abc"),
                                              QStringLiteral("     Artist: "),
                                              QStringLiteral("     Product Group: Music"),
                                              QString(),
                                              QStringLiteral("Image Dimensions:"),
                                              QStringLiteral("     Large Image: 500x500"),
                                              QStringLiteral("     Medium Image: 160x160"),
                                              QStringLiteral("     Small Image: 0x0")};
    // Markup and entities in a title must come through unchanged: the text is neither escaped nor
    // interpreted.
    QTest::newRow("with artist") << QStringLiteral("Result #12")
                                 << record("B00A1", "Live <b>&amp; Loud</b>", "The Band", "DVD",
                                           {1200, 900, 400, 300, 75, 56})
                                 << QStringLiteral("Information about Result #12 (B00A1)")
                                 << QStringList{QStringLiteral("General Information:"),
                                                QStringLiteral("     Title: Live <b>&amp; Loud</b>"),
                                                QStringLiteral("     Artist: The Band"),
                                                QStringLiteral("     Product Group: DVD"),
                                                QString(),
                                                QStringLiteral("Image Dimensions:"),
                                                QStringLiteral("     Large Image: 1200x900"),
                                                QStringLiteral("     Medium Image: 400x300"),
                                                QStringLiteral("     Small Image: 75x56")};
    // A default-constructed record still yields all nine lines, and the title keeps its empty
    // parentheses.
    QTest::newRow("empty fields") << QStringLiteral("Result #1") << AWSItem()
                                  << QStringLiteral("Information about Result #1 ()")
                                  << QStringList{QStringLiteral("General Information:"),
                                                 QStringLiteral("     Title: "),
                                                 QStringLiteral("     Artist: "),
                                                 QStringLiteral("     Product Group: "),
                                                 QString(),
                                                 QStringLiteral("Image Dimensions:"),
                                                 QStringLiteral("     Large Image: 0x0"),
                                                 QStringLiteral("     Medium Image: 0x0"),
                                                 QStringLiteral("     Small Image: 0x0")};
}

void TestTips::tipText()
{
    QFETCH(QString, key);
    QFETCH(AWSItem, item);
    QFETCH(QString, title);
    QFETCH(QStringList, lines);

    QCOMPARE(resultTipTitle(key, item), title);
    // CR LF between the lines, none after the last.
    QCOMPARE(resultTipText(item), lines.join(QStringLiteral("\r\n")));
}

void TestTips::newObjectHoldsNoWindow()
{
    auto* tip = new clsToolTip;
    // Style 1 is the one that gives the Standard shape and 2 the Balloon shape, as the tests with
    // a live tip show.
    QCOMPARE(tip->Style(), 1);
    QCOMPARE(tip->Icon(), 1);
    QCOMPARE(tip->Title(), QString());
    QCOMPARE(tip->ToolTip(), QString());
    // Properties set before Create only store.
    tip->setToolTip(QStringLiteral("body"));
    tip->setTitle(QStringLiteral("title"));
    QVERIFY(!tip->tipWindow());
    // Destroy has to be harmless when Create was never called.
    tip->Destroy();
    QVERIFY(!tip->tipWindow());
    delete tip;
}

void TestTips::createSendsTheTitle_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<qint32>("icon");
    QTest::addColumn<qint32>("shownIcon");

    // In each row the window reports exactly the stored icon, even beside an empty title. Create
    // is thus less strict than the setters on a live tip, which hold an icon back until there is a
    // title to go with it.
    QTest::newRow("title and icon") << QStringLiteral("Abc") << 2 << 2;
    QTest::newRow("empty title, default icon") << QString() << 1 << 1;
    QTest::newRow("title without icon") << QStringLiteral("Abc") << 0 << 0;
    QTest::newRow("neither") << QString() << 0 << 0;
}

void TestTips::createSendsTheTitle()
{
    QFETCH(QString, title);
    QFETCH(qint32, icon);
    QFETCH(qint32, shownIcon);

    clsToolTip tip;
    tip.setIcon(icon);
    tip.setTitle(title);
    tip.setToolTip(QStringLiteral("body\r\nsecond line"));
    tip.Create(host());
    TipWindow* window = tip.tipWindow();
    QVERIFY(window);
    QCOMPARE(window->titleIcon(), shownIcon);
    QCOMPARE(window->titleText(), title);
    // The window hands back the text as it was given, with CR LF intact. What its labels display
    // is a separate matter, checked in serviceTextStaysInItsPlace.
    QCOMPARE(window->text(), QStringLiteral("body\r\nsecond line"));
}

// Follows one window through a series of setter calls, and each step depends on the values stored
// by the steps before it. On a live tip, title and icon reach the window together, and only when
// the stored title is not empty and the stored icon is not 0. Reordering the steps changes the
// expected values.
void TestTips::propertiesOfALiveTip()
{
    clsToolTip tip;
    tip.setTitle(QStringLiteral("First"));
    tip.setToolTip(QStringLiteral("one"));
    tip.Create(host());
    const QPointer<TipWindow> window = tip.tipWindow();
    QCOMPARE(window->shape(), TipWindow::Standard);

    // A new title shows while an icon is set.
    tip.setTitle(QStringLiteral("Second"));
    QCOMPARE(window->titleText(), QStringLiteral("Second"));
    // An empty title leaves the shown one.
    tip.setTitle(QString());
    QCOMPARE(window->titleText(), QStringLiteral("Second"));
    // A new icon goes only with a non-empty stored title.
    tip.setIcon(3);
    QCOMPARE(window->titleIcon(), 1);
    tip.setTitle(QStringLiteral("Third"));
    QCOMPARE(window->titleIcon(), 3);
    QCOMPARE(window->titleText(), QStringLiteral("Third"));
    // With icon 0 neither a new title nor the icon goes.
    tip.setIcon(0);
    tip.setTitle(QStringLiteral("Fourth"));
    QCOMPARE(window->titleIcon(), 3);
    QCOMPARE(window->titleText(), QStringLiteral("Third"));
    // The text always goes.
    tip.setToolTip(QStringLiteral("two"));
    QCOMPARE(window->text(), QStringLiteral("two"));
    // A style waits for the next Create.
    tip.setStyle(2);
    QCOMPARE(tip.tipWindow(), window.data());
    QCOMPARE(window->shape(), TipWindow::Standard);

    // The new window is built from the stored values, including those the old window never
    // received: style 2, title "Fourth" and icon 0.
    tip.Create(m_host);
    QCOMPARE(tip.tipWindow()->shape(), TipWindow::Balloon);
    // At Create a non-empty title goes even with icon 0.
    QCOMPARE(tip.tipWindow()->titleText(), QStringLiteral("Fourth"));
    QCOMPARE(tip.tipWindow()->titleIcon(), 0);
}

void TestTips::createTwiceLeavesOneWindow()
{
    // Allocated on the heap so that the test can release it midway and then look at what became of
    // its window.
    auto* tip = new clsToolTip;
    tip->setTitle(QStringLiteral("First"));
    tip->Create(host());
    const QPointer<TipWindow> first = tip->tipWindow();
    tip->setTitle(QStringLiteral("Second"));
    tip->setStyle(2);
    tip->Create(m_host);
    const QPointer<TipWindow> second = tip->tipWindow();
    // A replaced window may be waiting for a deferred deletion; delivering it here makes the check
    // on the first pointer independent of the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!first);
    QVERIFY(second);
    // The tip window is a child of the tool it is attached to, so counting the children would
    // reveal a leftover that the tip object no longer points to.
    QCOMPARE(m_host->findChildren<TipWindow*>().size(), 1);
    QCOMPARE(second->titleText(), QStringLiteral("Second"));
    QCOMPARE(second->shape(), TipWindow::Balloon);

    // Releasing the object removes its window.
    delete tip;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!second);
}

void TestTips::tipWindowNeverTakesTheFocus_data()
{
    QTest::addColumn<qint32>("style");
    QTest::newRow("standard") << 1;
    QTest::newRow("balloon") << 2;
}

void TestTips::tipWindowNeverTakesTheFocus()
{
    QFETCH(qint32, style);

    QWidget* tool = host();
    // The host owns the edit. It needs its own show() because a child added to a window that is
    // already visible stays hidden. It sits at y 150, clear of the pointer position (40, 40), so
    // the mouse move reaches the tool itself.
    auto* edit = new QLineEdit(tool);
    edit->setGeometry(10, 150, 100, 20);
    edit->show();
    tool->activateWindow();
    // QApplication reports a focus widget only for the active window, so activation has to come
    // before the focus check.
    QVERIFY(QTest::qWaitForWindowActive(tool));
    edit->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), edit);

    clsToolTip tip;
    tip.setStyle(style);
    tip.setTitle(QStringLiteral("Title"));
    tip.setToolTip(QStringLiteral("Body"));
    tip.setShowDelay(10);
    tip.Create(tool);
    const QPointer<TipWindow> window = tip.tipWindow();
    QCOMPARE(window->windowType(), Qt::ToolTip);
    QVERIFY(window->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    QVERIFY(window->testAttribute(Qt::WA_ShowWithoutActivating));
    QCOMPARE(window->focusPolicy(), Qt::NoFocus);

    const QPoint pointer(40, 40);
    QTest::mouseMove(tool, pointer);
    QTRY_VERIFY(window && window->isVisible());
    // A tip lying under the pointer would receive the mouse in place of the tool, so it has to
    // open beside it.
    QVERIFY(!screenRect(window).contains(tool->mapToGlobal(pointer)));
    QCOMPARE(QApplication::activeWindow(), tool);
    QCOMPARE(QApplication::focusWidget(), edit);
    // Only the balloon has a shape cut out by a mask. With style 1 the mask is empty and both
    // sides are true; with style 2 it is not empty and both are false.
    QCOMPARE(window->mask().isEmpty(), style != 2);
}

void TestTips::showsAfterTheRestAndHidesByItself()
{
    QWidget* tool = host();
    clsToolTip tip;
    tip.setToolTip(QStringLiteral("Body"));
    // The delay is long enough for the check right after the move to find the tip hidden, and the
    // hide time long enough for the polling check to catch it while visible.
    tip.setShowDelay(50);
    tip.setHideTime(200);
    tip.Create(tool);
    const QPointer<TipWindow> window = tip.tipWindow();

    QTest::mouseMove(tool, QPoint(30, 30));
    // Not at the move itself: only once the pointer rested.
    QVERIFY(!window->isVisible());
    QTRY_VERIFY(window && window->isVisible());
    QTRY_VERIFY(window && !window->isVisible());
    // A tip that timed out stays away while the pointer stays on the tool...
    QTest::mouseMove(tool, QPoint(35, 35));
    // Had the second move started the tip again, it would appear after about 50 and vanish about
    // 200 later, near 250. Looking at 200 therefore falls inside the time it would be visible.
    QTest::qWait(200);
    QVERIFY(window && !window->isVisible());
    // ...and comes back once the pointer left and returned.
    QTest::mouseMove(tool, QPoint(-50, -50));
    QTest::mouseMove(tool, QPoint(40, 40));
    QTRY_VERIFY(window && window->isVisible());
}

void TestTips::serviceTextStaysInItsPlace_data()
{
    QTest::addColumn<AWSItem>("item");
    const QList<qint32> sizes{500, 500, 160, 160, 75, 75};
    AWSItem huge = record("B000000001", "", "The Band", "Music", sizes);
    // Replaces the empty title passed to record(). The identifier is made just as long because it
    // goes into the tip's title, while the record's title goes into the body.
    huge.strTitle = QString(1024 * 1024, QLatin1Char('T'));
    huge.strASIN = QString(1024 * 1024, QLatin1Char('A'));
    QTest::newRow("a title and an identifier of 1 MB") << huge;
    // The forged part copies the indent and label of a real artist line. Left as it is, the
    // title's two line feeds would raise the body's count from 8 to 10, and the break in the
    // identifier would split the tip's title line.
    QTest::newRow("line breaks that forge lines")
        << record("B0\r\nForged", "Real\r\n     Artist: Forged\nline", "The Band", "Music", sizes);
    QTest::newRow("direction overrides")
        << record("B0\u202E1", "abc\u202Edef\u2067ghi", "x\u202Dy", "Music", sizes);
    // The temporary byte array lives until the end of the statement, and record() has made its own
    // string from it by then.
    QTest::newRow("many lines") << record("B0", QByteArray(2000, '\n').constData(), "", "Music", sizes);
}

// Whatever the service sends, the tip stays on the screen, with one title line, the nine lines of
// its body and no character that turns the writing direction.
void TestTips::serviceTextStaysInItsPlace()
{
    QFETCH(AWSItem, item);
    QWidget* tool = host();
    clsToolTip tip;
    tip.setStyle(2);
    tip.setTitle(resultTipTitle(QStringLiteral("Result #1"), item));
    tip.setToolTip(resultTipText(item));
    tip.setShowDelay(10);
    tip.Create(tool);
    const QPointer<TipWindow> window = tip.tipWindow();
    QTest::mouseMove(tool, QPoint(30, 30));
    QTRY_VERIFY(window && window->isVisible());

    const QRect screen = tool->screen()->availableGeometry();
    QVERIFY2(screen.contains(screenRect(window)),
             qPrintable(QStringLiteral("%1x%2").arg(window->width()).arg(window->height())));
    QString title;
    QString body;
    // Reads the labels and not the window's text(), since the labels hold what is put on the
    // screen. The label with a pixmap is the icon and is skipped; of the others, the bold one is
    // the title and the rest is the body.
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        if (label->pixmap().isNull())
            (label->font().bold() ? title : body) = label->text();
    }
    QVERIFY(!title.isEmpty());
    QVERIFY2(!title.contains(QLatin1Char('\n')) && !title.contains(QLatin1Char('\r')),
             qPrintable(title.left(200)));
    // Nine lines are separated by eight line feeds. The carriage returns of the source text must
    // be gone from the label.
    QCOMPARE(body.count(QLatin1Char('\n')), 8);
    QVERIFY(!body.contains(QLatin1Char('\r')));
    // Besides the overrides and the isolate from the data rows, this refuses the characters that
    // end such a run.
    for (const QChar c : title + body)
        QVERIFY2(c.direction() != QChar::DirRLO && c.direction() != QChar::DirLRO &&
                     c.direction() != QChar::DirRLI && c.direction() != QChar::DirPDF &&
                     c.direction() != QChar::DirPDI,
                 qPrintable(QString::number(c.unicode(), 16)));
}

void TestTips::leavingTheToolHidesTheTip()
{
    QWidget* tool = host();
    clsToolTip tip;
    tip.setToolTip(QStringLiteral("Body"));
    tip.setShowDelay(10);
    tip.Create(tool);
    const QPointer<TipWindow> window = tip.tipWindow();
    QTest::mouseMove(tool, QPoint(30, 30));
    QTRY_VERIFY(window && window->isVisible());
    QTest::mouseMove(tool, QPoint(-50, -50));
    // Checked without waiting: the tip has to be hidden by the time the move returns, not after a
    // timer.
    QVERIFY(window && !window->isVisible());
    // A press on the tool hides it as well.
    QTest::mouseMove(tool, QPoint(30, 30));
    QTRY_VERIFY(window && window->isVisible());
    QTest::mousePress(tool, Qt::LeftButton, {}, QPoint(30, 30));
    QVERIFY(window && !window->isVisible());
    // Ends the press so that no button is still held when the next test starts.
    QTest::mouseRelease(tool, Qt::LeftButton, {}, QPoint(30, 30));
}

// Walks the pointer from an entry to empty space, back, and on to the next entry, checking at each
// stop whether the tip window is the same one, gone or new. The order matters, since each check
// compares with the window from an earlier stop.
void TestTips::movesOverTheResultList()
{
    MessageRecorder boxes;
    frmMain* form = startFormWithResults();
    const WindowProbe probe(form);
    clsMain* core = probe.objJKTCore();
    auto* list = form->findChild<QListWidget*>(QStringLiteral("lvwThumbnails"));
    QWidget* viewport = list->viewport();
    QCOMPARE(list->count(), 5);
    clsToolTip* tip = probe.objToolTip();
    tip->setShowDelay(10);
    QVERIFY(!tip->tipWindow());

    // The second entry holds item 3: the key, not the position, names the record.
    const QRect second = list->visualItemRect(list->item(1));
    QTest::mouseMove(viewport, second.center());
    // The window exists as soon as the pointer enters the entry; the delay only postpones its
    // becoming visible.
    const QPointer<TipWindow> window = tip->tipWindow();
    QVERIFY(window);
    QCOMPARE(window->shape(), TipWindow::Balloon);
    QCOMPARE(window->titleIcon(), 1);
    QCOMPARE(window->titleText(),
             QStringLiteral("Information about Result #3 (%1)").arg(core->Item(3).strASIN));
    QVERIFY(!core->Item(3).strASIN.isEmpty());
    QCOMPARE(window->text(), resultTipText(core->Item(3)));
    QTRY_VERIFY(window && window->isVisible());
    QVERIFY(!screenRect(window).contains(viewport->mapToGlobal(second.center())));

    // Within the same entry: the same tip.
    QTest::mouseMove(viewport, second.center() + QPoint(3, 2));
    // A tip rebuilt on each small move would start its delay again and might never appear under a
    // moving pointer.
    QCOMPARE(tip->tipWindow(), window.data());
    QVERIFY(window->isVisible());

    // Onto empty space in the list: no tip.
    QPoint empty(viewport->width() - 3, viewport->height() - 3);
    // Guards the test's own assumption that the bottom right corner is free; with more or larger
    // entries the move would land on one of them.
    QVERIFY(!list->itemAt(empty));
    QTest::mouseMove(viewport, empty);
    QVERIFY(!tip->tipWindow());
    QVERIFY(!window || !window->isVisible());

    // Back onto the entry: built anew; onto the next one: replaced.
    QTest::mouseMove(viewport, second.center());
    const QPointer<TipWindow> again = tip->tipWindow();
    QVERIFY(again && again != window);
    const QPoint third = list->visualItemRect(list->item(2)).center();
    // An entry scrolled out of view could not be reached by a mouse move, and the checks below
    // would then fail for the wrong reason.
    QVERIFY(viewport->rect().contains(third));
    QTest::mouseMove(viewport, third);
    QVERIFY(tip->tipWindow() && tip->tipWindow() != again);
    QCOMPARE(tip->tipWindow()->titleText(),
             QStringLiteral("Information about Result #6 (%1)").arg(core->Item(6).strASIN));
}

// Leaving the list only hides the window, whereas moving onto empty space inside the list destroys
// it. Comparing the pointers before and after tells the two cases apart.
void TestTips::leavingTheListKeepsTheTip()
{
    MessageRecorder boxes;
    frmMain* form = startFormWithResults();
    const WindowProbe probe(form);
    auto* list = form->findChild<QListWidget*>(QStringLiteral("lvwThumbnails"));
    QWidget* viewport = list->viewport();
    clsToolTip* tip = probe.objToolTip();
    tip->setShowDelay(10);

    const QPoint first = list->visualItemRect(list->item(0)).center();
    QTest::mouseMove(viewport, first);
    const QPointer<TipWindow> window = tip->tipWindow();
    QTRY_VERIFY(window && window->isVisible());

    // Off the list the tip hides by itself; coming back shows the same one.
    QTest::mouseMove(form->findChild<QPushButton*>(QStringLiteral("cmdSave")));
    QVERIFY(window && !window->isVisible());
    QCOMPARE(tip->tipWindow(), window.data());
    QTest::mouseMove(viewport, first);
    QCOMPARE(tip->tipWindow(), window.data());
    QTRY_VERIFY(window && window->isVisible());
}

void TestTips::newSearchDestroysTheTip()
{
    MessageRecorder boxes;
    frmMain* form = startFormWithResults();
    const WindowProbe probe(form);
    auto* list = form->findChild<QListWidget*>(QStringLiteral("lvwThumbnails"));
    QWidget* viewport = list->viewport();
    clsToolTip* tip = probe.objToolTip();
    tip->setShowDelay(10);
    const QPoint second = list->visualItemRect(list->item(1)).center();
    QTest::mouseMove(viewport, second);
    const QPointer<TipWindow> window = tip->tipWindow();
    QTRY_VERIFY(window && window->isVisible());

    bool tipGoneAtStart = false;
    // The slot runs inside the signal's emission, so it records the tip's state at the moment the
    // search starts. Looking after click() could not tell whether the tip went away before the
    // work or only when the list was refilled.
    connect(probe.objJKTCore(), &clsMain::WorkStarted, this,
            [&] { tipGoneAtStart = !tip->tipWindow() && (!window || !window->isVisible()); });
    form->findChild<QLineEdit*>(QStringLiteral("txtKeywords"))->setText(QStringLiteral("fifteen"));
    form->findChild<QPushButton*>(QStringLiteral("cmdQuery"))->click();
    QVERIFY(m_form);
    // The flag starts out false, so this also fails if WorkStarted was never emitted.
    QVERIFY(tipGoneAtStart);

    // The same place in the new list describes the new list's entry there.
    const QPoint samePlace = list->visualItemRect(list->item(1)).center() + QPoint(2, 2);
    QTest::mouseMove(viewport, samePlace);
    QVERIFY(tip->tipWindow());
    const QString key = list->item(1)->data(Qt::UserRole).toString();
    QCOMPARE(tip->tipWindow()->titleText(),
             resultTipTitle(key, probe.objJKTCore()->Item(key.mid(8).toInt())));
}

// The generated moc source is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_MAIN(TestTips)
#include "tst_tips.moc"
