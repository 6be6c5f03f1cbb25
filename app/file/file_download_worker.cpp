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

// One download inside its worker, in steps on the worker's one event loop:
// _request asks the store for the object (after a drop, for the rest of it),
// _takeHead checks each answer's head, _takeChunk deciphers and writes each
// chunk of its body, _onFinished judges how the answer ended and either waits
// for the link (_waitForLink, then _request again) or ends (_finish checks
// the file and reports it). The reply's signals and the back-off timer drive
// the steps; stopping the worker ends the loop wherever it stands.
class DownloadRun {
public:
    DownloadRun(VXDownloader& job, ReplyPort& port);
    // Runs to the download's end, or to the worker's stop (the file is removed).
    void run();

private:
    // The answer to one request.
    struct Attempt {
        std::unique_ptr<QNetworkReply> reply;
        std::unique_ptr<StallGuard> stall; // must not outlive the reply
        qint64 from = 0;                   // the offset asked from
        bool ranged = false;               // asked for the rest of the object only
        bool headSeen = false;
        bool encrypted = false; // its TLS handshake finished
    };
    // One outage lasts from the first drop after the store last answered.
    struct Outage {
        bool heard = true;
        bool announced = false; // the entry was told that the download waits
        int attempt = 0;
        QElapsedTimer clock;
    };

    void _request();
    void _onReadyRead(QNetworkReply* reply);
    bool _takeHead(QNetworkReply* reply);
    bool _takeWhole(QNetworkReply* reply);
    bool _startOver();
    void _takeChunk(QNetworkReply* reply);
    void _onFinished(QNetworkReply* reply);
    bool _judgeEnd();
    bool _waitForLink();
    void _finish();
    void _fail();
    void _end();
    void _stopped();
    // Refuses the answer: the download fails for `reason`. False, for the caller to return.
    bool _refuse(QNetworkReply* reply, const QString& reason);
    QString _cannotWrite() const { return QStringLiteral("cannot write %1").arg(logId(_job.targetPath)); }

    VXDownloader& _job;
    ReplyPort& _port;
    QEventLoop _loop;
    QNetworkAccessManager _http;
    QTimer _resume;
    const QUrl _url;
    QFile _output;
    bool _opened = false;
    PieceCipherState _cipher;
    std::unique_ptr<ParallelSha256> _sha;
    QByteArray _piece;
    qint64 _received = 0;         // bytes of the object taken in (written, or carried for the next piece)
    qint64 _contentLength = -1;   // the whole object's length
    bool _rangesAccepted = false; // the store said it serves parts of the object
    QString _failure;
    Attempt _attempt;
    Outage _outage;
    bool _done = false;
};

DownloadRun::DownloadRun(VXDownloader& job, ReplyPort& port)
    : _job(job), _port(port), _url(objectUrl(job.baseUrl, job.address)),
      _output(job.targetPath), _cipher{job.key, job.nonce, job.counter, job.carry, job.pieceSize},
      _sha(std::make_unique<ParallelSha256>())
{
    _resume.setSingleShot(true);
    QObject::connect(&_resume, &QTimer::timeout, &_loop, [this] { _request(); });
}

void DownloadRun::run()
{
    logFromWorker(QStringLiteral("download url: %1").arg(logId(_url.toString())));
    _request();
    // The worker's one event loop; stopping the worker ends it at once.
    if (!_done) _loop.exec();
    if (!_done) _stopped();
}

void DownloadRun::_request()
{
    QNetworkRequest request(_url);
    request.setSslConfiguration(sslConfigurationFor(_job.tlsInfo));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    _attempt = Attempt{};
    _attempt.from = _received;
    _attempt.ranged = _received > 0 && _rangesAccepted;
    if (_attempt.ranged) request.setRawHeader("Range", "bytes=" + QByteArray::number(_received) + "-");
    _attempt.reply.reset(_http.get(request));
    QNetworkReply* reply = _attempt.reply.get();
    reply->setReadBufferSize(kReadBuffer);
    _attempt.stall = std::make_unique<StallGuard>(reply, _job.stallTimeoutMs, _job.minimumRate, _job.rateWindowMs);
    QObject::connect(reply, &QNetworkReply::encrypted, &_loop, [this] { _attempt.encrypted = true; });
    QObject::connect(reply, &QNetworkReply::readyRead, &_loop, [this, reply] { _onReadyRead(reply); });
    // Queued: the answer is judged, and let go, outside its own signals.
    QObject::connect(
        reply, &QNetworkReply::finished, &_loop, [this, reply] { _onFinished(reply); }, Qt::QueuedConnection);
    if (reply->isFinished())
        QMetaObject::invokeMethod(
            &_loop, [this, reply] { _onFinished(reply); }, Qt::QueuedConnection);
}

void DownloadRun::_onReadyRead(QNetworkReply* reply)
{
    if (!_failure.isEmpty()) return;
    if (!_attempt.headSeen) {
        _attempt.headSeen = true;
        _outage.heard = true;
        if (!_takeHead(reply)) return;
    }
    _takeChunk(reply);
}

bool DownloadRun::_refuse(QNetworkReply* reply, const QString& reason)
{
    _failure = reason;
    reply->abort();
    return false;
}

bool DownloadRun::_takeHead(QNetworkReply* reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299) return _refuse(reply, QStringLiteral("object store answered %1").arg(status));
    if (_attempt.ranged && status == 206) {
        qint64 first = 0, last = 0, total = 0;
        if (!parseContentRange(reply->rawHeader("Content-Range"), first, last, total) || first != _attempt.from ||
            total != _contentLength)
            return _refuse(reply, QStringLiteral("object store answered another part of the file"));
    } else if (!_takeWhole(reply)) {
        return false;
    }
    if (!_opened) {
        if (!_output.open(QIODevice::WriteOnly | QIODevice::Truncate)) return _refuse(reply, _cannotWrite());
        _opened = true;
    }
    return true;
}

// The whole object: the first answer, or one to a request for the rest that
// the store does not serve in parts.
bool DownloadRun::_takeWhole(QNetworkReply* reply)
{
    if (_attempt.from > 0 && !_startOver()) return _refuse(reply, _cannotWrite());
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    _contentLength = length.isValid() ? length.toLongLong() : _job.expectedSize;
    if (_contentLength > _job.expectedSize) {
        return _refuse(reply, QStringLiteral("object store announced %1 bytes for a file of %2")
                                  .arg(_contentLength)
                                  .arg(_job.expectedSize));
    }
    _rangesAccepted = reply->rawHeader("Accept-Ranges").trimmed().toLower() == "bytes";
    return true;
}

bool DownloadRun::_startOver()
{
    logFromWorker(QStringLiteral("Download starts over"));
    _sha->wait();
    _sha = std::make_unique<ParallelSha256>();
    _cipher = PieceCipherState{_job.key, _job.nonce, _job.counter, _job.carry, _job.pieceSize};
    _received = 0;
    if (_opened && !_output.resize(0)) return false;
    _output.seek(0);
    return true;
}

void DownloadRun::_takeChunk(QNetworkReply* reply)
{
    const QByteArray chunk = reply->readAll();
    if (chunk.size() > _job.expectedSize - _received) {
        // Nothing past the declared size reaches the disk.
        _refuse(reply, QStringLiteral("object store sent more than the file's %1 bytes").arg(_job.expectedSize));
        return;
    }
    const double progress = _contentLength > 0 ? double(_received) / double(_contentLength) * 100.0 : 0.0;
    _port.send(progress);
    logFromWorker(QStringLiteral("Process %1").arg(progress));
    _sha->wait();
    cipherChunk(_cipher, chunk.constData(), chunk.size(), _piece);
    if (!_piece.isEmpty()) {
        _sha->submit(_piece.constData(), _piece.size());
        if (_output.write(_piece) != _piece.size()) _refuse(reply, _cannotWrite());
    }
    _received += chunk.size();
}

void DownloadRun::_onFinished(QNetworkReply* reply)
{
    if (reply != _attempt.reply.get()) return; // already judged
    _sha->wait();
    if (workerStopRequested()) return; // the loop ends with the worker
    const bool dropped = _judgeEnd();
    _attempt.stall.reset();
    _attempt.reply.reset();
    if (dropped && _waitForLink()) return;
    _finish();
}

// How the answer ended: sets the failure, if any; true when the link dropped.
bool DownloadRun::_judgeEnd()
{
    QNetworkReply* reply = _attempt.reply.get();
    const StallGuard& stall = *_attempt.stall;
    bool dropped = false;
    if (_failure.isEmpty() && stall.fired()) {
        _failure = stall.message();
        dropped = !stall.slow(); // a trickle is the store's doing, not the link's
    }
    if (_failure.isEmpty() && reply->error() != QNetworkReply::NoError) {
        // Qt's text may name the object's address: the log gets a token for it.
        _failure = reply->errorString().replace(reply->url().toString(), logId(reply->url().toString()));
        dropped = isDroppedConnection(reply, _attempt.encrypted);
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (_failure.isEmpty() && (status < 200 || status > 299))
        _failure = QStringLiteral("object store answered %1").arg(status);
    if (_failure.isEmpty() && _attempt.headSeen && _contentLength >= 0 && _received < _contentLength &&
        reply->header(QNetworkRequest::ContentLengthHeader).isValid()) {
        // The answer ended before its declared length: the connection was cut.
        _failure = QStringLiteral("the connection ended after %1 of %2 bytes").arg(_received).arg(_contentLength);
        dropped = true;
    }
    if (dropped && _contentLength >= 0 && _received == _contentLength) {
        _failure.clear(); // every byte is here; only the end of the answer was lost
        dropped = false;
    }
    return dropped;
}

// Asks again after the back-off of the outage; false once it has lasted too long.
bool DownloadRun::_waitForLink()
{
    if (_outage.heard) {
        _outage.heard = false;
        _outage.attempt = 0;
        _outage.clock.start();
    }
    const qint64 wait = resumeBackoff(_job.resumeBackoffMs, _outage.attempt++);
    if (_outage.clock.elapsed() + wait >= _job.resumeGiveUpMs) return false;
    logFromWorker(QStringLiteral("Download waits for the connection: %1").arg(_failure));
    _failure.clear();
    if (!_outage.announced) {
        _outage.announced = true;
        _port.send(1);
    }
    _resume.start(int(qBound(qint64(0), wait, qint64(INT_MAX))));
    return true;
}

void DownloadRun::_finish()
{
    if (_failure.isEmpty() && !_opened && !_output.open(QIODevice::WriteOnly | QIODevice::Truncate))
        _failure = _cannotWrite(); // an empty body
    if (!_failure.isEmpty()) return _fail();
    logFromWorker(QStringLiteral("encode: %1")
                      .arg(_contentLength > 0 ? double(_received) / double(_contentLength) * 100.0 : 100.0));
    _port.send(100);
    if (!_cipher.carry.isEmpty()) {
        logFromWorker(QStringLiteral("Wrting last piece of file"));
        _sha->wait();
        cipherFinish(_cipher, _piece);
        _sha->submit(_piece.constData(), _piece.size());
        if (_output.write(_piece) != _piece.size()) _failure = _cannotWrite();
    }
    const QByteArray digest = _sha->finish();
    if (!_output.flush()) _failure = _cannotWrite();
    _output.close();
    if (_failure.isEmpty() && (_received != _job.expectedSize || digest != _job.expectedChecksum))
        _failure = QStringLiteral("downloaded file does not match its size or checksum");
    if (!_failure.isEmpty()) return _fail();
    _job.counter = _cipher.counter;
    logFromWorker(QStringLiteral("Written file to: %1").arg(logId(_job.targetPath)));
    _port.send(_job.targetPath);
    _end();
}

// The partial file goes with a failure.
void DownloadRun::_fail()
{
    logFromWorker(QStringLiteral("Download failed: %1").arg(_failure));
    _output.close();
    QFile::remove(_job.targetPath);
    _port.send(-1);
    _end();
}

void DownloadRun::_end()
{
    _done = true;
    _loop.quit();
}

// The worker was stopped: nothing more is reported, and the partial file goes.
void DownloadRun::_stopped()
{
    _attempt.stall.reset();
    if (_attempt.reply) _attempt.reply->abort();
    _sha->wait();
    _output.close();
    QFile::remove(_job.targetPath);
}

} // namespace

void VXDownloader::download(ReplyPort& replyPort)
{
    replyPort.send(0);
    DownloadRun(*this, replyPort).run();
}

void downloadInBackground(VXDownloaderCustomObject object)
{
    logFromWorker(QStringLiteral("downloadInBackground"));
    object.job.download(*object.replyPort);
}

} // namespace vx
