#pragma once

// One rule for the size of every window. A window's design gives the area its controls are placed
// in: the client area (the main window, the progress dialog, the About box and the page limit
// dialog, whose controls fill that area to the twip) or, where the design says so, the outer size
// with frame and caption (the preview, whose outer size the settings keep). The other of the two
// is the design size plus or less the frame that the window manager reports; where nothing frames
// the window (offscreen, a bare X server), client and outer size are the same.

#include <QSize>

class QWidget;

namespace WindowSize {

enum class Design { Client, Outer };

// What the window frame adds to the client area: frameGeometry() less geometry(). Zero before the
// window is shown, until the window manager has framed it, and where nothing frames windows. The
// one place client and outer sizes are converted.
QSize frameSize(const QWidget* window);
QSize outerSize(const QWidget* window);
void setOuterSize(QWidget* window, const QSize& outer);

// Gives a window its design size in twips. A client design also fixes the size (those windows
// have a fixed border); an outer design is a starting size, which the window keeps once the frame
// is known through modLimitSize::FormWindowProcess.
void setDesignSize(QWidget* window, const QSize& twips, Design design);

} // namespace WindowSize
