#pragma once

#include "file/file_cipher.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

namespace vx {

class ReplyPort;

// What the encryption worker sends when it is done.
struct FileEncoderResult {
    QString path;        // the encrypted file
    QByteArray checksum; // SHA-256 of the plain file
};

// The encryption job, copied into its worker. It reports on its port, in this
// order: 0 (started), a progress real per chunk read, then either a
// FileEncoderResult or -1 (the source could not be read or the output not written).
struct FileEncoder {
    qint64 counter = 0;
    QByteArray carry;
    int pieceSize = kPieceSize;
    QByteArray key;   // 32 bytes
    QByteArray nonce; // 8 bytes
    QString source;   // the plain file
    QString outputPath;
    // Bytes read per chunk; the output does not depend on it.
    qint64 chunkSize = 1024LL * 1024;

    void encryptFile(ReplyPort& replyPort);
};

// The start message of the encryption worker.
struct FileEncoderCustomObject {
    FileEncoder job;
    ReplyPort* replyPort = nullptr;
};

// The entry point of the encryption worker.
void encodeInBackground(FileEncoderCustomObject object);

} // namespace vx

Q_DECLARE_METATYPE(vx::FileEncoderResult)
