#pragma once

// The controls every window builds the same way.

#include <QRect>
#include <QString>

class QPushButton;
class QWidget;

// A push button with its caption, object name and place. A focused button takes Enter itself;
// otherwise the window's default button does.
QPushButton* button(const QString& caption, const char* name, const QRect& place, QWidget* parent);
