#pragma once

// The library window's albums: what it knows of each (its present cover, what the look-ups found,
// whether it is ticked for saving) as a table model, and the filter by outcome over it.

#include <Album.h>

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

enum class Outcome { Waiting, HasCover, Found, Confirmed, NeedsLook, NotFound, Failed, Chosen, Saved };

// The words a list, a filter and a screen reader use: "needs a look", "confirmed by 2 sources".
QString outcomeText(Outcome outcome, int confirmations = 0);
// "1 album", "3 albums".
QString counted(int count, const QString& one, const QString& many);
// What a screen reader hears of an album: "Album by Artist, outcome".
QString albumSpokenName(const QString& title, const QString& artist, Outcome outcome, int confirmations = 0);

// One picture a look-up offered for an album.
struct FoundCover {
    QString source; // as shown: "iTunes"
    QString address;    // the picture at the size that is saved
    QByteArray picture; // its bytes, once fetched
    QSize size;
    QImage thumbnail;
    bool png = false;
};

struct AlbumRow {
    Library::Album album;
    QImage presentThumbnail;
    Outcome outcome = Outcome::Waiting;
    int confirmations = 0;
    FoundCover found;            // the cover that is saved when the album is ticked
    QList<FoundCover> candidates; // for an album that needs a look
    bool ticked = false;
    bool overridden = false; // the user chose the cover: the never-smaller rule gives way
    QString problem;         // why it failed
};

class AlbumModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { AlbumColumn, ArtistColumn, PresentColumn, FoundColumn, OutcomeColumn, ColumnCount };
    static constexpr int OutcomeRole = Qt::UserRole + 1;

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
class OutcomeFilter : public QSortFilterProxyModel {
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setOutcome(std::optional<Outcome> outcome);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    std::optional<Outcome> m_outcome;
};

} // namespace library
