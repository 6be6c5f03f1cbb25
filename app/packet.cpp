#include "packet.h"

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

    // Layout: header, authenticator, encrypted (type, message), nonce. The
    // plaintext is written where its ciphertext goes and encrypted in place.
    const qsizetype plainLen = message.size() + 1;
    QByteArray out(kHeaderBytes + kMacBytes + plainLen + kNonceBytes, Qt::Uninitialized);
    out[0] = kHeader0;
    out[1] = kHeader1;
    const qsizetype cipherAt = kHeaderBytes + kMacBytes;
    out[cipherAt] = type;
    if (!message.isEmpty())
        std::memcpy(out.data() + cipherAt + 1, message.constData(), static_cast<size_t>(message.size()));
    unsigned char* nonce = bytes(out, kHeaderBytes + kMacBytes + plainLen);
    randombytes_buf(nonce, kNonceBytes);
    // The "easy" form yields exactly the NaCl box output without its leading
    // zero bytes: the authenticator followed by the ciphertext.
    crypto_box_easy_afternm(bytes(out, kHeaderBytes), bytes(out, cipherAt), static_cast<unsigned long long>(plainLen),
                            nonce, key->data());
    return out;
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
    QByteArray plain(cipherLen - kMacBytes, Qt::Uninitialized);
    if (crypto_box_open_easy_afternm(bytes(plain), bytes(payload, kNonceBytes),
                                     static_cast<unsigned long long>(cipherLen), bytes(payload), key->data()) != 0) {
        throw Error(QStringLiteral("Packet failed authentication"));
    }
    if (plain.size() < kMinPlainPacket) throw Error(QStringLiteral("Packet too short"));
    return plain;
}

} // namespace vx::packet
