#pragma once

#include "clsMain.h"

#include <QByteArray>

namespace JacketeerCore {

// Feeds one page's answer, as if it had just been loaded, through the same validation,
// totals and item extraction that Query applies. For the fuzz harness.
struct ResponseReplay {
    static qint32 run(clsMain& core, const QByteArray& body, qint32 page, qint32 pageLimit);
};

} // namespace JacketeerCore
