#include "session/qr_manager.h"

#include "models/signature_certificate.h"
#include "session/master_controller.h"
#include "util/errors.h"
#include "util/log.h"
#include "util/rsa_key_supply.h"
#include "util/rsa_pem.h"
#include "util/secure_memory.h"
#include "util/settings.h"
#include "util/startup_trace.h"
#include "util/time_source.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QSslCertificate>
#include <QSslError>
#include <QSslSocket>
#include <QStringDecoder>
#include <QThread>
#include <sodium.h>

namespace vx {
namespace {

// Every coroutine call below is made as its own statement and its task awaited
// afterwards: this compiler mishandles temporaries inside a co_await
// expression (an argument copy can be destroyed twice).

// The TLS handshake with the pairing service failed (an untrusted
// certificate, a wrong host name): not a hiccup that another attempt would cure.
class TlsError : public Error {
public:
    using Error::Error;
};

const QString kQrPath = QStringLiteral("/get_qr");
const QString kPollPath = QStringLiteral("/query_aux");

quint64& attemptsGeneration()
{
    static quint64 generation = 0;
    return generation;
}

struct HttpAnswer {
    int status = 0;
    QByteArray body; // UTF-8
    bool ok() const { return status >= 200 && status <= 299; }
};

struct DeleteLater {
    void operator()(QObject* object) const
    {
        if (object) object->deleteLater();
    }
};

QNetworkAccessManager& network()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

// The TLS library, loaded once on a thread of its own: loading it takes
// hundreds of milliseconds that the window spends on its first frame instead.
// Where the settings add trust anchors, the system's roots are read with it
// (they are then listed together); otherwise they stay on disk, where the TLS
// library looks up the one a chain needs, and none are held in memory. Started
// by the first pairing attempt; a reading still under way is waited for at exit.
QFuture<QList<QSslCertificate>> tlsReady(bool withSystemRoots)
{
    struct Reading {
        QFuture<QList<QSslCertificate>> roots;
        QPointer<QThread> reader;
    };
    static Reading readings[2];
    Reading& reading = readings[withSystemRoots ? 1 : 0];
    if (reading.roots.isValid()) return reading.roots;
    auto promise = std::make_shared<QPromise<QList<QSslCertificate>>>();
    reading.roots = promise->future();
    promise->start();
    reading.reader = QThread::create([promise, withSystemRoots] {
        if (withSystemRoots) {
            promise->addResult(QSslConfiguration::systemCaCertificates());
        } else {
            QSslSocket::supportsSsl();
            static_cast<void>(QSslConfiguration::defaultConfiguration());
            promise->addResult(QList<QSslCertificate>());
        }
        promise->finish();
    });
    reading.reader->setObjectName(QStringLiteral("trust-store"));
    QObject::connect(reading.reader, &QThread::finished, reading.reader, &QObject::deleteLater);
    qAddPostRoutine([] {
        for (const Reading& r : readings)
            if (r.reader) r.reader->wait();
    });
    reading.reader->start();
    return reading.roots;
}

QFuture<QList<QSslCertificate>> tlsReady()
{
    return tlsReady(!settings().pairingCaCertificates.isEmpty());
}

QUrl serviceUrl(const QString& path)
{
    QUrl url = settings().pairingUrl;
    QString base = url.path();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    url.setPath(base + path);
    return url;
}

// The body as UTF-8, read in the charset that the content type names.
QByteArray bodyAsUtf8(const QByteArray& body, const QString& contentType)
{
    static const QLatin1String kCharset("charset=");
    const qsizetype at = contentType.indexOf(kCharset, 0, Qt::CaseInsensitive);
    if (at < 0) return body;
    QString charset = contentType.mid(at + kCharset.size()).section(QLatin1Char(';'), 0, 0).trimmed();
    charset.remove(QLatin1Char('"'));
    if (charset.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0) return body;
    QStringDecoder decoder(charset.toLatin1().constData());
    if (!decoder.isValid()) return body;
    return QString(decoder.decode(body)).toUtf8();
}

QJsonObject parseObject(const QByteArray& utf8)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw Error(QStringLiteral("The pairing service did not answer with a JSON object"));
    return document.object();
}

// The pairing service's answers are small JSON objects; a larger body is
// refused before it is read in full.
constexpr qint64 kMaxAnswerBytes = 1024LL * 1024;
// What of an answer's body goes to the log or into an error.
constexpr qsizetype kLoggedBodyChars = 200;

// The first characters of a body, on one line.
QString bodyExcerpt(const QByteArray& body)
{
    QString text = QString::fromUtf8(body.left(4 * kLoggedBodyChars)).left(kLoggedBodyChars);
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return text;
}

// One POST with a JSON body, limited to the request time-out. Throws
// TimeoutError when the time runs out and NetworkError when no HTTP answer came.
QCoro::Task<HttpAnswer> postJson(QUrl url, QByteArray body, QByteArray authorization)
{
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json; charset=UTF-8");
    if (!authorization.isEmpty()) request.setRawHeader("Authorization", authorization);
    request.setSslConfiguration(pairingSslConfiguration());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    const quint64 generation = attemptsGeneration();
    std::unique_ptr<QNetworkReply, DeleteLater> reply(network().post(request, body));
    auto timedOut = std::make_shared<bool>(false);
    auto tlsProblems = std::make_shared<QStringList>();
    QObject::connect(reply.get(), &QNetworkReply::sslErrors, reply.get(),
                     [tlsProblems](const QList<QSslError>& errors) {
                         for (const QSslError& error : errors)
                             *tlsProblems << error.errorString();
                     });
    auto tooLarge = std::make_shared<bool>(false);
    QNetworkReply* watched = reply.get();
    auto checkSize = [watched, tooLarge](qint64 received, qint64 total) {
        if (*tooLarge || (received <= kMaxAnswerBytes && total <= kMaxAnswerBytes)) return;
        *tooLarge = true;
        watched->abort();
    };
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(), checkSize);
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [watched, checkSize] {
        bool known = false;
        const qint64 declared = watched->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known) checkSize(0, declared);
    });
    QPointer<QNetworkReply> guard(reply.get());
    Timer timeout = Timer::singleShot(pairingClientSettings().requestTimeoutMs, [guard, timedOut] {
        if (guard && guard->isRunning()) {
            *timedOut = true;
            guard->abort();
        }
    });
    QNetworkReply* pending = reply.get();
    if (pending->isRunning()) co_await pending;
    timeout.cancel();
    if (generation != attemptsGeneration()) throw Error(QStringLiteral("Pairing attempt abandoned"));

    if (*tooLarge)
        throw Error(QStringLiteral("The pairing service's answer is larger than %1 bytes").arg(kMaxAnswerBytes));
    if (*timedOut) throw TimeoutError(QStringLiteral("Request to %1 timed out").arg(url.toString()));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() && reply->error() == QNetworkReply::SslHandshakeFailedError) {
        // A handshake stopped at a certificate that does not verify reports
        // no errors of its own: they are read again from the chain it got.
        if (tlsProblems->isEmpty()) {
            const QList<QSslCertificate> chain = reply->sslConfiguration().peerCertificateChain();
            if (!chain.isEmpty()) {
                for (const QSslError& error : QSslCertificate::verify(chain, url.host()))
                    *tlsProblems << error.errorString();
            }
        }
        const QString reason = tlsProblems->isEmpty() ? reply->errorString() : tlsProblems->join(QStringLiteral("; "));
        // The next attempt starts afresh, with the trust settings of its time.
        network().clearConnectionCache();
        throw TlsError(QStringLiteral("Secure connection to the pairing service failed: %1").arg(reason));
    }
    if (!status.isValid())
        throw NetworkError(QStringLiteral("Request to %1 failed: %2").arg(url.toString(), reply->errorString()));
    HttpAnswer answer;
    answer.status = status.toInt();
    const QByteArray raw = reply->read(kMaxAnswerBytes + 1);
    if (raw.size() > kMaxAnswerBytes)
        throw Error(QStringLiteral("The pairing service's answer is larger than %1 bytes").arg(kMaxAnswerBytes));
    answer.body = bodyAsUtf8(raw, reply->header(QNetworkRequest::ContentTypeHeader).toString());
    co_return answer;
}

// Ends an attempt that was abandoned since it started (another pairing
// activated, or a test moved on); the error is not retried.
void throwIfAbandoned(quint64 generation)
{
    if (generation != attemptsGeneration()) throw Error(QStringLiteral("Pairing attempt abandoned"));
}

bool isTransportFailure(const std::exception& e)
{
    return dynamic_cast<const NetworkError*>(&e) != nullptr;
}

bool isTransportFailureOrNotReady(const std::exception& e)
{
    return isTransportFailure(e) || dynamic_cast<const AuxDeviceNotYetReadyException*>(&e) != nullptr;
}

QCoro::Task<HttpAnswer> postQrRequest(QString publicKeyHex, QString verifyKeyHex)
{
    const QUrl url = serviceUrl(kQrPath);
    log(QStringLiteral("Making https request for QR"));
    log(url.toString());
    QJsonObject body;
    body.insert(QStringLiteral("public_key"), publicKeyHex);
    body.insert(QStringLiteral("verify_key"), verifyKeyHex);
    body.insert(QStringLiteral("app_version"), QStringLiteral(VX_BUILD_NUMBER));
    body.insert(QStringLiteral("time"), QString::number(nowMs()));
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const QByteArray noAuthorization;
    QCoro::Task<HttpAnswer> request = postJson(url, bytes, noAuthorization);
    co_return co_await request;
}

// One poll; the ready answer, or AuxDeviceNotYetReadyException to poll again.
QCoro::Task<QJsonObject> pollOnce(QByteArray authorization, QByteArray body)
{
    const QUrl url = serviceUrl(kPollPath);
    QCoro::Task<HttpAnswer> request = postJson(url, body, authorization);
    const HttpAnswer answer = co_await request;
    if (!answer.ok()) {
        log(QStringLiteral("Invalid response from API server"));
        log(QString::number(answer.status));
        log(bodyExcerpt(answer.body));
        throw Error(QStringLiteral("Invalid Response from server"));
    }
    const QJsonObject json = parseObject(answer.body);
    if (json.value(QStringLiteral("ready")).toBool(false)) co_return json;
    log(QStringLiteral("Aux Client not yet ready"));
    throw AuxDeviceNotYetReadyException();
}

QString hex(const unsigned char* bytes, size_t length)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(length)).toHex());
}

} // namespace

void abandonPairingAttempts()
{
    ++attemptsGeneration();
}

PairingClientSettings& pairingClientSettings()
{
    static PairingClientSettings current;
    return current;
}

QSslConfiguration pairingSslConfiguration()
{
    // The system's roots are read from disk once, and only where extra anchors
    // are listed with them: reading them for every request held the window up
    // for hundreds of milliseconds, and holding them all took megabytes.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate>& extra = settings().pairingCaCertificates;
    if (!extra.isEmpty()) config.setCaCertificates(tlsReady().result() + extra);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    interruptHandshakeOnError(config);
    return config;
}

QCoro::Task<> getQR(MasterController& controller)
{
    controller.onRequestingQR();
    try {
        QCoro::Task<> attempt = requestQR(controller);
        co_await attempt;
    } catch (const TlsError& e) {
        // Retrying would not help: the user sees why and may try again.
        log(QStringLiteral("Pairing attempt failed: ") + e.message());
        controller.onPairingFailed(e.message());
    } catch (const std::exception& e) {
        log(QStringLiteral("Pairing attempt failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> requestQR(MasterController& controller)
{
    const quint64 generation = attemptsGeneration();
    // The first attempt waits for the TLS library (and the trusted roots where
    // they are read), loaded meanwhile on their own thread while the window
    // shows its first frame; the key search below starts after that, so as
    // not to compete with it either.
    QFuture<QList<QSslCertificate>> roots = tlsReady();
    if (!roots.isFinished()) co_await roots;
    startupMark("TLS ready");
    // The poll's RSA key is made while the QR code is requested.
    RsaKeySupply::prepare();
    if (sodium_init() < 0) throw Error(QStringLiteral("libsodium could not be initialised"));

    // The signing key only lends its verify key to this attempt.
    unsigned char seed[crypto_sign_SEEDBYTES];
    unsigned char verifyKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char signingKey[crypto_sign_SECRETKEYBYTES];
    randombytes_buf(seed, sizeof seed);
    crypto_sign_seed_keypair(verifyKey, signingKey, seed);
    sodium_memzero(seed, sizeof seed);
    sodium_memzero(signingKey, sizeof signingKey);
    const QString verifyKeyHex = hex(verifyKey, sizeof verifyKey);

    QByteArray boxSecret(crypto_box_SECRETKEYBYTES, Qt::Uninitialized);
    unsigned char boxPublic[crypto_box_PUBLICKEYBYTES];
    randombytes_buf(boxSecret.data(), static_cast<size_t>(boxSecret.size()));
    crypto_scalarmult_base(boxPublic, reinterpret_cast<const unsigned char*>(boxSecret.constData()));
    const QString publicKeyHex = hex(boxPublic, sizeof boxPublic);

    const auto attempt = [publicKeyHex, verifyKeyHex, generation] {
        throwIfAbandoned(generation);
        return postQrRequest(publicKeyHex, verifyKeyHex);
    };
    QCoro::Task<HttpAnswer> requests =
        retry(pairingClientSettings().qrRequestPolicy, attempt, &isTransportFailure, pairingClientSettings().onRetry);
    const HttpAnswer answer = co_await requests;
    if (!answer.ok()) throw Error(QStringLiteral("Failed to get QR\n") + bodyExcerpt(answer.body));

    log(QStringLiteral("Got a QR Response"));
    const QJsonObject json = parseObject(answer.body);
    if (json.value(QStringLiteral("success")) != QJsonValue(true)) co_return;

    ApiAccessInfo info = ApiAccessInfo::fromJson(json);
    auto qrBytes =
        QByteArray::fromBase64Encoding(info.qr.value_or(QString()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!info.qr || !qrBytes) throw Error(QStringLiteral("QR payload is not base64"));
    SignatureCertificate qrPacket;
    qrPacket.setPacket(*qrBytes);
    info.verifyKey = verifyKeyHex;

    // A late answer never brings the pairing views back over a paired client.
    throwIfAbandoned(generation);
    if (controller.mqttManager) throw Error(QStringLiteral("Pairing attempt abandoned"));
    if (info.updateRequired) {
        // Kept as well, so that a pairing that still completes has its client identifier.
        controller.accessInfo = info;
        controller.onForceUpdate();
    } else {
        controller.onReceivingQR(info);
    }

    const QString accessToken = info.accessToken.value_or(QString());
    QCoro::Task<MQTTConnectionInfo> poll = queryAUX(accessToken, generation);
    MQTTConnectionInfo connection = co_await poll;
    throwIfAbandoned(generation);
    try {
        if (!connection.peerPublicKey) {
            controller.activate(connection, std::nullopt);
        } else {
            controller.activate(connection, CommunicationKey{boxSecret, *connection.peerPublicKey});
        }
    } catch (...) {
        secureClear(boxSecret);
        secureClear(connection.privateKey);
        throw;
    }
    // One pairing won: every other attempt still polling ends at its next step.
    abandonPairingAttempts();
    secureClear(boxSecret);
    secureClear(connection.privateKey);
}

QCoro::Task<MQTTConnectionInfo> queryAUX(QString accessToken)
{
    QCoro::Task<MQTTConnectionInfo> poll = queryAUX(accessToken, attemptsGeneration());
    co_return co_await poll;
}

QCoro::Task<MQTTConnectionInfo> queryAUX(QString accessToken, quint64 generation)
{
    // Made on a worker thread, usually ahead of need: the window keeps painting.
    QFuture<RsaKeyPair> making = RsaKeySupply::take();
    const RsaKeyPair keyPair = co_await making;
    throwIfAbandoned(generation);
    const QString publicPem = RsaKeyHelper::encodePublicKeyToPem(keyPair.publicKey);
    QJsonObject body;
    body.insert(QStringLiteral("rsa_public_key"), QString::fromLatin1(publicPem.toUtf8().toBase64()));
    const QByteArray bodyBytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const QByteArray authorization = QByteArrayLiteral("Token ") + accessToken.toUtf8();

    const auto attempt = [authorization, bodyBytes, generation] {
        throwIfAbandoned(generation);
        return pollOnce(authorization, bodyBytes);
    };
    QCoro::Task<QJsonObject> polls = retry(pairingClientSettings().pollPolicy, attempt, &isTransportFailureOrNotReady,
                                           pairingClientSettings().onRetry);
    const QJsonObject ready = co_await polls;

    MQTTConnectionInfo info = MQTTConnectionInfo::fromJson(ready);
    info.privateKey = RsaKeyHelper::encodePrivateKeyToPem(keyPair.privateKey);
    co_return info;
}

} // namespace vx
