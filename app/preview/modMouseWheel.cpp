#include "modMouseWheel.h"

#include "FaultReport.h"

#include <QGuiApplication>
#include <QScrollBar>
#include <QWheelEvent>

namespace modMouseWheel {

PictureBoxWindowProcess::PictureBoxWindowProcess(QScrollBar* vertical, QScrollBar* horizontal,
                                                 QObject* parent)
    : QObject(parent)
    , m_vertical(vertical)
    , m_horizontal(horizontal)
{
}

bool PictureBoxWindowProcess::eventFilter(QObject* watched, QEvent* event)
{
    guarded({"Mouse Wheel Functions", "Module", "modMouseWheel", "PictureBoxWindowProcess"}, [&] {
        if (event->type() != QEvent::Wheel || !watched->isWidgetType() ||
            !static_cast<QWidget*>(watched)->window()->isVisible())
            return;
        // Only the vertical wheel counts; an event without it (a sideways swipe) is not a step.
        const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
        if (delta == 0)
            return;
        // The keyboard's state now, not the one the event was queued with.
        const bool shift = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
        QScrollBar* bar = shift ? m_horizontal : m_vertical;
        if (!bar || !bar->isEnabled())
            return;
        // One small change per event, however far the wheel turned.
        const int step = delta > 0 ? -bar->singleStep() : bar->singleStep();
        bar->setValue(qBound(bar->minimum(), bar->value() + step, bar->maximum()));
    });
    return false;
}

} // namespace modMouseWheel
