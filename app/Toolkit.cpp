#include "Toolkit.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

namespace Toolkit {

namespace {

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

std::function<QDateTime()>& clock()
{
    static std::function<QDateTime()> current;
    return current;
}

struct ProgramFacts {
    QString path;
    QString argumentText;
    QByteArray argumentBytes;
};

ProgramFacts& facts()
{
    static ProgramFacts programFacts;
    return programFacts;
}

class CopyFilter : public QObject {
public:
    CopyFilter(QMessageBox* box)
        : QObject(box)
        , m_box(box)
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
            QGuiApplication::clipboard()->setText(m_box->text());
            return true;
        }
        return false;
    }

private:
    QMessageBox* m_box;
};

QMessageBox::Icon iconOf(qint32 style)
{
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

    QMessageBox box(iconOf(request.style), request.title, request.text, QMessageBox::NoButton,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    makeTextCopyable(&box);
    const auto add = [&box](QMessageBox::StandardButton button) {
        box.addButton(button);
    };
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

void makeTextCopyable(QMessageBox* box)
{
    box->installEventFilter(new CopyFilter(box));
}

void setMessageBoxHandler(MessageBoxHandler handler)
{
    messageBoxHandler() = std::move(handler);
}

bool hasMessageBoxHandler()
{
    return bool(messageBoxHandler());
}

std::optional<QString> saveFileDialog(const SaveDialogRequest& request)
{
    if (saveDialogHandler())
        return saveDialogHandler()(request);

    QFileDialog dialog(QApplication::activeWindow(), QString(), request.fileName, request.filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

void setSaveDialogHandler(SaveDialogHandler handler)
{
    saveDialogHandler() = std::move(handler);
}

QDateTime now()
{
    return clock() ? clock()() : QDateTime::currentDateTime();
}

void setClock(std::function<QDateTime()> current)
{
    clock() = std::move(current);
}

void setProgramArguments(const QString& path, const QStringList& arguments)
{
    facts().path = path;
    facts().argumentText = arguments.join(QLatin1Char(' '));
    facts().argumentBytes = facts().argumentText.toUtf8();
}

void setProgramArguments(const QByteArray& path, const QByteArrayList& arguments)
{
    QStringList texts;
    for (const QByteArray& argument : arguments)
        texts.append(QString::fromLocal8Bit(argument));
    setProgramArguments(QString::fromLocal8Bit(path), texts);
    facts().argumentBytes = arguments.join(' ');
}

QByteArray argumentBytes()
{
    return facts().argumentBytes;
}

QString argumentText()
{
    return facts().argumentText;
}

QString programPath()
{
    return facts().path;
}

bool hasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && platform != u"offscreen" &&
           platform != u"minimal";
}

} // namespace Toolkit
