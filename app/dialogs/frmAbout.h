#pragma once

#include "UnloadingDialog.h"

class QLabel;
class QPushButton;

// The About box: the program's title and version, the maker's copyright, the icon designer's
// credit and three links. While it is open the program counts as busy (modMain::blnBusy).
// Use: construct, exec(), then deleteLater().
class frmAbout : public UnloadingDialog {
    Q_OBJECT

public:
    explicit frmAbout(QWidget* owner);
    ~frmAbout() override;

private:
    void Form_Load();
    void Form_Unload() override;
    void cmdOK_Click();
    void lblCopyright_Click(int index);
    void lblWeb_Click(int index);
    void lblEMail_Click(int index);

    QLabel* m_lblProgramVersion;
    QLabel* m_lblCopyright[2];
    QPushButton* m_cmdOK;
    bool m_clearsBusy = true;
};
