#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QtGlobal>
#include <functional>
#include <vector>

class QNetworkReply;

namespace vx {

// The largest file the program sends or receives: 150 MB. A received
// descriptor that declares more is refused before anything is fetched.
inline constexpr qint64 kMaxFileSize = 150LL * 1024 * 1024;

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
    qint64 resumeGiveUpMs = 10LL * 60 * 1000;
    // Images and audio up to this declared size download when their bubble
    // shows; larger files wait for a click.
    qint64 automaticDownloadMaxBytes = 16LL * 1024 * 1024;
    int concurrentDownloads = 3; // the others wait in the order they were asked for
    // A body that brings fewer bytes than this rate over a window of
    // slowWindowMs fails (a trickle would hold a download slot for hours).
    qint64 minimumRateBytesPerS = 8LL * 1024;
    qint64 slowWindowMs = 30000;
    // The free bytes of the file system that holds `folder`; empty: asks the
    // file system (QStorageInfo).
    std::function<qint64(const QString& folder)> freeBytes;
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
// The text of a body too slow: "slower than 8 KB/s for 30 s".
QString slowMessage(qint64 minimumRate, qint64 windowMs);

// The free bytes for a file in `folder`, as transferLimits() finds them.
qint64 freeBytesIn(const QString& folder);

// Aborts a reply when nothing moves for `periodMs`: the connection, the TLS
// handshake, the request body, the wait for the answer and the answer's body
// all count. With a minimum rate it also aborts an answer whose body, from its
// head on, brings fewer than `minimumRate` bytes a second over any window of
// `rateWindowMs` in a row (a window that ends in silence is left to the stall
// period, unless the body goes on: then it is judged over the whole span).
// Lives on the thread of the reply and must not outlive it.
class StallGuard {
public:
    StallGuard(QNetworkReply* reply, qint64 periodMs, qint64 minimumRate = 0, qint64 rateWindowMs = 0);
    StallGuard(const StallGuard&) = delete;
    StallGuard& operator=(const StallGuard&) = delete;

    // True once the guard has aborted the reply (stalled or too slow).
    bool fired() const { return _fired; }
    // True when it was aborted for a body too slow, which is not a lost link.
    bool slow() const { return _slow; }
    QString message() const { return _slow ? slowMessage(_minimumRate, _rateWindowMs) : stallMessage(_periodMs); }

private:
    // At the end of a window, or at the first bytes after a window that
    // ended in silence.
    void _checkRate(QNetworkReply* reply, bool atByte);

    QTimer _timer;
    QTimer _rateTimer;
    qint64 _periodMs;
    qint64 _minimumRate;
    qint64 _rateWindowMs;
    qint64 _received = 0;    // bytes of the body so far
    qint64 _windowStart = 0; // of them, at the start of the running window
    QElapsedTimer _clock;    // from the answer's head
    qint64 _windowStartMs = 0;
    qint64 _lastByteMs = 0;
    bool _verdictPending = false;
    bool _fired = false;
    bool _slow = false;
};

} // namespace vx
