#pragma once

#include <QString>
#include <QTimer>
#include <QtGlobal>

class QNetworkReply;

namespace vx {

// How long a transfer may go without moving a byte, and how a received file
// that downloads by itself is repeated after a failure. Tests shorten the periods.
struct TransferLimits {
    qint64 stallTimeoutMs = 30000;       // no byte moved either way for this long: the transfer fails
    qint64 automaticRetryDelayMs = 5000; // wait before repeating a failed automatic download
    int automaticRetries = 1;            // repetitions of an automatic download; a click always starts one
};
TransferLimits& transferLimits();

// The text of a stalled transfer: "no progress for 30 s".
QString stallMessage(qint64 periodMs);

// Aborts a reply when nothing moves for `periodMs`: the connection, the TLS
// handshake, the request body, the wait for the answer and the answer's body
// all count. Lives on the thread of the reply and must not outlive it.
class StallGuard {
public:
    StallGuard(QNetworkReply* reply, qint64 periodMs);
    StallGuard(const StallGuard&) = delete;
    StallGuard& operator=(const StallGuard&) = delete;

    // True once the guard has aborted the reply.
    bool fired() const { return _fired; }
    QString message() const { return stallMessage(_periodMs); }

private:
    QTimer _timer;
    qint64 _periodMs;
    bool _fired = false;
};

} // namespace vx
