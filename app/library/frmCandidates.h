#pragma once

#include "LibraryAlbums.h"
#include "dialogs/ModalDialog.h"

class QListWidget;
class QPushButton;

// An album's candidates as thumbnails with their sizes and sources: the user previews them and picks
// the one that becomes the album's cover. Opened through ModalDialog::openModal; read chosen() after.
class frmCandidates : public ModalDialog {
    Q_OBJECT

public:
    frmCandidates(QWidget* owner, const library::AlbumRow& album);

    // The candidate picked, -1 when none was.
    int chosen() const { return m_chosen; }

Q_SIGNALS:
    // The user asked to see this candidate at its own size.
    void previewRequested(int candidate);

private:
    void cmdPreview_Click();
    void cmdChoose_Click();

    QListWidget* m_lvwThumbnails;
    QPushButton* m_cmdPreview;
    QPushButton* m_cmdChoose;
    int m_chosen = -1;
};
