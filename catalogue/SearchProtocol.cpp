/*
 * Turns an ItemSearch request into a complete answer, XML in all but two cases. answer() validates
 * the parameters, asks the Store for one page of items and passes either those items or an
 * ErrorAnswer to writeXml(), which echoes the request both times. The finished XML is cut before
 * its last end tag into a Body, so that padding can be produced while sending. A canned body or a
 * broken store bypasses the XML. Working state lives in locals, so concurrent calls share only the
 * store and the subscription identifier.
 */
#include "SearchProtocol.h"

#include "CatalogueData.h"
#include "Store.h"

#include <QElapsedTimer>
#include <QUuid>
#include <QXmlStreamWriter>

#include <algorithm>
#include <climits>
#include <optional>

namespace Catalogue {

namespace {

const QString Namespace = QStringLiteral("http://webservices.amazon.com/AWSECommerceService/2005-10-05");
// Taken from the store so that the page count worked out in answer() and the slice cut by
// IndexStore::page() cannot drift apart.
constexpr int PageSize = Store::PageSize;

// A refusal that still goes out as service XML with HTTP status 200, unlike a store failure, which
// becomes a plain-text 500.
struct ErrorAnswer {
    QString code;
    QString message;
    // Becomes the IsValid element: true where the request was fine but gave nothing to list, as
    // with no matches or an error reported by the store, false where a parameter was refused.
    bool requestValid = false;
};

// The first failing check is the only one reported: a request with a wrong Operation and no
// Keywords hears only about the Operation. *page is written only after the other checks have
// passed, so the caller gives it a default and must not use it when an error comes back.
std::optional<ErrorAnswer> checkRequest(const SearchRequest& r, const QString& subscriptionId, int* page)
{
    // An empty configured identifier switches this check off. Otherwise the comparison is exact,
    // and a missing parameter fails it too.
    if (!subscriptionId.isEmpty() && r.parameter(QStringLiteral("SubscriptionId")) != subscriptionId) {
        return ErrorAnswer{QStringLiteral("AWS.InvalidParameterValue"),
                           QStringLiteral("The value you specified for SubscriptionId is not a valid "
                                          "subscription identifier."),
                           false};
    }
    const QString operation = r.parameter(QStringLiteral("Operation"));
    if (operation != QLatin1String("ItemSearch")) {
        return ErrorAnswer{
            QStringLiteral("AWS.InvalidOperationParameter"),
            operation.isEmpty()
                ? QStringLiteral("Your request is missing the Operation parameter. Valid values "
                                 "for the Operation parameter include ItemSearch.")
                : QStringLiteral("The Operation parameter is invalid. Please modify the "
                                 "Operation parameter and retry. Valid values for the "
                                 "Operation parameter include ItemSearch."),
            false};
    }
    for (const QString& required : {QStringLiteral("Keywords"), QStringLiteral("SearchIndex")}) {
        // Trimming serves only this test: blanks alone count as missing, but the store later
        // receives the keywords as they came.
        if (r.parameter(required).trimmed().isEmpty()) {
            return ErrorAnswer{QStringLiteral("AWS.MissingParameters"),
                               QStringLiteral("Your request is missing required parameters. Required "
                                              "parameters include %1.")
                                   .arg(required),
                               false};
        }
    }
    if (!knownSearchIndexes().contains(r.parameter(QStringLiteral("SearchIndex")))) {
        return ErrorAnswer{QStringLiteral("AWS.InvalidEnumeratedParameter"),
                           QStringLiteral("The value you specified for SearchIndex is invalid. Valid values "
                                          "include [ 'DVD','Music','Software' ]."),
                           false};
    }
    const QString pageText = r.parameter(QStringLiteral("ItemPage"));
    // An absent ItemPage is null and means page 1, while an empty but non-null one goes through
    // toInt(), fails and is refused.
    bool ok = true;
    *page = pageText.isNull() ? 1 : pageText.toInt(&ok);
    // toInt() accepts a leading plus sign and surrounding blanks, so "+2" and " 2" would pass as 2
    // without the two character tests. Zero, negative numbers and values too large for an int are
    // refused here as well.
    if (!ok || *page < 1 || pageText.contains(QLatin1Char('+')) || pageText.contains(QLatin1Char(' '))) {
        return ErrorAnswer{QStringLiteral("AWS.InvalidParameterValue"),
                           QStringLiteral("%1 is not a valid value for ItemPage. Please change this value "
                                          "and retry your request.")
                               .arg(pageText),
                           false};
    }
    return std::nullopt;
}

// Echoes the parameters in a fixed element order, whatever order they arrived in, and also for
// refused requests, so the values may be invalid. isNull() decides, not isEmpty(): a parameter
// sent empty gives an empty element, an absent one gives none.
void writeSearchRequest(QXmlStreamWriter& w, const SearchRequest& r)
{
    w.writeStartElement(QStringLiteral("ItemSearchRequest"));
    for (const QString& name : {QStringLiteral("ItemPage"), QStringLiteral("Keywords")}) {
        if (!r.parameter(name).isNull()) {
            w.writeTextElement(name, r.parameter(name));
        }
    }
    const QString groups = r.parameter(QStringLiteral("ResponseGroup"));
    // One element per group: "Small,Images" gives two ResponseGroup elements, and the empty piece
    // in "Small,,Images" vanishes.
    for (const QString& group : groups.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        w.writeTextElement(QStringLiteral("ResponseGroup"), group);
    }
    if (!r.parameter(QStringLiteral("SearchIndex")).isNull()) {
        w.writeTextElement(QStringLiteral("SearchIndex"), r.parameter(QStringLiteral("SearchIndex")));
    }
    w.writeEndElement();
}

// writeItem() uses this both directly under Item and inside ImageSet, so a change here shows in
// both places.
void writeImages(QXmlStreamWriter& w, const Item& item, const QString& root, const ProtocolFaults& f)
{
    // Indexed by the numeric value of ImageSize, so the names must follow the order of the
    // enumerators, starting at 0.
    static const QString elementNames[] = {QStringLiteral("SmallImage"), QStringLiteral("MediumImage"),
                                           QStringLiteral("LargeImage")};
    for (const ImageSize size : AllImageSizes) {
        const ImageInfo& info = item.image(size);
        if (!info.present) {
            continue;
        }
        w.writeStartElement(elementNames[static_cast<int>(size)]);
        // The item's own address wins; otherwise one is built from root. The three-argument arg()
        // substitutes in a single pass, so a "%2" inside root is not expanded again.
        w.writeTextElement(
            QStringLiteral("URL"),
            !info.url.isEmpty()
                ? info.url
                : QStringLiteral("http://%1/images/%2.%3.jpg").arg(root, item.asin, imageSizeName(size)));
        w.writeStartElement(QStringLiteral("Height"));
        w.writeAttribute(QStringLiteral("Units"), QStringLiteral("pixels"));
        // The fault puts a word where a number belongs; the element and its Units attribute stay
        // as usual.
        w.writeCharacters(f.badImageHeight ? QStringLiteral("tall") : QString::number(info.height));
        w.writeEndElement();
        w.writeStartElement(QStringLiteral("Width"));
        w.writeAttribute(QStringLiteral("Units"), QStringLiteral("pixels"));
        w.writeCharacters(QString::number(info.width));
        w.writeEndElement();
        w.writeEndElement();
    }
}

// root: host[:port] and any path prefix of the pictures' addresses.
void writeItem(QXmlStreamWriter& w, const Item& item, const QString& root, const ProtocolFaults& f)
{
    w.writeStartElement(QStringLiteral("Item"));
    w.writeTextElement(QStringLiteral("ASIN"), item.asin);
    if (item.hasDetailPage) {
        w.writeTextElement(QStringLiteral("DetailPageURL"),
                           QStringLiteral("http://www.%1/dp/%2").arg(item.locale, item.asin));
    }
    w.writeTextElement(QStringLiteral("SalesRank"), QString::number(item.salesRank));
    writeImages(w, item, root, f);
    // Keeps an item without pictures from getting an empty ImageSets wrapper.
    if (std::any_of(item.images.begin(), item.images.end(), [](const ImageInfo& i) { return i.present; })) {
        w.writeStartElement(QStringLiteral("ImageSets"));
        w.writeStartElement(QStringLiteral("ImageSet"));
        w.writeAttribute(QStringLiteral("Category"), QStringLiteral("primary"));
        writeImages(w, item, root, f);
        w.writeEndElement();
        w.writeEndElement();
    }
    w.writeStartElement(QStringLiteral("ItemAttributes"));
    if (!item.artist.isEmpty()) {
        w.writeTextElement(QStringLiteral("Artist"), item.artist);
    }
    w.writeTextElement(QStringLiteral("ProductGroup"), item.searchIndex);
    w.writeTextElement(QStringLiteral("Title"), item.title);
    w.writeEndElement();
    w.writeEndElement();
}

// An error replaces the totals and the items, even when pageItems is not empty. The timer must
// already be running, since its reading goes into the answer.
QByteArray writeXml(const SearchRequest& r, const std::optional<ErrorAnswer>& error,
                    const QList<Item>& pageItems, qint64 totalResults, qint64 totalPages,
                    const ProtocolFaults& f, const QElapsedTimer& timer)
{
    QByteArray xml;
    // Unindented, as the service itself answers.
    QXmlStreamWriter w(&xml);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("ItemSearchResponse"));
    w.writeDefaultNamespace(Namespace);

    w.writeStartElement(QStringLiteral("OperationRequest"));
    w.writeStartElement(QStringLiteral("HTTPHeaders"));
    // writeEmptyElement() needs no matching end: the next two attributes attach to Header, and the
    // writeEndElement() after them closes HTTPHeaders.
    w.writeEmptyElement(QStringLiteral("Header"));
    w.writeAttribute(QStringLiteral("Name"), QStringLiteral("UserAgent"));
    w.writeAttribute(QStringLiteral("Value"), r.userAgent);
    w.writeEndElement();
    w.writeTextElement(QStringLiteral("RequestId"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    w.writeStartElement(QStringLiteral("Arguments"));
    // Duplicates are echoed too, in arrival order, although the checks look only at the first
    // value of a name.
    for (const auto& [key, value] : r.parameters) {
        w.writeEmptyElement(QStringLiteral("Argument"));
        w.writeAttribute(QStringLiteral("Name"), key);
        w.writeAttribute(QStringLiteral("Value"), shownValue(key, value));
    }
    w.writeEndElement();
    // The floor of 1000 ns prints as 0.000001, the smallest step six decimals can show, so the
    // time never reads as zero.
    w.writeTextElement(QStringLiteral("RequestProcessingTime"),
                       QString::number(std::max<qint64>(timer.nsecsElapsed(), 1000) / 1e9, 'f', 6));
    w.writeEndElement(); // OperationRequest

    w.writeStartElement(QStringLiteral("Items"));
    w.writeStartElement(QStringLiteral("Request"));
    if (!f.omitIsValid) {
        const bool valid = !error || error->requestValid;
        w.writeTextElement(QStringLiteral("IsValid"),
                           valid ? QStringLiteral("True") : QStringLiteral("False"));
    }
    // A request for another operation gets no ItemSearchRequest echo, only the Arguments list
    // above.
    if (r.parameter(QStringLiteral("Operation")) == QLatin1String("ItemSearch")) {
        writeSearchRequest(w, r);
    }
    if (error) {
        w.writeStartElement(QStringLiteral("Errors"));
        w.writeStartElement(QStringLiteral("Error"));
        w.writeTextElement(QStringLiteral("Code"), error->code);
        w.writeTextElement(QStringLiteral("Message"), error->message);
        w.writeEndElement();
        w.writeEndElement();
    }
    w.writeEndElement(); // Request
    if (!error) {
        if (!f.omitTotalResults) {
            w.writeTextElement(QStringLiteral("TotalResults"), QString::number(totalResults));
        }
        if (!f.omitTotalPages) {
            w.writeTextElement(QStringLiteral("TotalPages"), QString::number(totalPages));
        }
        // With emptyItemPage the loop never starts, while the totals written just before still
        // announce items.
        for (qsizetype i = 0; !f.emptyItemPage && i < pageItems.size(); ++i) {
            writeItem(w, pageItems.at(i), r.host + r.pathPrefix, f);
        }
    }
    w.writeEndElement(); // Items
    w.writeEndElement(); // ItemSearchResponse
    w.writeEndDocument();
    return xml;
}

} // namespace

// padding must not be negative, because the sum is cast to an unsigned type; answer() clamps it to
// 0.
size_t Body::size() const
{
    return static_cast<size_t>(head.size() + padding + tail.size());
}

// Treats the three parts as one run of bytes and takes from each what the range covers. With a
// head of 5, padding of 10 and a tail of 4, slice(3, 14) takes 2 bytes of head, 10 spaces and 2
// bytes of tail. offset must not exceed size(); a range that runs past the end gives a shorter
// string.
std::string Body::slice(size_t offset, size_t length) const
{
    std::string out;
    out.reserve(length);
    const auto headSize = static_cast<size_t>(head.size());
    const auto padEnd = headSize + static_cast<size_t>(padding);
    while (length > 0) {
        size_t n = 0;
        if (offset < headSize) {
            n = std::min(length, headSize - offset);
            out.append(head.constData() + offset, n);
        } else if (offset < padEnd) {
            n = std::min(length, padEnd - offset);
            out.append(n, ' ');
        } else {
            n = std::min(length, size() - offset);
            // At the very end n is 0 and length would no longer shrink, so without this exit the
            // loop would not finish.
            if (n == 0) {
                break;
            }
            out.append(tail.constData() + (offset - padEnd), n);
        }
        offset += n;
        length -= n;
    }
    return out;
}

// Names are compared case-sensitively: "keywords" does not stand in for "Keywords".
QString firstValue(const Parameters& parameters, const QString& name)
{
    for (const auto& [key, value] : parameters) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

QString shownValue(const QString& key, const QString& value)
{
    return key == QLatin1String("SubscriptionId") ? QStringLiteral("********") : value;
}

QString SearchRequest::parameter(const QString& name) const
{
    return firstValue(parameters, name);
}

// m_store is initialised from m_ownStore, which works because the class declares m_ownStore first.
// IndexStore keeps a reference to index, so index must outlive this object.
SearchProtocol::SearchProtocol(const CatalogueIndex& index, QString subscriptionId)
    : m_ownStore(std::make_unique<IndexStore>(index))
    , m_store(m_ownStore.get())
    , m_subscriptionId(std::move(subscriptionId))
{
}

// m_ownStore stays null here, so destroying the protocol leaves the store alone.
SearchProtocol::SearchProtocol(Store& store, QString subscriptionId)
    : m_store(&store)
    , m_subscriptionId(std::move(subscriptionId))
{
}

// Defined here because the header only forward-declares Store, and destroying the unique_ptr needs
// the complete type.
SearchProtocol::~SearchProtocol() = default;

// Runs the whole search, then copies out one page. A page past the end has no items but still
// carries the real total, from which answer() makes its range error.
StorePage IndexStore::page(const StoreQuery& query)
{
    StorePage result;
    QList<const Item*> found;
    QString searchError;
    if (!m_index.search(query.locale, query.searchIndex, query.keywords, &found, &searchError)) {
        result.outcome = StorePage::Outcome::StoreFailed;
        result.errorMessage = searchError;
        return result;
    }
    result.totalResults = found.size();
    // For page 3 of 25 hits, first is 20 and the loop copies items 20 to 24. The cast comes before
    // the multiplication, so with a 64-bit qsizetype a huge page number does not overflow; a
    // negative start yields no items.
    const qsizetype first = static_cast<qsizetype>(query.page - 1) * PageSize;
    for (qsizetype i = first; i >= 0 && i < std::min(first + PageSize, found.size()); ++i) {
        result.items.append(*found.at(i));
    }
    return result;
}

SearchAnswer SearchProtocol::answer(const SearchRequest& r, const ProtocolFaults& f) const
{
    QElapsedTimer timer;
    // Started before the checks and the search so that RequestProcessingTime covers both.
    timer.start();
    SearchAnswer result;
    result.contentType = "text/xml; charset=UTF-8";
    // Goes out with status 200 without a look at the request or the store, so the other protocol
    // faults have no effect beside it.
    if (!f.cannedBody.isEmpty()) {
        result.body.head = f.cannedBody;
        return result;
    }
    int page = 1;
    std::optional<ErrorAnswer> error = checkRequest(r, m_subscriptionId, &page);
    StorePage found;
    qint64 totalResults = 0;
    qint64 totalPages = 0;
    if (!error) {
        found = m_store->page(StoreQuery{r.locale, r.parameter(QStringLiteral("SearchIndex")),
                                         r.parameter(QStringLiteral("Keywords")), page});
        if (found.outcome == StorePage::Outcome::StoreFailed) {
            // A broken store is the server's fault, never "no match".
            result.status = 500;
            result.contentType = "text/plain";
            result.body.head = "Internal error: the search failed: " + found.errorMessage.toUtf8() + "\n";
            return result;
        }
        // Setting error here skips the block below, so the totals of a store that reported an
        // error are never used.
        if (found.outcome == StorePage::Outcome::ServiceError) {
            error = ErrorAnswer{found.errorCode, found.errorMessage, true};
        }
    }
    if (!error) {
        // A claimed total changes the announced numbers and the page limit, not the items: with 25
        // real hits and a claim of 1000, page 50 passes the range check and IndexStore returns
        // nothing for it.
        totalResults = f.claimedTotal != 0 ? f.claimedTotal : found.totalResults;
        // Rounds up: 25 results give (25 + 9) / 10 = 3 pages. The cap keeps the count within int,
        // the type of page.
        totalPages =
            totalResults > 0 ? std::min<qint64>((totalResults + PageSize - 1) / PageSize, INT_MAX) : 0;
        // Tests the store's own total, so a claimed total cannot turn an empty search into a hit.
        if (found.totalResults == 0) {
            error = ErrorAnswer{QStringLiteral("AWS.ECommerceService.NoExactMatches"),
                                QStringLiteral("We did not find any matches for your request."), true};
        } else if (page > totalPages) {
            error =
                ErrorAnswer{QStringLiteral("AWS.ParameterOutOfRange"),
                            QStringLiteral("The value you specified for ItemPage is invalid. Valid values "
                                           "must be between 1 and %1.")
                                .arg(totalPages),
                            false};
        }
    }
    const QByteArray xml = writeXml(r, error, found.items, totalResults, totalPages, f, timer);
    const QByteArray closing = "</ItemSearchResponse>";
    // White space between the end of Items and the root's end tag leaves the XML well-formed, so
    // the padding goes there. closing must match the root element that writeXml() opens.
    const qsizetype split = xml.lastIndexOf(closing);
    result.body = Body{xml.left(split), f.paddingBytes > 0 ? f.paddingBytes : 0, xml.mid(split)};
    // Echoed values cannot be hit by this replacement, because the writer escapes "<" in them.
    if (f.malformedXml) {
        result.body.head.replace("</Items>", ""); // leaves Items unclosed
    }
    return result;
}

} // namespace Catalogue
