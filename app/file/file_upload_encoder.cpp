#include "file/file_upload_encoder.h"

#include "file/file_worker.h"

#include <QFile>

namespace vx {

void FileEncoder::encryptFile(ReplyPort& replyPort)
{
    replyPort.send(0);
    // Two chunk buffers take turns: while one is hashed on the second thread
    // and enciphered here, the next is read into the other. They are declared
    // before the hash so that they outlive any hashing still running.
    QByteArray chunks[2] = {QByteArray(static_cast<qsizetype>(chunkSize), Qt::Uninitialized),
                            QByteArray(static_cast<qsizetype>(chunkSize), Qt::Uninitialized)};
    ParallelSha256 sha;
    QFile output(outputPath);
    QFile input(source);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) || !input.open(QIODevice::ReadOnly)) {
        replyPort.send(-1);
        return;
    }
    PieceCipherState state{key, nonce, counter, carry, pieceSize};
    const qint64 total = input.size();
    qint64 read = 0;
    QByteArray piece;
    for (int turn = 0;; turn ^= 1) {
        if (workerStopRequested()) return;
        QByteArray& chunk = chunks[turn];
        // The buffer read into now was last hashed two turns ago; submit()
        // below waits for the turn before, so it is free.
        const qint64 got = input.read(chunk.data(), chunk.size());
        if (got < 0) {
            sha.wait();
            replyPort.send(-1);
            return;
        }
        if (got == 0) break;
        sha.submit(chunk.constData(), got);
        replyPort.send(total > 0 ? double(read) / double(total) * 100.0 : 0.0);
        cipherChunk(state, chunk.constData(), got, piece);
        if (!piece.isEmpty() && output.write(piece) != piece.size()) {
            sha.wait();
            replyPort.send(-1);
            return;
        }
        read += got;
    }
    const QByteArray digest = sha.finish();
    cipherFinish(state, piece);
    counter = state.counter;
    carry = state.carry;
    if ((!piece.isEmpty() && output.write(piece) != piece.size()) || !output.flush()) {
        replyPort.send(-1);
        return;
    }
    output.close();
    replyPort.send(QVariant::fromValue(FileEncoderResult{outputPath, digest}));
}

void encodeInBackground(FileEncoderCustomObject object)
{
    object.job.encryptFile(*object.replyPort);
}

} // namespace vx
