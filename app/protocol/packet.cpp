#include "protocol/packet.h"

#include "util/errors.h"

#include <sodium.h>

#include <cstring>

namespace vx::packet {
namespace {
static_assert(kNonceBytes == crypto_box_NONCEBYTES);
static_assert(kMacBytes == crypto_box_MACBYTES);
static_assert(kKeyBytes == crypto_box_BEFORENMBYTES);

void ensureSodium()
{
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw Error(QStringLiteral("libsodium could not be initialised"));
}

unsigned char* bytes(QByteArray& array, qsizetype offset = 0)
{
    return reinterpret_cast<unsigned char*>(array.data()) + offset;
}

const unsigned char* bytes(const QByteArray& array, qsizetype offset = 0)
{
    return reinterpret_cast<const unsigned char*>(array.constData()) + offset;
}
} // namespace

BoxKey::BoxKey(const CommunicationKey& key)
{
    ensureSodium();
    if (key.privateKey.size() != crypto_box_SECRETKEYBYTES || key.peerPublicKey.size() != crypto_box_PUBLICKEYBYTES)
        throw Error(QStringLiteral("Invalid communication key"));
    // Fails for a peer key of low order, whose shared secret would be all zeros.
    if (crypto_box_beforenm(_key.data(), bytes(key.peerPublicKey), bytes(key.privateKey)) != 0) {
        sodium_memzero(_key.data(), _key.size());
        throw Error(QStringLiteral("Invalid communication key"));
    }
    _valid = true;
}

BoxKey::~BoxKey()
{
    sodium_memzero(_key.data(), _key.size());
}

QByteArray seal(char type, const QByteArray& message, const BoxKey* key)
{
    if (!key) {
        QByteArray out(kHeaderBytes + 1 + message.size(), Qt::Uninitialized);
        out[0] = kHeader0;
        out[1] = kHeader1;
        out[2] = type;
        if (!message.isEmpty()) std::memcpy(out.data() + 3, message.constData(), static_cast<size_t>(message.size()));
        return out;
    }
    if (!key->isValid()) throw Error(QStringLiteral("Invalid communication key"));
    ensureSodium();

    // NaCl's box works in place on the plaintext behind 32 zero bytes and
    // leaves the authenticator behind 16 zero bytes, then the ciphertext. The
    // header is written over the last two of those zeros and the rest dropped:
    // header, authenticator, ciphertext, nonce.
    const qsizetype plainLen = message.size() + 1;
    const qsizetype boxLen = crypto_box_ZEROBYTES + plainLen;
    QByteArray work(boxLen + kNonceBytes, Qt::Uninitialized);
    std::memset(work.data(), 0, crypto_box_ZEROBYTES);
    work[crypto_box_ZEROBYTES] = type;
    if (!message.isEmpty())
        std::memcpy(work.data() + crypto_box_ZEROBYTES + 1, message.constData(), static_cast<size_t>(message.size()));
    unsigned char* nonce = bytes(work, boxLen);
    randombytes_buf(nonce, kNonceBytes);
    if (crypto_box_afternm(bytes(work), bytes(work), static_cast<unsigned long long>(boxLen), nonce, key->data()) != 0)
        throw Error(QStringLiteral("Packet could not be sealed"));
    constexpr qsizetype drop = crypto_box_BOXZEROBYTES - kHeaderBytes;
    work[drop] = kHeader0;
    work[drop + 1] = kHeader1;
    work.remove(0, drop);
    return work;
}

QByteArray open(const QByteArray& payload, const BoxKey* key)
{
    if (!key) {
        if (payload.size() < kMinPlainPacket) throw Error(QStringLiteral("Packet too short"));
        return payload;
    }
    if (!key->isValid()) throw Error(QStringLiteral("Invalid communication key"));
    ensureSodium();
    if (payload.size() < kNonceBytes) throw Error(QStringLiteral("Packet too short for its nonce"));
    const qsizetype cipherLen = payload.size() - kNonceBytes;
    if (cipherLen < kMacBytes) throw Error(QStringLiteral("Packet too short for its authenticator"));
    // The ciphertext behind 16 zero bytes, opened in place; the plaintext
    // follows 32 zero bytes, which are dropped.
    const qsizetype boxLen = crypto_box_BOXZEROBYTES + cipherLen;
    QByteArray work(boxLen, Qt::Uninitialized);
    std::memset(work.data(), 0, crypto_box_BOXZEROBYTES);
    std::memcpy(work.data() + crypto_box_BOXZEROBYTES, payload.constData() + kNonceBytes,
                static_cast<size_t>(cipherLen));
    if (crypto_box_open_afternm(bytes(work), bytes(work), static_cast<unsigned long long>(boxLen), bytes(payload),
                                key->data()) != 0)
        throw Error(QStringLiteral("Packet failed authentication"));
    work.remove(0, crypto_box_ZEROBYTES);
    if (work.size() < kMinPlainPacket) throw Error(QStringLiteral("Packet too short"));
    return work;
}

bool SeenNonces::remember(const QByteArray& payload)
{
    const QByteArray nonce = payload.left(kNonceBytes);
    if (_seen.contains(nonce)) return false;
    _seen.insert(nonce);
    _order.push_back(nonce);
    if (_order.size() > size_t{kCapacity}) {
        _seen.remove(_order.front());
        _order.pop_front();
    }
    return true;
}

void SeenNonces::clear()
{
    _seen.clear();
    _order.clear();
}

} // namespace vx::packet
