/*
 * Shows a tip beside the pointer, driven by an event filter on the tool and two single-shot
 * timers. Each mouse move over the tool restarts the show timer; when it runs out, the tip is
 * placed and shown and the hide timer starts. Leaving the tool, pressing a button, turning the
 * wheel or hiding the tool takes the tip down and stops both timers. Placement decides the side
 * and position of the balloon's tail, which the window mask and the painting then both read
 * through the same outline.
 */
#include "TipWindow.h"

#include "ShownText.h"
#include "Twips.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>

namespace {

// The tip keeps clear of the pointer: a window under it would take the pointer off the tool,
// which hides the tip, which uncovers the tool again.
constexpr int PointerClearance = 20;
constexpr int TailHeight = 10;
constexpr int TailWidth = 14;
constexpr int CornerRadius = 7;
constexpr int Padding = 6;
constexpr int MaxBodyLines = 30;

// Any number other than 1 to 3 gives SP_CustomBase, which setTitle takes to mean no icon.
QStyle::StandardPixmap standardIcon(qint32 icon)
{
    switch (icon) {
    case 1:
        return QStyle::SP_MessageBoxInformation;
    case 2:
        return QStyle::SP_MessageBoxWarning;
    case 3:
        return QStyle::SP_MessageBoxCritical;
    default:
        return QStyle::SP_CustomBase;
    }
}

} // namespace

TipWindow::TipWindow(QWidget* tool, Shape shape)
    : QWidget(tool, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                        Qt::WindowTransparentForInput)
    , m_tool(tool)
    , m_shape(shape)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    const QFont designFont = useDesignFont(this);
    // The colours of the desktop's tips.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::ToolTipBase));
    colours.setColor(QPalette::WindowText, colours.color(QPalette::ToolTipText));
    setPalette(colours);

    m_icon = new QLabel(this);
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    QFont bold = designFont;
    bold.setBold(true);
    m_title->setFont(bold);
    m_body = new QLabel(this);
    m_body->setTextFormat(Qt::PlainText);
    auto* layout = new QGridLayout(this);
    // Ties the window to the layout's size hint, so it follows every change of text, icon or
    // margins.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setHorizontalSpacing(Padding);
    layout->addWidget(m_icon, 0, 0);
    layout->addWidget(m_title, 0, 1);
    layout->addWidget(m_body, 1, 0, 1, 2);
    m_icon->hide();
    m_title->hide();

    m_showTimer.setSingleShot(true);
    m_hideTimer.setSingleShot(true);
    connect(&m_showTimer, &QTimer::timeout, this, &TipWindow::popUp);
    connect(&m_hideTimer, &QTimer::timeout, this, [this] {
        // A tip that timed out stays away until the pointer leaves the tool and comes back.
        m_popped = true;
        popDown();
    });

    // A scroll area's viewport covers its content and receives the mouse moves there, so it has to
    // be watched along with the tool itself.
    if (auto* scrollArea = qobject_cast<QAbstractScrollArea*>(tool))
        m_toolViewport = scrollArea->viewport();
    for (QWidget* watched : {m_tool.data(), m_toolViewport.data()}) {
        if (!watched)
            continue;
        // Without tracking, Qt reports moves only while a button is down, and resting the pointer
        // would never start the timer.
        watched->setMouseTracking(true);
        watched->installEventFilter(this);
    }
}

TipWindow::~TipWindow()
{
    detach();
}

// Keeps the title as given for titleText(), while the label gets an escaped copy cut to one line.
// Escaping comes first, so a line break in the title becomes visible text and does not count as a
// second line. The icon appears only beside a title that is not empty.
void TipWindow::setTitle(qint32 icon, const QString& title)
{
    m_titleIcon = icon;
    m_titleText = title;
    m_title->setText(
        ShownText::elidedLines(ShownText::escaped(title), m_title->fontMetrics(), widestLine(), 1));
    m_title->setVisible(!title.isEmpty());
    const QStyle::StandardPixmap pixmap = standardIcon(icon);
    if (pixmap != QStyle::SP_CustomBase && !title.isEmpty()) {
        const int size = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
        m_icon->setPixmap(style()->standardIcon(pixmap, nullptr, this).pixmap(size, size));
        m_icon->show();
    } else {
        m_icon->hide();
    }
}

QString TipWindow::titleText() const
{
    return m_titleText;
}

void TipWindow::setText(const QString& text)
{
    // The uncut text is kept for text() and for popUp, which shows nothing while it is empty, even
    // if there is a title.
    m_text = text;
    // The label breaks lines at line feeds, which elidedLines leaves between the lines.
    m_body->setText(ShownText::elidedLines(text, m_body->fontMetrics(), widestLine(), MaxBodyLines));
}

// A tip never takes more than half of its screen's width.
int TipWindow::widestLine() const
{
    const QScreen* screen = m_tool && m_tool->screen() ? m_tool->screen() : QGuiApplication::primaryScreen();
    // A screen 1920 pixels wide allows 960; with no screen known it is 512, and it never falls
    // below 200.
    return qMax(200, (screen ? screen->availableGeometry().width() : 1024) / 2);
}

// Both times are in milliseconds. Until this is called the timers have an interval of 0, so the
// waits would end as soon as they began.
void TipWindow::setDelays(int showDelay, int hideTime)
{
    m_showTimer.setInterval(showDelay);
    m_hideTimer.setInterval(hideTime);
}

void TipWindow::detach()
{
    m_showTimer.stop();
    m_hideTimer.stop();
    // The pointers turn null when their widgets are destroyed, hence the test. Clearing them
    // afterwards makes popUp return at once, and calling this again, as the destructor does, has
    // no further effect.
    for (QWidget* watched : {m_tool.data(), m_toolViewport.data()}) {
        if (watched)
            watched->removeEventFilter(this);
    }
    m_tool = nullptr;
    m_toolViewport = nullptr;
    hide();
}

bool TipWindow::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
        // Global coordinates are stored because the tool and its viewport each have an origin of
        // their own.
        pointerMoved(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        break;
    case QEvent::Leave:
        // Leaving the viewport for the list's own frame or scroll bar is not leaving the tool.
        if (watched == m_tool) {
            m_popped = false;
            popDown();
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::Hide:
        // Here m_popped stays as it is, so after a click the next move may start a new wait
        // without the pointer leaving first.
        popDown();
        break;
    default:
        break;
    }
    // The filter only observes: the tool still receives every event.
    return false;
}

void TipWindow::pointerMoved(const QPoint& globalPosition)
{
    m_pointer = globalPosition;
    // Every move restarts the rest; a shown tip stays where it is.
    if (!isVisible() && !m_popped)
        m_showTimer.start();
}

void TipWindow::popUp()
{
    // The tool may have been hidden, or the pointer may have left it, while the timer ran, so this
    // is checked again before showing.
    if (!m_tool || !m_tool->isVisible() || !m_tool->underMouse() || m_text.isEmpty())
        return;
    placeBeside(m_pointer);
    show();
    m_hideTimer.start();
}

void TipWindow::popDown()
{
    m_showTimer.stop();
    m_hideTimer.stop();
    hide();
}

// Works in a fixed order: the side of the pointer settles the margins, the margins settle the
// window's size, and the size settles the position, the tail and the mask.
void TipWindow::placeBeside(const QPoint& pointer)
{
    const QScreen* screen = m_tool ? m_tool->screen() : nullptr;
    const QRect area =
        screen ? screen->availableGeometry() : QRect(pointer, QSize(1, 1)).adjusted(-4000, -4000, 4000, 4000);

    // Below the pointer when it fits, above it otherwise; the balloon's tail points at it.
    const int tail = m_shape == Balloon ? TailHeight : 0;
    const QSize content = layout()->sizeHint();
    const int height = content.height() + tail;
    // QRect::bottom() is the last row inside, hence the + 1. On a screen 1080 high with the
    // pointer at 1000, a tip 100 high would end at 1120, so it goes above, with its top at 880.
    m_tailUp = pointer.y() + PointerClearance + height <= area.bottom() + 1;
    if (m_shape == Balloon)
        layout()->setContentsMargins(Padding + 2, Padding + (m_tailUp ? tail : 0), Padding + 2,
                                     Padding + (m_tailUp ? 0 : tail));
    else
        layout()->setContentsMargins(Padding, Padding / 2, Padding, Padding / 2);
    adjustSize();

    const int top =
        m_tailUp ? pointer.y() + PointerClearance : pointer.y() - PointerClearance - this->height();
    // A balloon starts 21 pixels left of the pointer, leaving room for the corner and the tail; a
    // plain tip starts 2 pixels to its right.
    const int wanted = pointer.x() - (m_shape == Balloon ? CornerRadius + TailWidth : -2);
    // The inner qMax keeps the bounds in order when the tip is wider than the area; its left edge
    // then stays visible.
    const int left = qBound(area.left(), wanted, qMax(area.left(), area.right() + 1 - width()));
    move(left, top);
    // When the screen's edge has pushed the tip sideways, the tail moves along it towards the
    // pointer but stays between the rounded corners.
    m_tailX =
        qBound(CornerRadius + TailWidth / 2, pointer.x() - left, width() - CornerRadius - TailWidth / 2);
    if (m_shape == Balloon)
        setMask(QRegion(outline().toFillPolygon().toPolygon()));
    else
        clearMask();
}

// Depends on the current size, m_tailUp and m_tailX, so placeBeside sets these before it takes the
// mask from here.
QPainterPath TipWindow::outline() const
{
    QPainterPath path;
    if (m_shape != Balloon) {
        // The half pixel puts a line one pixel wide on pixel centres, inside the window's edge.
        path.addRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        return path;
    }
    const QRectF body =
        QRectF(rect()).adjusted(0.5, m_tailUp ? TailHeight : 0.5, -0.5, m_tailUp ? -0.5 : -TailHeight);
    path.addRoundedRect(body, CornerRadius, CornerRadius);
    QPainterPath tail;
    // The tail's base lies one pixel inside the body, so the two shapes overlap and unite into one
    // outline with no line between them.
    const qreal baseY = m_tailUp ? body.top() + 1 : body.bottom() - 1;
    const qreal tipY = m_tailUp ? 0.5 : height() - 0.5;
    tail.moveTo(m_tailX - TailWidth / 2.0, baseY);
    tail.lineTo(m_tailX - TailWidth / 2.0, tipY);
    tail.lineTo(m_tailX + TailWidth / 2.0, baseY);
    tail.closeSubpath();
    return path.united(tail);
}

void TipWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawPath(outline());
}
