/*
 * Stores a query's items by index, growing only as far as the highest slot asked for, and keeps a
 * running total of their text against a limit.
 */
#include "ItemTable.h"

#include "CoreFault.h"

#include <stdexcept>

namespace JacketeerCore {

ItemTable::ItemTable(qint32 size)
    : m_size(size)
{
}

AWSItem ItemTable::at(qint64 index) const
{
    if (index < 0 || index >= m_size)
        throw std::out_of_range("item index outside the item table");
    return index < qint64(m_delivered.size()) ? m_delivered[size_t(index)] : AWSItem();
}

AWSItem* ItemTable::slot(qint64 index)
{
    if (index < 0 || index >= m_size)
        return nullptr;
    // Asking for index 4 of an unfilled table creates five entries, four of them empty. Growing
    // may move the entries, so pointers from earlier calls must not be kept.
    if (index >= qint64(m_delivered.size()))
        m_delivered.resize(size_t(index) + 1);
    return &m_delivered[size_t(index)];
}

void ItemTable::accountText(qint64 before, qint64 after)
{
    m_textBytes += after - before;
    if (m_textBytes > MaxTextBytes)
        throw CoreFault{FaultNumber::OutOfMemory, QStringLiteral("Out of memory")};
}

qint64 ItemTable::textBytes(const AWSItem& item)
{
    const qsizetype characters = item.strArtist.size() + item.strASIN.size() + item.strLargeImageURL.size() +
                                 item.strMediumImageURL.size() + item.strProductGroup.size() +
                                 item.strSmallImageURL.size() + item.strTitle.size();
    return qint64(characters) * qint64(sizeof(QChar));
}

} // namespace JacketeerCore
