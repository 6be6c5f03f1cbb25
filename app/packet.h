#pragma once

#include <QByteArray>
#include <optional>

namespace vx {

// The key material of one pairing: the desktop's Curve25519 secret key and the
// phone's public key. Without one, packets travel unsealed.
struct CommunicationKey {
    QByteArray privateKey;    // 32 bytes
    QByteArray peerPublicKey; // 32 bytes
};

namespace packet {

inline constexpr char kHeader0 = 0x06;
inline constexpr char kHeader1 = 0x01;
inline constexpr int kNonceBytes = 24;
inline constexpr int kMacBytes = 16;

// The shared box key of a pairing, derived once and reused for every packet.
class BoxKey {
public:
    BoxKey() = default;
    explicit BoxKey(const CommunicationKey& key);
    bool isValid() const { return _key.size() == 32; }
    const QByteArray& bytes() const { return _key; }

private:
    QByteArray _key;
};

// Outgoing: 0x06 0x01, type, message when unsealed; 0x06 0x01, authenticator and
// ciphertext of (type, message), nonce when sealed. The nonce is fresh each time.
QByteArray seal(char type, const QByteArray& message, const BoxKey* key);

// Incoming: the payload itself when unsealed; nonce first, then the box
// ciphertext when sealed. Throws vx::Error when the payload cannot be opened.
QByteArray open(const QByteArray& payload, const BoxKey* key);

} // namespace packet
} // namespace vx
