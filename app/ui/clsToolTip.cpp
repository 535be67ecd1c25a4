/*
 * Remembers the settings of one tip and forwards them to its window while there is one. The icon,
 * title and text setters store the value first, then update a live window; the style and the
 * delays are read only when Create() builds one. The constructor sets the starting values and the
 * destructor takes the window away through Destroy().
 */
#include "clsToolTip.h"

#include "FaultReport.h"
#include "ui/TipWindow.h"

namespace {

constexpr FaultPlace place(const char* procedure)
{
    return {"ToolTip Functions", "Class Module", "clsToolTip", procedure};
}

} // namespace

clsToolTip::clsToolTip(QObject* parent)
    : QObject(parent)
{
    Class_Initialize();
}

clsToolTip::~clsToolTip()
{
    Class_Terminate();
}

TipWindow* clsToolTip::tipWindow() const
{
    return m_tipWindow;
}

void clsToolTip::Class_Initialize()
{
    guarded(place("Class_Initialize"), [this] {
        setStyle(1);
        setIcon(1);
    });
}

void clsToolTip::Class_Terminate()
{
    // A QPointer does not delete what it points to, so the destructor has to ask for the window's
    // removal.
    guarded(place("Class_Terminate"), [this] { Destroy(); });
}

void clsToolTip::setIcon(qint32 lngIcon)
{
    guarded(place("Icon"), [&] {
        m_lngIcon = lngIcon;
        // A live window is updated only when title and icon are both set; otherwise the value
        // waits for the next Create().
        if (m_tipWindow && !m_strTitle.isEmpty() && lngIcon != 0)
            m_tipWindow->setTitle(lngIcon, m_strTitle);
    });
}

void clsToolTip::setStyle(qint32 lngStyle)
{
    guarded(place("Style"), [&] { m_lngStyle = lngStyle; });
}

void clsToolTip::setTitle(const QString& strTitle)
{
    guarded(place("Title"), [&] {
        m_strTitle = strTitle;
        if (m_tipWindow && !strTitle.isEmpty() && m_lngIcon != 0)
            m_tipWindow->setTitle(m_lngIcon, strTitle);
    });
}

void clsToolTip::setToolTip(const QString& strToolTip)
{
    guarded(place("ToolTip"), [&] {
        m_strToolTip = strToolTip;
        if (m_tipWindow)
            m_tipWindow->setText(strToolTip);
    });
}

void clsToolTip::Create(QWidget* tool)
{
    guarded(place("Create"), [&] {
        if (m_tipWindow)
            Destroy();
        auto* tip = new TipWindow(tool, m_lngStyle == 2 ? TipWindow::Balloon : TipWindow::Standard);
        tip->setText(m_strToolTip);
        if (!m_strTitle.isEmpty() || m_lngIcon != 0)
            tip->setTitle(m_lngIcon, m_strTitle);
        tip->setDelays(m_showDelay, m_hideTime);
        // Stored last, so the setters never meet a half-prepared window.
        m_tipWindow = tip;
    });
}

void clsToolTip::Destroy()
{
    guarded(place("Destroy"), [this] {
        if (!m_tipWindow)
            return;
        // The window may be delivering an event of the tool right now: it lets go of the tool at
        // once and goes later.
        m_tipWindow->detach();
        m_tipWindow->deleteLater();
        // deleteLater() leaves the object alive for now, so the QPointer would not be null yet.
        // Clearing it makes a second Destroy() do nothing.
        m_tipWindow = nullptr;
    });
}
