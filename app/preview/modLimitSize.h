#pragma once

// The preview window's size: outer sizes (frame included) as the design and the settings give them,
// and the smallest outer size the window may take.

#include "WindowSize.h"

#include <QObject>
#include <QPointer>
#include <QSize>

class QWidget;

namespace modLimitSize {

// The smallest outer size of the preview window in pixels: its design size.
inline constexpr QSize MinimumOuterSize(370, 426);

// The conversions between outer and client sizes, which every window shares.
using WindowSize::frameSize;
using WindowSize::outerSize;
using WindowSize::setOuterSize;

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
