/*
 * Reads requests from kept-alive sockets, looks their path and query up in a table and writes the
 * scripted answer back. Everything runs on signals and timers of the thread's event loop, so the
 * client must not block that loop while it waits.
 */
#include "ScriptedHttpServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

ScriptedHttpServer::ScriptedHttpServer()
{
    connect(this, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so all are taken.
        while (QTcpSocket* socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                // Nothing in this class closes a connection, so a disconnect counts as the
                // client's.
                ++m_closedByClient;
                socket->deleteLater();
            });
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { take(socket); });
        }
    });
}

bool ScriptedHttpServer::start()
{
    // Without a port given, the system chooses a free one; origin() and url() are right only after
    // this.
    return listen(QHostAddress::LocalHost);
}

QString ScriptedHttpServer::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(serverPort());
}

QUrl ScriptedHttpServer::url(const QString& pathAndQuery) const
{
    return QUrl(origin() + pathAndQuery);
}

void ScriptedHttpServer::answer(const QString& pathAndQuery, const Answer& answer)
{
    m_answers.insert(pathAndQuery, answer);
}

void ScriptedHttpServer::redirect(const QString& pathAndQuery, int status, const QByteArray& location,
                                  int delayMs)
{
    // A body as servers send with a redirect: it must never reach the client's caller.
    answer(pathAndQuery, {status, location, "<html><body>Moved</body></html>\n", delayMs, false});
}

void ScriptedHttpServer::serve(const QString& pathAndQuery, const QByteArray& body, int delayMs)
{
    answer(pathAndQuery, {200, {}, body, delayMs, false});
}

void ScriptedHttpServer::clear()
{
    m_answers.clear();
    m_requested.clear();
}

void ScriptedHttpServer::take(QTcpSocket* socket)
{
    // Requests without a body: each ends with an empty line. The buffer is the socket's own.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    // A read may bring half a request or several; what follows the last empty line stays in the
    // buffer for the next read.
    for (qsizetype end = buffer.indexOf("\r\n\r\n"); end >= 0; end = buffer.indexOf("\r\n\r\n")) {
        const QByteArray head = buffer.left(end);
        buffer.remove(0, end + 4);
        const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
        // "GET /a?b=1 HTTP/1.1" gives "/a?b=1"; a line without a second word gives an empty
        // target.
        const QString target = QString::fromLatin1(requestLine.value(1));
        m_requested.append(target);
        // A copy, so a delayed reply survives a clear() in the meantime.
        const Answer answer =
            m_answers.value(target, {404, {}, "<html><body>Not found</body></html>\n", 0, false});
        if (answer.delayMs > 0) {
            // With the socket as its context the delayed reply is dropped once the socket is
            // deleted.
            QTimer::singleShot(answer.delayMs, socket, [this, socket, answer] { reply(socket, answer); });
        } else {
            reply(socket, answer);
        }
    }
    socket->setProperty("buffer", buffer);
}

void ScriptedHttpServer::reply(QTcpSocket* socket, const Answer& answer)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Scripted\r\n";
    if (!answer.location.isEmpty())
        head += "Location: " + answer.location + "\r\n";
    if (answer.endless) {
        socket->write(head + "Transfer-Encoding: chunked\r\n\r\n");
        // The chunk's length is in hexadecimal: 1000 is 4096 bytes.
        const QByteArray chunk = "1000\r\n" + QByteArray(4096, 'x') + "\r\n";
        // As the socket's child the timer ends with it.
        auto* pump = new QTimer(socket);
        connect(pump, &QTimer::timeout, socket, [socket, chunk] { socket->write(chunk); });
        pump->start(10);
        return;
    }
    socket->write(head + "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n" +
                  answer.body);
}
