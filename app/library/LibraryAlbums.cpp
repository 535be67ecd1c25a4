/*
 * Holds the library window's albums as table rows and turns each row into the words, thumbnails
 * and check boxes a view asks for. setAlbums() replaces the whole list; after that, changes to a
 * row go through update(), which also tells the views, and setData() takes that path for a tick.
 * data() builds its texts from the small functions above it, so cells and screen reader names use
 * the same wording. StatusFilter sits on top and picks rows by the number data() returns for
 * StatusRole.
 */
#include "LibraryAlbums.h"

namespace library {

namespace {

// Gives an empty string when either side is zero or less, so callers supply their own words for an
// unknown size.
QString sizeText(const QSize& size)
{
    return size.isEmpty() ? QString() : QStringLiteral("%1 × %2").arg(size.width()).arg(size.height());
}

// A missing cover is settled first; after that an embedded cover differs from a file only in its
// suffix, as in "600 × 600, in the tracks".
QString presentText(const Library::PresentCover& cover)
{
    if (!cover.exists())
        return QStringLiteral("none");
    const QString size = cover.size.isEmpty() ? QStringLiteral("size unknown") : sizeText(cover.size);
    return cover.embedded ? QStringLiteral("%1, in the tracks").arg(size) : size;
}

// A found cover takes precedence over candidates. Without one, three candidates read "3
// candidates", and a row with neither gives an empty string.
QString foundText(const AlbumRow& row)
{
    if (!row.found)
        return row.candidates.isEmpty() ? QString()
                                        : counted(int(row.candidates.size()), QStringLiteral("candidate"),
                                                  QStringLiteral("candidates"));
    const Library::FoundCover& cover = row.found->cover;
    // The source's display name is preferred; its plain source value stands in when that name is
    // empty.
    return QStringLiteral("%1, %2").arg(cover.size.isEmpty() ? QStringLiteral("size unknown")
                                                             : sizeText(cover.size),
                                        cover.sourceName.isEmpty() ? cover.source : cover.sourceName);
}

} // namespace

// The confirmations count matters for Confirmed alone; the other outcomes ignore it.
QString statusText(Status status, int confirmations)
{
    switch (status) {
    case Status::Waiting:
        return QStringLiteral("not looked up yet");
    case Status::HasCover:
        return QStringLiteral("has a cover");
    case Status::Found:
        return QStringLiteral("found");
    // With confirmations at 2, the text is "confirmed by 3 sources".
    case Status::Confirmed:
        // The picture's own source and the others that show the same cover.
        return QStringLiteral("confirmed by %1 sources").arg(confirmations + 1);
    case Status::NeedsLook:
        return QStringLiteral("needs a look");
    case Status::NotFound:
        return QStringLiteral("not found");
    case Status::Failed:
        return QStringLiteral("failed");
    case Status::Chosen:
        return QStringLiteral("chosen");
    case Status::Saved:
        return QStringLiteral("saved");
    }
    // The switch has no default label, so a compiler that checks enum switches can point out a new
    // status that has no words yet.
    return QString();
}

// Exactly 1 takes the singular; 0 takes the plural, as in "0 albums".
QString counted(int count, const QString& one, const QString& many)
{
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? one : many);
}

// The three texts go in through one arg() call, so a "%1" inside a title is not taken for a
// placeholder by a later replacement.
QString albumSpokenName(const QString& title, const QString& artist, Status status, int confirmations)
{
    return QStringLiteral("%1 by %2, %3").arg(title, artist, statusText(status, confirmations));
}

// A model reset makes views drop their indexes and selection. Each row starts afresh as Waiting,
// unticked and without thumbnails.
void AlbumModel::setAlbums(const QList<Library::Album>& albums)
{
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(albums.size());
    for (const Library::Album& album : albums) {
        AlbumRow row;
        row.album = album;
        m_rows.append(row);
    }
    endResetModel();
}

// An index outside the list is ignored and `change` is not called. The signal follows the change
// and covers the whole row, because one new status or cover can alter several columns.
void AlbumModel::update(int index, const std::function<void(AlbumRow&)>& change)
{
    if (index < 0 || index >= m_rows.size())
        return;
    change(m_rows[index]);
    Q_EMIT dataChanged(this->index(index, 0), this->index(index, ColumnCount - 1));
}

int AlbumModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int AlbumModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant AlbumModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const AlbumRow& row = m_rows.at(index.row());
    // Answered before the column is looked at, so StatusFilter can ask through column 0.
    if (role == StatusRole)
        return int(row.status);
    const QString spoken = albumSpokenName(row.album.title, row.album.artist, row.status, row.confirmations);
    switch (index.column()) {
    case AlbumColumn:
        if (role == Qt::DisplayRole)
            return row.album.title;
        // Only an album with a cover to save has a check box.
        if (role == Qt::CheckStateRole && row.found)
            return row.ticked ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::AccessibleTextRole)
            return spoken;
        if (role == Qt::ToolTipRole)
            return row.album.folder;
        break;
    case ArtistColumn:
        if (role == Qt::DisplayRole)
            return row.album.artist;
        break;
    case PresentColumn:
        if (role == Qt::DisplayRole)
            return presentText(row.album.cover);
        // A null thumbnail falls through to the empty value at the end, leaving the cell with its
        // text alone.
        if (role == Qt::DecorationRole && !row.presentThumbnail.isNull())
            return row.presentThumbnail;
        if (role == Qt::AccessibleTextRole)
            return QStringLiteral("Present cover: %1").arg(presentText(row.album.cover));
        if (role == Qt::ToolTipRole)
            return row.album.cover.file;
        break;
    case FoundColumn:
        if (role == Qt::DisplayRole)
            return foundText(row);
        if (role == Qt::DecorationRole && row.found && !row.found->thumbnail.isNull())
            return row.found->thumbnail;
        if (role == Qt::AccessibleTextRole) {
            const QString text = foundText(row);
            // An empty cell would be silent to a screen reader, so it is spoken as "none".
            return QStringLiteral("Found cover: %1").arg(text.isEmpty() ? QStringLiteral("none") : text);
        }
        break;
    case StatusColumn:
        if (role == Qt::DisplayRole)
            return statusText(row.status, row.confirmations);
        if (role == Qt::ToolTipRole && !row.problem.isEmpty())
            return row.problem;
        break;
    default:
        break;
    }
    return {};
}

QVariant AlbumModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The order must match the Column enum, whose values index this array.
    static const char* const Titles[ColumnCount] = {"Album", "Artist", "Present cover", "Found cover",
                                                    "Outcome"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(Titles[section]) : QVariant();
}

// Uses the same condition as the check state in data(), so the box and the right to tick it appear
// together. An invalid index has column -1 and fails the first test.
Qt::ItemFlags AlbumModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // Only an album with a cover to save can be ticked.
    if (index.column() == AlbumColumn && index.row() < m_rows.size() && m_rows.at(index.row()).found)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

// Relies on flags() to refuse rows without a found cover. Anything but Qt::Checked unticks the
// row, and update() sends the change signal.
bool AlbumModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || index.column() != AlbumColumn ||
        !(flags(index) & Qt::ItemIsUserCheckable))
        return false;
    update(index.row(), [&](AlbumRow& row) { row.ticked = value.value<Qt::CheckState>() == Qt::Checked; });
    return true;
}

// Passing no value shows all rows again; the rows are tested anew either way.
void StatusFilter::setStatus(std::optional<Status> outcome)
{
    m_status = outcome;
    invalidateFilter();
}

bool StatusFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (!m_status)
        return true;
    // Both sides are compared as int, the form in which data() returns the status.
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    return sourceModel()->data(index, AlbumModel::StatusRole).toInt() == int(*m_status);
}

} // namespace library
