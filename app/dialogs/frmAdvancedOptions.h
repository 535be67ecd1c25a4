#pragma once

#include "UnloadingDialog.h"

class QSpinBox;

// Sets the page limit (modMain::lngPageLimit) with an up-down control whose text cannot be typed
// into; 0 reads "Unlimited". While it is open the program counts as busy (modMain::blnBusy).
// Use: construct, exec(), then deleteLater().
class frmAdvancedOptions : public UnloadingDialog {
    Q_OBJECT

public:
    explicit frmAdvancedOptions(QWidget* owner);
    ~frmAdvancedOptions() override;

private:
    void Form_Load();
    void Form_Unload() override;
    void cmdOK_Click();
    void cmdCancel_Click();

    QSpinBox* m_udPageLimit;
};
