#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <memory>

namespace vx {

inline constexpr int kFileKeyBytes = 32;
inline constexpr int kFileNonceBytes = 8;
inline constexpr int kPieceSize = 65536;

// The file cipher: Salsa20 with an 8-byte nonce and a 64-bit block counter,
// one stream over the whole file from block 0. The stream is processed in
// pieces; every piece but the last is a whole number of 64-byte blocks, so the
// key-stream position always equals the byte offset in the file.
struct PieceCipherState {
    QByteArray key;   // 32 bytes
    QByteArray nonce; // 8 bytes
    qint64 counter = 0;
    QByteArray carry;
    int pieceSize = kPieceSize;
};

// Takes one chunk of the stream. When the carried bytes and the chunk reach a
// piece, the whole blocks among them are XORed with the key stream and placed
// in `out` (replacing its content); the rest stays carried. `out` is left empty
// when nothing is ready.
void cipherChunk(PieceCipherState& state, const char* data, qsizetype size, QByteArray& out);

// The end of the stream: XORs whatever is carried (it may end inside a block)
// into `out`.
void cipherFinish(PieceCipherState& state, QByteArray& out);

// SHA-256 in steps (the plain file's checksum).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const char* data, qsizetype size);
    QByteArray finish(); // 32 bytes

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

// SHA-256 running on a thread of its own beside the caller: submit() hands over
// a chunk that must stay untouched until wait() returns.
class ParallelSha256 {
public:
    ParallelSha256();
    ~ParallelSha256();
    ParallelSha256(const ParallelSha256&) = delete;
    ParallelSha256& operator=(const ParallelSha256&) = delete;
    void submit(const char* data, qsizetype size);
    void wait();
    QByteArray finish(); // waits, then 32 bytes

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace vx
