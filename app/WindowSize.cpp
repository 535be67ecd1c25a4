/*
 * Converts between a window's client size and its size with frame, using the frame Qt reports at
 * the moment of the call.
 */
#include "WindowSize.h"

#include "Twips.h"

#include <QWidget>

namespace WindowSize {

QSize frameSize(const QWidget* window)
{
    return window->frameGeometry().size() - window->geometry().size();
}

QSize outerSize(const QWidget* window)
{
    return window->size() + frameSize(window);
}

void setOuterSize(QWidget* window, const QSize& outer)
{
    window->resize(outer - frameSize(window));
}

void setDesignSize(QWidget* window, const QSize& twips, Design design)
{
    // Whole pixels only: 3010 twips give 200, the remainder is dropped.
    const QSize size(pixels(twips.width()), pixels(twips.height()));
    if (design == Design::Client)
        window->setFixedSize(size);
    else
        setOuterSize(window, size);
}

} // namespace WindowSize
