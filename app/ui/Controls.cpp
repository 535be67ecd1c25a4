/*
 * Builds named push buttons, and turns a left release inside a label into a call of its onClick
 * function, if one is set.
 */
#include "Controls.h"

#include <QMouseEvent>
#include <QPushButton>

QPushButton* button(const QString& caption, const char* name, const QRect& place, QWidget* parent)
{
    auto* control = new QPushButton(caption, parent);
    control->setObjectName(QLatin1String(name));
    control->setGeometry(place);
    control->setAutoDefault(true);
    return control;
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick)
        onClick();
}
