#pragma once

#include <QCloseEvent>
#include <QDialog>

// A dialog whose Form_Unload runs exactly once, however it goes: Qt's accept() and reject() send no
// close event, so done() and closeEvent() both lead here. A subclass's destructor calls
// unloadOnce() too, so a dialog deleted without being closed still unloads.
class UnloadingDialog : public QDialog {
public:
    using QDialog::QDialog;

    void done(int result) override
    {
        unloadOnce();
        QDialog::done(result);
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        unloadOnce();
        QDialog::closeEvent(event);
    }

    virtual void Form_Unload() = 0;

    void unloadOnce()
    {
        if (m_unloaded)
            return;
        m_unloaded = true;
        Form_Unload();
    }

private:
    bool m_unloaded = false;
};
