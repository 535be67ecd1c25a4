#pragma once

// What the program's suites share: pictures as files hold them, the window's controls, a started
// main window, recorders of message boxes and of the error stream, and the query fields' printer.

#include "ProgramFacts.h"
#include "QueryFields.h"
#include "Toolkit.h"
#include "frmMain.h"
#include "modMain.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QTemporaryFile>
#include <QWidget>
#include <QtTest>

#include <unistd.h>

// The picture as a file of that format holds it.
inline QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return data;
}

Q_DECLARE_METATYPE(QueryFields)

// A failing comparison of query fields prints every field (found by argument-dependent lookup).
inline char* toString(const QueryFields& fields)
{
    return QTest::toString(QStringLiteral("degrade %1, file \"%2\", index \"%3\", keywords \"%4\", pages %5, "
                                          "server \"%6\", size \"%7\", silent %8")
                               .arg(fields.degrade)
                               .arg(fields.fileName, fields.mediaType, fields.keywords)
                               .arg(fields.pageLimit)
                               .arg(fields.server, fields.imageSize)
                               .arg(fields.silent));
}

// The fields as a start without arguments gives them.
inline QueryFields defaultQueryFields()
{
    QueryFields fields;
    modMain::LoadDefaultSettings(fields);
    return fields;
}

// The control of that object name in the window; with `index`, the one of a control array.
inline QWidget* control(QWidget* form, const QString& name, int index = -1)
{
    for (QWidget* widget : form->findChildren<QWidget*>(name)) {
        if (index < 0 || widget->property("index").toInt() == index)
            return widget;
    }
    return nullptr;
}

template <typename T> T* control(QWidget* form, const char* name)
{
    return qobject_cast<T*>(control(form, QLatin1String(name)));
}

// The main window loaded as the program loads it, started with these arguments.
inline frmMain* startMainForm(const QStringList& arguments = {})
{
    ProgramFacts::setProgramArguments(QStringLiteral("/usr/bin/jacketeer"), arguments);
    auto* form = new frmMain;
    form->Form_Load();
    return form;
}

// Answers the program's message boxes in the user's place and keeps what they said.
class MessageRecorder {
public:
    MessageRecorder()
    {
        Toolkit::setMessageBoxHandler([this](const Toolkit::MessageRequest& request) {
            messages.append(request);
            if (onMessage)
                onMessage(request);
            return answers.isEmpty() ? qint32(Toolkit::AnswerOk) : answers.takeFirst();
        });
    }
    ~MessageRecorder() { Toolkit::setMessageBoxHandler({}); }

    QStringList texts() const
    {
        QStringList result;
        for (const Toolkit::MessageRequest& message : messages)
            result.append(message.text);
        return result;
    }

    QList<Toolkit::MessageRequest> messages;
    QList<qint32> answers; // given in turn; OK once they run out
    std::function<void(const Toolkit::MessageRequest&)> onMessage;
};

namespace Toolkit {
inline char* toString(const MessageRequest& request)
{
    return QTest::toString(
        QStringLiteral("[%1 \"%2\"] %3").arg(request.style).arg(request.title, request.text));
}
} // namespace Toolkit

// Catches what is written to file descriptor 2 while it lives.
class StdErrCapture {
public:
    StdErrCapture()
    {
        m_file.open();
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StdErrCapture() { restore(); }

    QByteArray take()
    {
        restore();
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    int m_saved = -1;
};
