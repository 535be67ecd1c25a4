#pragma once

#include <QDialog>

class QCloseEvent;
class QPushButton;

// The base every dialog of the program shares.
// - Form_Unload runs exactly once, however the dialog goes: Qt's accept() and reject() send no
//   close event, so done() and closeEvent() both lead here. A dialog deleted without being closed
//   still unloads: a subclass with a Form_Unload of its own calls unloadOnce() in its destructor.
// - The busy flag (modMain::blnBusy): set from construction to the unload, which puts back the
//   value the dialog found. A dialog opened in the middle of a command leaves the flag to the
//   command, which clears it after its last message.
// - Opened modally through openModal, which releases it once closed.
class ModalDialog : public QDialog {
public:
    // A dialog over `owner` with its object name and caption, in the design font.
    ModalDialog(QWidget* owner, const QString& name, const QString& title);
    ~ModalDialog() override;

    void done(int result) override;

    // Shows `dialog` modally and releases it with deleteLater once it is closed, unless something
    // deleted it during its loop.
    static void openModal(ModalDialog* dialog);

protected:
    void closeEvent(QCloseEvent* event) override;

    // What the dialog releases as it goes; the base then puts the busy flag back.
    virtual void Form_Unload() {}
    void unloadOnce();

    // The dialog's OK or Close button: Enter presses it wherever the focus is.
    QPushButton* addDefaultButton(const QString& caption, const char* name, const QRect& place);
    // Places the dialog, `outer` large with its frame, at the centre of its owner's window, else
    // of the primary screen.
    void centreOverOwner(QSize outer);

private:
    bool m_unloaded = false;
    bool m_busyFound = false;
};
