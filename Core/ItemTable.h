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
    // Entries past this count were never delivered and are empty.
    qint32 deliveredCount() const { return qint32(m_delivered.size()); }
    // The entry at a 0-based index, empty when never delivered. Throws std::out_of_range.
    AWSItem at(qint64 index) const;
    // The entry to fill at a 0-based index; null when the index lies outside the table.
    AWSItem* slot(qint64 index);

    // The text all entries may hold together: real results stay far below it, but a hostile
    // service could fill every entry of thousands of pages with a page's worth of text.
    static constexpr qint64 MaxTextBytes = qint64(64) * 1024 * 1024;
    // Accounts for an entry whose text changed from `before` to `after` bytes; throws CoreFault
    // (out of memory) once the entries hold more than MaxTextBytes.
    void accountText(qint64 before, qint64 after);
    static qint64 textBytes(const AWSItem& item);

private:
    qint32 m_size;
    qint64 m_textBytes = 0;
    std::vector<AWSItem> m_delivered;
};

} // namespace JacketeerCore
