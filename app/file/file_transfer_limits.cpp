/*
 * Judges when a network reply has stalled or runs too slowly, how long to wait before a resumption
 * and how such a failure is worded. StallGuard watches one reply with two timers: a single-shot
 * one that signs of life restart, and a repeating one that measures the body against a minimum
 * rate. Either sets the guard's flags first and then aborts the reply, so code that handles the
 * reply's end can ask fired() and slow() for the cause. The limits are one mutable object for the
 * whole process, so a change shows at the next read.
 */
#include "file/file_transfer_limits.h"

#include <QNetworkReply>
#include <QStorageInfo>
#include <algorithm>
#include <limits>

namespace vx {

TransferLimits& transferLimits()
{
    static TransferLimits limits;
    return limits;
}

qint64 resumeBackoff(const std::vector<qint64>& periods, int attempt)
{
    if (periods.empty()) return 0;
    // The clamp repeats the last period: with six periods, attempt 9 uses index 5, and a negative
    // attempt uses index 0.
    return periods[size_t(std::clamp(attempt, 0, int(periods.size()) - 1))];
}

bool isDroppedConnection(QNetworkReply* reply, bool encrypted)
{
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return true;
    case QNetworkReply::UnknownNetworkError:
        return !encrypted;
    default:
        return false;
    }
}

QString stallMessage(qint64 periodMs)
{
    return QStringLiteral("no progress for %1 s").arg(QString::number(double(periodMs) / 1000.0));
}

QString slowMessage(qint64 minimumRate, qint64 windowMs)
{
    return QStringLiteral("slower than %1 KB/s for %2 s")
        .arg(QString::number(double(minimumRate) / 1024.0), QString::number(double(windowMs) / 1000.0));
}

qint64 freeBytesIn(const QString& folder)
{
    if (transferLimits().freeBytes) return transferLimits().freeBytes(folder);
    const QStorageInfo storage(folder);
    // -1 means the free space is unknown, which a caller must tell apart from 0, a full disk.
    return storage.isValid() && storage.isReady() ? storage.bytesAvailable() : -1;
}

StallGuard::StallGuard(QNetworkReply* reply, qint64 periodMs, qint64 minimumRate, qint64 rateWindowMs)
    : _periodMs(periodMs), _minimumRate(minimumRate), _rateWindowMs(rateWindowMs)
{
    _timer.setSingleShot(true);
    _timer.setInterval(int(qBound(qint64(1), periodMs, qint64(std::numeric_limits<int>::max()))));
    QObject::connect(&_timer, &QTimer::timeout, reply, [this, reply] {
        // Set before abort(), which makes the reply emit finished(): its handlers may already ask
        // fired().
        _fired = true;
        reply->abort();
    });
    // Any sign of life starts the period again (the connections end with the timer).
    const auto restart = [this] {
        if (!_fired) _timer.start();
    };
    QObject::connect(reply, &QNetworkReply::uploadProgress, &_timer, restart);
    QObject::connect(reply, &QNetworkReply::downloadProgress, &_timer, restart);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &_timer, restart);
    QObject::connect(reply, &QNetworkReply::readyRead, &_timer, restart);
    QObject::connect(reply, &QNetworkReply::encrypted, &_timer, restart);
    // An answer that has ended cannot stall, however long its owner takes to look at it.
    QObject::connect(reply, &QNetworkReply::finished, &_timer, [this] { _timer.stop(); });
    if (!reply->isFinished()) _timer.start();

    // Without a rate the guard only watches for stalls, and _clock stays invalid.
    if (minimumRate <= 0 || rateWindowMs <= 0) return;
    _rateTimer.setInterval(int(qBound(qint64(1), rateWindowMs, qint64(std::numeric_limits<int>::max()))));
    QObject::connect(&_rateTimer, &QTimer::timeout, reply, [this, reply] { _checkRate(reply, false); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, &_rateTimer, [this, reply](qint64 received, qint64) {
        // Only a changed count moves the time of the last byte; a repeated signal with the same
        // count is no progress.
        if (received != _received && _clock.isValid()) _lastByteMs = _clock.elapsed();
        _received = received;
        if (_verdictPending) _checkRate(reply, true);
    });
    // The body's windows run from the answer's head on; the wait for it is the stall period's.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &_rateTimer, [this] {
        // metaDataChanged can come more than once; only the first starts the clock, so
        // _windowStartMs may stay 0.
        if (_clock.isValid() || _fired) return;
        _clock.start();
        _windowStart = _received;
        _rateTimer.start();
    });
    QObject::connect(reply, &QNetworkReply::finished, &_rateTimer, [this] {
        _rateTimer.stop();
        _verdictPending = false;
    });
}

void StallGuard::_checkRate(QNetworkReply* reply, bool atByte)
{
    if (_fired) return;
    const qint64 now = _clock.elapsed();
    // Multiplied out to avoid division: 8192 bytes a second over 30000 ms asks for 245760 bytes.
    const bool tooFew = (_received - _windowStart) * 1000 < _minimumRate * (now - _windowStartMs);
    // For a window of 30000 ms the silence must exceed 7500 ms; the floor of 250 ms serves very
    // short windows.
    if (tooFew && !atByte && now - _lastByteMs > std::max<qint64>(250, _rateWindowMs / 4)) {
        // Silent at the end of a short window: a link that dropped is the
        // stall period's to judge, a body that goes on is judged at its next
        // bytes over the whole span.
        _verdictPending = true;
        // The window start stays as it is, so the next bytes are judged over the silence too:
        // resuming at 40 s, the body needs 327680 bytes at 8192 a second.
        _rateTimer.stop();
        return;
    }
    _verdictPending = false;
    if (tooFew) {
        _fired = true;
        _slow = true;
        _rateTimer.stop();
        reply->abort();
        return;
    }
    _windowStart = _received;
    _windowStartMs = now;
    // Runs on by itself after an ordinary window; it stands still only when a pending verdict had
    // stopped it.
    if (!_rateTimer.isActive()) _rateTimer.start();
}

} // namespace vx
