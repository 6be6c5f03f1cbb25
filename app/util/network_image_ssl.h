#pragma once

#include "util/safe_image.h"

#include <QCache>
#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QString>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace vx {

// The pictures of contacts and groups, fetched over HTTPS with the pairing's
// TLS material (its client certificate, and only its trusted certificates for
// the server), decoded through the safe image loader on the image decoder's
// worker and kept in memory.
//
// Pictures come only from the object store's origin (scheme, host and port of
// the address in the settings): it is the one server besides the broker that
// the pairing's trust can verify and that expects the client certificate. An
// address elsewhere, which a contact's profile may name at will, is refused
// without a connection: it would learn when the desktop looks at the profile,
// reach hosts of the local network, and ask for the pairing's certificate.
// The handshake stops at a certificate that does not verify, before the
// client's certificate is sent (tls_material.h).
//
// A picture is asked for where it is drawn: picture() answers at once with
// what is here and starts the one fetch of an address it has not seen; when
// the fetch ends, pictureReady() or pictureFailed() tells the views to draw
// again. An address that failed is not tried again until clear() (logout), so
// a broken address costs one request per session, not one per repaint.
//
// The memory cache is bounded by bytes of decoded pixels (kDefaultCacheBytes:
// 16 MiB, about 160 pictures of 160 × 160); the least recently drawn picture
// goes first, and is fetched again if it is drawn again.
class NetworkImageSSL : public QObject {
    Q_OBJECT
public:
    // The TLS configuration of the current pairing; none while there is no
    // pairing (then nothing is fetched and nothing counts as failed).
    using TlsSource = std::function<std::optional<QSslConfiguration>()>;

    static constexpr qint64 kDefaultCacheBytes = 16LL * 1024 * 1024;
    struct Limits {
        qint64 cacheBytes = kDefaultCacheBytes;
        qint64 maxBodyBytes = safe_image::kMaxAvatarBytes; // a larger answer is cut off and refused
        int side = 160;                                    // pictures are kept as side × side squares
        int timeoutMs = 15000;                             // per request, from the last byte received
    };

    enum class State { None, Loading, Ready, Failed };

    explicit NetworkImageSSL(TlsSource tls, QObject* parent = nullptr);
    NetworkImageSSL(TlsSource tls, const Limits& limits, QObject* parent = nullptr);
    ~NetworkImageSSL() override;

    // The picture at `url` (repaired as avatars repair it) when it is here;
    // otherwise a null pixmap, and the fetch starts if it may.
    QPixmap picture(const QString& url);
    State state(const QString& url) const;

    int cachedCount() const { return static_cast<int>(_cache.count()); }
    qint64 cachedBytes() const { return _cache.totalCost(); }
    const Limits& limits() const { return _limits; }

    // Forgets every picture and every failure and drops the fetches under way.
    void clear();

signals:
    void pictureReady(const QString& url);
    void pictureFailed(const QString& url);

private:
    void fetch(const QString& url);
    void finish(QNetworkReply* reply, const QString& url);
    void onDecoded(const QByteArray& key, const safe_image::Result& result);
    void fail(const QString& url, const QString& reason);

    TlsSource _tls;
    Limits _limits;
    QNetworkAccessManager* _network;
    QCache<QString, QPixmap> _cache;
    QSet<QString> _failed;
    QHash<QString, QPointer<QNetworkReply>> _loading;
    QMultiHash<QByteArray, QString> _decoding; // the decoder's key -> the addresses waiting for it
};

} // namespace vx
