/*
 * Leads from an item number to a picture address: the size rule settles the code, and imageOfSize
 * reads the matching fields of the item's record.
 */
#include "CoverChoice.h"

#include "Toolkit.h"
#include "modMain.h"

#include <JacketeerCore/clsMain.h>

namespace covers {

qint32 chooseSize(const JacketeerCore::clsMain& core, qint32 itemNumber, const SizeWish& wish)
{
    const qint32 size = modMain::AvailableImageSize(core, wish.requestedSize, itemNumber, wish.degrade);
    if (size == 0) {
        modMain::InformUser(QStringLiteral("The desired image size is unfortunately not available."),
                            Toolkit::Information, QStringLiteral("Information"));
    }
    return size;
}

ImageChoice pictureOfSize(const JacketeerCore::clsMain& core, qint32 itemNumber, qint32 sizeCode)
{
    return imageOfSize(core.Item(itemNumber), sizeCode);
}

QStringList thumbnailAddresses(const JacketeerCore::clsMain& core, qint32 count, qint32 first)
{
    QStringList addresses;
    // Both ends count, so items 3 to 5 reserve 3 entries.
    addresses.reserve(qMax(0, count - first + 1));
    // An item without a picture keeps its place as an empty entry, so index k belongs to item
    // first + k.
    for (qint32 n = first; n <= count; ++n)
        addresses.append(imageOfSize(core.Item(n), qint32(ThumbnailTier)).url);
    return addresses;
}

} // namespace covers
