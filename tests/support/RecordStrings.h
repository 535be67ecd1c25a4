/*
 * Gives three record types a toString() of their own that builds one line of text. The functions
 * are inline, so several test sources can include them.
 */
#pragma once

// Failing comparisons of the library's records print their fields (found by argument-dependent
// lookup from QCOMPARE).

#include <JacketeerCore/Records.h>

#include <QTest>

namespace JacketeerCore {

inline char* toString(const AWSItem& item)
{
    // Each later arg() fills the lowest placeholder left, so the calls must follow the numbers:
    // the first takes %1 to %5, the small width then lands in %6.
    const QString text =
        QStringLiteral("AWSItem(ASIN \"%1\", title \"%2\", artist \"%3\", group \"%4\", small \"%5\" %6x%7, "
                       "medium \"%8\" %9x%10, large \"%11\" %12x%13)")
            .arg(item.strASIN, item.strTitle, item.strArtist, item.strProductGroup, item.strSmallImageURL)
            .arg(item.lngSmallImageWidth)
            .arg(item.lngSmallImageHeight)
            .arg(item.strMediumImageURL)
            .arg(item.lngMediumImageWidth)
            .arg(item.lngMediumImageHeight)
            .arg(item.strLargeImageURL)
            .arg(item.lngLargeImageWidth)
            .arg(item.lngLargeImageHeight);
    // QTest::toString() allocates the text, and its receiver frees it with delete[].
    return QTest::toString(text);
}

inline char* toString(const AWSError& error)
{
    return QTest::toString(
        QStringLiteral("AWSError(code \"%1\", message \"%2\")").arg(error.strCode, error.strMessage));
}

inline char* toString(const RuntimeError& error)
{
    return QTest::toString(QStringLiteral("RuntimeError(line %1, number %2, \"%3\", source \"%4\")")
                               .arg(error.lngLine)
                               .arg(error.lngNumber)
                               .arg(error.strDescription, error.strSource));
}

} // namespace JacketeerCore
