/*
 * Shows an album's found covers as a grid of thumbnails and keeps the one the user settles on. The
 * constructor fills the list from the album's candidates in their order, so a list row doubles as
 * the candidate's index, and both buttons work on the current row. Previewing emits that index and
 * leaves the dialog open; choosing stores it and accepts the dialog. Cancelling leaves the stored
 * choice at -1.
 */
#include "frmCandidates.h"

#include "ui/AccessibleText.h"
#include "ui/Controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

frmCandidates::frmCandidates(QWidget* owner, const library::AlbumRow& album)
    : ModalDialog(owner, QStringLiteral("frmCandidates"),
                  QStringLiteral("%1 by %2").arg(album.album.title, album.album.artist))
{
    auto* layout = new QVBoxLayout(this);
    auto* lblThumbnails = new QLabel(QStringLiteral("&Covers found for this album:"), this);
    lblThumbnails->setObjectName(QStringLiteral("lblThumbnails"));
    layout->addWidget(lblThumbnails);

    // The result list's look: thumbnails in a grid, each with its size and source.
    m_lvwThumbnails = new QListWidget(this);
    m_lvwThumbnails->setObjectName(QStringLiteral("lvwThumbnails"));
    m_lvwThumbnails->setViewMode(QListView::IconMode);
    m_lvwThumbnails->setIconSize(QSize(64, 64));
    m_lvwThumbnails->setGridSize(QSize(150, 110));
    m_lvwThumbnails->setMovement(QListView::Static);
    m_lvwThumbnails->setResizeMode(QListView::Adjust);
    m_lvwThumbnails->setWordWrap(true);
    m_lvwThumbnails->setSelectionMode(QAbstractItemView::SingleSelection);
    lblThumbnails->setBuddy(m_lvwThumbnails);
    // One row for each candidate, none skipped or sorted: previewRequested() and chosen() hand out
    // a row number that the caller uses as an index into album.candidates.
    for (const library::OfferedCover& offered : album.candidates) {
        const Library::FoundCover& cover = offered.cover;
        // QSize::isEmpty() is true when either side is zero or less, so 600 × 0 also reads as
        // unknown.
        const QString size = cover.size.isEmpty()
                                 ? QStringLiteral("size unknown")
                                 : QStringLiteral("%1 × %2").arg(cover.size.width()).arg(cover.size.height());
        const QString source = cover.sourceName.isEmpty() ? cover.source : cover.sourceName;
        // Given the list as its parent, the item appends itself and belongs to the list.
        auto* entry = new QListWidgetItem(QPixmap::fromImage(offered.thumbnail),
                                          QStringLiteral("%1\n%2").arg(size, source), m_lvwThumbnails);
        entry->setData(Qt::AccessibleTextRole,
                       QStringLiteral("%1 by %2, %3, %4").arg(cover.title, cover.artist, size, source));
        entry->setToolTip(QStringLiteral("%1 by %2").arg(cover.title, cover.artist));
    }
    layout->addWidget(m_lvwThumbnails, 1);

    auto* buttons = new QHBoxLayout;
    m_cmdPreview = button(QStringLiteral("&Preview"), "cmdPreview", QRect(), this);
    m_cmdChoose = button(QStringLiteral("&Use This Cover"), "cmdChoose", QRect(), this);
    m_cmdChoose->setDefault(true);
    auto* cmdCancel = button(QStringLiteral("Cancel"), "cmdCancel", QRect(), this);
    buttons->addWidget(m_cmdPreview);
    buttons->addStretch();
    buttons->addWidget(m_cmdChoose);
    buttons->addWidget(cmdCancel);
    layout->addLayout(buttons);

    // With no candidates there is no row to act on, so both buttons stay off; otherwise the first
    // row becomes current and Enter can take it at once.
    const bool any = m_lvwThumbnails->count() > 0;
    m_cmdPreview->setEnabled(any);
    m_cmdChoose->setEnabled(any);
    if (any)
        m_lvwThumbnails->setCurrentRow(0);

    connect(m_cmdPreview, &QPushButton::clicked, this, &frmCandidates::cmdPreview_Click);
    connect(m_cmdChoose, &QPushButton::clicked, this, &frmCandidates::cmdChoose_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_lvwThumbnails, &QListWidget::itemActivated, this, &frmCandidates::cmdChoose_Click);
    resize(560, 380);
    describeForScreenReaders(this);
}

void frmCandidates::cmdPreview_Click()
{
    if (m_lvwThumbnails->currentRow() >= 0)
        Q_EMIT previewRequested(m_lvwThumbnails->currentRow());
}

void frmCandidates::cmdChoose_Click()
{
    // currentRow() is -1 when no item is current; the dialog then stays open.
    m_chosen = m_lvwThumbnails->currentRow();
    if (m_chosen >= 0)
        accept();
}
