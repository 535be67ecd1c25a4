/*
 * Lets a later start pass its query fields to the running instance over a local socket. The later
 * start sends the record as one frame, waits for a one-byte answer, then sends a raise request as
 * a second frame. In the running instance the Listener accepts senders, and a Connection per
 * sender collects the frames and sends them to the host as HandOverEvents, which the Receiver, an
 * event filter on the host, acts on. Delivery is synchronous, so the event's taken flag is ready
 * when the Connection writes the answer. The order is fixed: a connection's first frame is the
 * record, the next one the raise request.
 */
#include "modReceiveData.h"

#include "FaultReport.h"
#include "ProgramWideState.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

#include <memory>

namespace modReceiveData {

namespace {

constexpr FaultPlace place(const char* procedure)
{
    return {"Receive Data Functions", "Module", "modReceiveData", procedure};
}

// Must agree with the list in buildRecord and the indexes in applyRecord.
constexpr int FieldCount = 7;
// The bytes of the quint32 that frame writes and nextFrame reads.
constexpr qsizetype LengthSize = 4;
// The raise request carries at most one activation token.
constexpr qsizetype MaxRaiseRequestSize = 4096;
// The answer to a record, one byte: whether the receiver took it.
constexpr char AnswerTaken = 'A';
// The sender compares only with AnswerTaken, so any other byte counts as dropped.
constexpr char AnswerDropped = 'D';
// The environment variables through which a desktop lets the receiver take the focus.
const char* const ActivationVariables[] = {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"};

// Object names under which the host's child objects are looked up again. They are how a second
// marker or receiver on the same host is noticed, and how removeReceiver finds its object.
const QString ListenerName = QStringLiteral("modReceiveDataListener");
const QString ReceiverName = QStringLiteral("JKTWindowProcess");

// What the listener hands the host; only an installed receiver acts on it.
class HandOverEvent : public QEvent {
public:
    enum Kind { Record, Raise };
    HandOverEvent(Kind kind, QByteArray payload)
        : QEvent(eventType())
        , kind(kind)
        , payload(std::move(payload))
    {
    }
    static QEvent::Type eventType()
    {
        // Registered once and then kept, because another registration would return a different
        // number and the filter would no longer recognise the event.
        static const auto type = QEvent::Type(QEvent::registerEventType());
        return type;
    }
    const Kind kind;
    const QByteArray payload;
    bool taken = false; // set by a receiver that applied the record
};

QString runtimeFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

// The host's receiver, first in the host's chain of filters.
class Receiver : public QObject {
public:
    Receiver(QObject* host, Receiving receiving)
        : QObject(host)
        , m_host(host)
        , m_receiving(std::move(receiving))
    {
        setObjectName(ReceiverName);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_host || event->type() != HandOverEvent::eventType())
            return false;
        guarded(place("JKTWindowProcess"), [&] { JKTWindowProcess(*static_cast<HandOverEvent*>(event)); });
        // The event is consumed even if the record was refused; the outcome travels back in
        // event.taken.
        return true;
    }

private:
    void JKTWindowProcess(HandOverEvent& event)
    {
        if (event.kind == HandOverEvent::Raise) {
            raise(event.payload);
            return;
        }
        // Returning here leaves taken false, so the sender is told that its record was dropped.
        // Raise requests were handled above, so a busy or silent instance still answers those.
        if (modMain::blnSilentMode || modMain::blnBusy)
            return;
        const std::optional<QStringList> parts = splitRecord(event.payload);
        if (!parts)
            return;
        m_receiving.applyFields(applyRecord(m_receiving.readFields(), *parts));
        event.taken = true;
        // The sender gets its answer first; the query follows from the event loop. Busy from now on,
        // so no further record changes the fields before that query has started.
        if (!m_receiving.readFields().keywords.isEmpty()) {
            modMain::blnBusy = true;
            // The lambda holds its own copy of runQuery, so the queued call does not depend on
            // this receiver still existing. The host is the context object: if it is destroyed
            // first, the call is discarded.
            QMetaObject::invokeMethod(
                m_host, [runQuery = m_receiving.runQuery] { guarded(place("JKTWindowProcess"), runQuery); },
                Qt::QueuedConnection);
        }
    }

    void raise(const QByteArray& request)
    {
        // The sender's activation token lets the desktop give this window the focus.
        const qsizetype equals = request.indexOf('=');
        // The name must not be empty and must be one of the listed variables, so a request cannot
        // set any other. Only the first equals sign splits: "DESKTOP_STARTUP_ID=a=b" stores "a=b".
        // Without a usable token the window is raised all the same.
        if (equals > 0) {
            const QByteArray name = request.left(equals);
            for (const char* variable : ActivationVariables) {
                if (name == variable)
                    qputenv(variable, request.mid(equals + 1));
            }
        }
        m_receiving.raise();
    }

    QObject* m_host;
    Receiving m_receiving;
};

// One sender on the socket: its record, the answer, its raise request.
class Connection : public QObject {
public:
    Connection(QLocalSocket* socket, QObject* host, QObject* parent)
        : QObject(parent)
        , m_socket(socket)
        , m_host(host)
    {
        // The connection owns the socket from here on, so both are deleted together.
        socket->setParent(this);
        m_deadline.setSingleShot(true);
        m_deadline.start(ConnectionDeadline);
        connect(&m_deadline, &QTimer::timeout, this, &Connection::drop);
        connect(socket, &QLocalSocket::readyRead, this, &Connection::readAvailable);
        connect(socket, &QLocalSocket::disconnected, this, &Connection::senderLeft);
    }

private:
    // What arrived before the sender hung up still counts.
    void senderLeft()
    {
        // Delivering a frame runs the host's callbacks, which may destroy this connection, so it
        // is tested before drop touches its members.
        const QPointer<Connection> self(this);
        readAvailable();
        if (self)
            drop();
    }

    void readAvailable()
    {
        guarded(place("JKTWindowProcess"), [this] {
            const QPointer<Connection> self(this);
            // The guard is tested before the socket on each round, because deliver may have led to
            // the deletion of this object.
            while (self && m_socket->bytesAvailable() > 0) {
                std::optional<QByteArray> payload = nextFrame();
                if (!payload)
                    return;
                deliver(*payload);
            }
        });
    }

    // The next complete frame, or nothing while it is still arriving. A frame over its limit
    // drops the connection.
    std::optional<QByteArray> nextFrame()
    {
        // Asks for no more than still fits into one frame at the current limit. While the record
        // is arriving, the buffer therefore holds at most 4 + 65536 = 65540 bytes, however much
        // the sender writes.
        m_buffer += m_socket->read(LengthSize + limit() - m_buffer.size());
        if (m_buffer.size() < LengthSize)
            return std::nullopt;
        const quint32 length = qFromBigEndian<quint32>(m_buffer.constData());
        // Tested as soon as the four length bytes are there, so an oversized frame is refused
        // without waiting for its content.
        if (length > quint32(limit())) {
            drop();
            return std::nullopt;
        }
        // A payload of 10 bytes is complete once 14 bytes are buffered: bytes 4 to 13 are returned
        // and all 14 are removed. A length of 0 is a valid frame and gives an empty payload, not
        // nullopt.
        if (m_buffer.size() < LengthSize + qsizetype(length))
            return std::nullopt;
        QByteArray payload = m_buffer.mid(LengthSize, length);
        m_buffer.remove(0, LengthSize + length);
        return payload;
    }

    qsizetype limit() const { return m_recordDone ? MaxRaiseRequestSize : MaxRecordSize; }

    void deliver(const QByteArray& payload)
    {
        const QPointer<Connection> self(this);
        // The first frame becomes a Record event and the one after it a Raise event. If the host
        // is gone or has no receiver, taken stays false and the answer is AnswerDropped.
        HandOverEvent event(m_recordDone ? HandOverEvent::Raise : HandOverEvent::Record, payload);
        if (m_host)
            QCoreApplication::sendEvent(m_host, &event);
        if (!self)
            return;
        if (m_recordDone) {
            drop();
            return;
        }
        // From now on limit returns the smaller size and the next frame is taken as the raise
        // request.
        m_recordDone = true;
        m_socket->write(event.taken ? &AnswerTaken : &AnswerDropped, 1);
        // The sender blocks until this byte arrives, so it is pushed out now.
        m_socket->flush();
        // Starting the timer again gives the raise request a full deadline of its own.
        m_deadline.start(ConnectionDeadline);
    }

    // The signals are cut before abort, which would otherwise emit disconnected and come back here
    // through senderLeft. Deletion is deferred because this can run inside a slot called by the
    // socket or the timer.
    void drop()
    {
        m_deadline.stop();
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
        deleteLater();
    }

    QLocalSocket* m_socket;
    QPointer<QObject> m_host;
    QTimer m_deadline;
    QByteArray m_buffer;
    bool m_recordDone = false;
};

// The instance marker: the host's listener on the socket.
class Listener : public QObject {
public:
    explicit Listener(QObject* host)
        : QObject(host)
        , m_host(host)
    {
        setObjectName(ListenerName);
        // Limits access to the socket to the user who runs this instance.
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        m_server.setMaxPendingConnections(MaxConnections);
        connect(&m_server, &QLocalServer::newConnection, this, &Listener::accept);
    }

    // False means either that a living instance answered the probe or that the server could not
    // listen. The caller discards the listener in both cases.
    bool listen(const QString& name)
    {
        // Listening replaces whatever file has the name, so a living listener is asked first;
        // only a socket that nobody answers on is left over from a crashed instance.
        if (QFileInfo::exists(name)) {
            QLocalSocket probe;
            probe.connectToServer(name);
            if (probe.waitForConnected(1000)) {
                probe.abort();
                return false;
            }
            QLocalServer::removeServer(name);
        }
        return m_server.listen(name);
    }

private:
    void accept()
    {
        guarded(place("JKTWindowProcess"), [this] {
            while (QLocalSocket* socket = m_server.nextPendingConnection()) {
                // Deleted connections leave null pointers behind. They are removed before
                // counting, so that only existing connections use up the MaxConnections places.
                m_connections.removeAll(nullptr);
                if (m_connections.size() >= MaxConnections) {
                    socket->abort();
                    socket->deleteLater();
                    continue;
                }
                m_connections.append(new Connection(socket, m_host, this));
            }
        });
    }

    QPointer<QObject> m_host;
    QLocalServer m_server;
    QList<QPointer<Connection>> m_connections;
};

// Ends when a byte is there, the connection is lost or the deadline has passed; the caller tells
// these apart by what it can read. The minimum of 1 ms covers a deadline that runs out between the
// test and the wait, and keeps out negative values, which Qt takes as no time limit.
void waitForAnswer(QLocalSocket& socket, const QDeadlineTimer& deadline)
{
    while (socket.state() == QLocalSocket::ConnectedState && socket.bytesAvailable() == 0 &&
           !deadline.hasExpired()) {
        socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
}

} // namespace

// The order of the parts is the format that applyRecord reads by index. Any non-zero degrade value
// is sent as 1.
QByteArray buildRecord(const QueryFields& fields)
{
    const QStringList parts{QString::number(fields.degrade == 0 ? 0 : 1),
                            fields.fileName,
                            fields.mediaType,
                            fields.keywords,
                            QString::number(fields.pageLimit),
                            fields.server,
                            fields.imageSize};
    return parts.join(QLatin1Char('|')).toUtf8();
}

// The limit counts UTF-8 bytes, not characters. Empty fields are kept by the split, so six
// separators with nothing between them still make seven parts, while a seventh separator makes
// eight and the record is refused.
std::optional<QStringList> splitRecord(const QByteArray& record)
{
    if (record.size() > MaxRecordSize)
        return std::nullopt;
    const QStringList parts = QString::fromUtf8(record).split(QLatin1Char('|'));
    if (parts.size() != FieldCount)
        return std::nullopt;
    return parts;
}

// File name, media type and keywords are replaced even by empty text, while the other four go
// through setters. A list of the wrong length returns the current fields unchanged.
QueryFields applyRecord(const QueryFields& current, const QStringList& parts)
{
    QueryFields fields = current;
    if (parts.size() != FieldCount)
        return fields;
    fields.setDegrade(parts[0]);
    fields.fileName = parts[1];
    fields.mediaType = parts[2];
    fields.keywords = parts[3];
    fields.setPageLimit(parts[4]);
    fields.setServer(parts[5]);
    fields.setImageSize(parts[6]);
    return fields;
}

// A payload of 300 bytes becomes 304: the length 00 00 01 2C, then the payload. The uninitialized
// prefix is fully overwritten by the four length bytes.
QByteArray frame(const QByteArray& payload)
{
    QByteArray framed(LengthSize, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(payload.size()), framed.data());
    return framed + payload;
}

// With no runtime folder the path is empty. isFirstInstance then answers true and
// sendToRunningInstance finds nobody, so each start runs on its own.
QString lockFilePath()
{
    const QString folder = runtimeFolder();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(InstanceMarker + QStringLiteral(".lock"));
}

QString serverName()
{
    const QString folder = runtimeFolder();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(InstanceMarker + QStringLiteral(".socket"));
}

bool takeInstanceLock(QLockFile& lock)
{
    // tryLock removes a lock whose process is gone before it gives up.
    if (lock.tryLock(0))
        return true;
    // Only LockFailedError means that another process holds the lock. Other errors, such as
    // missing write permission, must not keep the program from starting.
    return lock.error() != QLockFile::LockFailedError;
}

bool isFirstInstance()
{
    // Static, so the lock is held until the process ends, and a repeated call finds it locked
    // instead of competing with itself. After a failed try a new call tries again, so the answer
    // can become true once the other instance has ended.
    static std::unique_ptr<QLockFile> lock;
    if (lock && lock->isLocked())
        return true;
    const QString path = lockFilePath();
    if (path.isEmpty())
        return true;
    lock = std::make_unique<QLockFile>(path);
    return takeInstanceLock(*lock);
}

HandOverOutcome sendToRunningInstance(const QByteArray& record)
{
    const QString name = serverName();
    if (name.isEmpty())
        return HandOverOutcome::NobodyListens;
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(1000))
        return HandOverOutcome::NobodyListens;
    // The deadline starts before the write, so sending the record counts towards AnswerTimeout
    // too.
    const QDeadlineTimer deadline(AnswerTimeout);
    socket.write(frame(record));
    waitForAnswer(socket, deadline);
    // Nothing to read means NoAnswer, whether the time ran out or the other side closed the
    // connection without answering.
    const QByteArray answer = socket.read(1);
    const HandOverOutcome outcome = answer.isEmpty()              ? HandOverOutcome::NoAnswer
                                    : answer.at(0) == AnswerTaken ? HandOverOutcome::Taken
                                                                  : HandOverOutcome::Dropped;
    // The window comes to the front whatever became of the record.
    QByteArray raiseRequest;
    // The first variable with a value wins, so the XDG token goes ahead of the startup ID.
    for (const char* variable : ActivationVariables) {
        if (!qEnvironmentVariableIsEmpty(variable)) {
            raiseRequest = QByteArray(variable) + '=' + qgetenv(variable);
            break;
        }
    }
    if (socket.state() != QLocalSocket::ConnectedState)
        return outcome;
    // Cut to the size that the receiver accepts, since a longer frame would be dropped whole.
    // Without a token the request is an empty frame, just the four length bytes, and still raises
    // the window.
    socket.write(frame(raiseRequest.left(MaxRaiseRequestSize)));
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(1000);
    return outcome;
}

// Does nothing without a runtime folder or when the host already has a listener.
void setInstanceMarker(QObject* host)
{
    const QString name = serverName();
    if (name.isEmpty() || host->findChild<QObject*>(ListenerName, Qt::FindDirectChildrenOnly))
        return;
    auto* listener = new Listener(host);
    if (!listener->listen(name))
        listener->deleteLater();
}

void installReceiver(QObject* host, Receiving receiving)
{
    // A second call is ignored, so the callbacks installed first stay in force.
    if (host->findChild<QObject*>(ReceiverName, Qt::FindDirectChildrenOnly))
        return;
    host->installEventFilter(new Receiver(host, std::move(receiving)));
}

void removeReceiver(QObject* host)
{
    if (QObject* receiver = host->findChild<QObject*>(ReceiverName, Qt::FindDirectChildrenOnly)) {
        // Taking the filter off stops delivery at once, while the deferred deletion keeps the
        // receiver valid if this is called from one of its own callbacks.
        host->removeEventFilter(receiver);
        receiver->deleteLater();
    }
}

} // namespace modReceiveData
