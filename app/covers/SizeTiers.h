#pragma once

// The sizes a cover picture comes in: one row per tier, walked by everything that handles sizes
// (the size rule, the size list, the command line's help, the result tip). A new tier is one row.

#include <JacketeerCore/Records.h>

#include <QString>
#include <QStringList>

#include <array>

namespace covers {

// The tier's code is the size code the size rule counts down: larger pictures have larger codes.
enum class SizeTier : qint32 { None = 0, Small = 1, Medium = 2, Large = 3 };

struct SizeTierRow {
    SizeTier tier;
    const char* name; // the entry of the size list and of the option, and the tip's label
    QString JacketeerCore::AWSItem::*url;
    qint32 JacketeerCore::AWSItem::*width;
    qint32 JacketeerCore::AWSItem::*height;
};

// Largest first: the order of the size list and the direction the fall-back goes.
inline constexpr auto SizeTiers = std::to_array<SizeTierRow>({
    {SizeTier::Large, "Large", &JacketeerCore::AWSItem::strLargeImageURL,
     &JacketeerCore::AWSItem::lngLargeImageWidth, &JacketeerCore::AWSItem::lngLargeImageHeight},
    {SizeTier::Medium, "Medium", &JacketeerCore::AWSItem::strMediumImageURL,
     &JacketeerCore::AWSItem::lngMediumImageWidth, &JacketeerCore::AWSItem::lngMediumImageHeight},
    {SizeTier::Small, "Small", &JacketeerCore::AWSItem::strSmallImageURL,
     &JacketeerCore::AWSItem::lngSmallImageWidth, &JacketeerCore::AWSItem::lngSmallImageHeight},
});

// The tier a size list without an option selects.
inline constexpr SizeTier DefaultSizeTier = SizeTier::Large;
// The tier the result list shows; an item without it counts as having no picture at all.
inline constexpr SizeTier ThumbnailTier = SizeTier::Small;

// The row of a size code; null for none or an unknown code.
const SizeTierRow* sizeTierRow(qint32 sizeCode);
// The tier's name.
QString sizeTierName(SizeTier tier);
// The size list's entries, in the table's order.
QStringList sizeTierNames();
// The requested size code of the size list's entry at `position`: the first row's code less the
// position, since the codes count down by one row by row (a position outside the list gives a code
// outside the table, which the size rule treats as it treats any such code).
qint32 sizeCodeAtPosition(int position);
// The tiers in words for the command line's help: "Large (default), Medium or Small".
QString sizeTierChoiceText();

// The address, width and height of one tier's picture of an item, as the service stated them.
struct ImageChoice {
    QString url;
    qint32 width = 0;
    qint32 height = 0;
};
ImageChoice imageOfSize(const JacketeerCore::AWSItem& item, qint32 sizeCode);

} // namespace covers
