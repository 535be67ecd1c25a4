#pragma once

#include <JacketeerCore/Records.h>

#include <vector>

namespace JacketeerCore {

// The item table of one query. Its size is what the service's totals call for, but only the
// entries actually delivered take memory, so a wildly claimed total costs nothing.
class ItemTable {
public:
    explicit ItemTable(qint32 size);

    qint32 size() const { return m_size; }
    // The entry at a 0-based index, empty when never delivered. Throws std::out_of_range.
    AWSItem at(qint64 index) const;
    // The entry to fill at a 0-based index; null when the index lies outside the table.
    AWSItem* slot(qint64 index);

private:
    qint32 m_size;
    std::vector<AWSItem> m_delivered;
};

} // namespace JacketeerCore
