#pragma once

#include "ModalDialog.h"

class QSpinBox;

// Sets the page limit (modMain::lngPageLimit) with an up-down control whose text cannot be typed
// into; 0 reads "Unlimited". Opened through ModalDialog::openModal.
class frmAdvancedOptions : public ModalDialog {
    Q_OBJECT

public:
    explicit frmAdvancedOptions(QWidget* owner);

private:
    void Form_Load();
    void cmdOK_Click();
    void cmdCancel_Click();

    QSpinBox* m_udPageLimit;
};
