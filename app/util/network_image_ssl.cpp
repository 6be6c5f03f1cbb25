#include "util/network_image_ssl.h"

#include "util/image_decoder.h"
#include "util/log.h"
#include "util/safe_image.h"
#include "util/settings.h"
#include "util/utils.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <utility>

namespace vx {

NetworkImageSSL::NetworkImageSSL(TlsSource tls, QObject* parent) : NetworkImageSSL(std::move(tls), Limits{}, parent) {}

NetworkImageSSL::NetworkImageSSL(TlsSource tls, const Limits& limits, QObject* parent)
    : QObject(parent), _tls(std::move(tls)), _limits(limits), _network(new QNetworkAccessManager(this)),
      _cache(limits.cacheBytes)
{
    connect(&ImageDecoder::shared(), &ImageDecoder::decoded, this, &NetworkImageSSL::onDecoded);
}

NetworkImageSSL::~NetworkImageSSL()
{
    clear();
}

QPixmap NetworkImageSSL::picture(const QString& rawUrl)
{
    if (rawUrl.isEmpty()) return {};
    const QString url = getProperUrl(rawUrl);
    if (const QPixmap* cached = _cache.object(url)) return *cached;
    if (!_failed.contains(url) && !_loading.contains(url)) fetch(url);
    return {};
}

NetworkImageSSL::State NetworkImageSSL::state(const QString& rawUrl) const
{
    const QString url = getProperUrl(rawUrl);
    if (_cache.contains(url)) return State::Ready;
    if (_failed.contains(url)) return State::Failed;
    if (_loading.contains(url)) return State::Loading;
    for (const QString& waiting : _decoding)
        if (waiting == url) return State::Loading;
    return State::None;
}

void NetworkImageSSL::clear()
{
    const auto loading = std::exchange(_loading, {});
    for (const auto& reply : loading) {
        if (!reply) continue;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    _decoding.clear();
    _cache.clear();
    _failed.clear();
}

namespace {

// The same scheme, host and port as the object store's address.
bool atObjectStore(const QUrl& address)
{
    const QUrl& store = settings().objectStoreUrl;
    return store.isValid() && address.scheme() == store.scheme() &&
           address.host().compare(store.host(), Qt::CaseInsensitive) == 0 && address.port(443) == store.port(443);
}

} // namespace

void NetworkImageSSL::fetch(const QString& url)
{
    const QUrl address(url, QUrl::StrictMode);
    // Pictures come only over TLS, checked against the pairing's own trust:
    // any other scheme is refused without a request.
    if (!address.isValid() || address.scheme() != QLatin1String("https") || address.host().isEmpty()) {
        fail(url, QStringLiteral("not an https address"));
        return;
    }
    if (!atObjectStore(address)) {
        fail(url, QStringLiteral("not at the object store"));
        return;
    }
    const std::optional<QSslConfiguration> tls = _tls ? _tls() : std::nullopt;
    if (!tls) return; // not paired: the initials stay, and the next drawing after pairing asks again

    QNetworkRequest request(address);
    request.setSslConfiguration(*tls);
    request.setTransferTimeout(_limits.timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Accept", "image/png, image/jpeg");
    QNetworkReply* reply = _network->get(request);
    _loading.insert(url, reply);

    const qint64 maxBody = _limits.maxBodyBytes;
    auto tooLarge = [reply, maxBody](qint64 received) {
        if (received <= maxBody) return;
        reply->setProperty("vxTooLarge", true);
        reply->abort();
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, tooLarge] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid()) tooLarge(length.toLongLong());
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [tooLarge](qint64 received, qint64) { tooLarge(received); });
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] { finish(reply, url); });
}

void NetworkImageSSL::finish(QNetworkReply* reply, const QString& url)
{
    reply->deleteLater();
    if (_loading.value(url) != reply) return; // dropped by clear()
    _loading.remove(url);

    if (reply->property("vxTooLarge").toBool()) {
        fail(url, QStringLiteral("larger than %1 bytes").arg(_limits.maxBodyBytes));
        return;
    }
    // The server's answer says more than the transfer error (which repeats the address).
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 0 && status != 200) {
        fail(url, QStringLiteral("HTTP status %1").arg(status));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail(url, reply->errorString().replace(reply->url().toString(), logId(url))); // no address in the log
        return;
    }
    if (status != 200) {
        fail(url, QStringLiteral("HTTP status %1").arg(status));
        return;
    }
    const QByteArray body = reply->read(_limits.maxBodyBytes + 1);
    if (body.size() > _limits.maxBodyBytes) {
        fail(url, QStringLiteral("larger than %1 bytes").arg(_limits.maxBodyBytes));
        return;
    }
    safe_image::Limits limits = safe_image::kAvatarLimits;
    limits.maxBytes = _limits.maxBodyBytes;
    const ImageDecoder::Job job{body, {}, QSize(_limits.side, _limits.side), safe_image::Fit::Cover, limits, 0, false};
    const QByteArray key = ImageDecoder::keyOf(job);
    _decoding.insert(key, url);
    if (const auto result = ImageDecoder::shared().request(key, job)) onDecoded(key, *result);
}

void NetworkImageSSL::onDecoded(const QByteArray& key, const safe_image::Result& decoded)
{
    const QStringList urls = _decoding.values(key);
    if (urls.isEmpty()) return; // another loader's, or dropped by clear()
    _decoding.remove(key);
    for (const QString& url : urls) {
        if (!decoded.ok()) {
            fail(url, decoded.reason);
            continue;
        }
        auto* pixmap = new QPixmap(QPixmap::fromImage(decoded.image));
        const qint64 cost = qint64(pixmap->width()) * pixmap->height() * 4;
        if (!_cache.insert(url, pixmap, cost)) {
            fail(url, QStringLiteral("larger than the picture cache"));
            continue;
        }
        emit pictureReady(url);
    }
}

void NetworkImageSSL::fail(const QString& url, const QString& reason)
{
    _failed.insert(url);
    // The address names a person's picture: the log gets a token for it.
    log(QStringLiteral("Picture not shown: %1: %2").arg(logId(url), reason));
    emit pictureFailed(url);
}

} // namespace vx
