#pragma once

#include "dialogs/ModalDialog.h"

class QFrame;
class QGroupBox;
class QImage;
class QLabel;
class QPushButton;
class QScrollBar;

namespace modLimitSize {
class FormWindowProcess;
}
namespace modMouseWheel {
class PictureBoxWindowProcess;
}

// One picture at its own size in a viewport with two scroll bars and the mouse wheel. The window
// remembers its outer size. Use: construct, setPicture(), setFrameCaption(), then
// ModalDialog::openModal.
class frmPreview : public ModalDialog {
    Q_OBJECT

public:
    explicit frmPreview(QWidget* owner);
    ~frmPreview() override;

    // Shows the picture unscaled at the viewport's top left corner; the scroll bars follow.
    void setPicture(const QImage& picture);
    // Enables the scroll bar of each direction in which the picture overhangs the viewport and
    // sets its maximum to the overhang in twips; an overhang past the bars' 16-bit range is
    // counted in steps of several twips.
    void CalculateDimensions();
    // The caption of the frame around the viewport.
    void setFrameCaption(const QString& caption);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // How far a bar's values reach: twips per value, and the overhang the last value shows.
    struct BarUnit {
        int twipsPerStep = 1;
        int overhang = 0;
    };

    void fitBar(QScrollBar* bar, BarUnit& unit, int overhangTwips);
    void placePicture();
    void Form_Load();
    void Form_Resize();
    void Form_Unload() override;
    void hsbHScroll_Change(int value);
    void vsbVScroll_Change(int value);
    void imgPreview_Click();
    void cmdClose_Click();

    QGroupBox* m_fraPreview;
    QFrame* m_picContainer;
    QLabel* m_imgPreview;
    QScrollBar* m_vsbVScroll;
    QScrollBar* m_hsbHScroll;
    QPushButton* m_cmdClose;
    BarUnit m_vUnit;
    BarUnit m_hUnit;
    modMouseWheel::PictureBoxWindowProcess* m_wheelHook = nullptr;
    modLimitSize::FormWindowProcess* m_sizeHook = nullptr;
};
