#include "Controls.h"

#include <QPushButton>

QPushButton* button(const QString& caption, const char* name, const QRect& place, QWidget* parent)
{
    auto* control = new QPushButton(caption, parent);
    control->setObjectName(QLatin1String(name));
    control->setGeometry(place);
    control->setAutoDefault(true);
    return control;
}
