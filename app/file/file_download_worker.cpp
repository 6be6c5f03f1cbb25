#include "file/file_download_worker.h"

#include "file/file_transfer_limits.h"
#include "file/file_worker.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace vx {
namespace {

constexpr qint64 kReadBuffer = 1024 * 1024;

} // namespace

void VXDownloader::download(ReplyPort& replyPort)
{
    replyPort.send(0);
    QNetworkAccessManager http;
    // The address is one path segment under the base address: whatever it
    // holds, it cannot lead to another host or path.
    QUrl url(baseUrl.toString(QUrl::FullyEncoded) + QString::fromLatin1(QUrl::toPercentEncoding(address)),
             QUrl::StrictMode);
    QNetworkRequest request(url);
    request.setSslConfiguration(sslConfigurationFor(tlsInfo));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    logFromWorker(QStringLiteral("download url: %1").arg(url.toString()));

    QFile output(targetPath);
    PieceCipherState state{key, nonce, counter, carry, pieceSize};
    ParallelSha256 sha;
    QByteArray piece;
    qint64 received = 0;
    qint64 contentLength = -1;
    bool opened = false;
    QString failure;

    QNetworkReply* reply = http.get(request);
    reply->setReadBufferSize(kReadBuffer);
    const StallGuard stall(reply, stallTimeoutMs);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        if (!failure.isEmpty()) return;
        if (!opened) {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status < 200 || status > 299) {
                failure = QStringLiteral("object store answered %1").arg(status);
                reply->abort();
                return;
            }
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            contentLength = length.isValid() ? length.toLongLong() : expectedSize;
            if (contentLength > expectedSize) {
                failure = QStringLiteral("object store announced %1 bytes for a file of %2")
                              .arg(contentLength)
                              .arg(expectedSize);
                reply->abort();
                return;
            }
            if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                failure = QStringLiteral("cannot write %1").arg(targetPath);
                reply->abort();
                return;
            }
            opened = true;
        }
        const QByteArray chunk = reply->readAll();
        if (chunk.size() > expectedSize - received) {
            // Nothing past the declared size reaches the disk.
            failure = QStringLiteral("object store sent more than the file's %1 bytes").arg(expectedSize);
            reply->abort();
            return;
        }
        const double progress = contentLength > 0 ? double(received) / double(contentLength) * 100.0 : 0.0;
        replyPort.send(progress);
        logFromWorker(QStringLiteral("Process %1").arg(progress));
        sha.wait();
        cipherChunk(state, chunk.constData(), chunk.size(), piece);
        if (!piece.isEmpty()) {
            sha.submit(piece.constData(), piece.size());
            if (output.write(piece) != piece.size()) {
                failure = QStringLiteral("cannot write %1").arg(targetPath);
                reply->abort();
            }
        }
        received += chunk.size();
    });
    if (!reply->isFinished()) loop.exec();
    sha.wait();

    const auto discard = [&] {
        output.close();
        QFile::remove(targetPath);
    };
    if (workerStopRequested()) {
        reply->abort();
        discard();
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (failure.isEmpty() && stall.fired()) failure = stall.message();
    if (failure.isEmpty() && reply->error() != QNetworkReply::NoError) failure = reply->errorString();
    if (failure.isEmpty() && (status < 200 || status > 299))
        failure = QStringLiteral("object store answered %1").arg(status);
    if (failure.isEmpty() && !opened && !output.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        failure = QStringLiteral("cannot write %1").arg(targetPath); // an empty body
    }
    if (!failure.isEmpty()) {
        logFromWorker(QStringLiteral("Download failed: %1").arg(failure));
        discard();
        replyPort.send(-1);
        return;
    }
    logFromWorker(
        QStringLiteral("encode: %1").arg(contentLength > 0 ? double(received) / double(contentLength) * 100.0 : 100.0));
    replyPort.send(100);
    if (!state.carry.isEmpty()) {
        logFromWorker(QStringLiteral("Wrting last piece of file"));
        sha.wait();
        cipherFinish(state, piece);
        sha.submit(piece.constData(), piece.size());
        if (output.write(piece) != piece.size()) failure = QStringLiteral("cannot write %1").arg(targetPath);
    }
    const QByteArray digest = sha.finish();
    if (!output.flush()) failure = QStringLiteral("cannot write %1").arg(targetPath);
    output.close();
    if (failure.isEmpty() && (received != expectedSize || digest != expectedChecksum)) {
        failure = QStringLiteral("downloaded file does not match its size or checksum");
    }
    if (!failure.isEmpty()) {
        logFromWorker(QStringLiteral("Download failed: %1").arg(failure));
        QFile::remove(targetPath);
        replyPort.send(-1);
        return;
    }
    counter = state.counter;
    logFromWorker(QStringLiteral("Written file to: %1").arg(targetPath));
    replyPort.send(targetPath);
}

void downloadInBackground(VXDownloaderCustomObject object)
{
    logFromWorker(QStringLiteral("downloadInBackground"));
    object.job.download(*object.replyPort);
}

} // namespace vx
