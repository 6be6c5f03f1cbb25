// File transfer throughput on one 150 MiB file:
//   S  Salsa20 in memory, H  SHA-256 in memory, B = 1 / (1/S + 1/H);
//   the encryption worker file to file (goal: at least 90 % of B), also with
//   its output landing in page-cache memory the system has not used lately,
//   beside how fast this machine touches fresh memory at all;
//   downloading and deciphering from the sandbox's object store against curl
//   fetching the same object (goal: at least 50 %);
//   peak memory of either above the idle process (goal: under 64 MiB).

#include "file/file_download.h"
#include "file/file_upload.h"
#include "proc_status.h"
#include "sandbox.h"
#include "transfer_tls.h"
#include "util/settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstring>
#include <openssl/evp.h>
#include <sodium.h>
#include <sys/mman.h>

using namespace vx;

namespace {

constexpr qint64 kSize = 150LL * 1024 * 1024;

void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

double mbps(qint64 bytes, qint64 ns)
{
    return double(bytes) / (double(ns) / 1e9) / 1e6;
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
        QByteArray block(1024LL * 1024, Qt::Uninitialized);
        QRandomGenerator gen(1);
        for (qint64 i = 0; i < kSize / block.size(); ++i) {
            gen.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            f.write(block);
        }
    }
    const qint64 idleKb = statusKb("VmRSS:");

    // The encryption worker, file to file, twice. The first run writes its
    // output into page-cache memory the system has not used lately; the
    // second runs after the first output is deleted, so the page cache reuses
    // the memory just freed. On a virtual machine that hands freed memory back
    // to its host, fresh memory costs a host fault per page on first touch
    // and the two figures differ widely; on other machines they agree.
    auto encrypt = [&](qint64& ns) {
        auto entry = UploadRegisterEntry::create(plainPath, file_type::document, kSize);
        bool encrypted = false;
        auto sub = entry->getStream().listen([&](const QVariant& e) {
            if (e.typeId() == QMetaType::Int && e.toInt() == 1) encrypted = true;
        });
        QElapsedTimer timer;
        timer.start();
        entry->startEncoding();
        (void)QTest::qWaitFor([&] { return encrypted || entry->state == -1; }, 600000);
        ns = timer.nsecsElapsed();
        return entry;
    };
    resetPeak();
    qint64 coldNs = 0;
    qint64 encNs = 0;
    if (auto first = encrypt(coldNs); first->encryptedFilePath) QFile::remove(*first->encryptedFilePath);
    auto entry = encrypt(encNs);
    const qint64 encPeakKb = statusKb("VmHWM:") - idleKb;
    QElapsedTimer timer;

    // The sandbox, a pairing and an upload of the encrypted file.
    vx::test::Sandbox sandbox;
    QString sandboxError;
    if (!sandbox.start({"--incoming-every-ms", "0", "--no-scan"}, sandboxError)) {
        std::fprintf(stderr, "the sandbox did not start: %s\n", qPrintable(sandboxError));
        return 1;
    }
    VXTLSInfo tls;
    if (!sandbox.fetchClientCertificate(tls, sandboxError)) {
        std::fprintf(stderr, "no client certificate: %s\n", qPrintable(sandboxError));
        return 1;
    }
    test::useTransferTls(tls);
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
                sandbox.address(QStringLiteral("caFile")), QStringLiteral("--cert"), certPath, QStringLiteral("--key"),
                keyPath, QStringLiteral("-w"), QStringLiteral("%{speed_download}"), objectUrl});
    curl.waitForFinished(600000);
    const double curlMBps = curl.readAllStandardOutput().trimmed().toDouble() / 1e6;

    // Our download.
    resetPeak();
    const qint64 idleDownKb = statusKb("VmRSS:");
    auto down = DownloadRegister::instance().getFile(*entry->mediaUrl, QStringLiteral("back.bin"), *entry->fileChecksum,
                                                     entry->fileEncryptionKey, entry->fileNonce, kSize);
    bool finished = false;
    auto downSub = down->getStream().listen([&](const DownloadEvent& e) {
        if (e.kind == DownloadEvent::Kind::ready || e.kind == DownloadEvent::Kind::failed) finished = true;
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
    const double cold = mbps(kSize, coldNs);

    // How fast this machine hands out memory it has not used lately: the
    // first touch of 150 MiB of fresh anonymous memory.
    double touch = 0;
    if (void* fresh = mmap(nullptr, size_t(kSize), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        fresh != MAP_FAILED) {
        timer.restart();
        std::memset(fresh, 1, size_t(kSize));
        touch = mbps(kSize, timer.nsecsElapsed());
        munmap(fresh, size_t(kSize));
    }
    const double dl = mbps(kSize, downNs);

    std::printf("S (Salsa20, memory)        %8.1f MB/s\n", s);
    std::printf("H (SHA-256, memory)        %8.1f MB/s\n", h);
    std::printf("B = 1/(1/S+1/H)            %8.1f MB/s\n", b);
    std::printf("encryption worker          %8.1f MB/s  %5.1f %% of B  (goal >= 90 %%)  %s\n", enc, enc / b * 100,
                enc >= 0.9 * b ? "ok" : "MISSED");
    std::printf("  same, output into fresh page cache  %8.1f MB/s  %5.1f %% of B  %s\n", cold, cold / b * 100,
                cold >= 0.9 * b ? "ok" : "MISSED");
    std::printf("  first touch of fresh memory here     %8.1f MB/s\n", touch);
    std::printf("curl download              %8.1f MB/s\n", curlMBps);
    std::printf("download and decipher      %8.1f MB/s  %5.1f %% of curl (goal >= 50 %%)  %s  (%s)\n", dl,
                curlMBps > 0 ? dl / curlMBps * 100 : 0.0, dl >= 0.5 * curlMBps ? "ok" : "MISSED",
                down->isReady ? "checked" : "FAILED");
    std::printf("peak memory above idle     encryption %lld KiB, download %lld KiB  (goal < 65536 KiB)  %s\n",
                encPeakKb, downPeakKb, std::max(encPeakKb, downPeakKb) < 65536 ? "ok" : "MISSED");
    return 0;
}
