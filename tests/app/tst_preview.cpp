// The preview window offscreen: its layout at the default size and resized, the scroll bars and the
// mouse wheel, the remembered size and every way of closing it.

#include "AppTestSupport.h"
#include "ProgramState.h"
#include "Twips.h"
#include "modMain.h"
#include "preview/frmPreview.h"

#include <QAbstractScrollArea>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>
#include <QtTest>

namespace {

// Counts the wheel events that reach an object.
class WheelCounter : public QObject {
public:
    int count = 0;

protected:
    // Installed on the form by wheel(), so it sees an event that has climbed from the picture or
    // the viewport through the parents to the window.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Wheel)
            ++count;
        // False lets the event go on to its receiver: the filter watches and changes nothing about
        // what the window does with it.
        return false;
    }
};

// Every pixel tells where it is: red and green the low bytes of x and y, blue their high nibbles
// (pictures up to 4096 pixels each way).
QImage picture(const QSize& size)
{
    // Format_RGB32 keeps one 32-bit QRgb per pixel, which is what makes the cast of a scan line
    // below valid.
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Pixel (300, 700) becomes red 44 (300 - 256), green 188 (700 - 512) and blue 0x12: high
        // nibble 1 for x, low nibble 2 for y. Past 4095 the nibbles wrap and a position is no
        // longer unique.
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb(x & 0xFF, y & 0xFF, ((x >> 8) & 0x0F) << 4 | ((y >> 8) & 0x0F));
    }
    return image;
}

// The picture's pixel that a colour of picture() came from.
QPoint pictureSpot(QRgb colour)
{
    // The shifts bind tighter than the OR, so each coordinate is its nibble times 256 plus its low
    // byte: colour (44, 188, 0x12) gives 256 + 44 = 300 and 512 + 188 = 700.
    return QPoint((qBlue(colour) >> 4) << 8 | qRed(colour), (qBlue(colour) & 0x0F) << 8 | qGreen(colour));
}

// Which of the picture's pixels the viewport shows at the top left and the bottom right corners of
// the part of it that the picture covers, grabbed from the screen.
QPair<QPoint, QPoint> shownCorners(QWidget* viewport, const QSize& covered)
{
    // The grab renders the viewport with its children, so the picture's label, which lies over the
    // viewport's own frame, supplies the corner pixels.
    const QImage shot = viewport->grab().toImage();
    return {pictureSpot(shot.pixel(0, 0)),
            pictureSpot(shot.pixel(covered.width() - 1, covered.height() - 1))};
}

// A drag of the bar's thumb with the mouse as far as it goes.
void dragToTheEnd(QScrollBar* bar)
{
    // QScrollBar's own initStyleOption() is protected, so the option is filled by hand. The style
    // works out the thumb's place and length from the range, page step and position, so each of
    // these has to match the bar.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    const QRect thumb =
        bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    const QPoint start = thumb.center();
    // The end lies 50 pixels beyond the bar along its direction, so the position is cut off at the
    // maximum whatever the thumb's length. The other coordinate stays on the thumb's centre line.
    const QPoint end = bar->orientation() == Qt::Horizontal ? QPoint(bar->width() + 50, start.y())
                                                            : QPoint(start.x(), bar->height() + 50);
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, start);
    // A stop halfway makes this a drag in steps, so the bar passes through values between its
    // start and its end.
    QTest::mouseMove(bar, (start + end) / 2);
    QTest::mouseMove(bar, end);
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, end);
}

// The window with its frame, which QWidget::size() leaves out. The sizes that the tests set, store
// and compare are outer ones.
QSize outerSize(const QWidget* window)
{
    return window->frameGeometry().size();
}

void resizeOuter(QWidget* window, const QSize& outer)
{
    // QWidget::resize() takes the size without the frame, so the frame's share is taken off first.
    // If the frame added 4 pixels each way, an outer 370 x 426 would ask for 366 x 422.
    window->resize(outer - (window->frameGeometry().size() - window->size()));
}

// The wheel as the window system delivers it: from the widget under the mouse up to its parents.
void turnWheel(QWidget* target, const QPoint& angleDelta, Qt::KeyboardModifiers modifiers)
{
    // The centre of the target. The pixel delta stays empty, so the angle delta alone says how far
    // and which way the wheel turned.
    const QPointF position(target->width() / 2, target->height() / 2);
    QWheelEvent event(position, target->mapToGlobal(position), QPoint(), angleDelta, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    // sendEvent() would take the mark off again, and with it the propagation.
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(target, &event);
}

} // namespace

// Tests of frmPreview against a real owner window. init() and cleanup() run around each test and
// each data row, so a row starts with empty settings and a new owner; the test then opens its form
// through openPreview(). Sizes are checked in pixels, while the bars, the design places and the
// stored values count in twips, 15 to the pixel.
class TestPreview : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void designLayout_data();
    void designLayout();
    void window();
    void pictureSizes_data();
    void pictureSizes();
    void scrollBarsMoveThePicture();
    void stepsKeepTheirDistance_data();
    void stepsKeepTheirDistance();
    void largePictureEndKeptWhileResizing();
    void wheel_data();
    void wheel();
    void growingPastThePicture();
    void growingWhileScrolledToTheEnd();
    void layoutFollowsTheSize();
    void minimumSize();
    void clickOnThePictureFocusesTheViewport();
    void sizeRememberedWithoutDrift();
    void storedSizes_data();
    void storedSizes();
    void closing_data();
    void closing();

private:
    frmPreview* openPreview(const QSize& pictureSize = QSize(500, 500));
    QString settingsPath() const;
    void writeSettings(const QByteArray& height, const QByteArray& width);
    QSize storedSize();

    // Stands in for the user's configuration folder during the whole run and is removed with the
    // test object.
    QTemporaryDir m_config;
    // Parent of the form under test. init() makes it and cleanup() deletes it, so it lives for one
    // row.
    QWidget* m_owner = nullptr;
    // Turns null by itself when the form is destroyed. Tests may therefore delete the form
    // halfway, and the delete in cleanup() then does nothing.
    QPointer<frmPreview> m_form;
    // Set once wheel() has pressed Shift. The key state outlasts the test function, and a failed
    // check returns early, so the release is left to cleanup().
    bool m_shiftDown = false;
};

void TestPreview::initTestCase()
{
    // When initTestCase() fails, QtTest runs none of the tests, so without a temporary folder
    // nothing gets as far as the settings.
    QVERIFY(m_config.isValid());
    // The user's own settings are never touched.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

void TestPreview::init()
{
    {
        // The clear is written out before the form is opened, so a size stored by the row before
        // cannot decide how large this one opens.
        QSettings settings(settingsPath(), QSettings::IniFormat);
        settings.clear();
        settings.sync();
    }
    ProgramState::reset();
    m_owner = new QWidget;
    // A fixed place and a size above the form's standard 370 x 426 give window() a known centre to
    // compare with.
    m_owner->setGeometry(60, 40, 600, 500);
    m_owner->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_owner));
}

void TestPreview::cleanup()
{
    // Released on the owner's window, which exists here whatever the test did with the form. A
    // Shift left down would carry over into the rows that follow.
    if (m_shiftDown) {
        QTest::keyRelease(m_owner->windowHandle(), Qt::Key_Shift, Qt::NoModifier);
        m_shiftDown = false;
    }
    // The form is the owner's child and would go with it. Deleting it first lets it be destroyed
    // while its parent is still whole.
    delete m_form;
    delete m_owner;
    m_owner = nullptr;
    ProgramState::reset();
}

QString TestPreview::settingsPath() const
{
    // Where QSettings puts its native file on Unix: a folder for the organisation below
    // XDG_CONFIG_HOME, then the application's name with .conf. closing() checks that the form
    // really writes to this path.
    return m_config.filePath(QStringLiteral("Jacketeer/Jacketeer.conf"));
}

// Through QSettings itself: it keeps a process-wide copy of the file, which a file written behind its
// back with the same size in the same instant would not refresh.
void TestPreview::writeSettings(const QByteArray& height, const QByteArray& width)
{
    QSettings settings(settingsPath(), QSettings::IniFormat);
    settings.clear();
    // Stored as text, the way the form leaves its values, so rows such as "abc" or "1e30" reach
    // the form unchanged.
    settings.setValue(QStringLiteral("frmPreview/Height"), QString::fromLatin1(height));
    settings.setValue(QStringLiteral("frmPreview/Width"), QString::fromLatin1(width));
    settings.sync();
    // A failure here marks the test as failed but returns from this helper alone; the calling test
    // carries on.
    QCOMPARE(settings.status(), QSettings::NoError);
}

// The stored outer size in pixels; the values are text.
QSize TestPreview::storedSize()
{
    const QSettings settings(settingsPath(), QSettings::IniFormat);
    const QVariant height = settings.value(QStringLiteral("frmPreview/Height"));
    const QVariant width = settings.value(QStringLiteral("frmPreview/Width"));
    // An absent key gives an invalid variant and a number has another type. Either way the result
    // is QSize(), which is -1 x -1 and equals none of the sizes expected.
    if (height.typeId() != QMetaType::QString || width.typeId() != QMetaType::QString)
        return {};
    // The text has to be a whole number of twips: "6765" gives 451 pixels. Text that toInt()
    // cannot read, such as one with a fraction, counts as 0 and fails the comparison.
    return QSize(pixels(width.toString().toInt()), pixels(height.toString().toInt()));
}

// Opens a form in the order picture, CalculateDimensions(), show(), and waits until it is exposed.
// It returns null if that does not happen in time, so callers check the result first. The previous
// form has to be deleted before a second call, or it stays behind as a child of the owner.
frmPreview* TestPreview::openPreview(const QSize& pictureSize)
{
    m_form = new frmPreview(m_owner);
    // QSize() is invalid and leaves the form without a picture, which designLayout() uses.
    if (pictureSize.isValid())
        m_form->setPicture(picture(pictureSize));
    m_form->CalculateDimensions();
    m_form->show();
    if (!QTest::qWaitForWindowExposed(m_form))
        return nullptr;
    return m_form;
}

void TestPreview::designLayout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("place");

    // The control's name serves as the row's name too. Places are relative to the parent named in
    // the row, in twips converted by twipsRect().
    const auto row = [](const char* name, const char* parent, QRect place) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(parent) << place;
    };
    row("fraPreview", "frmPreview", twipsRect(120, 120, 5175, 5295));
    // A child of the form although it lies inside the frame. Its top of 360 is the frame's 120
    // plus the 240 at which vsbVScroll starts within the frame, so the two line up.
    row("picContainer", "frmPreview", twipsRect(240, 360, 4575, 4575));
    row("imgPreview", "picContainer", twipsRect(0, 0, 975, 735));
    row("vsbVScroll", "fraPreview", twipsRect(4800, 240, 270, 4575));
    row("hsbHScroll", "fraPreview", twipsRect(120, 4920, 4575, 255));
    row("cmdClose", "frmPreview", twipsRect(4200, 5520, 1095, 375));
}

void TestPreview::designLayout()
{
    QFETCH(QString, name);
    QFETCH(QString, parentName);
    QFETCH(QRect, place);

    // No picture yet: the picture keeps its design size too.
    frmPreview* form = openPreview(QSize());
    QVERIFY(form);
    // 5550 x 6390 twips are 370 x 426 pixels, frame included. The same pair returns in
    // minimumSize() as the lower limit.
    QCOMPARE(outerSize(form), QSize(pixels(5550), pixels(6390)));
    QWidget* widget = control<QWidget>(form, name.toLatin1().constData());
    QVERIFY(widget);
    QCOMPARE(widget->parentWidget()->objectName(), parentName);
    QCOMPARE(widget->geometry(), place);
}

void TestPreview::window()
{
    frmPreview* form = openPreview();
    QVERIFY(form);
    QCOMPARE(form->objectName(), QStringLiteral("frmPreview"));
    QCOMPARE(form->windowTitle(), QStringLiteral("Preview"));
    QCOMPARE(form->parentWidget(), m_owner);
    QCOMPARE(form->windowType(), Qt::Tool);
    QVERIFY(form->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!form->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!form->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    // A maximum above the current size means that the window can be enlarged, although it has no
    // maximize button.
    QVERIFY(form->maximumSize().width() > form->width() && form->maximumSize().height() > form->height());
    // Centred over the owner, frames included.
    const QPoint offset = form->frameGeometry().center() - m_owner->frameGeometry().center();
    // Two pixels are allowed because the centre of an even extent falls between pixels and is
    // rounded, for the form and for the owner alike.
    QVERIFY2(offset.manhattanLength() <= 2,
             qPrintable(QStringLiteral("off by %1,%2").arg(offset.x()).arg(offset.y())));

    auto* frame = control<QGroupBox>(form, "fraPreview");
    QCOMPARE(frame->title(), QStringLiteral("&Preview"));
    // The caption is taken over as it is: the ampersand stays in the title as the mark of the
    // shortcut key and is not doubled.
    form->setFrameCaption(QStringLiteral("Result #&3"));
    QCOMPARE(frame->title(), QStringLiteral("Result #&3"));

    auto* close = control<QPushButton>(form, "cmdClose");
    QCOMPARE(close->text(), QStringLiteral("Close"));
    // Being the default button is what lets Enter close the window while the focus is on the
    // viewport, as closing() tries.
    QVERIFY(close->isDefault());

    // A plain viewport: a scroll area would scroll a second time on the wheel.
    auto* viewport = control<QFrame>(form, "picContainer");
    QVERIFY(!qobject_cast<QAbstractScrollArea*>(viewport));
    QCOMPARE(viewport->frameShadow(), QFrame::Sunken);
    // With a frame width of 0 the sunken shadow would not be drawn at all.
    QVERIFY(viewport->frameWidth() > 0);

    // With the 500 x 500 picture a bar's value is one twip, so the steps read directly as 100 and
    // 500 twips. For pictures beyond the range stepsKeepTheirDistance() measures the distance
    // moved instead.
    for (const char* name : {"vsbVScroll", "hsbHScroll"}) {
        auto* bar = control<QScrollBar>(form, name);
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->singleStep(), 100);
        QCOMPARE(bar->pageStep(), 500);
    }
    QCOMPARE(control<QScrollBar>(form, "vsbVScroll")->orientation(), Qt::Vertical);
    QCOMPARE(control<QScrollBar>(form, "hsbHScroll")->orientation(), Qt::Horizontal);
    // The flag is up while the form is open; closing() checks that it drops when the form is
    // closed.
    QVERIFY(modMain::blnBusy);
}

// A maximum is the part of the picture that does not fit, in twips: 500 pixels in a viewport of
// 305 leave 195 over, and 195 * 15 = 2925.
void TestPreview::pictureSizes_data()
{
    QTest::addColumn<QSize>("pictureSize");
    QTest::addColumn<bool>("verticalEnabled");
    QTest::addColumn<int>("verticalMaximum");
    QTest::addColumn<bool>("horizontalEnabled");
    QTest::addColumn<int>("horizontalMaximum");

    // The viewport is 305 x 305 pixels (4575 twips).
    QTest::newRow("larger both ways") << QSize(500, 500) << true << 2925 << true << 2925;
    QTest::newRow("smaller both ways") << QSize(50, 40) << false << 0 << false << 0;
    // The limit is inclusive: at exactly 305 pixels the bar is enabled though its range is empty,
    // and at 304 it is disabled.
    QTest::newRow("exactly the viewport's height") << QSize(100, 305) << true << 0 << false << 0;
    QTest::newRow("exactly the viewport's width") << QSize(305, 100) << false << 0 << true << 0;
    QTest::newRow("a pixel short") << QSize(304, 304) << false << 0 << false << 0;
    QTest::newRow("tall and narrow") << QSize(200, 700) << true << 5925 << false << 0;
    // Past the bars' 16-bit range a value stands for two twips: 2695 and 3695 x 2185 pixels over.
    QTest::newRow("3000 x 3000") << QSize(3000, 3000) << true << 20213 << true << 20213;
    // Half of an odd number of twips is rounded up: 2185 * 15 = 32775 gives 16388. Rounded down,
    // 16387 would stand for 32774 twips, which is 2184 whole pixels, and the last row could not be
    // reached.
    QTest::newRow("4000 x 2490") << QSize(4000, 2490) << true << 16388 << true << 27713;
}

void TestPreview::pictureSizes()
{
    QFETCH(QSize, pictureSize);
    QFETCH(bool, verticalEnabled);
    QFETCH(int, verticalMaximum);
    QFETCH(bool, horizontalEnabled);
    QFETCH(int, horizontalMaximum);

    frmPreview* form = openPreview(pictureSize);
    QVERIFY(form);
    auto* vertical = control<QScrollBar>(form, "vsbVScroll");
    auto* horizontal = control<QScrollBar>(form, "hsbHScroll");
    QCOMPARE(vertical->isEnabled(), verticalEnabled);
    QCOMPARE(vertical->maximum(), verticalMaximum);
    QCOMPARE(horizontal->isEnabled(), horizontalEnabled);
    QCOMPARE(horizontal->maximum(), horizontalMaximum);

    // Unscaled, at the viewport's top left corner.
    auto* image = control<QLabel>(form, "imgPreview");
    QCOMPARE(image->geometry(), QRect(QPoint(0, 0), pictureSize));
    QCOMPARE(image->pixmap().size(), pictureSize);
    QVERIFY(!image->hasScaledContents());

    // What the user sees: the picture's first pixel, and with both bars dragged to their ends its
    // last column and row at the viewport's far edges.
    auto* viewport = control<QWidget>(form, "picContainer");
    // In each direction the smaller of picture and viewport. Beyond it the grab would hit the
    // viewport's background, whose colour says nothing about a position.
    const QSize covered = pictureSize.boundedTo(viewport->size());
    QCOMPARE(shownCorners(viewport, covered).first, QPoint(0, 0));
    if (verticalEnabled)
        dragToTheEnd(vertical);
    if (horizontalEnabled)
        dragToTheEnd(horizontal);
    // Holds for a disabled bar too: it was not dragged, and in these rows its maximum is 0, where
    // it started.
    QCOMPARE(vertical->value(), verticalMaximum);
    QCOMPARE(horizontal->value(), horizontalMaximum);
    const QPoint last(pictureSize.width() - 1, pictureSize.height() - 1);
    // The first pixel still in view at the far end is as far in as the picture overhangs: 500 -
    // 305 = 195 both ways, while the last one is (499, 499). Where the picture fits, it is 0.
    const QPoint hidden(pictureSize.width() - covered.width(), pictureSize.height() - covered.height());
    QCOMPARE(shownCorners(viewport, covered), qMakePair(hidden, last));
}

void TestPreview::scrollBarsMoveThePicture()
{
    // Overhangs of 395 and 295 pixels give maxima of 5925 and 4425, so the values set below are
    // all within range and none is cut off.
    frmPreview* form = openPreview(QSize(700, 600));
    QVERIFY(form);
    auto* image = control<QLabel>(form, "imgPreview");
    control<QScrollBar>(form, "hsbHScroll")->setValue(3000);
    QCOMPARE(image->pos(), QPoint(-200, 0));
    control<QScrollBar>(form, "vsbVScroll")->setValue(1000);
    QCOMPARE(image->pos(), QPoint(-200, -66)); // whole pixels only
    control<QScrollBar>(form, "hsbHScroll")->setValue(0);
    QCOMPARE(image->pos(), QPoint(0, -66));
    // Dragging the thumb moves the picture on the way.
    auto* vertical = control<QScrollBar>(form, "vsbVScroll");
    // With the slider held down, setSliderPosition() acts as a drag in progress. A value of 1500
    // twips has to move the picture by 100 pixels before the thumb is let go.
    vertical->setSliderDown(true);
    vertical->setSliderPosition(1500);
    QCOMPARE(image->pos(), QPoint(0, -100));
    vertical->setSliderDown(false);
}

void TestPreview::stepsKeepTheirDistance_data()
{
    QTest::addColumn<QSize>("pictureSize");
    QTest::newRow("within the range") << QSize(700, 700);
    QTest::newRow("3000 x 3000") << QSize(3000, 3000);
    QTest::newRow("4000 x 2490") << QSize(4000, 2490);
}

// A wheel turn and an arrow click move the picture about 100 twips, a click beside the thumb about
// 500, however large the picture.
void TestPreview::stepsKeepTheirDistance()
{
    QFETCH(QSize, pictureSize);
    frmPreview* form = openPreview(pictureSize);
    QVERIFY(form);
    auto* vertical = control<QScrollBar>(form, "vsbVScroll");
    auto* horizontal = control<QScrollBar>(form, "hsbHScroll");
    auto* image = control<QLabel>(form, "imgPreview");
    // From the middle a step has room both ways, so neither end of the range can shorten it.
    vertical->setValue(vertical->maximum() / 2);
    horizontal->setValue(horizontal->maximum() / 2);
    // The picture's position is the negative of the scrolled distance, so old minus new is
    // positive when scrolling down or to the right.
    const auto moved = [&](const std::function<void()>& step) {
        const QPoint before = image->pos();
        step();
        return before - image->pos();
    };
    // The picture moves by whole pixels, so the error has to stay below one pixel. 100 twips are
    // 6.67 pixels: 6 (90 twips) and 7 (105) pass, while 5 (75) and 8 (120) do not.
    const auto about = [](int pixelsMoved, int twipsMeant) {
        return qAbs(pixelsMoved * 15 - twipsMeant) < 15;
    };

    const QPoint wheel = moved([&] { turnWheel(image, QPoint(0, -120), Qt::NoModifier); });
    QVERIFY2(wheel.x() == 0 && about(wheel.y(), 100),
             qPrintable(QStringLiteral("%1,%2").arg(wheel.x()).arg(wheel.y())));
    // The slider action behind a click on the arrow, triggered directly so that the test does not
    // depend on where the style draws the arrow.
    const QPoint arrow = moved([&] { horizontal->triggerAction(QAbstractSlider::SliderSingleStepAdd); });
    QVERIFY2(arrow.y() == 0 && about(arrow.x(), 100),
             qPrintable(QStringLiteral("%1,%2").arg(arrow.x()).arg(arrow.y())));
    // A page backwards, so the movement comes out negative and is turned round for the comparison.
    const QPoint page = moved([&] { vertical->triggerAction(QAbstractSlider::SliderPageStepSub); });
    QVERIFY2(page.x() == 0 && about(-page.y(), 500),
             qPrintable(QStringLiteral("%1,%2").arg(page.x()).arg(page.y())));
}

// The unit follows the window's size: scrolled to the end, a larger window still shows the picture's
// last column and row as the overhang passes into the bars' range; a smaller one again keeps the
// picture's place, and the bars' ends reach its edges once more.
void TestPreview::largePictureEndKeptWhileResizing()
{
    const QSize pictureSize(4000, 2490);
    frmPreview* form = openPreview(pictureSize);
    QVERIFY(form);
    auto* vertical = control<QScrollBar>(form, "vsbVScroll");
    auto* horizontal = control<QScrollBar>(form, "hsbHScroll");
    auto* viewport = control<QWidget>(form, "picContainer");
    dragToTheEnd(vertical);
    dragToTheEnd(horizontal);
    const QPoint last(pictureSize.width() - 1, pictureSize.height() - 1);
    QCOMPARE(shownCorners(viewport, viewport->size()).second, last);

    // A viewport of 535 x 459 pixels: 2031 pixels of overhang fit the range, 3465 do not.
    resizeOuter(form, QSize(600, 580));
    QTRY_COMPARE(viewport->size(), QSize(535, 459));
    // 2031 pixels are 30465 twips, which fit, so the vertical bar now counts single twips. The
    // 3465 pixels across would be 51975 and still go by twos.
    QCOMPARE(vertical->maximum(), (2490 - 459) * 15);
    // The value has to be converted along with the unit. The old end, 16388, read as single twips
    // would be 1092 pixels, about halfway down the 2031.
    QCOMPARE(vertical->value(), vertical->maximum());
    QCOMPARE(horizontal->value(), horizontal->maximum());
    QCOMPARE(shownCorners(viewport, viewport->size()).second, last);

    // Smaller again, the picture keeps its place, and the bars' ends reach its edges once more.
    const QPoint keptCorner = shownCorners(viewport, viewport->size()).first;
    resizeOuter(form, QSize(370, 426));
    QTRY_COMPARE(viewport->size(), QSize(305, 305));
    QCOMPARE(vertical->maximum(), 16388);
    // The corner at (3465, 2031) stays put although the overhang has grown to 3695 x 2185. The
    // window is therefore no longer scrolled to the end, and the drags below still have some way
    // to go.
    QCOMPARE(shownCorners(viewport, viewport->size()).first, keptCorner);
    dragToTheEnd(vertical);
    dragToTheEnd(horizontal);
    QCOMPARE(shownCorners(viewport, viewport->size()).second, last);
    // And back at the start, the first pixel.
    vertical->setValue(0);
    horizontal->setValue(0);
    QCOMPARE(shownCorners(viewport, viewport->size()).first, QPoint(0, 0));
}

void TestPreview::wheel_data()
{
    // A row sets both bars, sends one wheel event and names both values expected afterwards, so a
    // movement of the wrong bar shows up as well.
    QTest::addColumn<QSize>("pictureSize");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("overPicture");
    QTest::addColumn<bool>("shift");
    QTest::addColumn<QPoint>("angleDelta");
    QTest::addColumn<QPoint>("start");    // horizontal, vertical value
    QTest::addColumn<QPoint>("expected"); // horizontal, vertical value

    const QSize big(500, 500); // both maxima 2925
    const QPoint down(0, -120);
    const QPoint up(0, 120);
    // 50 - 100 would be negative and 2900 + 100 is past 2925: at both ends the step is cut short,
    // not dropped.
    QTest::newRow("up from 50 stops at 0")
        << big << true << true << false << up << QPoint(0, 50) << QPoint(0, 0);
    QTest::newRow("down from 2900 stops at the maximum")
        << big << true << true << false << down << QPoint(0, 2900) << QPoint(0, 2925);
    QTest::newRow("down one small change")
        << big << true << true << false << down << QPoint(0, 1000) << QPoint(0, 1100);
    QTest::newRow("up one small change")
        << big << true << true << false << up << QPoint(0, 1000) << QPoint(0, 900);
    // The sign of the delta decides the direction; its size does not count. A quarter of a usual
    // 120 notch and three notches at once both move by one step of 100.
    QTest::newRow("delta 30 moves like 120")
        << big << true << true << false << QPoint(0, -30) << QPoint(0, 1000) << QPoint(0, 1100);
    QTest::newRow("delta 360 moves like 120")
        << big << true << true << false << QPoint(0, -360) << QPoint(0, 1000) << QPoint(0, 1100);
    // The centre of the 305 pixel wide viewport lies at x = 152, beside a picture 100 pixels wide.
    QTest::newRow("over the viewport beside the picture")
        << QSize(100, 500) << true << false << false << down << QPoint(0, 1000) << QPoint(0, 1100);
    QTest::newRow("shift moves the horizontal bar")
        << big << true << true << true << down << QPoint(1000, 1000) << QPoint(1100, 1000);
    QTest::newRow("shift and up") << big << true << true << true << up << QPoint(1000, 1000)
                                  << QPoint(900, 1000);
    // With its bar disabled the turn does nothing; it does not fall back to the vertical bar,
    // which could still move.
    QTest::newRow("shift, horizontal bar disabled")
        << QSize(100, 500) << true << true << true << down << QPoint(0, 1000) << QPoint(0, 1000);
    QTest::newRow("vertical bar disabled")
        << QSize(500, 100) << true << true << false << down << QPoint(1000, 0) << QPoint(1000, 0);
    // A purely sideways turn has no vertical part to take a direction from, so neither bar moves,
    // with or without Shift.
    QTest::newRow("no vertical delta")
        << big << true << true << false << QPoint(-120, 0) << QPoint(1000, 1000) << QPoint(1000, 1000);
    QTest::newRow("no vertical delta, shift")
        << big << true << true << true << QPoint(120, 0) << QPoint(1000, 1000) << QPoint(1000, 1000);
    QTest::newRow("window hidden") << big << false << true << false << down << QPoint(0, 1000)
                                   << QPoint(0, 1000);
}

void TestPreview::wheel()
{
    QFETCH(QSize, pictureSize);
    QFETCH(bool, shown);
    QFETCH(bool, overPicture);
    QFETCH(bool, shift);
    QFETCH(QPoint, angleDelta);
    QFETCH(QPoint, start);
    QFETCH(QPoint, expected);

    frmPreview* form = openPreview(pictureSize);
    QVERIFY(form);
    auto* horizontal = control<QScrollBar>(form, "hsbHScroll");
    auto* vertical = control<QScrollBar>(form, "vsbVScroll");
    horizontal->setValue(start.x());
    vertical->setValue(start.y());
    // A start value out of range would be cut off silently and make the row test something else;
    // this catches it.
    QCOMPARE(QPoint(horizontal->value(), vertical->value()), start);
    if (!shown)
        form->hide();
    if (shift) {
        QTest::keyPress(form->windowHandle(), Qt::Key_Shift, Qt::ShiftModifier);
        m_shiftDown = true;
        // The key is really pressed, besides being named in the wheel event, so the form sees
        // Shift whether it asks the event or the keyboard. This confirms that the press arrived.
        QVERIFY(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier));
    }
    WheelCounter passedOn;
    form->installEventFilter(&passedOn);

    QWidget* target =
        overPicture ? control<QWidget>(form, "imgPreview") : control<QWidget>(form, "picContainer");
    turnWheel(target, angleDelta, shift ? Qt::ShiftModifier : Qt::NoModifier);

    QCOMPARE(QPoint(horizontal->value(), vertical->value()), expected);
    // These pictures are small enough for a value to be one twip, so the position follows
    // directly: 1100 gives -73 pixels.
    QCOMPARE(control<QLabel>(form, "imgPreview")->pos(),
             QPoint(-pixels(expected.x()), -pixels(expected.y())));
    // Up from the viewport to the window: nothing swallowed it.
    QCOMPARE(passedOn.count, 1);
}

void TestPreview::growingPastThePicture()
{
    frmPreview* form = openPreview(QSize(400, 380));
    QVERIFY(form);
    auto* vertical = control<QScrollBar>(form, "vsbVScroll");
    auto* horizontal = control<QScrollBar>(form, "hsbHScroll");
    QCOMPARE(vertical->maximum(), (380 - 305) * 15);
    vertical->setValue(1000);
    horizontal->setValue(500);

    resizeOuter(form, QSize(600, 580)); // a viewport of 535 x 459 pixels
    // The viewport now exceeds the 400 x 380 picture both ways. The size is awaited because a
    // resize may take effect later, in the event loop.
    QTRY_COMPARE(control<QFrame>(form, "picContainer")->size(), QSize(535, 459));
    QVERIFY(!vertical->isEnabled());
    QVERIFY(!horizontal->isEnabled());
    // A bar that is not needed keeps its range and value; the picture stays where they put it.
    QCOMPARE(vertical->maximum(), 1125);
    QCOMPARE(vertical->value(), 1000);
    QCOMPARE(horizontal->value(), 500);
    QCOMPARE(control<QLabel>(form, "imgPreview")->pos(), QPoint(-33, -66));
}

void TestPreview::growingWhileScrolledToTheEnd()
{
    frmPreview* form = openPreview(QSize(500, 500));
    QVERIFY(form);
    auto* vertical = control<QScrollBar>(form, "vsbVScroll");
    auto* horizontal = control<QScrollBar>(form, "hsbHScroll");
    vertical->setValue(2925);
    horizontal->setValue(2925);
    auto* image = control<QLabel>(form, "imgPreview");
    QCOMPARE(image->pos(), QPoint(-195, -195));

    resizeOuter(form, QSize(390, 476)); // a viewport of 325 x 355 pixels
    QTRY_COMPARE(control<QFrame>(form, "picContainer")->size(), QSize(325, 355));
    QVERIFY(vertical->isEnabled());
    QCOMPARE(vertical->maximum(), (500 - 355) * 15);
    // The old value of 2925 lies past the new maxima of 2175 down and 2625 across, so both bars
    // have to come down to them.
    QCOMPARE(vertical->value(), (500 - 355) * 15);
    QCOMPARE(horizontal->value(), (500 - 325) * 15);
    // The picture's far corner is still at the viewport's far corner.
    QCOMPARE(image->pos(), QPoint(325 - 500, 355 - 500));
}

void TestPreview::layoutFollowsTheSize()
{
    frmPreview* form = openPreview();
    QVERIFY(form);
    // From 5550 x 6390 twips the window grows by 3450 x 1110, and the controls take up that
    // growth: the button moves from 4200 to 7650 and from 5520 to 6630, while the viewport widens
    // from 4575 to 8025. A control's constant distances to the window's edges stay as designed.
    resizeOuter(form, QSize(pixels(9000), pixels(7500)));
    QTRY_COMPARE(outerSize(form), QSize(600, 500));
    // W = 9000, H = 7500 twips.
    QCOMPARE(control<QWidget>(form, "cmdClose")->geometry(), twipsRect(7650, 6630, 1095, 375));
    QCOMPARE(control<QWidget>(form, "fraPreview")->geometry(), twipsRect(120, 120, 8625, 6405));
    QCOMPARE(control<QWidget>(form, "hsbHScroll")->geometry(), twipsRect(120, 6030, 8025, 255));
    QCOMPARE(control<QWidget>(form, "picContainer")->geometry(), twipsRect(240, 360, 8025, 5685));
    QCOMPARE(control<QWidget>(form, "vsbVScroll")->geometry(), twipsRect(8250, 240, 270, 5685));
    // A viewport of 535 x 379 pixels over the picture of 500 x 500.
    QVERIFY(!control<QScrollBar>(form, "hsbHScroll")->isEnabled());
    QVERIFY(control<QScrollBar>(form, "vsbVScroll")->isEnabled());
    QCOMPARE(control<QScrollBar>(form, "vsbVScroll")->maximum(), (500 - 379) * 15);
}

void TestPreview::minimumSize()
{
    frmPreview* form = openPreview();
    QVERIFY(form);
    // The form opens at its smallest size, so it is enlarged first; otherwise the shrinking below
    // would have nothing to show.
    resizeOuter(form, QSize(500, 600));
    QTRY_COMPARE(outerSize(form), QSize(500, 600));
    form->resize(100, 50);
    QTest::qWait(0);
    QCOMPARE(outerSize(form), QSize(370, 426));
    // The limits apply to each direction by itself: 300 is raised to 370, while the height of 700
    // stands.
    resizeOuter(form, QSize(300, 700));
    QTRY_COMPARE(outerSize(form), QSize(370, 700));
    // The layout at the smallest size is the design's.
    resizeOuter(form, QSize(370, 426));
    QTRY_COMPARE(control<QWidget>(form, "cmdClose")->geometry(), twipsRect(4200, 5520, 1095, 375));
}

void TestPreview::clickOnThePictureFocusesTheViewport()
{
    frmPreview* form = openPreview(QSize(200, 200));
    QVERIFY(form);
    // Only an active window has a focus widget, so the checks of the focus need the activation
    // first.
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form));
    auto* close = control<QPushButton>(form, "cmdClose");
    close->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), close);
    // The click lands on the label, but the focus has to leave the button for the viewport behind
    // the picture.
    QTest::mouseClick(control<QWidget>(form, "imgPreview"), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    QCOMPARE(QApplication::focusWidget(), control<QWidget>(form, "picContainer"));
    // Enter with the focus there still presses Close.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(!form->isVisible());
}

void TestPreview::sizeRememberedWithoutDrift()
{
    frmPreview* form = openPreview();
    QVERIFY(form);
    resizeOuter(form, QSize(451, 517));
    QTRY_COMPARE(outerSize(form), QSize(451, 517));
    control<QPushButton>(form, "cmdClose")->click();
    QCOMPARE(storedSize(), QSize(451, 517));
    delete m_form;

    // Each opening starts from what the one before stored. A frame counted twice or a rounding
    // loss would add up from round to round and show as a changed size.
    for (int opening = 2; opening <= 3; ++opening) {
        form = openPreview();
        QVERIFY(form);
        QCOMPARE(outerSize(form), QSize(451, 517));
        // The viewport is 975 twips narrower and 1815 lower than the window: 6765 - 975 = 5790 and
        // 7755 - 1815 = 5940 twips, which are 386 x 396 pixels.
        QCOMPARE(control<QWidget>(form, "picContainer")->size(),
                 QSize(pixels(451 * 15 - 975), pixels(517 * 15 - 1815)));
        form->close();
        QCOMPARE(storedSize(), QSize(451, 517));
        delete m_form;
    }
}

void TestPreview::storedSizes_data()
{
    QTest::addColumn<QByteArray>("height");
    QTest::addColumn<QByteArray>("width");
    QTest::addColumn<QSize>("expected"); // outer pixels; -1 is the available screen's extent

    const QSize standard(370, 426);
    // A null array means that nothing is written at all, unlike the "empty" row, which stores both
    // keys with empty text.
    QTest::newRow("nothing stored") << QByteArray() << QByteArray() << standard;
    QTest::newRow("inf") << QByteArray("inf") << QByteArray("inf") << standard;
    QTest::newRow("nan") << QByteArray("nan") << QByteArray("-nan") << standard;
    QTest::newRow("abc") << QByteArray("abc") << QByteArray("abc") << standard;
    QTest::newRow("empty") << QByteArray("") << QByteArray("") << standard;
    QTest::newRow("0") << QByteArray("0") << QByteArray("0") << standard;
    QTest::newRow("-5") << QByteArray("-5") << QByteArray("-5") << standard;
    // A huge but finite number counts as a size and is cut to the screen, whereas "inf" above is
    // rejected in favour of the standard.
    QTest::newRow("1e30") << QByteArray("1e30") << QByteArray("1e30") << QSize(-1, -1);
    // Height and width are judged separately, so a bad width does not spoil a usable height.
    QTest::newRow("1e30 high, abc wide") << QByteArray("1e30") << QByteArray("abc") << QSize(370, -1);
    QTest::newRow("too small") << QByteArray("100") << QByteArray("100") << standard;
    QTest::newRow("height and width") << QByteArray("7500") << QByteArray("6000") << QSize(400, 500);
    // Surrounding spaces are ignored, and 7500.4 twips still come to 500 pixels.
    QTest::newRow("spaces and a fraction") << QByteArray(" 7500.4 ") << QByteArray("6000") << QSize(400, 500);
}

void TestPreview::storedSizes()
{
    QFETCH(QByteArray, height);
    QFETCH(QByteArray, width);
    QFETCH(QSize, expected);

    if (!height.isNull())
        writeSettings(height, width);
    // The screen's extent is known at run time alone, so it replaces the -1 marks here and not in
    // the table.
    const QSize available = m_owner->screen()->availableGeometry().size();
    if (expected.width() < 0)
        expected.setWidth(available.width());
    if (expected.height() < 0)
        expected.setHeight(available.height());

    frmPreview* form = openPreview();
    QVERIFY(form);
    const QSize opened = outerSize(form);
    QCOMPARE(opened, expected);
    form->close();
    // Closing stores the size the window really had, so unusable text is replaced by a valid
    // number.
    QCOMPARE(storedSize(), expected);
}

void TestPreview::closing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("close button") << QStringLiteral("close button");
    QTest::newRow("escape") << QStringLiteral("escape");
    QTest::newRow("enter on the viewport") << QStringLiteral("enter on the viewport");
    QTest::newRow("enter on close") << QStringLiteral("enter on close");
    QTest::newRow("window manager") << QStringLiteral("window manager");
    // The value "close" matches none of the names that closing() asks for and so takes its last
    // branch, a plain call of close().
    QTest::newRow("owner closes it") << QStringLiteral("close");
}

void TestPreview::closing()
{
    QFETCH(QString, how);

    frmPreview* form = openPreview();
    QVERIFY(form);
    resizeOuter(form, QSize(420, 480));
    QTRY_COMPARE(outerSize(form), QSize(420, 480));
    bool busyWhileOpen = false;
    // exec() blocks until the window closes, so the closing action is queued beforehand and runs
    // inside its event loop.
    QTimer::singleShot(0, form, [&] {
        busyWhileOpen = modMain::blnBusy;
        if (how == u"close button") {
            QTest::mouseClick(control<QPushButton>(form, "cmdClose"), Qt::LeftButton);
        } else if (how == u"escape" || how == u"enter on the viewport") {
            QWidget* viewport = control<QWidget>(form, "picContainer");
            viewport->setFocus();
            QTest::keyClick(viewport, how == u"escape" ? Qt::Key_Escape : Qt::Key_Return);
        } else if (how == u"enter on close") {
            auto* close = control<QPushButton>(form, "cmdClose");
            close->setFocus();
            // The Enter key of the number pad, which has a key code of its own, different from the
            // Return used on the viewport.
            QTest::keyClick(close, Qt::Key_Enter, Qt::KeypadModifier);
        } else if (how == u"window manager") {
            // Goes through the window handle, as a request from the window system does, and not
            // through the widget's own close().
            form->windowHandle()->close();
        } else {
            form->close();
        }
    });
    // Should the way under test not close the window, the loop still ends, without an unload.
    bool stuck = false;
    // The form is the timer's context, so deleting it cancels the timer. That matters because the
    // lambda refers to local variables, and after exec() returns no event loop runs until the form
    // is deleted.
    QTimer::singleShot(5000, form, [&] {
        stuck = form->isVisible();
        form->hide();
    });
    form->exec();

    QVERIFY(!stuck);
    QVERIFY(busyWhileOpen);
    QVERIFY(!form->isVisible());
    QVERIFY(!modMain::blnBusy);
    QCOMPARE(storedSize(), QSize(420, 480));
    // The settings live where the program's other settings do.
    QVERIFY(QFile::exists(settingsPath()));

    // Unloading runs once: a later close or deletion stores nothing more.
    QFile::remove(settingsPath());
    // Raised again by hand: a second unload would lower the flag and write the file anew, and the
    // two last checks would notice either.
    modMain::blnBusy = true;
    form->close();
    delete m_form;
    QVERIFY(!QFile::exists(settingsPath()));
    QVERIFY(modMain::blnBusy);
}

// Supplies main() with a QApplication, which widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TestPreview)
#include "tst_preview.moc"
