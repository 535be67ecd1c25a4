/*
 * Holds the program-wide busy flag from a dialog's construction to its unload and lets that unload
 * run once. Closing by result or by window both reach unloadOnce(), where m_unloaded stops the
 * second pass. Since the flag's earlier value is put back, a nested dialog leaves it set for the
 * outer one.
 */
#include "ModalDialog.h"

#include "ProgramWideState.h"
#include "Twips.h"
#include "ui/Controls.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

ModalDialog::ModalDialog(QWidget* owner, const QString& name, const QString& title)
    : QDialog(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint)
    , m_busyFound(modMain::blnBusy)
{
    modMain::blnBusy = true;
    setObjectName(name);
    setWindowTitle(title);
    useDesignFont(this);
}

// A subclass with a Form_Unload of its own has run it from its destructor; a dialog without one
// only has the flag to put back.
ModalDialog::~ModalDialog()
{
    // Form_Unload is not called here: the subclass part is already gone, so only the base's empty
    // version would run.
    if (m_unloaded)
        return;
    m_unloaded = true;
    modMain::blnBusy = m_busyFound;
}

void ModalDialog::done(int result)
{
    unloadOnce();
    QDialog::done(result);
}

void ModalDialog::openModal(ModalDialog* dialog)
{
    // The pointer turns null if the dialog is deleted during exec(), which prevents a second
    // deletion.
    const QPointer<ModalDialog> shown(dialog);
    dialog->exec();
    if (shown)
        shown->deleteLater();
}

void ModalDialog::closeEvent(QCloseEvent* event)
{
    unloadOnce();
    QDialog::closeEvent(event);
}

void ModalDialog::unloadOnce()
{
    if (m_unloaded)
        return;
    // Set before Form_Unload, so a close triggered from inside it returns at once.
    m_unloaded = true;
    Form_Unload();
    modMain::blnBusy = m_busyFound;
}

QPushButton* ModalDialog::addDefaultButton(const QString& caption, const char* name, const QRect& place)
{
    QPushButton* control = button(caption, name, place, this);
    control->setDefault(true);
    return control;
}

void ModalDialog::centreOverOwner(QSize outer)
{
    // A window's position is that of its frame.
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    const QPoint centre = owner    ? owner->frameGeometry().center()
                          : screen ? screen->availableGeometry().center()
                                   : QPoint(outer.width() / 2, outer.height() / 2);
    // A centre of 500, 400 and an outer size of 300 by 200 put the corner at 350, 300.
    move(centre - QPoint(outer.width() / 2, outer.height() / 2));
}
