// File transfer throughput on one 150 MiB file:
//   S  Salsa20 in memory, H  SHA-256 in memory, B = 1 / (1/S + 1/H);
//   the encryption worker file to file (goal: at least 90 % of B);
//   downloading and deciphering from the sandbox's object store against curl
//   fetching the same object (goal: at least 50 %);
//   peak memory of either above the idle process (goal: under 64 MiB).

#include "file/file_download.h"
#include "file/file_upload.h"
#include "master_controller.h"
#include "sandbox.h"
#include "util/settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sodium.h>

using namespace vx;

namespace {

constexpr qint64 kSize = 150LL * 1024 * 1024;

qint64 statusKb(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

double mbps(qint64 bytes, qint64 ns)
{
    return double(bytes) / (double(ns) / 1e9) / 1e6;
}

QJsonObject post(QNetworkAccessManager& http, const QUrl& url, const QJsonObject& body, const QByteArray& token,
                 const QSslConfiguration* ssl)
{
    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!token.isEmpty()) req.setRawHeader("Authorization", "Token " + token);
    if (ssl) req.setSslConfiguration(*ssl);
    QNetworkReply* reply = http.post(req, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    const auto answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return answer;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (sodium_init() < 0) return 1;
    QTemporaryDir tmp;
    qputenv("TMPDIR", tmp.path().toUtf8());

    // The file, written once.
    const QString plainPath = tmp.filePath(QStringLiteral("plain.bin"));
    {
        QFile f(plainPath);
        f.open(QIODevice::WriteOnly);
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        QRandomGenerator gen(1);
        for (qint64 i = 0; i < kSize / block.size(); ++i) {
            gen.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            f.write(block);
        }
    }
    const qint64 idleKb = statusKb("VmRSS:");

    // The encryption worker, file to file.
    resetPeak();
    auto entry = UploadRegisterEntry::create(plainPath, 4, kSize);
    bool encrypted = false;
    auto sub = entry->getStream().listen([&](const QVariant& e) {
        if (e.typeId() == QMetaType::Int && e.toInt() == 1) encrypted = true;
    });
    QElapsedTimer timer;
    timer.start();
    entry->startEncoding();
    (void)QTest::qWaitFor([&] { return encrypted || entry->state == -1; }, 600000);
    const qint64 encNs = timer.nsecsElapsed();
    const qint64 encPeakKb = statusKb("VmHWM:") - idleKb;

    // The sandbox, a pairing and an upload of the encrypted file.
    vx::test::Sandbox sandbox;
    QString sandboxError;
    if (!sandbox.start({"--incoming-every-ms", "0", "--no-scan"}, sandboxError)) {
        std::fprintf(stderr, "the sandbox did not start: %s\n", qPrintable(sandboxError));
        return 1;
    }
    QFile caFile(sandbox.address(QStringLiteral("caFile")));
    caFile.open(QIODevice::ReadOnly);
    VXTLSInfo tls;
    tls.trustedCertificates = caFile.readAll();
    QNetworkAccessManager http;
    QSslConfiguration pairingSsl = QSslConfiguration::defaultConfiguration();
    pairingSsl.setCaCertificates(QSslCertificate::fromData(tls.trustedCertificates));
    const QUrl pairing(sandbox.address(QStringLiteral("pairingUrl")));
    const auto qr = post(http, pairing.resolved(QUrl(QStringLiteral("/get_qr"))),
                         {{QStringLiteral("public_key"), QString(64, QLatin1Char('a'))},
                          {QStringLiteral("verify_key"), QString(64, QLatin1Char('b'))},
                          {QStringLiteral("app_version"), QStringLiteral("38")},
                          {QStringLiteral("time"), QString::number(QDateTime::currentMSecsSinceEpoch())}},
                         {}, &pairingSsl);
    sandbox.post(QStringLiteral("/scan"));
    EVP_PKEY* key = EVP_RSA_gen(2048);
    BIO* priv = BIO_new(BIO_s_mem());
    BIO* pub = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey_traditional(priv, key, nullptr, nullptr, 0, nullptr, nullptr);
    PEM_write_bio_PUBKEY(pub, key);
    char* data = nullptr;
    tls.privateKey = QByteArray(data, BIO_get_mem_data(priv, &data));
    const QByteArray publicPem(data, BIO_get_mem_data(pub, &data));
    const auto aux = post(http, pairing.resolved(QUrl(QStringLiteral("/query_aux"))),
                          {{QStringLiteral("rsa_public_key"), QString::fromLatin1(publicPem.toBase64())}},
                          qr.value(QStringLiteral("access_token")).toString().toUtf8(), &pairingSsl);
    tls.certificateChain =
        QByteArray::fromBase64(aux.value(QStringLiteral("client_certificate")).toString().toLatin1());
    MasterController::instance().tlsInfo = tls;
    settings().objectStoreUrl = QUrl(sandbox.address(QStringLiteral("objectStoreUrl")));

    bool uploaded = false;
    auto upSub = entry->getStream().listen([&](const QVariant& e) {
        if (e.typeId() == QMetaType::Int && e.toInt() == 3) uploaded = true;
    });
    {
        auto task = entry->upload();
        (void)QTest::qWaitFor([&] { return uploaded; }, 600000);
    }
    const QString objectUrl = settings().objectStoreUrl.toString() + *entry->mediaUrl;

    // curl with the client certificate.
    const QString certPath = tmp.filePath(QStringLiteral("client.pem"));
    const QString keyPath = tmp.filePath(QStringLiteral("client.key"));
    for (const auto& [path, bytes] : {std::pair{certPath, tls.certificateChain}, std::pair{keyPath, tls.privateKey}}) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("--cacert"),
                caFile.fileName(), QStringLiteral("--cert"), certPath, QStringLiteral("--key"), keyPath,
                QStringLiteral("-w"), QStringLiteral("%{speed_download}"), objectUrl});
    curl.waitForFinished(600000);
    const double curlMBps = curl.readAllStandardOutput().trimmed().toDouble() / 1e6;

    // Our download.
    resetPeak();
    const qint64 idleDownKb = statusKb("VmRSS:");
    auto down = DownloadRegister::instance().getFile(*entry->mediaUrl, QStringLiteral("back.bin"), *entry->fileChecksum,
                                                     entry->fileEncryptionKey, entry->fileNonce, kSize);
    bool finished = false;
    auto downSub = down->getStream().listen([&](const QVariant& e) {
        if (e == QVariant(QStringLiteral("READY")) || e == QVariant(QStringLiteral("ERROR"))) finished = true;
    });
    timer.restart();
    down->startDownload();
    (void)QTest::qWaitFor([&] { return finished; }, 600000);
    const qint64 downNs = timer.nsecsElapsed();
    const qint64 downPeakKb = statusKb("VmHWM:") - idleDownKb;
    sandbox.stop();

    // S and H in memory.
    QByteArray buffer(kSize, '\x5a');
    const QByteArray k(32, 'k'), n(8, 'n');
    timer.restart();
    crypto_stream_salsa20_xor_ic(reinterpret_cast<unsigned char*>(buffer.data()),
                                 reinterpret_cast<const unsigned char*>(buffer.constData()), kSize,
                                 reinterpret_cast<const unsigned char*>(n.constData()), 0,
                                 reinterpret_cast<const unsigned char*>(k.constData()));
    const double s = mbps(kSize, timer.nsecsElapsed());
    unsigned char digest[32];
    unsigned int len = 0;
    timer.restart();
    EVP_Digest(buffer.constData(), size_t(kSize), digest, &len, EVP_sha256(), nullptr);
    const double h = mbps(kSize, timer.nsecsElapsed());
    const double b = 1.0 / (1.0 / s + 1.0 / h);
    const double enc = mbps(kSize, encNs);
    const double dl = mbps(kSize, downNs);

    std::printf("S (Salsa20, memory)        %8.1f MB/s\n", s);
    std::printf("H (SHA-256, memory)        %8.1f MB/s\n", h);
    std::printf("B = 1/(1/S+1/H)            %8.1f MB/s\n", b);
    std::printf("encryption worker          %8.1f MB/s  %5.1f %% of B  (goal >= 90 %%)  %s\n", enc, enc / b * 100,
                enc >= 0.9 * b ? "ok" : "MISSED");
    std::printf("curl download              %8.1f MB/s\n", curlMBps);
    std::printf("download and decipher      %8.1f MB/s  %5.1f %% of curl (goal >= 50 %%)  %s  (%s)\n", dl,
                curlMBps > 0 ? dl / curlMBps * 100 : 0.0, dl >= 0.5 * curlMBps ? "ok" : "MISSED",
                down->isReady ? "checked" : "FAILED");
    std::printf("peak memory above idle     encryption %lld KiB, download %lld KiB  (goal < 65536 KiB)  %s\n",
                encPeakKb, downPeakKb, std::max(encPeakKb, downPeakKb) < 65536 ? "ok" : "MISSED");
    return 0;
}
