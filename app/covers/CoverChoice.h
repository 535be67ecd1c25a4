#pragma once

// Which picture of an item is fetched: the size rule applied to the user's wish, the message
// when no size is acceptable, and the addresses of the result list's pictures. No widgets.

#include "SizeTiers.h"

#include <QStringList>

namespace JacketeerCore {
class clsMain;
} // namespace JacketeerCore

namespace covers {

// The size the user asks for (a size code) and whether a smaller picture may stand in.
struct SizeWish {
    qint32 requestedSize = 0;
    bool degrade = false;
};

// The size code to fetch for item `itemNumber` (modMain::AvailableImageSize); when none is
// acceptable, the user is told so and the answer is 0.
qint32 chooseSize(const JacketeerCore::clsMain& core, qint32 itemNumber, const SizeWish& wish);
// The address, width and height of the item's picture of a chosen size, from a fresh record.
ImageChoice pictureOfSize(const JacketeerCore::clsMain& core, qint32 itemNumber, qint32 sizeCode);
// The addresses of the result list's pictures of items `first` to `count`; empty where an item has
// none.
QStringList thumbnailAddresses(const JacketeerCore::clsMain& core, qint32 count, qint32 first = 1);

} // namespace covers
