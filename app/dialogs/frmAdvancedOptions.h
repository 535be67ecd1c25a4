#pragma once

#include <QDialog>

class QSpinBox;

// Sets the page limit (modMain::lngPageLimit) with an up-down control whose text cannot be typed
// into; 0 reads "Unlimited". While it is open the program counts as busy (modMain::blnBusy).
// Use: construct, exec(), then deleteLater().
class frmAdvancedOptions : public QDialog {
    Q_OBJECT

public:
    explicit frmAdvancedOptions(QWidget* owner);
    ~frmAdvancedOptions() override;

public Q_SLOTS:
    // OK, Cancel, Esc, Enter and the close box all unload the window once, here or in closeEvent().
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Form_Load();
    void Form_Unload();
    void cmdOK_Click();
    void cmdCancel_Click();

    QSpinBox* m_udPageLimit;
    bool m_unloaded = false;
};
