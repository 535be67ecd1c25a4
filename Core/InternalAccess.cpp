#include "InternalAccess.h"

#include "CoreFault.h"
#include "XmlDocument.h"

#include <new>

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
    } catch (const CoreFault& fault) {
        core.recordFault(fault, core.m_queryStep, QuerySuffix);
    } catch (const std::bad_alloc&) {
        core.recordFault(CoreFault{FaultNumber::OutOfMemory, QStringLiteral("Out of memory")},
                         core.m_queryStep, QuerySuffix);
    }
    return 500;
}

} // namespace JacketeerCore
