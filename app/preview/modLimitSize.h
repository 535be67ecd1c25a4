#pragma once

// The preview window's size: outer sizes (frame included) as the design and the settings give them,
// and the smallest outer size the window may take.

#include <QObject>
#include <QPointer>
#include <QSize>

class QWidget;

namespace modLimitSize {

// The smallest outer size of the preview window in pixels: its design size.
inline constexpr QSize MinimumOuterSize(370, 426);

// What the window frame adds to the inner size: frameGeometry() less geometry(). Zero before the
// window is shown, until the window manager has framed it, and where nothing frames windows
// (offscreen, a bare X server). The one place outer and inner sizes are converted.
QSize frameSize(const QWidget* window);
QSize outerSize(const QWidget* window);
void setOuterSize(QWidget* window, const QSize& outer);

// Keeps the window at or above a minimum outer size, and keeps its outer size when the frame
// becomes known or changes, so a remembered size does not grow by the frame at every opening.
// Passes every event on.
class FormWindowProcess : public QObject {
    Q_OBJECT

public:
    FormWindowProcess(QWidget* window, const QSize& minimumOuter, QObject* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyMinimum();

    QPointer<QWidget> m_window;
    QSize m_minimumOuter;
    QSize m_frame; // the frame as last seen
};

} // namespace modLimitSize
