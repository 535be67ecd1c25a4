#include "ResultTip.h"

#include <QStringList>

QString resultTipTitle(const QString& key, const JacketeerCore::AWSItem& item)
{
    return QStringLiteral("Information about ") + key + QStringLiteral(" (") + item.strASIN +
           QStringLiteral(")");
}

QString resultTipText(const JacketeerCore::AWSItem& item)
{
    const auto size = [](qint32 width, qint32 height) {
        return QStringLiteral("%1x%2").arg(width).arg(height);
    };
    // Fields show as the record holds them: an empty one leaves its label alone.
    return QStringList{
        QStringLiteral("General Information:"),
        QStringLiteral("     Title: ") + item.strTitle,
        QStringLiteral("     Artist: ") + item.strArtist,
        QStringLiteral("     Product Group: ") + item.strProductGroup,
        QString(),
        QStringLiteral("Image Dimensions:"),
        QStringLiteral("     Large Image: ") + size(item.lngLargeImageWidth, item.lngLargeImageHeight),
        QStringLiteral("     Medium Image: ") + size(item.lngMediumImageWidth, item.lngMediumImageHeight),
        QStringLiteral("     Small Image: ") + size(item.lngSmallImageWidth, item.lngSmallImageHeight),
    }
        .join(QStringLiteral("\r\n"));
}
