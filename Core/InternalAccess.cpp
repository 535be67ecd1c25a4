/*
 * Opens up a clsMain's XML document and replays a page body through its page handling; whatever is
 * thrown there is recorded as a Query fault and returned as 500.
 */
#include "InternalAccess.h"

#include "CoreFault.h"
#include "XmlDocument.h"

namespace JacketeerCore {

XmlDocument& InternalAccess::document(clsMain& core)
{
    return *core.objXMLParser;
}

qint32 InternalAccess::replayPage(clsMain& core, const QByteArray& body, qint32 page, qint32 pageLimit)
{
    core.objXMLParser->loadXml(body, "http://replay.invalid/onca/xml");
    try {
        return core.handleLoadedPage(page, pageLimit, 1).status;
    } catch (...) {
        core.recordFault(currentFault(), core.m_queryStep, QuerySuffix);
        return 500;
    }
}

} // namespace JacketeerCore
