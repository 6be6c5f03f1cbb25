#include "sandbox.h"

#include "util/settings.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTest>
#include <csignal>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace vx::test {

Sandbox::~Sandbox()
{
    stop();
}

bool Sandbox::start(const QStringList& options, QString& error)
{
    if (!_state.isValid()) {
        error = QStringLiteral("no temporary state folder");
        return false;
    }
    _process.setProgram(QStringLiteral(VX_SOURCE_DIR "/sandbox/start"));
    _process.setArguments(QStringList{"--state", _state.path(), "--quiet"} + options);
    // In a process group of its own, a hangup of the terminal that runs the
    // tests cannot stop it mid-run; and it goes when the test process goes, so
    // a crashed run leaves no sandbox behind.
    _process.setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    _process.start();
    if (!_process.waitForStarted(10000)) {
        error = _process.errorString();
        return false;
    }
    // The addresses line, or the end of the process: either is checked below.
    (void)QTest::qWaitFor([this] { return _process.canReadLine() || _process.state() != QProcess::Running; }, 60000);
    _addresses = QJsonDocument::fromJson(_process.readLine()).object();
    if (_addresses.isEmpty()) {
        error = QString::fromUtf8(_process.readAllStandardError());
        return false;
    }
    return true;
}

void Sandbox::stop()
{
    if (_process.state() == QProcess::NotRunning) return;
    ::kill(pid_t(_process.processId()), SIGTERM);
    if (!_process.waitForFinished(20000)) _process.kill();
}

QByteArray Sandbox::whyGone()
{
    QByteArray why = "sandbox not running: exit code " + QByteArray::number(_process.exitCode()) +
                     (_process.exitStatus() == QProcess::CrashExit ? " (crashed)" : "") + ", error " +
                     QByteArray::number(int(_process.error())) + "\nstderr: " + _process.readAllStandardError();
    QFile log(_state.filePath(QStringLiteral("sandbox.log")));
    if (log.open(QIODevice::ReadOnly)) why += "\nsandbox.log (end):\n" + log.readAll().right(4000);
    return why;
}

bool Sandbox::useForPairing()
{
    QFile ca(address(QStringLiteral("caFile")));
    if (!ca.open(QIODevice::ReadOnly)) return false;
    settings().pairingUrl = QUrl(address(QStringLiteral("pairingUrl")));
    settings().objectStoreUrl = QUrl(address(QStringLiteral("objectStoreUrl")));
    settings().caFile = ca.fileName();
    settings().pairingCaCertificates = QSslCertificate::fromData(ca.readAll(), QSsl::Pem);
    return !settings().pairingCaCertificates.isEmpty();
}

namespace {

// A fresh RSA key in PEM: the private key in its traditional form, and the public key.
std::pair<QByteArray, QByteArray> rsaKey()
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    auto pem = [&](auto write) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        write(bio.get());
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &data);
        return QByteArray(data, size);
    };
    return {pem([&](BIO* bio) {
                PEM_write_bio_PrivateKey_traditional(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
            }),
            pem([&](BIO* bio) { PEM_write_bio_PUBKEY(bio, key.get()); })};
}

} // namespace

bool Sandbox::fetchClientCertificate(VXTLSInfo& tls, QString& error, QJsonObject* answer)
{
    QFile ca(address(QStringLiteral("caFile")));
    if (!ca.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("no trust anchor at ") + ca.fileName();
        return false;
    }
    tls.trustedCertificates = ca.readAll();
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(QSslCertificate::fromData(tls.trustedCertificates));
    const QJsonObject qr = pairingPost(QStringLiteral("/get_qr"),
                                       {{QStringLiteral("public_key"), QString(64, QLatin1Char('a'))},
                                        {QStringLiteral("verify_key"), QString(64, QLatin1Char('b'))},
                                        {QStringLiteral("app_version"), QStringLiteral("38")},
                                        {QStringLiteral("time"), QString::number(QDateTime::currentMSecsSinceEpoch())}},
                                       {}, ssl);
    const QByteArray token = qr.value(QStringLiteral("access_token")).toString().toUtf8();
    if (token.isEmpty()) {
        error = QStringLiteral("no access token from the pairing service");
        return false;
    }
    post(QStringLiteral("/scan"));
    const auto [privatePem, publicPem] = rsaKey();
    const QJsonObject aux =
        pairingPost(QStringLiteral("/query_aux"),
                    {{QStringLiteral("rsa_public_key"), QString::fromLatin1(publicPem.toBase64())}}, token, ssl);
    tls.certificateChain =
        QByteArray::fromBase64(aux.value(QStringLiteral("client_certificate")).toString().toLatin1());
    tls.privateKey = privatePem;
    if (answer) *answer = aux;
    if (!aux.value(QStringLiteral("ready")).toBool() || tls.certificateChain.isEmpty()) {
        error = QStringLiteral("no client certificate from the pairing service");
        return false;
    }
    return true;
}

QJsonObject Sandbox::pairingPost(const QString& path, const QJsonObject& body, const QByteArray& token,
                                 const QSslConfiguration& ssl)
{
    QNetworkRequest request(QUrl(address(QStringLiteral("pairingUrl"))).resolved(QUrl(path)));
    if (!token.isEmpty()) request.setRawHeader("Authorization", "Token " + token);
    request.setSslConfiguration(ssl);
    return exchange(request, QStringLiteral("POST"), QJsonDocument(body).toJson(QJsonDocument::Compact), nullptr);
}

QJsonObject Sandbox::get(const QString& path, int* status)
{
    return request(QStringLiteral("GET"), path, {}, status);
}

QJsonObject Sandbox::post(const QString& path, const QJsonObject& body, int* status)
{
    return request(QStringLiteral("POST"), path, QJsonDocument(body).toJson(QJsonDocument::Compact), status);
}

QJsonObject Sandbox::request(const QString& method, const QString& path, const QByteArray& body, int* status)
{
    return exchange(QNetworkRequest(QUrl(address(QStringLiteral("controlUrl")) + path)), method, body, status);
}

QJsonObject Sandbox::exchange(QNetworkRequest request, const QString& method, const QByteArray& body, int* status)
{
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = method == QLatin1String("GET") ? _network.get(request) : _network.post(request, body);
    const bool finished = QTest::qWaitFor([reply] { return reply->isFinished(); }, 70000);
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status) *status = code;
    QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    if (!finished) {
        reply->abort();
        answer = {{"error", "no answer"}};
    }
    if (code >= 400 && !answer.contains("error")) answer.insert("error", code);
    answer.insert("status", code);
    reply->deleteLater();
    return answer;
}

} // namespace vx::test
