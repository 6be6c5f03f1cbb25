#pragma once

#include "session/tls_material.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QNetworkReply;

namespace vx {

inline constexpr qint64 kTusChunkSize = 10 * 1024 * 1024;

// An HTTP client that presents the pairing's TLS material: only the pairing's
// trusted certificates are trusted, and its client certificate is shown.
class TusHttpClient {
public:
    explicit TusHttpClient(QSslConfiguration ssl);
    QNetworkRequest request(const QUrl& url) const;
    QNetworkAccessManager& manager() { return *_manager; }

private:
    std::unique_ptr<QNetworkAccessManager> _manager;
    QSslConfiguration _ssl;
};

// A tus 1.0.0 client (core and creation) whose HTTP client carries the
// pairing's TLS material. Uploads are never resumed: the resume store is new
// for every client.
class CustomTusClient {
public:
    using Progress = std::function<void(double percent)>;
    using Complete = std::function<void()>;

    CustomTusClient(VXTLSInfo tlsInfo, QUrl endpoint, QString filePath, qint64 chunkSize = kTusChunkSize);

    VXTLSInfo tlsInfo;
    QUrl endpoint;
    QString filePath;
    qint64 chunkSize;
    QHash<QString, QUrl> store; // fingerprint → upload URL
    QUrl uploadUrl;

    std::unique_ptr<TusHttpClient> getHttpClient() const;
    QSslConfiguration _generateSecurityContext() const;

    // Runs the exchange; throws vx::Error on any failure (nothing is retried).
    // A request that moves no byte for transferLimits().stallTimeoutMs fails
    // with a TimeoutError.
    QCoro::Task<> upload(Progress onProgress, Complete onComplete);
    // Pauses: the running exchange stops waiting and ends with an error.
    void pause();
    bool isPaused() const { return _paused; }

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
    QCoro::Task<QNetworkReply*> _send(QNetworkReply* reply);
    bool _paused = false;
    QPointer<QNetworkReply> _inFlight;
};

} // namespace vx
