/*
 * Writes the answer from front to back as one byte string: a fixed head, the caller's totals, an
 * Item for each entry and the closing tags. The totals are not compared with the number of items.
 */
#include "ResultPage.h"

namespace ResultPage {

QByteArray page(const QList<Item>& items, const QByteArray& totalResults, const QByteArray& totalPages)
{
    QByteArray text =
        "<ItemSearchResponse xmlns=\"http://webservices.amazon.com/AWSECommerceService/2005-10-05\">"
        "<Items><Request><IsValid>True</IsValid></Request><TotalResults>" +
        totalResults + "</TotalResults><TotalPages>" + totalPages + "</TotalPages>";
    const auto addPicture = [&text](const char* element, const Picture& picture) {
        // Without an address the whole element is left out, not written empty.
        if (picture.url.isEmpty())
            return;
        text += '<' + QByteArray(element) + "><URL>" + picture.url.toUtf8() + "</URL>";
        // A side of 75 gives Height and Width 75; at 0 the element holds the address alone.
        if (picture.side > 0) {
            const QByteArray side = QByteArray::number(picture.side);
            text += "<Height>" + side + "</Height><Width>" + side + "</Width>";
        }
        text += "</" + QByteArray(element) + '>';
    };
    for (const Item& item : items) {
        text += "<Item><ASIN>" + item.asin.toUtf8() + "</ASIN>";
        addPicture("SmallImage", item.small);
        addPicture("MediumImage", item.medium);
        addPicture("LargeImage", item.large);
        text += "<ItemAttributes><Title>" + item.title + "</Title></ItemAttributes></Item>";
    }
    return text + "</Items></ItemSearchResponse>";
}

} // namespace ResultPage
