#include "file/file_upload_encoder.h"

#include "file/file_worker.h"

#include <QFile>

namespace vx {

void FileEncoder::encryptFile(ReplyPort& replyPort)
{
    replyPort.send(0);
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
    QByteArray chunk(static_cast<qsizetype>(chunkSize), Qt::Uninitialized);
    QByteArray piece;
    for (;;) {
        if (workerStopRequested()) return;
        const qint64 got = input.read(chunk.data(), chunk.size());
        if (got < 0) {
            sha.wait();
            replyPort.send(-1);
            return;
        }
        if (got == 0) break;
        // The chunk is hashed on the second thread while it is enciphered here.
        sha.submit(chunk.constData(), got);
        replyPort.send(total > 0 ? double(read) / double(total) * 100.0 : 0.0);
        cipherChunk(state, chunk.constData(), got, piece);
        const bool written = piece.isEmpty() || output.write(piece) == piece.size();
        sha.wait();
        if (!written) {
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
