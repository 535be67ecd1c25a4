#pragma once

// The library window's albums: what it knows of each (its present cover, what the look-ups found,
// whether it is ticked for saving) as a table model, and the filter by outcome over it.

#include <Album.h>
#include <CoverFinder.h>

#include <QAbstractTableModel>
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QSortFilterProxyModel>
#include <QString>

#include <functional>
#include <optional>

namespace library {

enum class Status { Waiting, HasCover, Found, Confirmed, NeedsLook, NotFound, Failed, Chosen, Saved };

// The words a list, a filter and a screen reader use: "needs a look", "confirmed by 2 sources".
QString statusText(Status status, int confirmations = 0);
// "1 album", "3 albums".
QString counted(int count, const QString& one, const QString& many);
// What a screen reader hears of an album: "Album by Artist, outcome".
QString albumSpokenName(const QString& title, const QString& artist, Status status, int confirmations = 0);

// A picture the look-ups offered, with its thumbnail once fetched.
struct OfferedCover {
    Library::FoundCover cover;
    QImage thumbnail;
};

struct AlbumRow {
    Library::Album album;
    QImage presentThumbnail;
    Status status = Status::Waiting;
    int confirmations = 0;
    std::optional<OfferedCover> found; // what is saved when the album is ticked
    QList<OfferedCover> candidates;    // what the user chooses from
    bool ticked = false;
    bool overridden = false; // the user chose the cover: the never-smaller rule gives way
    QString problem;         // why it failed, or why its cover file was kept
};

class AlbumModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { AlbumColumn, ArtistColumn, PresentColumn, FoundColumn, StatusColumn, ColumnCount };
    static constexpr int StatusRole = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;

    void setAlbums(const QList<Library::Album>& albums);
    const AlbumRow& row(int index) const { return m_rows.at(index); }
    int albumCount() const { return int(m_rows.size()); }
    // Changes one album; the view follows.
    void update(int index, const std::function<void(AlbumRow&)>& change);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

private:
    QList<AlbumRow> m_rows;
};

// Shows the albums of one outcome, or all of them (no outcome set).
class StatusFilter : public QSortFilterProxyModel {
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setStatus(std::optional<Status> outcome);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    std::optional<Status> m_status;
};

} // namespace library
