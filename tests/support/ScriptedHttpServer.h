#pragma once

#include <QByteArray>
#include <QHash>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

// A small HTTP/1.1 server on loopback whose answers a test sets address by address: a picture, a
// redirect, an answer held back, a body that never ends. Connections are kept alive, and every
// request is logged in the order it arrived, so a test can tell what was never asked.
class ScriptedHttpServer : public QTcpServer {
public:
    struct Answer {
        int status = 200;
        QByteArray location; // the Location header, when not empty
        QByteArray body;
        int delayMs = 0;      // held back this long after the request arrived
        bool endless = false; // after the headers, a chunked body that never ends
    };

    ScriptedHttpServer();
    bool start();
    QString origin() const; // "http://127.0.0.1:PORT"
    QUrl url(const QString& pathAndQuery) const;

    // An unknown address is answered with 404.
    void answer(const QString& pathAndQuery, const Answer& answer);
    void redirect(const QString& pathAndQuery, int status, const QByteArray& location, int delayMs = 0);
    void serve(const QString& pathAndQuery, const QByteArray& body, int delayMs = 0);
    void clear(); // forgets the answers and the log

    QStringList requested() const { return m_requested; } // path and query of each request
    int closedByClient() const { return m_closedByClient; }

private:
    void take(QTcpSocket* socket);
    void reply(QTcpSocket* socket, const Answer& answer);

    QHash<QString, Answer> m_answers;
    QStringList m_requested;
    int m_closedByClient = 0;
};
