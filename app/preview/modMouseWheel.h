#pragma once

// The mouse wheel over the preview's viewport.

#include <QObject>
#include <QPointer>

class QScrollBar;

namespace modMouseWheel {

// While the preview window is visible, every wheel event over the viewport moves a scroll bar by
// one small change: the horizontal bar while Shift is down, else the vertical one. The events
// always go on, so nothing else must scroll the viewport as well.
class PictureBoxWindowProcess : public QObject {
    Q_OBJECT

public:
    PictureBoxWindowProcess(QScrollBar* vertical, QScrollBar* horizontal, QObject* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QScrollBar> m_vertical;
    QPointer<QScrollBar> m_horizontal;
};

} // namespace modMouseWheel
