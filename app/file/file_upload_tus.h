#pragma once

#include "util/time_source.h"
#include "util/tls_material.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

class QFile;
class QNetworkReply;

namespace vx {

inline constexpr qint64 kTusChunkSize = 10LL * 1024 * 1024;

// An HTTP client that presents the pairing's TLS material: only the pairing's
// trusted certificates are trusted, and its client certificate is shown.
class TusHttpClient {
public:
    explicit TusHttpClient(QSslConfiguration ssl);
    QNetworkRequest request(const QUrl& url) const;
    QNetworkAccessManager& manager() { return *_manager; }

private:
    // The manager goes on the next turn of the event loop: the exchange may
    // end inside the signal of one of its replies (an abort, a stall).
    struct LaterDeleter {
        void operator()(QNetworkAccessManager* manager) const { manager->deleteLater(); }
    };
    std::unique_ptr<QNetworkAccessManager, LaterDeleter> _manager;
    QSslConfiguration _ssl;
};

// A tus 1.0.0 client (core, creation and termination) whose HTTP client
// carries the pairing's TLS material. Its resume store lives as long as the
// client: a connection that drops or stalls is followed by a wait (the back-off
// of transferLimits()) and an offset request on the same upload URL, and the
// upload goes on from the store's offset; no second upload is created.
class CustomTusClient {
public:
    using Progress = std::function<void(double percent)>;
    using Complete = std::function<void()>;
    // Called with true when the client starts waiting for the connection, and
    // with false when the object store answers again.
    using Waiting = std::function<void(bool waiting)>;

    CustomTusClient(VXTLSInfo tlsInfo, QUrl endpoint, QString filePath, qint64 chunkSize = kTusChunkSize);
    ~CustomTusClient();
    CustomTusClient(const CustomTusClient&) = delete;
    CustomTusClient& operator=(const CustomTusClient&) = delete;

    VXTLSInfo tlsInfo;
    QUrl endpoint;
    QString filePath;
    qint64 chunkSize;
    QHash<QString, QUrl> store; // fingerprint → upload URL
    QUrl uploadUrl;

    std::unique_ptr<TusHttpClient> getHttpClient() const;
    QSslConfiguration _generateSecurityContext() const;

    Waiting onWaiting;

    // Runs the exchange; throws vx::Error on any failure. A request that moves
    // no byte for transferLimits().stallTimeoutMs counts as a dropped
    // connection. A dropped connection is resumed after the back-off; once the
    // object store has not answered for transferLimits().resumeGiveUpMs the
    // last transport error (a NetworkError) is thrown. A refusal by the store
    // (a status, a missing or wrong header, its TLS) is thrown at once.
    QCoro::Task<> upload(Progress onProgress, Complete onComplete);
    // Pauses: the running exchange (or its wait) stops and ends with an error.
    void pause();
    bool isPaused() const { return _paused; }
    bool isWaiting() const { return _waiting; }
    // Asks the object store to delete the upload (tus termination), without
    // waiting for the answer; nothing happens before the upload has a URL.
    void terminate() const;

    // The fingerprint under which the upload URL is kept.
    static QString fingerprint(const QString& path);
    // Resolves a "location" header against the endpoint.
    static QUrl resolveLocation(const QUrl& endpoint, const QString& location);
    // True when `url` is on the endpoint's own origin over https (scheme, host
    // and port equal): the only upload addresses the client follows, so the
    // file never leaves TLS and the client certificate goes to no other host.
    static bool isOwnOrigin(const QUrl& endpoint, const QUrl& url);
    // True for a starting offset the client can resume from: 0 up to the size,
    // the size itself only for an empty file (a non-empty upload that the
    // server calls whole before anything was sent is refused).
    static bool isUsableOffset(qint64 offset, qint64 size);
    // The object address: the last path segment of an upload URL.
    static QString lastSegment(const QUrl& url);
    // An "Upload-Offset" header's value: the text before the first ",",
    // trimmed, as a decimal integer; none when it is not one.
    static std::optional<qint64> parseUploadOffset(const QByteArray& value);

private:
    struct ResumeWait;
    QCoro::Task<QNetworkReply*> _send(QNetworkReply* reply);
    // One pass of the exchange: creation when the store has no URL yet, the
    // offset request, then the chunks.
    QCoro::Task<> _attempt(QFile& file, Progress& onProgress, Complete& onComplete);
    void _answered();
    bool _paused = false;
    bool _waiting = false;
    bool _heard = true;   // the store answered since the last dropped connection
    qint64 _sentUpTo = 0; // the end of the last chunk sent
    QPointer<QNetworkReply> _inFlight;
    Timer _waitTimer;
    std::shared_ptr<TimerControl> _wakeNow; // ends a wait early after a pause
    std::coroutine_handle<> _waitHandle;
};

} // namespace vx
