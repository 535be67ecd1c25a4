#pragma once

// The main window's window menu and the window procedure that opens the About box from it. The
// window manager owns the real window menu, so the window offers its own (Alt+Space, the Menu key
// or Shift+F10 outside a text field, or a right click on a free area); each entry sends a
// system-command event through the window's event filters, the last installed first, and what no
// filter takes the window's default handling does.

#include <QEvent>
#include <QObject>
#include <QPointer>

class QMenu;
class QWidget;

namespace modSystemMenu {

// The commands of the standard entries that this window can honour.
constexpr qint32 SC_MINIMIZE = 0xF020;
constexpr qint32 SC_CLOSE = 0xF060;

// The command of the "&About" entry; 0 until the entry exists.
inline qint32 lngAboutMenuID = 0;

// The event type of a system command.
QEvent::Type WM_SYSCOMMAND();

// A window message: its type and its two parameters. It starts ignored; whoever handles it
// accepts it, which is its result (every custom event counts as delivered to a QObject).
class WindowMessageEvent : public QEvent {
public:
    WindowMessageEvent(QEvent::Type type, qint32 wParam, qint32 lParam = 0)
        : QEvent(type)
        , wParam(wParam)
        , lParam(lParam)
    {
        ignore();
    }
    const qint32 wParam;
    const qint32 lParam;
};

// The window's menu, created with its standard entries on first use; null for no window.
QMenu* GetSystemMenu(QWidget* window);
// A command identifier that no entry uses yet.
qint32 newCommandId();
// Sends the command through the window's filters; the window acts on it when none accepted it.
// Returns whether a filter or the window handled it.
bool sendSystemCommand(QWidget* window, qint32 command);

// Opens the About box, owned by the window, when the About command arrives; passes every event on.
class SystemMenuWindowProcess : public QObject {
    Q_OBJECT

public:
    explicit SystemMenuWindowProcess(QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace modSystemMenu
