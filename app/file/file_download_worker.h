#pragma once

#include "file/file_cipher.h"
#include "util/tls_material.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <vector>

namespace vx {

class ReplyPort;

// The download job, copied into its worker: fetches the ciphertext from the
// object store over mutual TLS, deciphers it piece by piece into `targetPath`
// and checks the result against the descriptor. It reports on its port: 0
// (started), a progress real per body chunk, 1 (the connection dropped: it
// waits), 100 (the body has ended), then the path of the checked plain file,
// or -1 when the object store refused, announced or sent more than
// `expectedSize` bytes (cut off at the first byte too many, so the file never
// grows past that size), the file does not match its size or checksum, or the
// connection stayed away too long (the partial file is removed).
//
// A connection that drops, or moves nothing for `stallTimeoutMs`, is asked
// again after the back-off of `resumeBackoffMs`: for the rest of the object
// with a range request when the store serves ranges (what is on disk stays),
// else for the whole object. Once the store has not answered for
// `resumeGiveUpMs` the download fails. A body that brings fewer than
// `minimumRate` bytes a second over `rateWindowMs` fails at once.
struct VXDownloader {
    int pieceSize = kPieceSize;
    VXTLSInfo tlsInfo;
    QUrl baseUrl; // the object store's base address
    QString address;
    QByteArray key;   // 32 bytes
    QByteArray nonce; // 8 bytes
    QString targetPath;
    qint64 counter = 0;
    QByteArray carry;
    qint64 expectedSize = 0;
    QByteArray expectedChecksum; // SHA-256 of the plain file
    qint64 stallTimeoutMs = 30000;
    std::vector<qint64> resumeBackoffMs{1000};
    qint64 resumeGiveUpMs = 0;
    qint64 minimumRate = 0; // bytes per second; 0: any rate
    qint64 rateWindowMs = 30000;

    void download(ReplyPort& replyPort);
};

// The start message of the download worker.
struct VXDownloaderCustomObject {
    VXDownloader job;
    ReplyPort* replyPort = nullptr;
};

// The entry point of the download worker.
void downloadInBackground(VXDownloaderCustomObject object);

} // namespace vx
