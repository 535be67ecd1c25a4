#include "frmPreview.h"

#include "FaultReport.h"
#include "Twips.h"
#include "WindowSize.h"
#include "modLimitSize.h"
#include "modMouseWheel.h"
#include "ui/AccessibleText.h"
#include "ui/Controls.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSignalBlocker>
#include <QStandardPaths>

#include <cmath>

namespace {

constexpr FaultPlace place(const char* procedure)
{
    return {"Preview Form", "Form", "frmPreview", procedure};
}

constexpr int DefaultHeight = 6390;
constexpr int DefaultWidth = 5550;
// Scroll bar values are 16-bit.
constexpr int ScrollLimit = 32767;
// A bar's small and large change, in twips.
constexpr int SmallChange = 100;
constexpr int LargeChange = 500;

constexpr int twips(int pixels)
{
    return pixels * TwipsPerPixel;
}

QString settingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Jacketeer/Jacketeer.conf");
}

// A stored outer extent in twips: text that is no positive finite number gives the default, and
// more than the screen offers is cut to the screen.
int storedExtent(const QSettings& settings, const QString& key, int defaultTwips, int screenTwips)
{
    bool ok = false;
    const double value = settings.value(key).toString().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0)
        return defaultTwips;
    return int(std::nearbyint(std::min(value, double(screenTwips))));
}

// The picture's overhang over the viewport in twips.
int overhang(int picturePixels, int viewportPixels)
{
    return twips(picturePixels) - twips(viewportPixels);
}

// The whole pixels a bar's value moves the picture by.
int offsetPixels(int value, int twipsPerStep, int overhangTwips)
{
    return pixels(std::min(value * twipsPerStep, overhangTwips));
}

QScrollBar* scrollBar(Qt::Orientation orientation, const char* name, const QRect& place, QWidget* parent)
{
    auto* bar = new QScrollBar(orientation, parent);
    bar->setObjectName(QLatin1String(name));
    bar->setGeometry(place);
    bar->setRange(0, 0);
    bar->setSingleStep(SmallChange);
    bar->setPageStep(LargeChange);
    return bar;
}

} // namespace

frmPreview::frmPreview(QWidget* owner)
    : ModalDialog(owner, QStringLiteral("frmPreview"), QStringLiteral("Preview"))
{

    m_fraPreview = new QGroupBox(QStringLiteral("&Preview"), this);
    m_fraPreview->setObjectName(QStringLiteral("fraPreview"));
    m_fraPreview->setGeometry(twipsRect(120, 120, 5175, 5295));

    m_vsbVScroll = scrollBar(Qt::Vertical, "vsbVScroll", twipsRect(4800, 240, 270, 4575), m_fraPreview);
    m_hsbHScroll = scrollBar(Qt::Horizontal, "hsbHScroll", twipsRect(120, 4920, 4575, 255), m_fraPreview);

    // A plain viewport drawn over the frame: a scroll area would scroll a second time on the wheel.
    m_picContainer = new QFrame(this);
    m_picContainer->setObjectName(QStringLiteral("picContainer"));
    m_picContainer->setGeometry(twipsRect(240, 360, 4575, 4575));
    m_picContainer->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_picContainer->setLineWidth(1);
    m_picContainer->setFocusPolicy(Qt::StrongFocus);

    auto* picture = new ClickableLabel(m_picContainer);
    picture->setObjectName(QStringLiteral("imgPreview"));
    picture->setGeometry(twipsRect(0, 0, 975, 735));
    picture->onClick = [this] {
        imgPreview_Click();
    };
    m_imgPreview = picture;

    // Esc ends in the same unload as the button.
    m_cmdClose = addDefaultButton(QStringLiteral("Close"), "cmdClose", twipsRect(4200, 5520, 1095, 375));

    connect(m_hsbHScroll, &QScrollBar::valueChanged, this, &frmPreview::hsbHScroll_Change);
    connect(m_vsbVScroll, &QScrollBar::valueChanged, this, &frmPreview::vsbVScroll_Change);
    connect(m_cmdClose, &QPushButton::clicked, this, &frmPreview::cmdClose_Click);

    describeForScreenReaders(this);
    Form_Load();
}

frmPreview::~frmPreview()
{
    // A preview deleted without being closed still leaves the program idle.
    unloadOnce();
}

void frmPreview::Form_Load()
{
    guarded(place("Form_Load"), [this] {
        m_wheelHook = new modMouseWheel::PictureBoxWindowProcess(m_vsbVScroll, m_hsbHScroll, this);
        m_picContainer->installEventFilter(m_wheelHook);
        m_sizeHook = new modLimitSize::FormWindowProcess(this, modLimitSize::MinimumOuterSize, this);
        installEventFilter(m_sizeHook);

        QWidget* owner = parentWidget();
        const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
        const QSize available =
            screen ? screen->availableGeometry().size() : QSize(pixels(DefaultWidth), pixels(DefaultHeight));
        const QSettings settings(settingsFile(), QSettings::IniFormat);
        const int height = storedExtent(settings, QStringLiteral("frmPreview/Height"), DefaultHeight,
                                        twips(available.height()));
        const int width = storedExtent(settings, QStringLiteral("frmPreview/Width"), DefaultWidth,
                                       twips(available.width()));
        WindowSize::setDesignSize(this, QSize(width, height), WindowSize::Design::Outer);
        // A window not shown yet gets its resize event only when shown.
        Form_Resize();

        centreOverOwner(modLimitSize::outerSize(this));
    });
}

void frmPreview::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    Form_Resize();
}

void frmPreview::Form_Resize()
{
    guarded(place("Form_Resize"), [this] {
        const QSize outer = modLimitSize::outerSize(this);
        const int width = twips(outer.width());
        const int height = twips(outer.height());

        m_cmdClose->move(pixels(width - twips(m_cmdClose->width()) - 255),
                         pixels(height - twips(m_cmdClose->height()) - 495));
        const int frameHeight = height - 1095;
        const int frameWidth = width - 375;
        m_fraPreview->resize(pixels(frameWidth), pixels(frameHeight));
        m_hsbHScroll->setGeometry(m_hsbHScroll->x(),
                                  pixels(frameHeight - twips(m_hsbHScroll->height()) - 120),
                                  pixels(frameWidth - 600), m_hsbHScroll->height());
        m_picContainer->resize(pixels(frameWidth - 600), pixels(frameHeight - 720));
        m_vsbVScroll->setGeometry(pixels(frameWidth - twips(m_vsbVScroll->width()) - 105), m_vsbVScroll->y(),
                                  m_vsbVScroll->width(), pixels(frameHeight - 720));
        CalculateDimensions();
    });
}

void frmPreview::CalculateDimensions()
{
    guarded(place("CalculateDimensions"), [this] {
        // The picture sits at the viewport's outer corner, so the overhang is over the outer size.
        // A bar that is not needed keeps its maximum and value, and the picture its place.
        if (m_imgPreview->height() >= m_picContainer->height()) {
            m_vsbVScroll->setEnabled(true);
            fitBar(m_vsbVScroll, m_vUnit, overhang(m_imgPreview->height(), m_picContainer->height()));
        } else {
            m_vsbVScroll->setEnabled(false);
        }
        if (m_imgPreview->width() >= m_picContainer->width()) {
            m_hsbHScroll->setEnabled(true);
            fitBar(m_hsbHScroll, m_hUnit, overhang(m_imgPreview->width(), m_picContainer->width()));
        } else {
            m_hsbHScroll->setEnabled(false);
        }
    });
}

// A bar's values are 16-bit: past that, one value stands for several twips, so the bar's end still
// shows the picture's edge and a small change moves about as far on screen as ever. Within the
// range a value is one twip, as it always was.
void frmPreview::fitBar(QScrollBar* bar, BarUnit& unit, int overhangTwips)
{
    const int perStep = overhangTwips > ScrollLimit ? (overhangTwips + ScrollLimit - 1) / ScrollLimit : 1;
    const int shownTwips = bar->value() * unit.twipsPerStep;
    unit = {perStep, overhangTwips};
    {
        // The picture moves once, below, under the new unit.
        const QSignalBlocker quiet(bar);
        bar->setRange(0, (overhangTwips + perStep - 1) / perStep);
        bar->setSingleStep(std::max(1, (SmallChange + perStep / 2) / perStep));
        bar->setPageStep(std::max(1, (LargeChange + perStep / 2) / perStep));
        bar->setValue((shownTwips + perStep / 2) / perStep);
    }
    placePicture();
}

void frmPreview::placePicture()
{
    m_imgPreview->move(-offsetPixels(m_hsbHScroll->value(), m_hUnit.twipsPerStep, m_hUnit.overhang),
                       -offsetPixels(m_vsbVScroll->value(), m_vUnit.twipsPerStep, m_vUnit.overhang));
}

void frmPreview::setPicture(const QImage& picture)
{
    guarded(place("setPicture"), [&] {
        m_imgPreview->setPixmap(QPixmap::fromImage(picture));
        m_imgPreview->resize(picture.size());
        CalculateDimensions();
    });
}

void frmPreview::setFrameCaption(const QString& caption)
{
    m_fraPreview->setTitle(caption);
}

// Both bars report dragging and every other change through valueChanged.
void frmPreview::hsbHScroll_Change(int value)
{
    guarded(place("hsbHScroll_Change"), [&] {
        m_imgPreview->move(-offsetPixels(value, m_hUnit.twipsPerStep, m_hUnit.overhang), m_imgPreview->y());
    });
}

void frmPreview::vsbVScroll_Change(int value)
{
    guarded(place("vsbVScroll_Change"), [&] {
        m_imgPreview->move(m_imgPreview->x(), -offsetPixels(value, m_vUnit.twipsPerStep, m_vUnit.overhang));
    });
}

void frmPreview::imgPreview_Click()
{
    guarded(place("imgPreview_Click"), [this] { m_picContainer->setFocus(Qt::MouseFocusReason); });
}

void frmPreview::cmdClose_Click()
{
    guarded(place("cmdClose_Click"), [this] { close(); });
}

void frmPreview::Form_Unload()
{
    guarded(place("Form_Unload"), [this] {
        const QSize outer = modLimitSize::outerSize(this);
        QSettings settings(settingsFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("frmPreview/Height"), QString::number(twips(outer.height())));
        settings.setValue(QStringLiteral("frmPreview/Width"), QString::number(twips(outer.width())));
        removeEventFilter(m_sizeHook);
        m_picContainer->removeEventFilter(m_wheelHook);
    });
}
