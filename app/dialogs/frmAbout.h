#pragma once

#include "ModalDialog.h"

class QLabel;
class QPushButton;

// The About box: the program's title and version, the maker's copyright, the icon designer's
// credit and three links. Opened through ModalDialog::openModal.
class frmAbout : public ModalDialog {
    Q_OBJECT

public:
    explicit frmAbout(QWidget* owner);

private:
    void Form_Load();
    void cmdOK_Click();
    void lblCopyright_Click(int index);
    void lblWeb_Click(int index);
    void lblEMail_Click(int index);

    QLabel* m_lblProgramVersion;
    QLabel* m_lblCopyright[2];
    QPushButton* m_cmdOK;
};
