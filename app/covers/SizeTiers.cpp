/*
 * Answers every question about cover sizes from the one SizeTiers table. Lookups by code go
 * through sizeTierRow, whose null becomes an empty name or an empty choice, while lookup by list
 * position counts on codes without gaps, which the build checks.
 */
#include "SizeTiers.h"

namespace covers {

namespace {

// The position rule below holds only while the codes count down by one to the smallest tier.
constexpr bool codesCountDownToOne()
{
    for (std::size_t i = 0; i < SizeTiers.size(); ++i) {
        // Three rows must carry the codes 3, 2 and 1 in that order.
        if (qint32(SizeTiers[i].tier) != qint32(SizeTiers.size() - i))
            return false;
    }
    return true;
}
static_assert(codesCountDownToOne());

} // namespace

const SizeTierRow* sizeTierRow(qint32 sizeCode)
{
    for (const SizeTierRow& row : SizeTiers) {
        if (qint32(row.tier) == sizeCode)
            return &row;
    }
    return nullptr;
}

QString sizeTierName(SizeTier tier)
{
    const SizeTierRow* row = sizeTierRow(qint32(tier));
    return row ? QLatin1String(row->name) : QString();
}

QStringList sizeTierNames()
{
    QStringList names;
    for (const SizeTierRow& row : SizeTiers)
        names.append(QLatin1String(row.name));
    return names;
}

qint32 sizeCodeAtPosition(int position)
{
    // Position 0 gives 3 and position 2 gives 1; position -1 gives 4, which has no row.
    return qint32(SizeTiers.front().tier) - position;
}

QString sizeTierChoiceText()
{
    QString text;
    for (std::size_t i = 0; i < SizeTiers.size(); ++i) {
        // The separator precedes each name but the first, and the last one gets "or".
        if (i > 0)
            text += i + 1 == SizeTiers.size() ? QStringLiteral(" or ") : QStringLiteral(", ");
        text += QLatin1String(SizeTiers[i].name);
        if (SizeTiers[i].tier == DefaultSizeTier)
            text += QStringLiteral(" (default)");
    }
    return text;
}

ImageChoice imageOfSize(const JacketeerCore::AWSItem& item, qint32 sizeCode)
{
    const SizeTierRow* row = sizeTierRow(sizeCode);
    if (!row)
        return {};
    return {item.*row->url, item.*row->width, item.*row->height};
}

} // namespace covers
