#pragma once

// A page of search results as the catalogue service answers it, for a test to have served.
// Texts go in as they are, unescaped, so a test can also put markup or oversized text there.

#include <QByteArray>
#include <QList>
#include <QString>

namespace ResultPage {

struct Picture {
    QString url;  // empty: the item has no picture of this size
    int side = 0; // its width and height; 0: the page gives none
};

struct Item {
    QString asin;
    QByteArray title = "t";
    Picture small, medium, large;
};

// A valid page listing `items` whose totals say what the caller says.
QByteArray page(const QList<Item>& items, const QByteArray& totalResults, const QByteArray& totalPages);

} // namespace ResultPage
