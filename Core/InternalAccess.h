#pragma once

#include <JacketeerCore/clsMain.h>

#include <QByteArray>

namespace JacketeerCore {

class XmlDocument;

// What the tests and the fuzz harness reach inside a clsMain. Part of the internal target only.
struct InternalAccess {
    // The object's document, to set the limits of its transfers.
    static XmlDocument& document(clsMain& core);

    // Feeds one page's answer, as if it had just been loaded, through the same validation, totals
    // and item extraction that Query applies, and returns the status Query would see.
    static qint32 replayPage(clsMain& core, const QByteArray& body, qint32 page, qint32 pageLimit);
};

} // namespace JacketeerCore
