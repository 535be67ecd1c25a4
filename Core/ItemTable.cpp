#include "ItemTable.h"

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
    if (index >= qint64(m_delivered.size()))
        m_delivered.resize(size_t(index) + 1);
    return &m_delivered[size_t(index)];
}

} // namespace JacketeerCore
