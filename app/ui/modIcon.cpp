#include "modIcon.h"

#include "FaultReport.h"

#include <QPixmap>
#include <QWidget>

namespace modIcon {

const QList<int>& iconSizes()
{
    static const QList<int> sizes{16, 32, 48, 128, 256};
    return sizes;
}

QIcon programIcon(const QString& strResourceName)
{
    QIcon icon;
    for (const int size : iconSizes()) {
        const QPixmap picture(QStringLiteral(":/icons/%1/%2.png").arg(strResourceName).arg(size));
        if (!picture.isNull())
            icon.addPixmap(picture);
    }
    return icon;
}

void SetIcon(QWidget* window, const QString& strResourceName)
{
    guarded({"Icon Functions", "Module", "modIcon", "SetIcon"}, [&] {
        if (!window)
            return;
        window = window->window();
        // A window's owner is the window its parent widget lies in.
        QWidget* ownerChainEnd = window;
        while (QWidget* owner = ownerChainEnd->parentWidget())
            ownerChainEnd = owner->window();

        // One icon carries every size: the platform picks the one that fits each use. An icon
        // that cannot be loaded is set empty all the same.
        const QIcon icon = programIcon(strResourceName);
        ownerChainEnd->setWindowIcon(icon);
        window->setWindowIcon(icon);
    });
}

} // namespace modIcon
