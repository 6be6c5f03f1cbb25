#include "file/file_cipher.h"

#include "util/errors.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <openssl/evp.h>
#include <sodium.h>
#include <thread>

namespace vx {
namespace {

void xorInPlace(PieceCipherState& state, char* data, qsizetype size)
{
    if (size <= 0) return;
    if (state.key.size() != kFileKeyBytes || state.nonce.size() != kFileNonceBytes) {
        throw Error(QStringLiteral("file key or nonce has the wrong length"));
    }
    auto* bytes = reinterpret_cast<unsigned char*>(data);
    crypto_stream_salsa20_xor_ic(bytes, bytes, static_cast<unsigned long long>(size),
                                 reinterpret_cast<const unsigned char*>(state.nonce.constData()),
                                 static_cast<uint64_t>(state.counter),
                                 reinterpret_cast<const unsigned char*>(state.key.constData()));
}

} // namespace

void cipherChunk(PieceCipherState& state, const char* data, qsizetype size, QByteArray& out)
{
    out.clear();
    const qsizetype length = state.carry.size() + size;
    if (length < state.pieceSize) {
        state.carry.append(data, size);
        return;
    }
    const qsizetype blocks = length / 64;
    const qsizetype n = blocks * 64;
    out.resize(n);
    const qsizetype fromCarry = state.carry.size();
    if (fromCarry == 0) {
        // Nothing carried: encipher straight from the chunk into `out`.
        if (state.key.size() != kFileKeyBytes || state.nonce.size() != kFileNonceBytes) {
            throw Error(QStringLiteral("file key or nonce has the wrong length"));
        }
        crypto_stream_salsa20_xor_ic(
            reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(data),
            static_cast<unsigned long long>(n), reinterpret_cast<const unsigned char*>(state.nonce.constData()),
            static_cast<uint64_t>(state.counter), reinterpret_cast<const unsigned char*>(state.key.constData()));
        state.counter += blocks;
        if (length > n) state.carry = QByteArray(data + n, length - n);
        return;
    }
    std::memcpy(out.data(), state.carry.constData(), static_cast<size_t>(fromCarry));
    std::memcpy(out.data() + fromCarry, data, static_cast<size_t>(n - fromCarry));
    xorInPlace(state, out.data(), n);
    state.counter += blocks;
    state.carry = QByteArray(data + (n - fromCarry), length - n);
}

void cipherFinish(PieceCipherState& state, QByteArray& out)
{
    out = state.carry;
    state.carry.clear();
    xorInPlace(state, out.data(), out.size());
}

struct Sha256::Impl {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : _impl(std::make_unique<Impl>())
{
    EVP_DigestInit_ex(_impl->ctx, EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::update(const char* data, qsizetype size)
{
    if (size > 0) EVP_DigestUpdate(_impl->ctx, data, static_cast<size_t>(size));
}

QByteArray Sha256::finish()
{
    QByteArray digest(32, '\0');
    unsigned int length = 0;
    EVP_DigestFinal_ex(_impl->ctx, reinterpret_cast<unsigned char*>(digest.data()), &length);
    return digest;
}

struct ParallelSha256::Impl {
    Sha256 sha;
    std::mutex mutex;
    std::condition_variable cv;
    const char* data = nullptr;
    qsizetype size = 0;
    bool pending = false;
    bool quit = false;
    std::thread thread;

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            cv.wait(lock, [this] { return pending || quit; });
            if (quit) return;
            lock.unlock();
            sha.update(data, size);
            lock.lock();
            pending = false;
            cv.notify_all();
        }
    }
};

ParallelSha256::ParallelSha256() : _impl(std::make_unique<Impl>())
{
    _impl->thread = std::thread([impl = _impl.get()] { impl->run(); });
}

ParallelSha256::~ParallelSha256()
{
    {
        std::lock_guard lock(_impl->mutex);
        _impl->quit = true;
    }
    _impl->cv.notify_all();
    _impl->thread.join();
}

void ParallelSha256::submit(const char* data, qsizetype size)
{
    wait();
    std::lock_guard lock(_impl->mutex);
    _impl->data = data;
    _impl->size = size;
    _impl->pending = true;
    _impl->cv.notify_all();
}

void ParallelSha256::wait()
{
    std::unique_lock lock(_impl->mutex);
    _impl->cv.wait(lock, [this] { return !_impl->pending; });
}

QByteArray ParallelSha256::finish()
{
    wait();
    return _impl->sha.finish();
}

} // namespace vx
