#pragma once

// Receive Data Functions: a later start of the program hands its query fields over to the running
// instance and ends. The instances meet through a lock file and a local socket in the user's
// runtime folder, both named after the instance marker.

#include "QueryFields.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QLockFile;
class QObject;

namespace modReceiveData {

inline const QString InstanceMarker = QStringLiteral("ZN_JKT_{EDD1F962-EC56-40BA-B2C5-773F25EF26EA}");
// A record is at most this long; anything longer is dropped whole.
inline constexpr qsizetype MaxRecordSize = qsizetype(64) * 1024;
// How long a later start waits for the running instance's answer.
inline constexpr int AnswerTimeout = 5000;
// A connection that has not delivered its record (or its raise request) by then is dropped.
inline constexpr int ConnectionDeadline = 3000;
// Connections served at once; further ones are closed unread.
inline constexpr int MaxConnections = 4;

// The record: the seven fields joined by "|", in UTF-8.
QByteArray buildRecord(const QueryFields& fields);
// The seven fields of a record; nothing when it is too long or does not split into exactly seven.
std::optional<QStringList> splitRecord(const QByteArray& record);
// The fields a record's parts make of `current`, in the record's order; a part its control
// refuses leaves that field as it was.
QueryFields applyRecord(const QueryFields& current, const QStringList& parts);

// A frame on the socket: the length as 32 bits, big-endian, then the bytes.
QByteArray frame(const QByteArray& payload);

// The lock file and the socket, in the user's runtime folder; empty when there is none.
QString lockFilePath();
QString serverName();

// Tries the lock; true unless another living instance holds it. Any other lock error, and a
// lock left by a crashed instance, count as the first instance.
bool takeInstanceLock(QLockFile& lock);
// The process-wide check: takes the lock once and keeps it until the process ends.
bool isFirstInstance();

// What became of a record sent to the running instance.
enum class HandOverOutcome {
    NobodyListens, // nothing was sent
    Taken,         // the receiver applied it
    Dropped,       // the receiver was busy, runs silently, or could not read the record
    NoAnswer,      // no answer within AnswerTimeout
};

// Sends the record to the instance listening on the socket, waits for its answer, then asks it
// to restore and raise its window, whatever became of the record. Nothing happens when nobody
// listens.
HandOverOutcome sendToRunningInstance(const QByteArray& record);

// What the receiver is given to act on: the fields to read and apply, the window to raise and the
// query to run. The receiver sets modMain::blnBusy when it takes a record with keywords, and
// `runQuery`, called later from the event loop, takes the flag over.
struct Receiving {
    std::function<QueryFields()> readFields;
    std::function<void(const QueryFields&)> applyFields;
    std::function<void()> raise;
    std::function<void()> runQuery;
};

// Marks `host` (the window) as the running instance: it listens on the socket, and what arrives
// is delivered to `host`. A live listener keeps the name; a socket nobody answers on is removed and
// taken over. The listener lives as long as `host`.
void setInstanceMarker(QObject* host);
// The receiver of an interactive window, on `host`: applies records and raises the window. Without
// it a record is answered and dropped.
void installReceiver(QObject* host, Receiving receiving);
void removeReceiver(QObject* host);

} // namespace modReceiveData
