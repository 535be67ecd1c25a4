// Feeds arbitrary bytes to the catalogue library as a loaded page answer and checks what the
// library reports afterwards. Linked with libFuzzer as fuzz_response, and with replay_main.cpp as
// the corpus replay test.

#include "InternalAccess.h"
#include <JacketeerCore/ServiceConfig.h>
#include <JacketeerCore/clsMain.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QList>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

using JacketeerCore::AWSError;
using JacketeerCore::AWSItem;
using JacketeerCore::clsMain;
using JacketeerCore::InternalAccess;
using JacketeerCore::RuntimeError;

namespace {

constexpr qint32 ItemsPerPage = 10;
// A claimed total may be 2147483647 entries; entries past the delivered ones are all empty alike.
constexpr qint32 EntriesToRead = 64;

constexpr char ErrorPath[] = "aws:ItemSearchResponse/aws:Items/aws:Request/aws:Errors/aws:Error";
constexpr char ErrorCodePath[] = "aws:ItemSearchResponse/aws:Items/aws:Request/aws:Errors/aws:Error/aws:Code";
constexpr char ErrorMessagePath[] =
    "aws:ItemSearchResponse/aws:Items/aws:Request/aws:Errors/aws:Error/aws:Message";
constexpr char ItemPath[] = "aws:ItemSearchResponse/aws:Items/aws:Item";
constexpr char TotalResultsPath[] = "aws:ItemSearchResponse/aws:Items/aws:TotalResults";

// The page limits a caller may pass: none, small, negative, and the ones whose table size
// (ten entries a page) sits at or just past the 32-bit edge.
constexpr std::array<qint32, 8> PageLimits = {1,
                                              2,
                                              -1,
                                              5,
                                              214748364,
                                              214748365,
                                              std::numeric_limits<qint32>::min(),
                                              std::numeric_limits<qint32>::max()};

struct Context {
    const char* pass;
    qint32 page;
    qint32 limit;
    qint32 status;
};

[[noreturn]] void fail(const Context& context, const char* what)
{
    std::fprintf(stderr, "fuzz_response: %s (pass %s, page %d, page limit %d, status %d)\n", what,
                 context.pass, context.page, context.limit, context.status);
    std::fflush(stderr);
    std::abort();
}

void check(bool ok, const Context& context, const char* what)
{
    if (!ok)
        fail(context, what);
}

// An independent reading of the same bytes with libxml2, used only once the library has accepted
// the document, so both see the same tree. Its paths are written out again on purpose: a wrong
// path in the library must not be copied into the check.
class Oracle {
public:
    explicit Oracle(const QByteArray& body)
    {
        const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
        m_document = xmlReadMemory(body.constData(), int(body.size()), "http://replay.invalid/onca/xml",
                                   nullptr, options);
        if (!m_document)
            return;
        m_xpath = xmlXPathNewContext(m_document);
        if (m_xpath)
            xmlXPathRegisterNs(m_xpath, reinterpret_cast<const xmlChar*>("aws"),
                               reinterpret_cast<const xmlChar*>(JacketeerCore::ServiceNamespace));
    }
    ~Oracle()
    {
        if (m_xpath)
            xmlXPathFreeContext(m_xpath);
        if (m_document)
            xmlFreeDoc(m_document);
    }
    Oracle(const Oracle&) = delete;
    Oracle& operator=(const Oracle&) = delete;

    bool usable() const { return m_xpath != nullptr; }

    std::vector<xmlNodePtr> select(const char* path, xmlNodePtr context = nullptr) const
    {
        std::vector<xmlNodePtr> nodes;
        m_xpath->node = context ? context : reinterpret_cast<xmlNodePtr>(m_document);
        xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path), m_xpath);
        if (result && result->type == XPATH_NODESET && result->nodesetval) {
            for (int i = 0; i < result->nodesetval->nodeNr; ++i)
                nodes.push_back(result->nodesetval->nodeTab[i]);
        }
        xmlXPathFreeObject(result);
        return nodes;
    }

    // The text of the first node selected; null when nothing is selected.
    std::optional<QString> first(const char* path, xmlNodePtr context = nullptr) const
    {
        const std::vector<xmlNodePtr> nodes = select(path, context);
        if (nodes.empty())
            return std::nullopt;
        xmlChar* content = xmlNodeGetContent(nodes.front());
        QString text = QString::fromUtf8(reinterpret_cast<const char*>(content));
        xmlFree(content);
        return text;
    }

    // The entry a fully read item must produce: absent elements leave their field empty.
    AWSItem entryFor(xmlNodePtr item) const
    {
        AWSItem entry;
        const auto text = [&](const char* path) {
            return first(path, item).value_or(QString());
        };
        const auto number = [&](const char* path) {
            return first(path, item).value_or(QString()).trimmed().toInt();
        };
        entry.strASIN = text("aws:ASIN");
        entry.strSmallImageURL = text("aws:SmallImage/aws:URL");
        entry.lngSmallImageHeight = number("aws:SmallImage/aws:Height");
        entry.lngSmallImageWidth = number("aws:SmallImage/aws:Width");
        entry.strMediumImageURL = text("aws:MediumImage/aws:URL");
        entry.lngMediumImageHeight = number("aws:MediumImage/aws:Height");
        entry.lngMediumImageWidth = number("aws:MediumImage/aws:Width");
        entry.strLargeImageURL = text("aws:LargeImage/aws:URL");
        entry.lngLargeImageHeight = number("aws:LargeImage/aws:Height");
        entry.lngLargeImageWidth = number("aws:LargeImage/aws:Width");
        entry.strArtist = text("aws:ItemAttributes/aws:Artist");
        entry.strProductGroup = text("aws:ItemAttributes/aws:ProductGroup");
        entry.strTitle = text("aws:ItemAttributes/aws:Title");
        return entry;
    }

private:
    xmlDocPtr m_document = nullptr;
    xmlXPathContextPtr m_xpath = nullptr;
};

bool isKnownStatus(qint32 status)
{
    switch (status) {
    case 200:
    case 402:
    case 403:
    case 404:
    case 405:
    case 407:
    case 500:
    case 501:
    case 502:
        return true;
    default:
        return false;
    }
}

bool isRuntimeStatus(qint32 status)
{
    return status == 500 || status == 501 || status == 502;
}

// The item table as the caller sees it: null when Item(0) says there is none.
std::optional<qint32> entryCount(const clsMain& core, const Context& context)
{
    AWSItem count;
    try {
        count = core.Item(0);
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
    AWSItem expected;
    expected.lngLargeImageHeight = count.lngLargeImageHeight;
    check(count == expected, context, "the count record carries more than the count");
    check(count.lngLargeImageHeight >= 1, context, "an item table exists with no entries");
    return count.lngLargeImageHeight;
}

std::vector<AWSItem> readEntries(const clsMain& core, qint32 count, const Context& context)
{
    std::vector<AWSItem> entries;
    const qint32 readable = qMin(count, EntriesToRead);
    for (qint32 i = 1; i <= readable; ++i) {
        try {
            entries.push_back(core.Item(i));
            check(core.Item(-i) == entries.back(), context, "Item(-n) differs from Item(n)");
        } catch (const std::out_of_range&) {
            fail(context, "Item() threw for an entry inside the table");
        }
    }
    const auto throwsOutOfRange = [&](qint32 entry) {
        try {
            core.Item(entry);
        } catch (const std::out_of_range&) {
            return true;
        }
        return false;
    };
    if (count < std::numeric_limits<qint32>::max()) {
        check(throwsOutOfRange(count + 1), context, "Item() past the table did not throw");
        check(throwsOutOfRange(-(count + 1)), context, "Item() before the table did not throw");
    }
    check(throwsOutOfRange(std::numeric_limits<qint32>::min()), context, "Item(INT_MIN) did not throw");
    return entries;
}

// What every answer must leave behind, whatever the bytes were. `clean` says the object held no
// error from an earlier page, as at the start of a query or after a page that succeeded.
void checkCommon(const clsMain& core, const Context& context, bool clean)
{
    check(isKnownStatus(context.status), context, "unknown status");

    const JacketeerCore::XMLParseError* parseError = core.XMLError();
    check(parseError != nullptr, context, "no parse-error object");
    check(parseError->url() == QStringLiteral("http://replay.invalid/onca/xml"), context,
          "parse-error address");
    if (parseError->errorCode() != 0) {
        check(context.status == 403, context, "a document that failed to parse passed validation");
        check(!parseError->reason().isEmpty(), context, "parse error without a reason");
        check(parseError->line() >= 0 && parseError->linepos() >= 0 && parseError->filepos() >= 0, context,
              "negative parse-error position");
    } else {
        check(parseError->reason().isEmpty(), context, "a reason without a parse error");
    }

    const RuntimeError runtimeError = core.RuntimeError();
    if (isRuntimeStatus(context.status)) {
        check(runtimeError.lngNumber != 0, context, "runtime status without an error number");
        check(!runtimeError.strDescription.isEmpty(), context, "runtime status without a description");
        check(runtimeError.strSource.startsWith(QStringLiteral("JacketeerCore :: clsMain :: ")) ||
                  runtimeError.strSource == QStringLiteral("XmlDocument"),
              context, "runtime error from an unknown source");
        check(runtimeError.lngLine > 0, context, "runtime error without a step");
    } else if (clean) {
        check(runtimeError == RuntimeError(), context,
              "a runtime error was recorded for a non-runtime status");
    }

    if (clean && context.status != 402)
        check(core.AWSError() == AWSError(), context,
              "a service error was recorded for a status other than 402");
}

// The service error must be the one in this body (the first Code and Message the error path finds).
void checkServiceError(const clsMain& core, const Oracle& oracle, const Context& context)
{
    check(!oracle.select(ErrorPath).empty(), context, "status 402 without an error element");
    const AWSError error = core.AWSError();
    check(error.strCode == oracle.first(ErrorCodePath).value_or(QString()), context, "service error code");
    check(error.strMessage == oracle.first(ErrorMessagePath).value_or(QString()), context,
          "service error message");
}

// One page answer after `previous` (the entries before the call, empty for a fresh object): the
// page's items land in their slots whole, everything else stays as it was.
void checkEntries(const clsMain& core, const Oracle& oracle, const Context& context, qint32 count,
                  const std::vector<AWSItem>& previous)
{
    const std::vector<AWSItem> entries = readEntries(core, count, context);
    if (context.status != 200)
        return;
    const std::vector<xmlNodePtr> items = oracle.select(ItemPath);
    check(!items.empty(), context, "status 200 for a page without items");
    const qint64 firstSlot = (qint64(context.page) - 1) * ItemsPerPage;
    for (qsizetype slot = 0; slot < qsizetype(entries.size()); ++slot) {
        const qint64 onPage = slot - firstSlot;
        const AWSItem before = size_t(slot) < previous.size() ? previous[size_t(slot)] : AWSItem();
        if (onPage >= 0 && onPage < qint64(items.size())) {
            // A slot an overlong earlier page filled must not keep that item's fields.
            if (entries[size_t(slot)] != oracle.entryFor(items[size_t(onPage)])) {
                std::fprintf(stderr, "fuzz_response: entry %lld\n", static_cast<long long>(slot) + 1);
                fail(context, "an entry does not hold exactly its item's fields");
            }
        } else {
            check(entries[size_t(slot)] == before, context, "an entry outside the page changed");
        }
    }
}

// The totals of page 1 decide the table size: the claimed total (up to the page bound), or ten
// entries per allowed page.
void checkTableSize(const Oracle& oracle, const Context& context, std::optional<qint32> count)
{
    const bool tableExpected = context.status == 200 || context.status == 407 || context.status == 501;
    if (tableExpected)
        check(count.has_value(), context, "no item table after the totals were read");
    if (context.status == 402 || context.status == 403 || context.status == 404)
        check(!count.has_value(), context, "an item table although the totals were not read");
    if (!count)
        return;
    if (context.limit != 0) {
        check(qint64(*count) == qAbs(qint64(context.limit)) * ItemsPerPage, context,
              "table size differs from the page limit");
        return;
    }
    bool numeric = false;
    const qint32 claimed = oracle.first(TotalResultsPath).value_or(QString()).trimmed().toInt(&numeric);
    // A claim past the page bound reads as that bound given as the page limit.
    const qint32 bounded = qMin(claimed, clsMain::MaxPagesWithoutLimit * ItemsPerPage);
    check(numeric && bounded == *count, context, "table size differs from the claimed total");
}

// Page 1 on a new object, then, as Query would after a good first page, page `nextPage` on it.
void runPass(const QByteArray& body, const char* pass, qint32 limit, qint32 nextPage)
{
    clsMain core;
    Context context{pass, 1, limit, InternalAccess::replayPage(core, body, 1, limit)};
    checkCommon(core, context, true);

    const bool parsed = core.XMLError()->errorCode() == 0;
    const Oracle oracle(parsed ? body : QByteArray());
    if (parsed)
        check(oracle.usable(), context, "the library parsed a document that libxml2 alone rejects");
    if (context.status == 402)
        checkServiceError(core, oracle, context);

    const std::optional<qint32> count = entryCount(core, context);
    checkTableSize(oracle, context, count);
    if (!count)
        return;
    checkEntries(core, oracle, context, *count, {});
    if (context.status != 200)
        return;

    const std::vector<AWSItem> before = readEntries(core, *count, context);
    context = Context{pass, nextPage, limit, InternalAccess::replayPage(core, body, nextPage, limit)};
    checkCommon(core, context, true);
    check(entryCount(core, context) == count, context, "a later page changed the table size");
    checkEntries(core, oracle, context, *count, before);
}

// libxml2 reports encoding trouble on stderr even with NOERROR; the status already says it.
void ignoreLibxmlMessage(void*, const char*, ...) {}

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "fuzz_response";
    static char* argv[] = {name, nullptr};
    // Never destroyed: inputs keep running until the process exits.
    static QCoreApplication* application =
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    Q_UNUSED(application);
    xmlSetGenericErrorFunc(nullptr, ignoreLibxmlMessage);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureApplication();
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));

    runPass(body, "claimed total", 0, 2);
    // The input's length picks the page limit and the later page, so every seed reaches each.
    const qint32 limit = PageLimits[size % PageLimits.size()];
    const qint32 nextPage = 2 + qint32((size / PageLimits.size()) % 4);
    runPass(body, "page limit", limit, nextPage);
    return 0;
}
