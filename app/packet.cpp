#include "packet.h"

#include "util/errors.h"

#include <sodium.h>

namespace vx::packet {
namespace {
void ensureSodium()
{
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw Error(QStringLiteral("libsodium could not be initialised"));
}
} // namespace

BoxKey::BoxKey(const CommunicationKey& key)
{
    ensureSodium();
    if (key.privateKey.size() != crypto_box_SECRETKEYBYTES || key.peerPublicKey.size() != crypto_box_PUBLICKEYBYTES)
        throw Error(QStringLiteral("Invalid communication key"));
    _key.resize(crypto_box_BEFORENMBYTES);
    if (crypto_box_beforenm(reinterpret_cast<unsigned char*>(_key.data()),
                            reinterpret_cast<const unsigned char*>(key.peerPublicKey.constData()),
                            reinterpret_cast<const unsigned char*>(key.privateKey.constData())) != 0) {
        _key.clear();
        throw Error(QStringLiteral("Invalid communication key"));
    }
}

QByteArray seal(char type, const QByteArray& message, const BoxKey* key)
{
    if (!key || !key->isValid()) {
        QByteArray out;
        out.reserve(message.size() + 3);
        out.append(kHeader0).append(kHeader1).append(type).append(message);
        return out;
    }
    ensureSodium();
    const qsizetype plainLen = message.size() + 1;
    // NaCl's box works on buffers with 32 leading zero bytes; the wire carries
    // the output without its 16 leading zeros.
    QByteArray padded(crypto_box_ZEROBYTES + plainLen, '\0');
    padded[crypto_box_ZEROBYTES] = type;
    memcpy(padded.data() + crypto_box_ZEROBYTES + 1, message.constData(), static_cast<size_t>(message.size()));
    QByteArray boxed(padded.size(), '\0');
    unsigned char nonce[kNonceBytes];
    randombytes_buf(nonce, sizeof nonce);
    crypto_box_afternm(reinterpret_cast<unsigned char*>(boxed.data()),
                       reinterpret_cast<const unsigned char*>(padded.constData()),
                       static_cast<unsigned long long>(padded.size()), nonce,
                       reinterpret_cast<const unsigned char*>(key->bytes().constData()));
    QByteArray out;
    out.reserve(2 + kMacBytes + plainLen + kNonceBytes);
    out.append(kHeader0).append(kHeader1);
    out.append(boxed.constData() + crypto_box_BOXZEROBYTES, boxed.size() - crypto_box_BOXZEROBYTES);
    out.append(reinterpret_cast<const char*>(nonce), kNonceBytes);
    return out;
}

QByteArray open(const QByteArray& payload, const BoxKey* key)
{
    if (!key || !key->isValid()) return payload;
    ensureSodium();
    if (payload.size() < kNonceBytes) throw Error(QStringLiteral("Packet too short for its nonce"));
    const qsizetype cipherLen = payload.size() - kNonceBytes;
    if (cipherLen < kMacBytes) throw Error(QStringLiteral("Packet too short for its authenticator"));
    QByteArray padded(crypto_box_BOXZEROBYTES + cipherLen, '\0');
    memcpy(padded.data() + crypto_box_BOXZEROBYTES, payload.constData() + kNonceBytes, static_cast<size_t>(cipherLen));
    QByteArray plain(padded.size(), '\0');
    if (crypto_box_open_afternm(
            reinterpret_cast<unsigned char*>(plain.data()), reinterpret_cast<const unsigned char*>(padded.constData()),
            static_cast<unsigned long long>(padded.size()), reinterpret_cast<const unsigned char*>(payload.constData()),
            reinterpret_cast<const unsigned char*>(key->bytes().constData())) != 0) {
        throw Error(QStringLiteral("Packet failed authentication"));
    }
    return plain.mid(crypto_box_ZEROBYTES);
}

} // namespace vx::packet
