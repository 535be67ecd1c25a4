#pragma once

/// \file Download.h
/// One transfer from an http or https address, under limits of the caller's choosing.

#include "CoreExport.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QIODevice;

namespace JacketeerCore {

/// How long a transfer may take and how large its body may be.
struct DownloadLimits {
    int stallTimeoutMs = 30000;         ///< No byte for this long fails the transfer.
    int deadlineMs = 60000;             ///< The whole transfer must end within this time.
    qint64 maxBytes = 16 * 1024 * 1024; ///< A larger body (after decompression) fails the transfer.
};

/// What to fetch and the limits the transfer must keep.
struct DownloadRequest {
    QUrl url; ///< Only http and https addresses are fetched.
    DownloadLimits limits;
    QByteArray userAgent; ///< Empty: "Jacketeer/<application version>".
    /// Where a redirect from `from` to the address in its `Location` header (as sent) may lead, or an
    /// empty address when it may not be followed. Empty: Qt follows up to 5 redirects itself, never
    /// from https to http. Given, every redirect (301, 302, 303, 307, 308) is put to it, at most 5 in
    /// all; a refused one fails the transfer without asking anything of the address it names.
    std::function<QUrl(const QUrl& from, const QString& location)> redirectTarget;
};

/// How a transfer ended.
struct DownloadResult {
    enum class Status {
        Succeeded,
        InvalidAddress,   ///< Not a valid http or https address; nothing was sent.
        Failed,           ///< The network or the server failed it (see `httpStatus`).
        Stalled,          ///< No byte arrived for the stall time.
        DeadlineExceeded, ///< The deadline passed before the body was complete.
        TooLarge,         ///< The body passed the size cap.
        WriteFailed,      ///< The device given to stream into refused a write.
        Aborted,          ///< `Download::abort` was called.
    };

    /// Codes that callers report alongside the text (negative, in the style of system error codes).
    enum ErrorCode : qint32 {
        NoError = 0,
        InvalidAddressCode = qint32(0x800C000D),
        DownloadFailedCode = qint32(0x800C0008),
        TimedOutCode = qint32(0x800C000B),
        TooLargeCode = qint32(0x8007000E),
        AbortedCode = qint32(0x80004004),
        WriteFailedCode = qint32(0x8003001D),
    };

    Status status = Status::Aborted;
    qint32 errorCode = AbortedCode;
    QString errorText;  ///< Empty on success; otherwise a sentence that says why.
    int httpStatus = 0; ///< The server's status line, when one arrived.
    QByteArray data;    ///< The body, unless it was streamed into a device.
    qint64 bytesReceived = 0;

    bool succeeded() const { return status == Status::Succeeded; }
};

/// \brief One GET transfer, started at construction and reported through `finished`.
///
/// Every download shares one network manager of the application's thread, so it must be created on
/// that thread while a `QCoreApplication` exists. A body streamed into a device is written as it
/// arrives; the caller decides from the result whether to keep what was written (a `QSaveFile`
/// commits only on success). A status other than 2xx (after the redirects followed) fails the
/// transfer as soon as the headers arrive, without reading the error page; a redirect's body is never
/// read either, and the stall time and the deadline cover the whole chain of redirects. A request
/// that cannot start is finished at once (`isFinished()`), and `finished` is raised for it from the
/// event loop.
///
/// Release a download with `deleteLater()` from a slot connected to its own signals.
class JACKETEERCORE_EXPORT Download : public QObject {
    Q_OBJECT

public:
    /// Starts fetching `request.url`; `sink`, when given, receives the body instead of `result().data`
    /// and must stay open until `finished`.
    explicit Download(const DownloadRequest& request, QIODevice* sink = nullptr, QObject* parent = nullptr);
    ~Download() override;

    /// Stops the transfer; it finishes with `Status::Aborted`. Nothing happens once finished.
    void abort();

    bool isFinished() const;
    /// The outcome; meaningful once finished.
    const DownloadResult& result() const;
    /// Hands over the body held in memory, leaving the result's `data` empty.
    QByteArray takeData();

Q_SIGNALS:
    /// The first bytes of the body arrived.
    void receiving();
    /// The transfer ended, whichever way; raised once.
    void finished();

private:
    enum class Emit { Now, Later };

    Q_DECL_HIDDEN void send(const QUrl& url);
    Q_DECL_HIDDEN bool endOnStatus();
    Q_DECL_HIDDEN void followRedirect(int httpStatus);
    Q_DECL_HIDDEN void onReadyRead();
    Q_DECL_HIDDEN void onReplyFinished();
    Q_DECL_HIDDEN bool consume(const QByteArray& chunk);
    Q_DECL_HIDDEN void dropReply();
    Q_DECL_HIDDEN void releaseReply();
    Q_DECL_HIDDEN void finish(DownloadResult::Status status, qint32 errorCode, const QString& errorText,
                              Emit when = Emit::Now);

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace JacketeerCore
