#include "file/file_download_worker.h"

#include "file/file_transfer_limits.h"
#include "file/file_worker.h"
#include "util/log.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslKey>
#include <QTimer>
#include <climits>
#include <memory>

namespace vx {
namespace {

constexpr qint64 kReadBuffer = 1024LL * 1024;

} // namespace

namespace {

// "bytes FIRST-LAST/TOTAL" of a partial answer; false when it is not that.
bool parseContentRange(const QByteArray& value, qint64& first, qint64& last, qint64& total)
{
    const QByteArray text = value.trimmed();
    if (!text.startsWith("bytes ")) return false;
    const QByteArray spec = text.mid(6).trimmed();
    const int dash = spec.indexOf('-'), slash = spec.indexOf('/');
    if (dash <= 0 || slash <= dash) return false;
    bool ok1 = false, ok2 = false, ok3 = false;
    first = spec.left(dash).toLongLong(&ok1);
    last = spec.mid(dash + 1, slash - dash - 1).toLongLong(&ok2);
    total = spec.mid(slash + 1).toLongLong(&ok3);
    return ok1 && ok2 && ok3 && first >= 0 && first <= last && last < total;
}

// The address is one path segment under the base address: whatever it
// holds, it cannot lead to another host or path.
QUrl objectUrl(const QUrl& baseUrl, const QString& address)
{
    return QUrl(baseUrl.toString(QUrl::FullyEncoded) + QString::fromLatin1(QUrl::toPercentEncoding(address)),
                QUrl::StrictMode);
}

} // namespace

void VXDownloader::download(ReplyPort& replyPort)
{
    replyPort.send(0);
    QNetworkAccessManager http;
    const QUrl url = objectUrl(baseUrl, address);
    logFromWorker(QStringLiteral("download url: %1").arg(logId(url.toString())));

    QFile output(targetPath);
    PieceCipherState state{key, nonce, counter, carry, pieceSize};
    auto sha = std::make_unique<ParallelSha256>();
    QByteArray piece;
    qint64 received = 0;       // bytes of the object taken in (written, or carried for the next piece)
    qint64 contentLength = -1; // the whole object's length
    bool opened = false;
    bool rangesAccepted = false; // the store said it serves parts of the object
    QString failure;

    // Waiting for a dropped connection: one outage lasts from the first drop
    // after the store last answered.
    bool heard = true;
    bool waiting = false;
    int attempt = 0;
    QElapsedTimer outage;

    const auto discard = [&] {
        output.close();
        QFile::remove(targetPath);
    };

    for (;;) {
        QNetworkRequest request(url);
        request.setSslConfiguration(sslConfigurationFor(tlsInfo));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        const qint64 from = received;
        const bool ranged = from > 0 && rangesAccepted;
        if (ranged) request.setRawHeader("Range", "bytes=" + QByteArray::number(from) + "-");
        bool headSeen = false;
        bool encrypted = false;

        std::unique_ptr<QNetworkReply> reply(http.get(request));
        reply->setReadBufferSize(kReadBuffer);
        bool stalled = false, slow = false;
        QString stallText;
        {
            const StallGuard stall(reply.get(), stallTimeoutMs, minimumRate, rateWindowMs);
            QEventLoop loop;
            QNetworkReply* r = reply.get();
            QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            QObject::connect(r, &QNetworkReply::encrypted, &loop, [&] { encrypted = true; });
            QObject::connect(r, &QNetworkReply::readyRead, &loop, [&] {
                if (!failure.isEmpty()) return;
                if (!headSeen) {
                    headSeen = true;
                    heard = true;
                    const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                    if (status < 200 || status > 299) {
                        failure = QStringLiteral("object store answered %1").arg(status);
                        r->abort();
                        return;
                    }
                    if (ranged && status == 206) {
                        qint64 first = 0, last = 0, total = 0;
                        if (!parseContentRange(r->rawHeader("Content-Range"), first, last, total) || first != from ||
                            total != contentLength) {
                            failure = QStringLiteral("object store answered another part of the file");
                            r->abort();
                            return;
                        }
                    } else {
                        if (from > 0) {
                            // The whole object again: start over.
                            logFromWorker(QStringLiteral("Download starts over"));
                            sha->wait();
                            sha = std::make_unique<ParallelSha256>();
                            state = PieceCipherState{key, nonce, counter, carry, pieceSize};
                            received = 0;
                            if (opened && !output.resize(0)) {
                                failure = QStringLiteral("cannot write %1").arg(logId(targetPath));
                                r->abort();
                                return;
                            }
                            output.seek(0);
                        }
                        const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
                        contentLength = length.isValid() ? length.toLongLong() : expectedSize;
                        if (contentLength > expectedSize) {
                            failure = QStringLiteral("object store announced %1 bytes for a file of %2")
                                          .arg(contentLength)
                                          .arg(expectedSize);
                            r->abort();
                            return;
                        }
                        rangesAccepted = r->rawHeader("Accept-Ranges").trimmed().toLower() == "bytes";
                    }
                    if (!opened) {
                        if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                            failure = QStringLiteral("cannot write %1").arg(logId(targetPath));
                            r->abort();
                            return;
                        }
                        opened = true;
                    }
                }
                const QByteArray chunk = r->readAll();
                if (chunk.size() > expectedSize - received) {
                    // Nothing past the declared size reaches the disk.
                    failure = QStringLiteral("object store sent more than the file's %1 bytes").arg(expectedSize);
                    r->abort();
                    return;
                }
                const double progress = contentLength > 0 ? double(received) / double(contentLength) * 100.0 : 0.0;
                replyPort.send(progress);
                logFromWorker(QStringLiteral("Process %1").arg(progress));
                sha->wait();
                cipherChunk(state, chunk.constData(), chunk.size(), piece);
                if (!piece.isEmpty()) {
                    sha->submit(piece.constData(), piece.size());
                    if (output.write(piece) != piece.size()) {
                        failure = QStringLiteral("cannot write %1").arg(logId(targetPath));
                        r->abort();
                    }
                }
                received += chunk.size();
            });
            if (!r->isFinished()) loop.exec();
            stalled = stall.fired();
            slow = stall.slow();
            stallText = stall.message();
        }
        sha->wait();

        if (workerStopRequested()) {
            reply->abort();
            discard();
            return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        bool dropped = false;
        if (failure.isEmpty() && stalled) {
            failure = stallText;
            dropped = !slow; // a trickle is the store's doing, not the link's
        }
        if (failure.isEmpty() && reply->error() != QNetworkReply::NoError) {
            // Qt's text may name the object's address: the log gets a token for it.
            failure = reply->errorString().replace(reply->url().toString(), logId(reply->url().toString()));
            dropped = isDroppedConnection(reply.get(), encrypted);
        }
        if (failure.isEmpty() && (status < 200 || status > 299))
            failure = QStringLiteral("object store answered %1").arg(status);
        if (failure.isEmpty() && headSeen && contentLength >= 0 && received < contentLength &&
            reply->header(QNetworkRequest::ContentLengthHeader).isValid()) {
            // The answer ended before its declared length: the connection was cut.
            failure = QStringLiteral("the connection ended after %1 of %2 bytes").arg(received).arg(contentLength);
            dropped = true;
        }
        reply.reset();
        if (dropped && contentLength >= 0 && received == contentLength) {
            failure.clear(); // every byte is here; only the end of the answer was lost
            dropped = false;
        }
        if (dropped) {
            if (heard) {
                heard = false;
                attempt = 0;
                outage.start();
            }
            const qint64 wait = resumeBackoff(resumeBackoffMs, attempt++);
            if (outage.elapsed() + wait < resumeGiveUpMs) {
                logFromWorker(QStringLiteral("Download waits for the connection: %1").arg(failure));
                failure.clear();
                if (!waiting) {
                    waiting = true;
                    replyPort.send(1);
                }
                // Stopping the worker ends this wait at once.
                QEventLoop pause;
                QTimer::singleShot(int(qBound(qint64(0), wait, qint64(INT_MAX))), &pause, &QEventLoop::quit);
                pause.exec();
                if (workerStopRequested()) {
                    discard();
                    return;
                }
                continue;
            }
        }
        break;
    }

    if (failure.isEmpty() && !opened && !output.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        failure = QStringLiteral("cannot write %1").arg(logId(targetPath)); // an empty body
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
        sha->wait();
        cipherFinish(state, piece);
        sha->submit(piece.constData(), piece.size());
        if (output.write(piece) != piece.size()) failure = QStringLiteral("cannot write %1").arg(logId(targetPath));
    }
    const QByteArray digest = sha->finish();
    if (!output.flush()) failure = QStringLiteral("cannot write %1").arg(logId(targetPath));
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
    logFromWorker(QStringLiteral("Written file to: %1").arg(logId(targetPath)));
    replyPort.send(targetPath);
}

void downloadInBackground(VXDownloaderCustomObject object)
{
    logFromWorker(QStringLiteral("downloadInBackground"));
    object.job.download(*object.replyPort);
}

} // namespace vx
