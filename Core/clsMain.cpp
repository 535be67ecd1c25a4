#include "clsMain.h"

#include "CoreFault.h"
#include "ItemTable.h"
#include "XmlDocument.h"

#include <QCoreApplication>

#include <limits>
#include <new>
#include <stdexcept>

namespace JacketeerCore {

namespace {

constexpr char IsValidPath[] = "aws:ItemSearchResponse/aws:Items/aws:Request/aws:IsValid";
constexpr char ErrorPath[] = "aws:ItemSearchResponse/aws:Items/aws:Request/aws:Errors/aws:Error";
constexpr char ErrorCodePath[] = "aws:ItemSearchResponse/aws:Items/aws:Request/aws:Errors/aws:Error/aws:Code";
constexpr char ErrorMessagePath[] =
    "aws:ItemSearchResponse/aws:Items/aws:Request/aws:Errors/aws:Error/aws:Message";
constexpr char ItemPath[] = "aws:ItemSearchResponse/aws:Items/aws:Item";
constexpr char TotalResultsPath[] = "aws:ItemSearchResponse/aws:Items/aws:TotalResults";
constexpr char TotalPagesPath[] = "aws:ItemSearchResponse/aws:Items/aws:TotalPages";

constexpr qint32 ItemsPerPage = 10;

// Where each field of an item comes from, in the order the fields are read.
struct ExtractionRow {
    const char* xpath;
    QString AWSItem::*text = nullptr;
    qint32 AWSItem::*integer = nullptr;
};

const ExtractionRow ExtractionTable[] = {
    {"aws:ASIN", &AWSItem::strASIN},
    {"aws:SmallImage/aws:URL", &AWSItem::strSmallImageURL},
    {"aws:SmallImage/aws:Height", nullptr, &AWSItem::lngSmallImageHeight},
    {"aws:SmallImage/aws:Width", nullptr, &AWSItem::lngSmallImageWidth},
    {"aws:MediumImage/aws:URL", &AWSItem::strMediumImageURL},
    {"aws:MediumImage/aws:Height", nullptr, &AWSItem::lngMediumImageHeight},
    {"aws:MediumImage/aws:Width", nullptr, &AWSItem::lngMediumImageWidth},
    {"aws:LargeImage/aws:URL", &AWSItem::strLargeImageURL},
    {"aws:LargeImage/aws:Height", nullptr, &AWSItem::lngLargeImageHeight},
    {"aws:LargeImage/aws:Width", nullptr, &AWSItem::lngLargeImageWidth},
    {"aws:ItemAttributes/aws:Artist", &AWSItem::strArtist},
    {"aws:ItemAttributes/aws:ProductGroup", &AWSItem::strProductGroup},
    {"aws:ItemAttributes/aws:Title", &AWSItem::strTitle},
};

// Ten entries a page for a page limit; the count has to fit the table's 32-bit size.
qint32 tableSizeForPageLimit(qint32 pageLimit)
{
    const qint64 entries = qAbs(qint64(pageLimit)) * ItemsPerPage;
    if (entries > std::numeric_limits<qint32>::max())
        throw CoreFault{FaultNumber::Overflow, QStringLiteral("Overflow")};
    return qint32(entries);
}

} // namespace

clsMain::clsMain(QObject* parent)
    : QObject(parent)
{
    if (!objXMLParser)
        objXMLParser = std::make_unique<XmlDocument>();
    objXMLParser->setSelectionNamespace("aws", ServiceNamespace);
    connect(objXMLParser.get(), &XmlDocument::readyStateChanged, this,
            &clsMain::objXMLParser_OnReadyStateChange);
}

clsMain::~clsMain() = default;

JacketeerCore::AWSError clsMain::AWSError() const
{
    return udtAWSError;
}

void clsMain::Cancel()
{
    blnCancel = true;
}

AWSItem clsMain::Item(qint32 lngItem) const
{
    if (!udtItems)
        throw std::out_of_range("no item table exists");
    if (lngItem == 0) {
        AWSItem count;
        count.lngLargeImageHeight = udtItems->size();
        return count;
    }
    return udtItems->at(qAbs(qint64(lngItem)) - 1);
}

qint32 clsMain::Query(const QString& strQueryString, const QString& strSubscriptionID,
                      const QString& strLocaleURL, const QString& strMediaType,
                      qint32 lngNumberOfPagesToProcess)
{
    if (!objXMLParser) {
        Q_EMIT Done(400);
        return 400;
    }

    qint32 lngResult = 0;
    qint32 lngStep = 2;
    try {
        blnCancel = false;
        blnImageFound = false;
        udtItems.reset();
        udtAWSError = {};
        udtRuntimeError = {};

        lngStep = 3;
        qint32 lngPage = 1;
        qint32 lngTotalPages = 1;

        lngStep = 4;
        Q_EMIT WorkStarted();

        const QString urlTemplate = configuredServiceUrlTemplate();
        for (;;) {
            lngStep = 51;
            Q_EMIT Progress(lngPage, lngTotalPages);

            lngStep = 52;
            Pump();

            lngStep = 53;
            const QByteArray address = buildRequestAddress(urlTemplate, strLocaleURL, lngPage, strMediaType,
                                                           strSubscriptionID, strQueryString);
            if (!objXMLParser->load(address)) {
                lngResult = 401;
                break;
            }

            lngStep = 54;
            if (!WaitForDocument()) {
                lngResult = 600;
                break;
            }

            lngResult = HandleLoadedPage(lngPage, lngNumberOfPagesToProcess, lngTotalPages, lngStep);
            if (lngResult != 200)
                break;

            lngStep = 58;
            if (blnCancel) {
                objXMLParser->abort();
                lngResult = 600;
                break;
            }

            lngStep = 59;
            if (lngPage >= lngTotalPages) {
                lngStep = 6;
                lngResult = blnImageFound ? 200 : 406;
                break;
            }
            ++lngPage;
        }
    } catch (const CoreFault& fault) {
        RecordFault(fault, lngStep, QuerySuffix);
        lngResult = 500;
    } catch (const std::bad_alloc&) {
        RecordFault(CoreFault{FaultNumber::OutOfMemory, QStringLiteral("Out of memory")}, lngStep,
                    QuerySuffix);
        lngResult = 500;
    }

    Q_EMIT Done(lngResult);
    return lngResult;
}

// Blocks in the event loop until the load completes, so the wait costs no CPU while the caller's
// handlers (a Cancel among them) run. False when a Cancel stopped the load.
bool clsMain::WaitForDocument()
{
    do {
        if (blnCancel) {
            objXMLParser->abort();
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    } while (!blnDocumentLoaded);
    return true;
}

qint32 clsMain::HandleLoadedPage(qint32 lngPage, qint32 lngPageLimit, qint32& lngTotalPages, qint32& lngStep)
{
    lngStep = 55;
    qint32 lngResult = ValidateQuery();
    if (lngResult != 200)
        return lngResult;

    if (lngPage == 1) {
        lngResult = ReadTotals(lngPageLimit, lngTotalPages, lngStep);
        if (lngResult != 200)
            return lngResult;
    }

    lngStep = 57;
    return ParseResponse(lngPage);
}

qint32 clsMain::ReadTotals(qint32 lngPageLimit, qint32& lngTotalPages, qint32& lngStep)
{
    lngStep = 561;
    const xmlNodePtr totalResults = objXMLParser->selectSingleNode(TotalResultsPath);
    if (!totalResults)
        return 404;

    lngStep = 562;
    const qint32 lngEntries =
        lngPageLimit == 0 ? toInteger(XmlDocument::text(totalResults)) : tableSizeForPageLimit(lngPageLimit);
    if (lngEntries <= 0)
        throw CoreFault{FaultNumber::SubscriptOutOfRange, QStringLiteral("Subscript out of range")};
    udtItems = std::make_unique<ItemTable>(lngEntries);

    lngStep = 563;
    const xmlNodePtr totalPages = objXMLParser->selectSingleNode(TotalPagesPath);
    if (!totalPages)
        return 407;

    lngStep = 564;
    const qint32 lngServicePages = toInteger(XmlDocument::text(totalPages));
    const qint32 lngLimit = lngEntries / ItemsPerPage;
    lngTotalPages = lngPageLimit != 0 && lngLimit <= lngServicePages ? lngLimit : lngServicePages;

    lngStep = 565;
    Q_EMIT ProgressDataAvailable();
    Q_EMIT Progress(1, lngTotalPages);
    Pump();
    return 200;
}

qint32 clsMain::ValidateQuery()
{
    qint32 lngStep = 1;
    try {
        if (!objXMLParser->selectSingleNode(IsValidPath))
            return 403;

        lngStep = 2;
        if (!objXMLParser->selectSingleNode(ErrorPath)) {
            Pump();
            return 200;
        }

        lngStep = 3;
        if (const xmlNodePtr code = objXMLParser->selectSingleNode(ErrorCodePath))
            udtAWSError.strCode = XmlDocument::text(code);
        if (const xmlNodePtr message = objXMLParser->selectSingleNode(ErrorMessagePath))
            udtAWSError.strMessage = XmlDocument::text(message);
        return 402;
    } catch (const CoreFault& fault) {
        RecordFault(fault, lngStep, ValidateQuerySuffix);
        return 502;
    }
}

qint32 clsMain::ParseResponse(qint32 lngPage)
{
    qint32 lngStep = 1;
    try {
        const std::optional<NodeList> items = objXMLParser->selectNodes(ItemPath);
        if (!items)
            return 405;

        lngStep = 2;
        const int lngCount = items->length();
        for (int i = 0;; ++i) {
            lngStep = 21;
            Pump();

            lngStep = 22;
            const qint64 lngSlot = (qint64(lngPage) - 1) * ItemsPerPage + i;

            lngStep = 23;
            const xmlNodePtr item = items->item(i);
            if (!item)
                throw CoreFault{FaultNumber::ObjectNotSet,
                                QStringLiteral("Object variable or With block variable not set")};
            // An item the table has no room for (an overlong page, an understated total) is skipped.
            if (AWSItem* entry = udtItems ? udtItems->slot(lngSlot) : nullptr) {
                // An overlong page may have filled this slot already; the entry holds one item only.
                *entry = AWSItem();
                for (const ExtractionRow& row : ExtractionTable) {
                    const xmlNodePtr node = objXMLParser->selectSingleNode(row.xpath, item);
                    if (!node)
                        continue;
                    if (row.text) {
                        entry->*row.text = XmlDocument::text(node);
                        if (row.text == &AWSItem::strSmallImageURL)
                            blnImageFound = true;
                    } else {
                        entry->*row.integer = toInteger(XmlDocument::text(node));
                    }
                }
            }

            lngStep = 24;
            if (blnCancel) {
                objXMLParser->abort();
                return 600;
            }

            lngStep = 25;
            if (i + 1 > lngCount - 1)
                return 200;
        }
    } catch (const CoreFault& fault) {
        RecordFault(fault, lngStep, ParseResponseSuffix);
        return 501;
    }
}

JacketeerCore::RuntimeError clsMain::RuntimeError() const
{
    return udtRuntimeError;
}

QString clsMain::StatusCodeDescription(qint32 lngStatusCode) const
{
    switch (lngStatusCode) {
    case 200:
        return QStringLiteral("OK.");
    case 400:
        return QStringLiteral("The XML parser was not instantiated correctly.");
    case 401:
        return QStringLiteral("The XML parser was unable to load the requested document.");
    case 402:
        return QStringLiteral("Amazon Web Services returned an error.");
    case 403:
        return QStringLiteral("Unable to check the validity of the Amazon Web Services request.");
    case 404:
        return QStringLiteral("Unable to retrieve the total number of results.");
    case 405:
        return QStringLiteral("Unable to retrieve the item list.");
    case 406:
        return QStringLiteral("Matches were found, but none of them contained an image.");
    case 407:
        return QStringLiteral("Unable to retrieve the total number of pages.");
    case 500:
        return QStringLiteral("A runtime error occurred while attempting to query Amazon Web Services.");
    case 501:
        return QStringLiteral(
            "A runtime error occurred while attempting to parse the Amazon Web Services response.");
    case 502:
        return QStringLiteral(
            "A runtime error occurred while attempting to validate the Amazon Web Services query.");
    case 600:
        return QStringLiteral("User initialized stop.");
    default:
        return QStringLiteral("Unknown error.");
    }
}

const XMLParseError* clsMain::XMLError() const
{
    return objXMLParser ? &objXMLParser->parseError() : nullptr;
}

void clsMain::objXMLParser_OnReadyStateChange(int readyState)
{
    blnDocumentLoaded = readyState == XmlDocument::Completed;
}

void clsMain::RecordFault(const CoreFault& fault, qint32 lngStep, const char* operation)
{
    udtRuntimeError = runtimeErrorFor(fault, lngStep, QString::fromLatin1(operation));
}

void clsMain::Pump()
{
    QCoreApplication::processEvents();
}

std::unique_ptr<clsMain> CreateObject(const QString& progId)
{
    if (progId == u"JacketeerCore.clsMain")
        return std::make_unique<clsMain>();
    return nullptr;
}

} // namespace JacketeerCore
