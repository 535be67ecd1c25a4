/*
 * Loads a given body without a transfer and runs the page handling on it; a CoreFault is recorded
 * and returned as 500, other exceptions pass through.
 */
#include "ResponseReplay.h"

#include "CoreFault.h"
#include "XmlDocument.h"

namespace JacketeerCore {

qint32 ResponseReplay::run(clsMain& core, const QByteArray& body, qint32 page, qint32 pageLimit)
{
    core.objXMLParser->loadXml(body, "http://replay.invalid/onca/xml");
    qint32 totalPages = 1;
    qint32 step = 0;
    try {
        return core.HandleLoadedPage(page, pageLimit, totalPages, step);
    } catch (const CoreFault& fault) {
        core.RecordFault(fault, step, QuerySuffix);
        return 500;
    }
}

} // namespace JacketeerCore
