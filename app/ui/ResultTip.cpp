#include "ResultTip.h"

#include "ShownText.h"
#include "covers/SizeTiers.h"

#include <QStringList>

QString resultTipTitle(const QString& key, const JacketeerCore::AWSItem& item)
{
    return QStringLiteral("Information about ") + key + QStringLiteral(" (") +
           ShownText::escaped(item.strASIN) + QStringLiteral(")");
}

QString resultTipText(const JacketeerCore::AWSItem& item)
{
    const auto size = [](qint32 width, qint32 height) {
        return QStringLiteral("%1x%2").arg(width).arg(height);
    };
    // Fields show as the record holds them: an empty one leaves its label alone. A line break or
    // a direction override in a field shows as what it is, so no field forges or turns a line.
    QStringList lines{
        QStringLiteral("General Information:"),
        QStringLiteral("     Title: ") + ShownText::escaped(item.strTitle),
        QStringLiteral("     Artist: ") + ShownText::escaped(item.strArtist),
        QStringLiteral("     Product Group: ") + ShownText::escaped(item.strProductGroup),
        QString(),
        QStringLiteral("Image Dimensions:"),
    };
    for (const covers::SizeTierRow& tier : covers::SizeTiers) {
        lines.append(QStringLiteral("     ") + QLatin1String(tier.name) + QStringLiteral(" Image: ") +
                     size(item.*tier.width, item.*tier.height));
    }
    return lines.join(QStringLiteral("\r\n"));
}
