#pragma once

#include <QString>
#include <QTimer>
#include <QtGlobal>
#include <vector>

class QNetworkReply;

namespace vx {

// How long a transfer may go without moving a byte, how a transfer whose link
// dropped waits to resume, and how a received file that downloads by itself is
// repeated after a failure. Tests shorten the periods.
struct TransferLimits {
    qint64 stallTimeoutMs = 30000;       // no byte moved either way for this long: the attempt fails
    qint64 automaticRetryDelayMs = 5000; // wait before repeating a failed automatic download
    int automaticRetries = 1;            // repetitions of an automatic download; a click always starts one
    // A transfer whose connection drops or stalls waits and then resumes where
    // it stands: the n-th wait of one outage lasts resumeBackoffMs[n] (the last
    // period repeats). Once an outage has lasted resumeGiveUpMs the transfer
    // fails as before; 0 fails at the first drop.
    std::vector<qint64> resumeBackoffMs{1000, 2000, 4000, 8000, 15000, 30000};
    qint64 resumeGiveUpMs = 10 * 60 * 1000;
};
TransferLimits& transferLimits();

// The wait before the n-th resumption (from 0) of one outage.
qint64 resumeBackoff(const std::vector<qint64>& periods, int attempt);

// True for a failure of the link rather than a refusal by the other side: a
// refused or closed connection, a name that does not resolve, a time-out, or
// a failure of the network below a connection that had not yet finished its
// TLS handshake (`encrypted`: it had; a TLS refusal after the handshake shows
// as the same failure and is not retried).
bool isDroppedConnection(QNetworkReply* reply, bool encrypted);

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
