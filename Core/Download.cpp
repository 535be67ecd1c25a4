#include <JacketeerCore/Download.h>

#include <QCoreApplication>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace JacketeerCore {

namespace {

constexpr int MaxRedirects = 5;

// One manager for every transfer, so connections to a host are reused across downloads.
QNetworkAccessManager* sharedNetwork()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        Q_ASSERT_X(QCoreApplication::instance() &&
                       QThread::currentThread() == QCoreApplication::instance()->thread(),
                   "Download", "downloads run on the application's thread");
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    }
    return manager;
}

bool isSuccessStatus(int httpStatus)
{
    return httpStatus >= 200 && httpStatus <= 299;
}

// Qt follows these itself unless the caller decides; the answer that counts comes after them.
bool isFollowedRedirect(int httpStatus)
{
    return httpStatus == 301 || httpStatus == 302 || httpStatus == 303 || httpStatus == 305 ||
           httpStatus == 307 || httpStatus == 308;
}

// The redirects put to the caller's decision.
bool isDecidedRedirect(int httpStatus)
{
    return httpStatus == 301 || httpStatus == 302 || httpStatus == 303 || httpStatus == 307 ||
           httpStatus == 308;
}

bool isFetchable(const QUrl& url)
{
    const QString scheme = url.scheme();
    return url.isValid() && !url.host().isEmpty() && (scheme == u"http" || scheme == u"https");
}

// Where a refused redirect led, without its path or query: either may hold a secret.
QString originOf(const QUrl& from, const QString& location)
{
    const QUrl target = from.resolved(QUrl(location));
    if (location.trimmed().isEmpty() || !target.isValid() || target.host().isEmpty())
        return {};
    return target.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString();
}

QString httpStatusText(int httpStatus)
{
    return QStringLiteral("The server answered with HTTP status %1.").arg(httpStatus);
}

} // namespace

struct Download::Private {
    DownloadRequest request;
    QPointer<QIODevice> sink;
    QPointer<QNetworkReply> reply;
    QUrl url; // the address now asked
    int redirects = 0;
    QTimer stallTimer;
    QTimer deadlineTimer;
    DownloadResult result;
    bool finished = false;
};

Download::Download(const DownloadRequest& request, QIODevice* sink, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->request = request;
    d->sink = sink;

    if (!isFetchable(request.url)) {
        finish(DownloadResult::Status::InvalidAddress, DownloadResult::InvalidAddressCode,
               QStringLiteral("The address is not a valid http or https address."), Emit::Later);
        return;
    }
    send(request.url);

    d->stallTimer.setSingleShot(true);
    connect(&d->stallTimer, &QTimer::timeout, this, [this] {
        finish(
            DownloadResult::Status::Stalled, DownloadResult::TimedOutCode,
            QStringLiteral("No data arrived for %1 seconds.").arg(d->request.limits.stallTimeoutMs / 1000.0));
    });
    d->stallTimer.start(request.limits.stallTimeoutMs);

    // The stall timer restarts with every byte; only a deadline ends a body that trickles in.
    d->deadlineTimer.setSingleShot(true);
    connect(&d->deadlineTimer, &QTimer::timeout, this, [this] {
        finish(DownloadResult::Status::DeadlineExceeded, DownloadResult::TimedOutCode,
               QStringLiteral("The download did not end within %1 seconds.")
                   .arg(d->request.limits.deadlineMs / 1000.0));
    });
    d->deadlineTimer.start(request.limits.deadlineMs);
}

void Download::send(const QUrl& url)
{
    d->url = url;
    QNetworkRequest networkRequest(url);
    networkRequest.setHeader(QNetworkRequest::UserAgentHeader,
                             d->request.userAgent.isEmpty()
                                 ? QStringLiteral("Jacketeer/%1").arg(QCoreApplication::applicationVersion())
                                 : QString::fromUtf8(d->request.userAgent));
    if (d->request.redirectTarget)
        networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                    QNetworkRequest::ManualRedirectPolicy);
    else
        networkRequest.setMaximumRedirectsAllowed(MaxRedirects);
    d->reply = sharedNetwork()->get(networkRequest);
    // The headers arrive before any of the body: an error status or a redirect ends the reply there.
    connect(d->reply, &QNetworkReply::metaDataChanged, this, &Download::endOnStatus);
    connect(d->reply, &QNetworkReply::readyRead, this, &Download::onReadyRead);
    connect(d->reply, &QNetworkReply::finished, this, &Download::onReplyFinished);
}

Download::~Download()
{
    releaseReply();
}

void Download::abort()
{
    finish(DownloadResult::Status::Aborted, DownloadResult::AbortedCode,
           QStringLiteral("The download was cancelled."));
}

bool Download::isFinished() const
{
    return d->finished;
}

const DownloadResult& Download::result() const
{
    return d->result;
}

QByteArray Download::takeData()
{
    return std::exchange(d->result.data, QByteArray());
}

void Download::onReadyRead()
{
    QNetworkReply* reply = d->reply;
    if (!reply || d->finished)
        return;
    d->stallTimer.start(d->request.limits.stallTimeoutMs);

    if (endOnStatus())
        return;
    // What a redirect carries is not the body asked for.
    if (!isSuccessStatus(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt())) {
        reply->skip(reply->bytesAvailable());
        return;
    }
    const bool firstBytes = d->result.bytesReceived == 0;
    if (consume(reply->readAll()) && firstBytes && d->result.bytesReceived > 0)
        Q_EMIT receiving();
}

// An error page is not the body asked for, and one that never ends would hold the transfer until its
// deadline: the status line alone decides, and nothing of the body is read. A redirect the caller
// decides on is left the same way. True when this reply is done with.
bool Download::endOnStatus()
{
    QNetworkReply* reply = d->reply;
    if (!reply || d->finished)
        return false;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return false;
    const int httpStatus = status.toInt();
    if (isSuccessStatus(httpStatus))
        return false;
    if (d->request.redirectTarget && isDecidedRedirect(httpStatus)) {
        followRedirect(httpStatus);
        return true;
    }
    if (!d->request.redirectTarget && isFollowedRedirect(httpStatus))
        return false;
    d->result.httpStatus = httpStatus;
    finish(DownloadResult::Status::Failed, DownloadResult::DownloadFailedCode, httpStatusText(httpStatus));
    return true;
}

void Download::followRedirect(int httpStatus)
{
    d->result.httpStatus = httpStatus;
    if (d->redirects == MaxRedirects) {
        finish(DownloadResult::Status::Failed, DownloadResult::DownloadFailedCode,
               QStringLiteral("The address redirected more than %1 times.").arg(MaxRedirects));
        return;
    }
    const QString location = QString::fromUtf8(d->reply->rawHeader("Location"));
    const QUrl next = d->request.redirectTarget(d->url, location);
    if (!isFetchable(next)) {
        const QString origin = originOf(d->url, location);
        finish(DownloadResult::Status::Failed, DownloadResult::DownloadFailedCode,
               origin.isEmpty()
                   ? QStringLiteral("The server answered with HTTP status %1 without an address to go on to.")
                         .arg(httpStatus)
                   : QStringLiteral("The address redirected to %1, which is not followed.").arg(origin));
        return;
    }
    ++d->redirects;
    // The headers count as a sign of life; the deadline runs on over the whole chain.
    d->stallTimer.start(d->request.limits.stallTimeoutMs);
    dropReply();
    send(next);
}

bool Download::consume(const QByteArray& chunk)
{
    const qint64 declared = d->reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (declared > d->request.limits.maxBytes ||
        d->result.bytesReceived + chunk.size() > d->request.limits.maxBytes) {
        finish(DownloadResult::Status::TooLarge, DownloadResult::TooLargeCode,
               QStringLiteral("The response is larger than %1 bytes.").arg(d->request.limits.maxBytes));
        return false;
    }
    d->result.bytesReceived += chunk.size();
    if (!d->sink) {
        d->result.data += chunk;
        return true;
    }
    if (d->sink->write(chunk) != chunk.size()) {
        finish(DownloadResult::Status::WriteFailed, DownloadResult::WriteFailedCode,
               QStringLiteral("The download could not be written: %1").arg(d->sink->errorString()));
        return false;
    }
    return true;
}

void Download::onReplyFinished()
{
    QNetworkReply* reply = d->reply;
    if (!reply || d->finished)
        return;
    // A redirect whose headers and end came together is decided here.
    if (reply->error() == QNetworkReply::NoError && endOnStatus())
        return;
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    d->result.httpStatus = httpStatus;

    if (reply->error() != QNetworkReply::NoError) {
        // Qt's own reason (a failed decompression, a refused connection) says more than a status
        // line that may well read 200.
        finish(DownloadResult::Status::Failed, DownloadResult::DownloadFailedCode,
               httpStatus != 0 && !isSuccessStatus(httpStatus) ? httpStatusText(httpStatus)
                                                               : reply->errorString());
        return;
    }
    if (!isSuccessStatus(httpStatus)) {
        finish(DownloadResult::Status::Failed, DownloadResult::DownloadFailedCode,
               httpStatusText(httpStatus));
        return;
    }
    if (!consume(reply->readAll()))
        return;
    finish(DownloadResult::Status::Succeeded, DownloadResult::NoError, QString());
}

void Download::dropReply()
{
    if (QNetworkReply* reply = d->reply) {
        d->reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void Download::releaseReply()
{
    d->stallTimer.stop();
    d->deadlineTimer.stop();
    dropReply();
}

void Download::finish(DownloadResult::Status status, qint32 errorCode, const QString& errorText, Emit when)
{
    if (d->finished)
        return;
    d->finished = true;
    releaseReply();
    d->result.status = status;
    d->result.errorCode = errorCode;
    d->result.errorText = errorText;
    if (status != DownloadResult::Status::Succeeded)
        d->result.data.clear();
    // Nothing after the signal: a slot may release this object.
    if (when == Emit::Later)
        QMetaObject::invokeMethod(this, &Download::finished, Qt::QueuedConnection);
    else
        Q_EMIT finished();
}

} // namespace JacketeerCore
