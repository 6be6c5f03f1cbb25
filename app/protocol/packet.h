#pragma once

#include <QByteArray>
#include <QSet>
#include <array>
#include <deque>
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
inline constexpr int kHeaderBytes = 2;
inline constexpr int kNonceBytes = 24;
inline constexpr int kMacBytes = 16;
inline constexpr int kKeyBytes = 32;
// Two header bytes and the type byte: the shortest packet that can be dispatched.
inline constexpr int kMinPlainPacket = 3;

// The shared box key of a pairing, derived once and reused for every packet.
// The key bytes are wiped when the object goes away.
class BoxKey {
public:
    BoxKey() = default;
    // Throws vx::Error when either half is not 32 bytes or the keys do not agree.
    explicit BoxKey(const CommunicationKey& key);
    BoxKey(const BoxKey& other) = default;
    BoxKey& operator=(const BoxKey& other) = default;
    ~BoxKey();

    bool isValid() const { return _valid; }
    const unsigned char* data() const { return _key.data(); }

private:
    std::array<unsigned char, kKeyBytes> _key{};
    bool _valid = false;
};

// Outgoing: 0x06 0x01, type, message when unsealed (no key); 0x06 0x01,
// authenticator and ciphertext of (type, message), nonce when sealed. The nonce
// is fresh each time. Throws vx::Error when a key is given that is not valid:
// a packet is never sent unsealed by accident.
QByteArray seal(char type, const QByteArray& message, const BoxKey* key);

// Incoming: the payload itself when unsealed (no key); nonce first, then the
// box ciphertext when sealed. The result is a plaintext packet of at least
// three bytes (two ignored bytes, the type, the message). Throws vx::Error when
// the payload is too short, fails authentication, or the key is not valid.
QByteArray open(const QByteArray& payload, const BoxKey* key);

// The nonces of the sealed packets opened lately, so that a packet played
// again (by a relay that recorded it) is recognised. Bounded: past the
// capacity the oldest is forgotten. Only authenticated packets go in, or a
// forger could fill it with the nonces of packets yet to come.
class SeenNonces {
public:
    static constexpr int kCapacity = 4096;
    // False when the nonce of this sealed payload was seen before; otherwise
    // it is remembered and the answer is true.
    bool remember(const QByteArray& payload);
    void clear();
    qsizetype size() const { return _order.size(); }

private:
    QSet<QByteArray> _seen;
    std::deque<QByteArray> _order;
};

} // namespace packet
} // namespace vx
