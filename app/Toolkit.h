#pragma once

// The toolkit's dialogs the program relies on beyond its own windows: the modal message box and
// the save and folder dialogs, each behind one seam so a test can answer them. The program's facts (the
// clock, its arguments, the display) live in ProgramFacts.h.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QMessageBox;
class QWidget;

namespace Toolkit {

// Message box styles: a button group in the lowest three bits plus an icon.
enum MessageStyle : qint32 {
    OkOnly = 0,
    YesNoCancel = 3,
    YesNo = 4,
    Critical = 16,
    Question = 32,
    Exclamation = 48,
    Information = 64,
};
// The codes of the buttons a message box returns.
enum MessageAnswer : qint32 { AnswerOk = 1, AnswerCancel = 2, AnswerYes = 6, AnswerNo = 7 };

struct MessageRequest {
    QString text;
    qint32 style = OkOnly;
    QString title;

    friend bool operator==(const MessageRequest&, const MessageRequest&) = default;
};

// Shows a modal message box with plain text that Ctrl+C copies, and returns the button's code.
qint32 messageBox(const MessageRequest& request);
// Lets Ctrl+C copy the box's text, which QMessageBox does on one platform only; `text` is the
// whole message where the box shows less of it.
void makeTextCopyable(QMessageBox* box, const QString& text = QString());
// What a message box shows of a text: bounded to its screen, long words free to wrap.
QString shownMessageText(const QString& text, const QWidget& box);
// Tests answer message boxes through this; an empty handler restores the real box.
using MessageBoxHandler = std::function<qint32(const MessageRequest&)>;
void setMessageBoxHandler(MessageBoxHandler handler);

// The save dialog: offers `fileName`, returns the chosen path or nothing when cancelled. It asks
// before an existing file is replaced.
struct SaveDialogRequest {
    QString fileName;
    QString defaultSuffix;
    QString filter; // Qt's form: "JPEG Files (*.jpg)"
};
std::optional<QString> saveFileDialog(const SaveDialogRequest& request);
using SaveDialogHandler = std::function<std::optional<QString>(const SaveDialogRequest&)>;
void setSaveDialogHandler(SaveDialogHandler handler);

// The folder chooser: returns the chosen folder, or nothing when cancelled.
std::optional<QString> folderDialog(const QString& caption);
using FolderDialogHandler = std::function<std::optional<QString>(const QString& caption)>;
void setFolderDialogHandler(FolderDialogHandler handler);

} // namespace Toolkit
