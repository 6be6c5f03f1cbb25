#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <array>

namespace vx {

// A certificate packet of the pairing service: the QR payload and the phone's
// device certificate. Seven fixed header fields (kept, not interpreted), then
// attributes of one tag byte, one length byte and the value.
class SignatureCertificate {
public:
    static constexpr std::array<int, 7> kHeaderFieldLengths{64, 1, 4, 8, 8, 8, 4};
    static constexpr int kHeaderLength = 97;

    // Parses `packet`. A short packet gives shorter (or empty) header fields and
    // no attributes; a value cut short by the end of the packet is kept as it is
    // and ends the list; a later tag replaces an earlier one. Throws vx::Error
    // when the packet ends right after a tag byte.
    void setPacket(const QByteArray& packet);

    // The header fields in packet order.
    std::array<QByteArray, 7> headerFields;
    // Attribute values by their tag, the tag byte read as one Latin-1 character.
    QMap<QString, QByteArray> attributes;
};

} // namespace vx
