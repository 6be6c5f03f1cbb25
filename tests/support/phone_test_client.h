#pragma once

// The phone's end of a pairing in the unit tests, in front of a controller
// whose relay records (recording_relay.h): it reads what the desktop
// published, one packet after the other, opened with the pairing's key and
// decoded, and it sends packets sealed as the phone seals them, delivered as
// from the relay. A packet that is not the one expected fails the test with
// what came instead.

#include "protocol/packet.h"
#include "recording_relay.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <google/protobuf/message_lite.h>
#include <optional>

namespace vx::test {

// A Curve25519 key pair of each side of a pairing.
struct PairingKeys {
    QByteArray phonePublic, phoneSecret, deskPublic, deskSecret;

    // Fresh pairs; libsodium must be initialised first.
    PairingKeys();
    // The desktop's half, as the pairing hands it to the controller.
    CommunicationKey desktopKey() const { return {deskSecret, phonePublic}; }
};

class PhoneTestClient {
public:
    // One packet of the desktop, opened: its type and the message's bytes.
    struct Packet {
        QString topic;
        int type = -1;
        QByteArray message;
    };

    // Reads what is published into `log` from now on and talks to
    // `controller`; without keys the traffic is unsealed.
    PhoneTestClient(RelayLog& log, MasterController& controller, std::optional<PairingKeys> keys = std::nullopt);
    // The same for the controller a recorder made.
    explicit PhoneTestClient(PacketRecorder& recorder, std::optional<PairingKeys> keys = std::nullopt);

    // The next packet the desktop published, as published; fails the test when there is none.
    std::optional<RelayLog::Publication> expectPublication();
    // The next packet, opened; fails the test when there is none, it does not open, or its type is another.
    std::optional<Packet> expect(int type);
    // The same, its message decoded as `M`.
    template <class M>
    std::optional<M> expect(int type)
    {
        const std::optional<Packet> p = expect(type);
        if (!p) return std::nullopt;
        M message;
        if (!message.ParseFromArray(p->message.constData(), int(p->message.size()))) {
            fail(QStringLiteral("the message of a packet of type %1 does not decode").arg(type));
            return std::nullopt;
        }
        return message;
    }
    // Every packet of one type not yet read, decoded, and all before them read too.
    template <class M>
    QList<M> takeAll(int type)
    {
        QList<M> out;
        for (const Packet& p : takeAllOpened()) {
            if (p.type != type) continue;
            M message;
            if (!message.ParseFromArray(p.message.constData(), int(p.message.size())))
                fail(QStringLiteral("the message of a packet of type %1 does not decode").arg(type));
            out << message;
        }
        return out;
    }
    // The types of the packets not yet read, in order; all of them read.
    QList<int> takeTypes();
    // True when every packet the desktop published has been read; fails the test otherwise.
    bool expectNothing();
    // Marks every packet published so far as read.
    void skip();

    // Sends a packet of `type` carrying `message` as the phone does.
    void inject(int type, const google::protobuf::MessageLite& message);
    // Sends the phone's plaintext `plain` (two header bytes, the type, the message), sealed when keyed.
    void injectPlain(const QByteArray& plain);
    // Delivers `payload` as it is, as from the relay (a replayed or tampered packet).
    void deliver(const QByteArray& payload);

    // The phone's sealing of `plain`: nonce first, then the box; unchanged without keys.
    QByteArray seal(const QByteArray& plain) const;
    // A desktop packet opened: its type and message (unsealed: what follows
    // the header); empty when it does not open.
    QByteArray open(const QByteArray& payload) const;

private:
    // Where reading goes on; a log cleared since starts anew.
    qsizetype unread();
    QList<Packet> takeAllOpened();
    std::optional<Packet> opened(const RelayLog::Publication& p) const;
    static QString describe(const Packet& p);
    static void fail(const QString& what);

    RelayLog& _log;
    MasterController& _controller;
    std::optional<PairingKeys> _keys;
    qsizetype _read = 0;
};

} // namespace vx::test
