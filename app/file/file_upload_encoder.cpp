#include "file/file_upload_encoder.h"

#include "file/file_worker.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>

namespace vx {
namespace {

// Reserves the encrypted file's whole length before it is written: the
// enciphered stream is as long as the plain file. Writes into reserved space
// are cheaper on ext4 than growing the file chunk by chunk, and a full disk
// shows before any work is done. Returns false only when there is no room; a
// file system that cannot reserve space is written as before.
bool reserveSpace(QFile& output, qint64 size)
{
#ifdef Q_OS_LINUX
    if (size <= 0) return true;
    if (::fallocate(output.handle(), 0, 0, static_cast<off_t>(size)) == 0) return true;
    return errno != ENOSPC && errno != EFBIG;
#else
    Q_UNUSED(output);
    Q_UNUSED(size);
    return true;
#endif
}

} // namespace

void FileEncoder::encryptFile(ReplyPort& replyPort)
{
    replyPort.send(0);
    // Two chunk buffers take turns: while one is hashed on the second thread
    // and enciphered here, the next is read into the other. They are declared
    // before the hash so that they outlive any hashing still running.
    QByteArray chunks[2] = {QByteArray(static_cast<qsizetype>(chunkSize), Qt::Uninitialized),
                            QByteArray(static_cast<qsizetype>(chunkSize), Qt::Uninitialized)};
    ParallelSha256 sha;
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly)) {
        replyPort.send(-1);
        return;
    }
    QFile output(outputPath);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        replyPort.send(-1);
        return;
    }
    // An encryption that fails or is stopped leaves no partial file behind.
    auto abandon = [&](bool report) {
        sha.wait();
        output.remove();
        if (report) replyPort.send(-1);
    };
    const qint64 total = input.size();
    if (!reserveSpace(output, total)) return abandon(true);
    PieceCipherState state{key, nonce, counter, carry, pieceSize};
    qint64 read = 0;
    QByteArray piece;
    for (int turn = 0;; turn ^= 1) {
        if (workerStopRequested()) return abandon(false);
        QByteArray& chunk = chunks[turn];
        // The buffer read into now was last hashed two turns ago; submit()
        // below waits for the turn before, so it is free.
        const qint64 got = input.read(chunk.data(), chunk.size());
        if (got < 0) return abandon(true);
        if (got == 0) break;
        sha.submit(chunk.constData(), got);
        replyPort.send(total > 0 ? double(read) / double(total) * 100.0 : 0.0);
        cipherChunk(state, chunk.constData(), got, piece);
        if (!piece.isEmpty() && output.write(piece) != piece.size()) return abandon(true);
        read += got;
    }
    const QByteArray digest = sha.finish();
    cipherFinish(state, piece);
    counter = state.counter;
    carry = state.carry;
    if (!piece.isEmpty() && output.write(piece) != piece.size()) return abandon(true);
    // A source that shrank while it was read leaves reserved space behind.
    if (!output.flush() || (output.size() != output.pos() && !output.resize(output.pos()))) return abandon(true);
    output.close();
    replyPort.send(QVariant::fromValue(FileEncoderResult{outputPath, digest}));
}

void encodeInBackground(FileEncoderCustomObject object)
{
    object.job.encryptFile(*object.replyPort);
}

} // namespace vx
