#pragma once

#include "Toolkit.h"

#include <QByteArray>
#include <QList>
#include <QTemporaryFile>
#include <QtTest>

#include <unistd.h>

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
