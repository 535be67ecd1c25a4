#include "modSystemMenu.h"

#include "FaultReport.h"
#include "frmAbout.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextEdit>
#include <QWidget>

namespace modSystemMenu {

namespace {

const QString MenuName = QStringLiteral("windowMenu");

// Opens the window's menu on a right click that no control took, the way the title bar would.
class WindowMenuOpener : public QObject {
public:
    WindowMenuOpener(QWidget* window, QMenu* menu)
        : QObject(window)
        , m_menu(menu)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ContextMenu || !m_menu)
            return false;
        const auto* request = static_cast<QContextMenuEvent*>(event);
        // From the Menu key (X11 sends it this way too) the menu opens where the other keys open it.
        const auto* window = static_cast<QWidget*>(parent());
        m_menu->popup(request->reason() == QContextMenuEvent::Keyboard ? window->mapToGlobal(QPoint(0, 0))
                                                                       : request->globalPos());
        Q_UNUSED(watched);
        return true;
    }

private:
    QPointer<QMenu> m_menu;
};

// A control the user types text into.
bool isTextField(const QWidget* widget)
{
    if (const auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->isEditable();
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget);
}

} // namespace

QEvent::Type WM_SYSCOMMAND()
{
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

qint32 newCommandId()
{
    // Below the standard commands, which all lie from 0xF000 up.
    static qint32 lastId = 0x100;
    return ++lastId;
}

QMenu* GetSystemMenu(QWidget* window)
{
    if (!window)
        return nullptr;
    if (auto* menu = window->findChild<QMenu*>(MenuName, Qt::FindDirectChildrenOnly))
        return menu;

    auto* menu = new QMenu(window);
    menu->setObjectName(MenuName);
    menu->addAction(QStringLiteral("Mi&nimize"))->setData(SC_MINIMIZE);
    menu->addSeparator();
    menu->addAction(QStringLiteral("&Close\tAlt+F4"))->setData(SC_CLOSE);

    // The command runs once the menu has closed, so nothing of the menu is on the stack when a
    // modal box opens or the window goes.
    const QPointer<QWidget> target(window);
    QObject::connect(menu, &QMenu::triggered, window, [target](QAction* action) {
        bool ok = false;
        const qint32 command = action->data().toInt(&ok);
        if (!ok)
            return;
        QMetaObject::invokeMethod(
            target, [target, command] { sendSystemCommand(target, command); }, Qt::QueuedConnection);
    });

    auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, menu,
                     [menu, target] { menu->popup(target->mapToGlobal(QPoint(0, 0))); });
    // Where the window manager takes Alt+Space for its own menu, the Menu key and Shift+F10 still
    // reach this one; a text field keeps them for its own menu.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
        auto* contextKey = new QShortcut(keys, window);
        contextKey->setContext(Qt::WindowShortcut);
        QObject::connect(contextKey, &QShortcut::activated, menu, [menu, target] {
            if (!isTextField(QApplication::focusWidget()))
                menu->popup(target->mapToGlobal(QPoint(0, 0)));
        });
    }
    window->installEventFilter(new WindowMenuOpener(window, menu));
    return menu;
}

bool sendSystemCommand(QWidget* window, qint32 command)
{
    if (!window)
        return false;
    const QPointer<QWidget> target(window);
    WindowMessageEvent message(WM_SYSCOMMAND(), command);
    QCoreApplication::sendEvent(window, &message);
    if (message.isAccepted() || !target)
        return true;
    // The window's own handling of what no filter took.
    switch (command) {
    case SC_MINIMIZE:
        target->showMinimized();
        return true;
    case SC_CLOSE:
        target->close();
        return true;
    default:
        return false;
    }
}

SystemMenuWindowProcess::SystemMenuWindowProcess(QObject* parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("SystemMenuWindowProcess"));
}

bool SystemMenuWindowProcess::eventFilter(QObject* watched, QEvent* event)
{
    return guarded({"System Menu Functions", "Module", "modSystemMenu", "SystemMenuWindowProcess"}, [&] {
        if (event->type() != WM_SYSCOMMAND() || !watched->isWidgetType())
            return false;
        const auto* message = static_cast<const WindowMessageEvent*>(event);
        if (lngAboutMenuID == 0 || message->wParam != lngAboutMenuID)
            return false;

        // The box's wait lets anything run, the window's end and this filter's removal included:
        // nothing of this object is touched after it.
        const QPointer<QWidget> window(static_cast<QWidget*>(watched));
        ModalDialog::openModal(new frmAbout(window));
        // A window that went while the box was open has nobody left to pass the event to.
        return window.isNull();
    });
}

} // namespace modSystemMenu
