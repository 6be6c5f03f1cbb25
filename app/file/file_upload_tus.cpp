#include "file/file_upload_tus.h"

#include "file/file_transfer_limits.h"
#include "util/errors.h"
#include "util/log.h"

#include <QCoro/QCoroNetworkReply>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslKey>
#include <climits>
#include <exception>
#include <utility>

namespace vx {
namespace {

const QByteArray kTusResumable = QByteArrayLiteral("Tus-Resumable");
const QByteArray kTusVersion = QByteArrayLiteral("1.0.0");

// The coroutine resumes inside the reply's own finished signal, so a reply is
// never deleted on the spot.
struct LaterDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, LaterDeleter>;

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

int statusOf(QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// The text of a header up to the first ",", as a decimal integer.
std::optional<qint64> offsetHeader(QNetworkReply* reply)
{
    if (!reply->hasRawHeader("upload-offset")) return std::nullopt;
    return CustomTusClient::parseUploadOffset(reply->rawHeader("upload-offset"));
}

// A transport failure that the link caused: the upload waits and resumes.
class DroppedConnection : public NetworkError {
public:
    using NetworkError::NetworkError;
};

// Anything but an HTTP status (refused, reset, TLS) is a transport failure.
void requireAnswer(QNetworkReply* reply)
{
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) return;
    // Qt's text may name the object's address: the log gets a token for it.
    const QString text =
        QStringLiteral("tus request failed: %1")
            .arg(reply->errorString().replace(reply->url().toString(), logId(reply->url().toString())));
    if (isDroppedConnection(reply, reply->property("encrypted").toBool())) throw DroppedConnection(text);
    throw NetworkError(text);
}

} // namespace

TusHttpClient::TusHttpClient(QSslConfiguration ssl) : _manager(new QNetworkAccessManager()), _ssl(ssl) {}

QNetworkRequest TusHttpClient::request(const QUrl& url) const
{
    QNetworkRequest req(url);
    req.setSslConfiguration(_ssl);
    req.setRawHeader(kTusResumable, kTusVersion);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return req;
}

CustomTusClient::CustomTusClient(VXTLSInfo tls, QUrl endpointUrl, QString path, qint64 chunk)
    : tlsInfo(std::move(tls)), endpoint(std::move(endpointUrl)), filePath(std::move(path)), chunkSize(chunk)
{
}

CustomTusClient::~CustomTusClient()
{
    if (_wakeNow) _wakeNow->cancel();
}

QSslConfiguration CustomTusClient::_generateSecurityContext() const
{
    return sslConfigurationFor(tlsInfo);
}

std::unique_ptr<TusHttpClient> CustomTusClient::getHttpClient() const
{
    return std::make_unique<TusHttpClient>(_generateSecurityContext());
}

QString CustomTusClient::fingerprint(const QString& path)
{
    static const QRegularExpression nonWord(QStringLiteral("\\W+"));
    return QString(path).replace(nonWord, QStringLiteral("."));
}

QUrl CustomTusClient::resolveLocation(const QUrl& base, const QString& location)
{
    QUrl url(location.section(QLatin1Char(','), 0, 0).trimmed());
    if (url.host().isEmpty()) {
        url.setHost(base.host());
        url.setPort(base.port());
    }
    if (url.scheme().isEmpty()) url.setScheme(base.scheme());
    return url;
}

bool CustomTusClient::isOwnOrigin(const QUrl& base, const QUrl& url)
{
    const QString https = QStringLiteral("https");
    return url.isValid() && url.scheme().compare(https, Qt::CaseInsensitive) == 0 &&
           base.scheme().compare(https, Qt::CaseInsensitive) == 0 && !url.host().isEmpty() &&
           url.host().compare(base.host(), Qt::CaseInsensitive) == 0 && url.port(443) == base.port(443);
}

bool CustomTusClient::isUsableOffset(qint64 offset, qint64 size)
{
    return offset >= 0 && (offset < size || (offset == 0 && size == 0));
}

std::optional<qint64> CustomTusClient::parseUploadOffset(const QByteArray& value)
{
    const QByteArray text = value.left(value.indexOf(',') < 0 ? value.size() : value.indexOf(',')).trimmed();
    bool ok = false;
    const qint64 offset = text.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return offset;
}

QString CustomTusClient::lastSegment(const QUrl& url)
{
    const QStringList segments = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return segments.isEmpty() ? QString() : segments.last();
}

// Waits for the back-off; pause() ends the wait early (on the next turn of the
// event loop, never inside the caller).
struct CustomTusClient::ResumeWait {
    CustomTusClient* client;
    qint64 ms;
    bool await_ready() const noexcept { return client->_paused; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        client->_waitHandle = handle;
        client->_waitTimer = Timer::singleShot(ms, [c = client] {
            const auto h = std::exchange(c->_waitHandle, nullptr);
            if (h) h.resume();
        });
    }
    void await_resume() noexcept {}
};

void CustomTusClient::pause()
{
    _paused = true;
    if (_inFlight) _inFlight->abort();
    if (_waitHandle) {
        // Not a period of the clock: the wait ends on the next turn of the event loop.
        _waitTimer.cancel();
        _wakeNow = startQtTimer(0, false, [this] {
            const auto h = std::exchange(_waitHandle, nullptr);
            if (h) h.resume();
        });
    }
}

void CustomTusClient::terminate() const
{
    if (uploadUrl.isEmpty()) return;
    // Nobody waits for the answer: the manager goes with its reply.
    auto* manager = new QNetworkAccessManager();
    QNetworkRequest req = TusHttpClient(_generateSecurityContext()).request(uploadUrl);
    req.setTransferTimeout(int(qBound(qint64(1), transferLimits().stallTimeoutMs, qint64(INT_MAX))));
    QNetworkReply* reply = manager->deleteResource(req);
    QObject::connect(reply, &QNetworkReply::finished, manager, [manager] { manager->deleteLater(); });
}

void CustomTusClient::_answered()
{
    _heard = true;
    if (_waiting) {
        _waiting = false;
        if (onWaiting) onWaiting(false);
    }
}

QCoro::Task<QNetworkReply*> CustomTusClient::_send(QNetworkReply* reply)
{
    _inFlight = reply;
    QObject::connect(reply, &QNetworkReply::encrypted, reply, [reply] { reply->setProperty("encrypted", true); });
    bool stalled = false;
    QString stallText;
    {
        const StallGuard stall(reply, transferLimits().stallTimeoutMs);
        co_await reply;
        stalled = stall.fired();
        stallText = stall.message();
    }
    _inFlight = nullptr;
    if (_paused) {
        reply->deleteLater();
        throw Error(QStringLiteral("tus upload paused"));
    }
    if (stalled) {
        reply->deleteLater();
        throw TimeoutError(stallText);
    }
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) _answered();
    co_return reply;
}

QCoro::Task<> CustomTusClient::upload(Progress onProgress, Complete onComplete)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) throw Error(QStringLiteral("cannot open the file to upload"));
    // Every run starts with the link taken as up: its first drop starts an outage.
    _heard = true;
    _waiting = false;
    int attempt = 0;
    qint64 outageStart = 0;
    for (;;) {
        std::exception_ptr dropped;
        QString reason;
        try {
            QCoro::Task<> pass = _attempt(file, onProgress, onComplete);
            co_await pass;
            co_return;
        } catch (const NetworkError& e) {
            // A stall or a dropped connection is waited out; any other failure ends the upload.
            if (_paused || (!dynamic_cast<const DroppedConnection*>(&e) && !dynamic_cast<const TimeoutError*>(&e)))
                throw;
            dropped = std::current_exception();
            reason = e.message();
        }
        // The connection dropped or stalled: wait, then ask the store where the upload stands.
        const TransferLimits& limits = transferLimits();
        if (_heard) {
            _heard = false;
            attempt = 0;
            outageStart = nowMs();
        }
        const qint64 wait = resumeBackoff(limits.resumeBackoffMs, attempt++);
        if (nowMs() - outageStart + wait >= limits.resumeGiveUpMs) {
            _waiting = false;
            std::rethrow_exception(dropped);
        }
        log(QStringLiteral("Upload waits for the connection: %1").arg(reason));
        if (!_waiting) {
            _waiting = true;
            if (onWaiting) onWaiting(true);
        }
        co_await ResumeWait{this, wait};
        if (_paused) throw Error(QStringLiteral("tus upload paused"));
    }
}

QCoro::Task<> CustomTusClient::_attempt(QFile& file, Progress& onProgress, Complete& onComplete)
{
    const qint64 size = file.size();
    const QString key = fingerprint(filePath);

    if (!store.contains(key)) {
        auto http = getHttpClient();
        QNetworkRequest req = http->request(endpoint);
        const QByteArray name = QFileInfo(filePath).fileName().toUtf8().toBase64();
        req.setRawHeader("Upload-Metadata", "filename " + name);
        req.setRawHeader("Upload-Length", QByteArray::number(size));
        QNetworkReply* started = http->manager().post(req, QByteArray());
        ReplyPtr reply(co_await _send(started));
        requireAnswer(reply.get());
        const int status = statusOf(reply.get());
        // Only 201 Created names a new upload: any other answer, 200 or 404 with
        // a location included, created nothing.
        if (status != 201) {
            throw Error(QStringLiteral("unexpected status code (%1) while creating upload").arg(status));
        }
        const QString location = QString::fromUtf8(reply->rawHeader("location"));
        if (location.trimmed().isEmpty())
            throw Error(QStringLiteral("missing upload Uri in response for creating upload"));
        const QUrl target = resolveLocation(endpoint, location);
        if (target.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0)
            throw Error(QStringLiteral("refused an upload address without https"));
        if (!isOwnOrigin(endpoint, target))
            throw Error(QStringLiteral("refused an upload address outside the object store"));
        store.insert(key, target);
    }
    uploadUrl = store.value(key);

    qint64 offset = 0;
    {
        auto http = getHttpClient();
        QNetworkReply* started = http->manager().head(http->request(uploadUrl));
        ReplyPtr reply(co_await _send(started));
        requireAnswer(reply.get());
        const auto value = offsetHeader(reply.get());
        if (!isSuccess(statusOf(reply.get())) || !value) {
            throw Error(QStringLiteral("unexpected status code (%1) while resuming upload").arg(statusOf(reply.get())));
        }
        // The answer to the last chunk may be what the drop took: a store that
        // has every byte this client sent is done.
        const bool wholeAfterDrop = size > 0 && *value == size && _sentUpTo == size;
        if (!isUsableOffset(*value, size) && !wholeAfterDrop) {
            throw Error(
                QStringLiteral("the object store reported offset %1 for a file of %2 bytes").arg(*value).arg(size));
        }
        offset = *value;
    }

    auto http = getHttpClient();
    bool completed = false;
    while (!_paused && offset < size) {
        if (!file.seek(offset)) throw Error(QStringLiteral("cannot read the file to upload"));
        const QByteArray bytes = file.read(std::min(chunkSize, size - offset));
        if (bytes.isEmpty()) throw Error(QStringLiteral("cannot read the file to upload"));
        const qint64 next = offset + bytes.size();
        QNetworkRequest req = http->request(uploadUrl);
        req.setRawHeader("Upload-Offset", QByteArray::number(offset));
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/offset+octet-stream"));
        _sentUpTo = next;
        QNetworkReply* started = http->manager().sendCustomRequest(req, QByteArrayLiteral("PATCH"), bytes);
        ReplyPtr reply(co_await _send(started));
        requireAnswer(reply.get());
        const int status = statusOf(reply.get());
        if (!isSuccess(status))
            throw Error(QStringLiteral("unexpected status code (%1) while uploading chunk").arg(status));
        const auto serverOffset = offsetHeader(reply.get());
        if (!serverOffset || *serverOffset != next) {
            throw Error(QStringLiteral("response contains different Upload-Offset value"));
        }
        offset = next;
        onProgress(double(offset) / double(size) * 100.0);
        if (offset == size) {
            store.remove(key);
            completed = true;
            onComplete();
        }
    }
    if (_paused) throw Error(QStringLiteral("tus upload paused"));
    if (!completed) {
        // Only an empty file, or one whose last chunk's answer was lost, gets
        // here without a PATCH: the upload is already whole.
        if (offset != size) throw Error(QStringLiteral("the upload ended before the whole file was sent"));
        store.remove(key);
        onProgress(100.0);
        onComplete();
    }
}

} // namespace vx
