#include "HostileAnswers.h"

#include <JacketeerCore/ServiceConfig.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <cstdio>
#include <memory>

namespace HostileAnswers {

namespace {

// The library's cap on a page answer; the bench probes just under it.
constexpr qsizetype BodyCap = 1024 * 1024;
constexpr qint64 ClaimedResults = 2147483647;
constexpr qint64 ClaimedPages = 214748365;

QByteArray head(qint64 totalResults, qint64 totalPages)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ItemSearchResponse xmlns=\"") +
           JacketeerCore::ServiceNamespace +
           "\"><Items><Request><IsValid>True</IsValid></Request><TotalResults>" +
           QByteArray::number(totalResults) + "</TotalResults><TotalPages>" + QByteArray::number(totalPages) +
           "</TotalPages>";
}

const QByteArray Tail = "</Items></ItemSearchResponse>\n";

// One element with 80,000 attributes: libxml2's duplicate check on it is quadratic.
QByteArray manyAttributes()
{
    QByteArray body = head(1, 1) + "<Item";
    for (int i = 0; i < 80000; ++i)
        body += " a" + QByteArray::number(i).rightJustified(5, '0') + "=\"x\"";
    return body + "><ASIN>H1</ASIN></Item>" + Tail;
}

QByteArray repeatedItems(const QByteArray& element, qsizetype count, qint64 totalResults, qint64 totalPages)
{
    return head(totalResults, totalPages) + element.repeated(count) + Tail;
}

// As many empty items as fit under the cap. The claimed total sizes the item table to its
// largest, so every item the table has room for is read field by field.
QByteArray itemsUnderCap()
{
    const QByteArray element = "<Item></Item>";
    const qsizetype room = BodyCap - head(ClaimedResults, 1).size() - Tail.size();
    return repeatedItems(element, room / element.size(), ClaimedResults, 1);
}

// A page of ten complete items, all three pictures each, numbered by page; `titlePadding` more
// characters in each title.
QByteArray fullPage(int page, qsizetype titlePadding = 0)
{
    QByteArray body = head(ClaimedResults, ClaimedPages);
    for (int i = 0; i < 10; ++i) {
        const QByteArray asin = "H" + QByteArray::number(qint64(page) * 10 + i).rightJustified(9, '0');
        body += "<Item><ASIN>" + asin + "</ASIN>";
        const auto picture = [&](const char* element, const char* size, int side) {
            const QByteArray number = QByteArray::number(side);
            body += QByteArray("<") + element + "><URL>http://127.0.0.1:9/images/" + asin + "." + size +
                    ".jpg</URL><Height Units=\"pixels\">" + number + "</Height><Width Units=\"pixels\">" +
                    number + "</Width></" + element + ">";
        };
        picture("SmallImage", "small", 75);
        picture("MediumImage", "medium", 160);
        picture("LargeImage", "large", 500);
        body += "<ItemAttributes><Artist>Hostile artist " + asin +
                "</Artist><ProductGroup>Music</ProductGroup><Title>Hostile title " + asin +
                QByteArray(titlePadding, 'x') + "</Title></ItemAttributes></Item>";
    }
    return body + Tail;
}

// Full pages whose titles fill each page up to the cap: every title is kept in the item table.
QByteArray fatPage(int page)
{
    return fullPage(page, (BodyCap - fullPage(page).size() - 16) / 10);
}

// Every page of a claimed 2147483647 results is as large as the cap lets it be.
QByteArray itemsUnderCapEveryPage()
{
    const QByteArray element = "<Item></Item>";
    const qsizetype room = BodyCap - head(ClaimedResults, ClaimedPages).size() - Tail.size();
    return repeatedItems(element, room / element.size(), ClaimedResults, ClaimedPages);
}

struct Answer {
    QByteArray body;
    bool sized = true; // false: no Content-Length, the body ends when the connection closes
};

Answer answerFor(const QString& name, int page)
{
    if (name == u"attributes")
        return {manyAttributes()};
    if (name == u"items-2m")
        return {repeatedItems("<Item/>", 2000000, 2000000, 200000)};
    if (name == u"items-2m-unsized")
        return {repeatedItems("<Item/>", 2000000, 2000000, 200000), false};
    if (name == u"items-under-cap")
        return {itemsUnderCap()};
    if (name == u"items-under-cap-pages")
        return {itemsUnderCapEveryPage()};
    if (name == u"fat-items")
        return {fatPage(page)};
    return {fullPage(page)};
}

void respond(QTcpSocket* socket, const QString& name, int page)
{
    const Answer answer = answerFor(name, page);
    QByteArray header = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=UTF-8\r\n";
    header += answer.sized ? "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n"
                           : QByteArray("Connection: close\r\n\r\n");
    // One write on a socket without Nagle's delay, as a real service would answer.
    socket->write(header + answer.body);
    if (!answer.sized)
        socket->disconnectFromHost();
}

} // namespace

const QList<Case>& cases()
{
    static const QList<Case> all{
        {"attributes", "one element with 80,000 attributes"},
        {"items-2m", "two million empty items, length declared"},
        {"items-2m-unsized",
         "two million empty items, no length declared: the body ends with the connection"},
        {"items-under-cap", "empty items filling a page to just under 1 MiB, 2147483647 results claimed"},
        {"pages-3200", "2147483647 results claimed and every page a full one of ten items"},
        {"items-under-cap-pages",
         "2147483647 results claimed and every page just under 1 MiB of empty items"},
        {"fat-items",
         "2147483647 results claimed and every page ten items whose titles fill it to just under 1 MiB"},
    };
    return all;
}

bool isCase(const QString& name)
{
    for (const Case& entry : cases()) {
        if (name == QLatin1String(entry.name))
            return true;
    }
    return false;
}

int serve(const QString& name)
{
    auto* server = new QTcpServer(QCoreApplication::instance());
    if (!server->listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "the hostile server cannot listen: %s\n", qPrintable(server->errorString()));
        return 1;
    }
    QObject::connect(server, &QTcpServer::newConnection, server, [server, name] {
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // Requests of a kept-alive connection may arrive in one read or across several.
            auto pending = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, name, pending] {
                *pending += socket->readAll();
                qsizetype end = 0;
                while ((end = pending->indexOf("\r\n\r\n")) >= 0) {
                    const QByteArray target = pending->first(end).split(' ').value(1);
                    pending->remove(0, end + 4);
                    const QUrlQuery query(QUrl::fromEncoded(target).query());
                    respond(socket, name, query.queryItemValue(QStringLiteral("ItemPage")).toInt());
                }
            });
        }
    });
    std::printf("port %d, answer %lld bytes\n", server->serverPort(),
                static_cast<long long>(answerFor(name, 1).body.size()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

} // namespace HostileAnswers
