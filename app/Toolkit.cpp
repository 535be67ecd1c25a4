/*
 * Shows the program's modal message box, save dialog and folder dialog, each only when no handler
 * has been set to answer in its place. The handlers live in function-local statics that the
 * setters overwrite and the dialog functions test before they build any window. A message box
 * carries its text twice: a version fitted to the screen for display, and the whole message in a
 * filter that serves the copy key.
 */
#include "Toolkit.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "ui/ShownText.h"

namespace Toolkit {

namespace {

// The static is built on the first call, so setting a handler works however early it happens. The
// returned reference serves both the setter and the test for an empty handler.
MessageBoxHandler& messageBoxHandler()
{
    static MessageBoxHandler handler;
    return handler;
}

SaveDialogHandler& saveDialogHandler()
{
    static SaveDialogHandler handler;
    return handler;
}

FolderDialogHandler& folderDialogHandler()
{
    static FolderDialogHandler handler;
    return handler;
}

// Takes the copy key from the box and its label and fills the clipboard itself. The box is the
// filter's parent and deletes it, so nobody else has to free it.
class CopyFilter : public QObject {
public:
    CopyFilter(QMessageBox* box, const QString& text)
        : QObject(box)
        , m_box(box)
        , m_text(text)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The type is tested first because the cast to QKeyEvent holds only for key events.
        if (event->type() != QEvent::KeyPress || !static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy))
            return false;
        // A selection copies what it shows; otherwise the whole message as it was given.
        const auto* label = qobject_cast<QLabel*>(watched);
        // A null m_text means the box already shows the whole message; an empty but non-null one
        // is copied as it is.
        const QString text = label && label->hasSelectedText()
                                 ? ShownText::withoutBreaks(label->selectedText())
                                 : (m_text.isNull() ? m_box->text() : m_text);
        QGuiApplication::clipboard()->setText(text);
        // True ends the event here, so the box's own copy handling cannot overwrite the clipboard.
        return true;
    }

private:
    QMessageBox* m_box;
    QString m_text;
};

QMessageBox::Icon iconOf(qint32 style)
{
    // The mask keeps only the icon bits: YesNo with Question is 36, and 36 & 0x70 gives 32.
    // Exclamation (48) contains the bits of both Critical and Question, so the value is compared
    // whole, not bit by bit.
    switch (style & 0x70) {
    case Critical:
        return QMessageBox::Critical;
    case Question:
        return QMessageBox::Question;
    case Exclamation:
        return QMessageBox::Warning;
    case Information:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

} // namespace

qint32 messageBox(const MessageRequest& request)
{
    if (messageBoxHandler())
        return messageBoxHandler()(request);

    // The box starts without text because shownMessageText needs its font and screen to measure
    // by.
    QMessageBox box(iconOf(request.style), request.title, QString(), QMessageBox::NoButton,
                    QApplication::activeWindow());
    // Without this, a message that contains tags could be shown as rich text.
    box.setTextFormat(Qt::PlainText);
    box.setText(shownMessageText(request.text, box));
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    makeTextCopyable(&box, request.text);
    const auto add = [&box](QMessageBox::StandardButton button) {
        box.addButton(button);
    };
    // The lowest three bits choose the buttons, so 36 & 0x7 gives YesNo; a group not listed gets
    // OK alone. The escape button is what the Escape key and closing the window answer.
    switch (request.style & 0x7) {
    case YesNoCancel:
        add(QMessageBox::Yes), add(QMessageBox::No), add(QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case YesNo:
        add(QMessageBox::Yes), add(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        break;
    default:
        add(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Yes:
        return AnswerYes;
    case QMessageBox::No:
        return AnswerNo;
    case QMessageBox::Cancel:
        return AnswerCancel;
    default:
        return AnswerOk;
    }
}

void makeTextCopyable(QMessageBox* box, const QString& text)
{
    auto* filter = new CopyFilter(box, text);
    // The label needs the filter as well, since it receives the key press first while it has the
    // focus.
    box->installEventFilter(filter);
    // The label copies what is selected in it; the breaks that let long words wrap stay behind.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        label->installEventFilter(filter);
}

QString shownMessageText(const QString& text, const QWidget& box)
{
    // As much as the box can show on its screen: it keeps to two thirds of the screen's height
    // and to the width a message box wraps its text at.
    const QScreen* screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen();
    const QSize area = screen ? screen->availableGeometry().size() : QSize(800, 600);
    const QFontMetrics metrics = box.fontMetrics();
    // With an area 600 high and a line spacing of 15, 400 / 15 gives 26, less 4 leaves 22 rows.
    // The inner qMax prevents a division by zero, the outer one keeps at least 4 rows.
    const int rows = qMax(4, area.height() * 2 / 3 / qMax(1, metrics.lineSpacing()) - 4);
    const int textWidth = qMax(120, qMin(area.width() / 2, 500) - 120);
    // Measured by the wide letter W, so ordinary text usually takes less room: an area 800 wide
    // gives a text width of 280, and a W of 10 pixels gives 28 characters.
    const int rowLength = qMax(10, textWidth / qMax(1, metrics.horizontalAdvance(QLatin1Char('W'))));
    return ShownText::breakable(ShownText::bounded(text, rows, rowLength), rowLength);
}

void setMessageBoxHandler(MessageBoxHandler handler)
{
    messageBoxHandler() = std::move(handler);
}

std::optional<QString> saveFileDialog(const SaveDialogRequest& request)
{
    if (saveDialogHandler())
        return saveDialogHandler()(request);

    QFileDialog dialog(QApplication::activeWindow(), QString(), request.fileName, request.filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile accepts a name that does not exist yet.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    // An accepted dialog without a file counts as cancelled, so constFirst() has an entry to
    // return.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

void setSaveDialogHandler(SaveDialogHandler handler)
{
    saveDialogHandler() = std::move(handler);
}

std::optional<QString> folderDialog(const QString& caption)
{
    if (folderDialogHandler())
        return folderDialogHandler()(caption);
    const QString folder = QFileDialog::getExistingDirectory(QApplication::activeWindow(), caption);
    // Cancelling gives an empty string, which becomes nullopt like a cancelled save dialog.
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

void setFolderDialogHandler(FolderDialogHandler handler)
{
    folderDialogHandler() = std::move(handler);
}

} // namespace Toolkit
