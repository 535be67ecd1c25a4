#include "modLimitSize.h"

#include "FaultReport.h"

#include <QEvent>
#include <QWidget>

namespace modLimitSize {

namespace {

constexpr FaultPlace place(const char* procedure)
{
    return {"Size Limitation Functions", "Module", "modLimitSize", procedure};
}

} // namespace

FormWindowProcess::FormWindowProcess(QWidget* window, const QSize& minimumOuter, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_minimumOuter(minimumOuter)
    , m_frame(frameSize(window))
{
    applyMinimum();
}

// The inner minimum is the minimum outer size less the frame as it is known right now: until the
// window manager has framed the window, and wherever nothing frames it, that is 370 x 426 itself;
// under a frame of 8 x 26 (the design's) it becomes 362 x 400.
void FormWindowProcess::applyMinimum()
{
    m_window->setMinimumSize((m_minimumOuter - m_frame).expandedTo(QSize(0, 0)));
}

bool FormWindowProcess::eventFilter(QObject* watched, QEvent* event)
{
    guarded(place("FormWindowProcess"), [&] {
        const QEvent::Type type = event->type();
        if (watched != m_window || (type != QEvent::Show && type != QEvent::Move && type != QEvent::Resize))
            return;
        const QSize frame = frameSize(m_window);
        if (frame != m_frame) {
            // The window was sized while its frame was different (mostly: not yet known).
            const QSize outer = m_window->size() + m_frame;
            m_frame = frame;
            applyMinimum();
            setOuterSize(m_window, outer.expandedTo(m_minimumOuter));
            return;
        }
        const QSize outer = outerSize(m_window);
        if (type == QEvent::Resize &&
            (outer.width() < m_minimumOuter.width() || outer.height() < m_minimumOuter.height()))
            setOuterSize(m_window, outer.expandedTo(m_minimumOuter));
    });
    return false;
}

} // namespace modLimitSize
