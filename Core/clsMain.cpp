#include <JacketeerCore/clsMain.h>

#include "CoreFault.h"
#include "ItemTable.h"
#include "XmlDocument.h"

#include <QCoreApplication>
#include <QPointer>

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

// The step a fault struck in; RuntimeError.lngLine reports it. Query's steps count its outline:
// 2 to 4 before the page loop, 5x within a pass of it (56x reading the totals), 6 after it.
namespace QueryStep {
constexpr qint32 ClearState = 2;
constexpr qint32 SetCounters = 3;
constexpr qint32 RaiseWorkStarted = 4;
constexpr qint32 RaiseProgress = 51;
constexpr qint32 PumpBeforeRequest = 52;
constexpr qint32 StartLoad = 53;
constexpr qint32 WaitForLoad = 54;
constexpr qint32 Validate = 55;
constexpr qint32 ReadTotalResults = 561;
constexpr qint32 CreateTable = 562;
constexpr qint32 ReadTotalPages = 563;
constexpr qint32 SetTotalPages = 564;
constexpr qint32 RaiseTotals = 565;
constexpr qint32 Parse = 57;
constexpr qint32 CheckCancel = 58;
constexpr qint32 NextPage = 59;
constexpr qint32 Finish = 6;
} // namespace QueryStep

// ValidateQuery's steps, in the order of its checks.
namespace ValidateStep {
constexpr qint32 FindIsValid = 1;
constexpr qint32 FindError = 2;
constexpr qint32 ReadError = 3;
} // namespace ValidateStep

// ParseResponse's steps: 1 and 2 before its item loop, 2x within a pass of it.
namespace ParseStep {
constexpr qint32 SelectItems = 1;
constexpr qint32 CountItems = 2;
constexpr qint32 Pump = 21;
constexpr qint32 ComputeSlot = 22;
constexpr qint32 ExtractItem = 23;
constexpr qint32 CheckCancel = 24;
constexpr qint32 NextItem = 25;
} // namespace ParseStep

// Raises one of the object's signals; false when one of its handlers destroyed the object.
template <typename... Args, typename... Values>
bool raise(clsMain* object, void (clsMain::*signal)(Args...), Values... values)
{
    const QPointer<clsMain> alive(object);
    Q_EMIT(object->*signal)(values...);
    return alive;
}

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
    , objXMLParser(std::make_unique<XmlDocument>())
{
    objXMLParser->setSelectionNamespace("aws", ServiceNamespace);
    connect(objXMLParser.get(), &XmlDocument::readyStateChanged, this,
            &clsMain::objXMLParser_OnReadyStateChange);
}

clsMain::~clsMain() = default;

// Lets the caller's events run; false when one of them destroyed this object.
bool clsMain::pump()
{
    const QPointer<clsMain> alive(this);
    QCoreApplication::processEvents();
    return alive;
}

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

qint32 clsMain::DeliveredItemCount() const
{
    return udtItems ? udtItems->deliveredCount() : 0;
}

qint32 clsMain::Query(const QString& strQueryString, const QString& strSubscriptionID,
                      const QString& strLocaleURL, const QString& strMediaType,
                      qint32 lngNumberOfPagesToProcess)
{
    if (m_queryRunning)
        return QueryAlreadyRunning;

    // Handlers run inside every wait and signal below; one of them may destroy this object.
    const QPointer<clsMain> alive(this);
    m_queryRunning = true;
    qint32 result = 0;
    try {
        result = runQuery(strQueryString, strSubscriptionID, strLocaleURL, strMediaType,
                          lngNumberOfPagesToProcess);
    } catch (...) {
        if (alive)
            recordFault(currentFault(), m_queryStep, QuerySuffix);
        result = 500;
    }
    if (!alive)
        return 600;

    // Done's handlers may start the next query; whatever they throw is the caller's own.
    m_queryRunning = false;
    Q_EMIT Done(result);
    return result;
}

qint32 clsMain::runQuery(const QString& strQueryString, const QString& strSubscriptionID,
                         const QString& strLocaleURL, const QString& strMediaType,
                         qint32 lngNumberOfPagesToProcess)
{
    // The constructor makes the parser, so this cannot fail today; it stays as the status a
    // caller is promised for an object without one.
    if (!objXMLParser)
        return 400;

    m_queryStep = QueryStep::ClearState;
    blnCancel = false;
    blnImageFound = false;
    udtItems.reset();
    udtAWSError = {};
    udtRuntimeError = {};

    m_queryStep = QueryStep::SetCounters;
    qint32 page = 1;
    qint32 totalPages = 1;

    m_queryStep = QueryStep::RaiseWorkStarted;
    if (!raise(this, &clsMain::WorkStarted))
        return 600;

    const QString urlTemplate = configuredServiceUrlTemplate();
    for (;;) {
        m_queryStep = QueryStep::RaiseProgress;
        if (!raise(this, &clsMain::Progress, page, totalPages))
            return 600;

        m_queryStep = QueryStep::PumpBeforeRequest;
        if (!pump())
            return 600;

        m_queryStep = QueryStep::StartLoad;
        const QByteArray address = buildRequestAddress(urlTemplate, strLocaleURL, page, strMediaType,
                                                       strSubscriptionID, strQueryString);
        if (!objXMLParser->load(address, maskSubscriptionId(QString::fromUtf8(address))))
            return 401;

        m_queryStep = QueryStep::WaitForLoad;
        if (waitForDocument() != WaitOutcome::Loaded)
            return 600;

        const PageOutcome outcome = handleLoadedPage(page, lngNumberOfPagesToProcess, totalPages);
        // A handler run by the page's pumps may have destroyed this object.
        if (outcome.status != 200)
            return outcome.status;
        totalPages = outcome.totalPages;

        m_queryStep = QueryStep::CheckCancel;
        if (blnCancel) {
            objXMLParser->abort();
            return 600;
        }

        m_queryStep = QueryStep::NextPage;
        if (page >= totalPages)
            break;
        ++page;
    }
    m_queryStep = QueryStep::Finish;
    return blnImageFound ? 200 : 406;
}

// Blocks in the event loop until the load completes, so the wait costs no CPU while the caller's
// handlers (a Cancel among them) run; a load already complete does not wait.
clsMain::WaitOutcome clsMain::waitForDocument()
{
    const QPointer<clsMain> alive(this);
    for (;;) {
        if (blnCancel) {
            objXMLParser->abort();
            return WaitOutcome::Cancelled;
        }
        if (blnDocumentLoaded)
            return WaitOutcome::Loaded;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!alive)
            return WaitOutcome::Destroyed;
    }
}

// Validates the page, reads the totals from page 1, and stores the page's items. Every status
// but 200 ends the query; 600 also when a handler destroyed this object meanwhile.
clsMain::PageOutcome clsMain::handleLoadedPage(qint32 page, qint32 pageLimit, qint32 totalPages)
{
    const QPointer<clsMain> alive(this);
    m_queryStep = QueryStep::Validate;
    PageOutcome outcome{ValidateQuery(), totalPages};
    if (!alive)
        return {600, totalPages};
    if (outcome.status != 200)
        return outcome;

    if (page == 1) {
        outcome = readTotals(pageLimit);
        if (!alive)
            return {600, totalPages};
        if (outcome.status != 200)
            return outcome;
    }

    m_queryStep = QueryStep::Parse;
    outcome.status = ParseResponse(page);
    if (!alive)
        return {600, totalPages};
    return outcome;
}

clsMain::PageOutcome clsMain::readTotals(qint32 pageLimit)
{
    m_queryStep = QueryStep::ReadTotalResults;
    const xmlNodePtr totalResults = objXMLParser->selectSingleNode(TotalResultsPath);
    if (!totalResults)
        return {404, 1};

    m_queryStep = QueryStep::CreateTable;
    qint32 entries = 0;
    if (pageLimit != 0) {
        entries = tableSizeForPageLimit(pageLimit);
    } else {
        entries = toInteger(XmlDocument::text(totalResults));
        // Reading every page of a claimed total could take days; past the bound the query reads
        // as if the bound had been given as its page limit.
        if (entries > MaxPagesWithoutLimit * ItemsPerPage) {
            pageLimit = MaxPagesWithoutLimit;
            entries = tableSizeForPageLimit(pageLimit);
        }
    }
    if (entries <= 0)
        throw CoreFault{FaultNumber::SubscriptOutOfRange, QStringLiteral("Subscript out of range")};
    udtItems = std::make_unique<ItemTable>(entries);

    m_queryStep = QueryStep::ReadTotalPages;
    const xmlNodePtr totalPagesNode = objXMLParser->selectSingleNode(TotalPagesPath);
    if (!totalPagesNode)
        return {407, 1};

    m_queryStep = QueryStep::SetTotalPages;
    const qint32 servicePages = toInteger(XmlDocument::text(totalPagesNode));
    const qint32 limitPages = pageLimit != 0 ? entries / ItemsPerPage : MaxPagesWithoutLimit;
    const qint32 totalPages = limitPages <= servicePages ? limitPages : servicePages;

    m_queryStep = QueryStep::RaiseTotals;
    if (!raise(this, &clsMain::ProgressDataAvailable) || !raise(this, &clsMain::Progress, 1, totalPages) ||
        !pump())
        return {600, totalPages};
    return {200, totalPages};
}

qint32 clsMain::ValidateQuery()
{
    qint32 step = ValidateStep::FindIsValid;
    try {
        if (!objXMLParser->selectSingleNode(IsValidPath))
            return 403;

        step = ValidateStep::FindError;
        if (!objXMLParser->selectSingleNode(ErrorPath)) {
            pump();
            return 200;
        }

        step = ValidateStep::ReadError;
        if (const xmlNodePtr code = objXMLParser->selectSingleNode(ErrorCodePath))
            udtAWSError.strCode = XmlDocument::text(code);
        if (const xmlNodePtr message = objXMLParser->selectSingleNode(ErrorMessagePath))
            udtAWSError.strMessage = XmlDocument::text(message);
        return 402;
    } catch (const CoreFault&) {
        recordFault(currentFault(), step, ValidateQuerySuffix);
        return 502;
    } catch (const std::bad_alloc&) {
        recordFault(currentFault(), step, ValidateQuerySuffix);
        return 502;
    }
}

qint32 clsMain::ParseResponse(qint32 lngPage)
{
    qint32 step = ParseStep::SelectItems;
    try {
        const std::optional<NodeList> items = objXMLParser->selectNodes(ItemPath);
        if (!items)
            return 405;

        step = ParseStep::CountItems;
        const int count = items->length();
        for (int i = 0;; ++i) {
            step = ParseStep::Pump;
            if (!pump())
                return 600;

            step = ParseStep::ComputeSlot;
            const qint64 slot = (qint64(lngPage) - 1) * ItemsPerPage + i;

            step = ParseStep::ExtractItem;
            const xmlNodePtr item = items->item(i);
            if (!item)
                throw CoreFault{FaultNumber::ObjectNotSet,
                                QStringLiteral("Object variable or With block variable not set")};
            // An item the table has no room for (an overlong page, an understated total) is skipped.
            if (AWSItem* entry = udtItems ? udtItems->slot(slot) : nullptr) {
                // An overlong page may have filled this slot already; the entry holds one item only.
                const qint64 textBefore = ItemTable::textBytes(*entry);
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
                udtItems->accountText(textBefore, ItemTable::textBytes(*entry));
            }

            step = ParseStep::CheckCancel;
            if (blnCancel) {
                objXMLParser->abort();
                return 600;
            }

            step = ParseStep::NextItem;
            if (i + 1 > count - 1)
                return 200;
        }
    } catch (const CoreFault&) {
        recordFault(currentFault(), step, ParseResponseSuffix);
        return 501;
    } catch (const std::bad_alloc&) {
        recordFault(currentFault(), step, ParseResponseSuffix);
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
        return QStringLiteral("The catalogue returned an error.");
    case 403:
        return QStringLiteral("Unable to check the validity of the catalogue request.");
    case 404:
        return QStringLiteral("Unable to retrieve the total number of results.");
    case 405:
        return QStringLiteral("Unable to retrieve the item list.");
    case 406:
        return QStringLiteral("Matches were found, but none of them contained an image.");
    case 407:
        return QStringLiteral("Unable to retrieve the total number of pages.");
    case 500:
        return QStringLiteral("A runtime error occurred while attempting to query the catalogue.");
    case 501:
        return QStringLiteral("A runtime error occurred while attempting to parse the catalogue response.");
    case 502:
        return QStringLiteral("A runtime error occurred while attempting to validate the catalogue query.");
    case 600:
        return QStringLiteral("User initialized stop.");
    default:
        return QStringLiteral("Unknown error.");
    }
}

const XMLParseError* clsMain::XMLError() const
{
    // Null only for an object without a parser, which the constructor does not leave.
    return objXMLParser ? &objXMLParser->parseError() : nullptr;
}

void clsMain::objXMLParser_OnReadyStateChange(int readyState)
{
    blnDocumentLoaded = readyState == XmlDocument::Completed;
}

void clsMain::recordFault(const CoreFault& fault, qint32 step, const char* operation)
{
    udtRuntimeError = runtimeErrorFor(fault, step, QString::fromLatin1(operation));
}

std::unique_ptr<clsMain> CreateObject(const QString& progId)
{
    if (progId == u"JacketeerCore.clsMain")
        return std::make_unique<clsMain>();
    return nullptr;
}

} // namespace JacketeerCore
