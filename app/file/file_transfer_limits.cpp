#include "file/file_transfer_limits.h"

#include <QNetworkReply>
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

StallGuard::StallGuard(QNetworkReply* reply, qint64 periodMs) : _periodMs(periodMs)
{
    _timer.setSingleShot(true);
    _timer.setInterval(int(qBound(qint64(1), periodMs, qint64(std::numeric_limits<int>::max()))));
    QObject::connect(&_timer, &QTimer::timeout, reply, [this, reply] {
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
    if (!reply->isFinished()) _timer.start();
}

} // namespace vx
