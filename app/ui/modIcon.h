#pragma once

// The program's own icon: the set "JKT" in every size the resource holds, at :/icons/JKT/<n>.png.

#include <QIcon>
#include <QList>

class QWidget;

namespace modIcon {

// The sizes in pixels of the square pictures of each icon set.
const QList<int>& iconSizes();
// The icon set of that name with every picture that could be loaded; empty when none could.
QIcon programIcon(const QString& strResourceName);
// Gives the window, and the window at the end of its owner chain, the icon set of that name.
void SetIcon(QWidget* window, const QString& strResourceName);

} // namespace modIcon
