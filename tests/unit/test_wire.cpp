// The wire: schema encoding details the phone depends on, and the sealed packet
// envelope in both directions, checked against plain libsodium.

#include "../../fuzz/packet_harness.h"
#include "command.pb.h"
#include "protocol/packet.h"
#include "protocol/packet_processor.h"
#include "protocol/phone_contract.h"
#include "protocol/request_maker.h"
#include "recording_relay.h"
#include "session/master_controller.h"
#include "test_env.h"
#include "util/errors.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QTest>
#include <sodium.h>
#include <type_traits>

using namespace vx;

// These checks stop the build if a schema edit changes a type. The same name is a number in one
// message and text in two others, and the two forms differ on the wire, as the 300 rows in
// goldenBytes_data show.
static_assert(std::is_same_v<decltype(command::Contact().vxpin()), uint64_t>, "Contact.vxPin is a number");
static_assert(std::is_same_v<decltype(command::GroupParticipant().vxpin()), const std::string&>,
              "GroupParticipant.vxPin is text");
static_assert(std::is_same_v<decltype(command::GroupRecipient().vxpin()), const std::string&>,
              "GroupRecipient.vxPin is text");

namespace {

// Accepts any generated message through its base class. The explicit size keeps zero bytes, which
// a conversion from a C string would cut at.
QByteArray bytesOf(const google::protobuf::MessageLite& message)
{
    const std::string s = message.SerializeAsString();
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// fromHex() skips characters that are not hex digits, so a mistyped literal gives shorter bytes
// rather than an error.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// A new random pair for each object. Both buffers get their full size first, because libsodium
// writes through the raw pointers without resizing anything.
struct KeyPair {
    QByteArray publicKey{crypto_box_PUBLICKEYBYTES, '\0'};
    QByteArray secretKey{crypto_box_SECRETKEYBYTES, '\0'};
    KeyPair()
    {
        // Needed here because the fixture's key pairs are members, built before initTestCase()
        // runs. Repeated calls are harmless: libsodium returns 1 when already initialised and a
        // negative value only on failure.
        if (sodium_init() < 0) qFatal("libsodium could not be initialised");
        crypto_box_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                           reinterpret_cast<unsigned char*>(secretKey.data()));
    }
};

// A view into the array, not a copy: it is valid only while the array lives unchanged. The second
// argument is an offset in bytes.
const unsigned char* u(const QByteArray& a, qsizetype at = 0)
{
    return reinterpret_cast<const unsigned char*>(a.constData()) + at;
}

// What the phone publishes when sealing: nonce first, then the box ciphertext.
QByteArray sealAsPhone(const QByteArray& plain, const KeyPair& phone, const KeyPair& desktop)
{
    // Room for 24 nonce bytes, 16 for the authentication tag and the ciphertext, which is as long
    // as the plaintext. Three plaintext bytes give 43.
    QByteArray out(packet::kNonceBytes + crypto_box_MACBYTES + plain.size(), '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // The nonce has to be in place before the next call, which reads it from the start of the same
    // buffer and writes the box behind it.
    randombytes_buf(o, packet::kNonceBytes);
    if (crypto_box_easy(o + packet::kNonceBytes, u(plain), static_cast<unsigned long long>(plain.size()), o,
                        u(desktop.publicKey), u(phone.secretKey)) != 0)
        qFatal("crypto_box_easy failed");
    return out;
}

// Takes the place of the usual processor and keeps each packet as the controller hands it over. It
// holds a reference to the list, so the list must outlive the controller that owns this object.
class RecordingProcessor : public PacketProcessor {
public:
    RecordingProcessor(MasterController& controller, QList<QByteArray>& seen)
        : PacketProcessor(controller.packetSink()), _seen(seen)
    {
    }
    void processPacket(const QByteArray& packet) override { _seen << packet; }

private:
    QList<QByteArray>& _seen;
};

} // namespace

// The key pairs last for the whole run, while the controller, the processed packets and the relay
// log are renewed by each pairedController() call. Tests that only seal, open or encode need no
// controller.
class TestWire : public QObject {
    Q_OBJECT

    KeyPair _phone;
    // Made once with the fixture. shortPayloadsFail_data() seals rows with these pairs before the
    // test pairs a controller, so changing them in between would make the authentic rows fail for
    // the wrong reason.
    KeyPair _desktop;
    QList<QByteArray> _processed;
    test::RelayLog _relay;

    // The desktop's half: its own secret key with the phone's public key. sealAsPhone() uses the
    // opposite halves, and both sides arrive at the same shared key.
    CommunicationKey desktopKey() const { return CommunicationKey{_desktop.secretKey, _phone.publicKey}; }

    // A fresh controller paired through a recording relay, with a processor that records what it is handed.
    MasterController& pairedController(bool sealed)
    {
        // The old controller goes first, so its processor can no longer write to the list that is
        // cleared next.
        MasterController::destroyInstance();
        _processed.clear();
        _relay = test::RelayLog();
        auto& controller = MasterController::instance();
        // The recording processor and relay factory go in before activate(), so that activation
        // already works with them.
        controller._packetProcessor = std::make_unique<RecordingProcessor>(controller, _processed);
        controller.setRelayFactory(test::recordingRelays(_relay));
        MQTTConnectionInfo info;
        info.clientCertificate = QStringLiteral("Y2VydA==");
        info.privateKey = QStringLiteral("key");
        info.userTopic = QStringLiteral("PRV/user");
        info.auxTopic = QStringLiteral("aux");
        info.mqttServers = {MQTTServerInfo{QStringLiteral("localhost"), 8883}};
        // Without a key the pairing is unsealed, and payloads travel as plain packets.
        controller.activate(info, sealed ? std::optional(desktopKey()) : std::nullopt);
        // Delivers what activation posted now, so that it does not arrive in the middle of a
        // test's checks.
        QCoreApplication::sendPostedEvents();
        return controller;
    }

private slots:
    void initTestCase() { QVERIFY(sodium_init() >= 0); }
    // The processor refers to _processed, so the controller is destroyed while the fixture's
    // members still exist.
    void cleanupTestCase() { MasterController::destroyInstance(); }

    // Each row sets bytes from the current schema or packet code against a fixed literal. A
    // protobuf tag is the field number times 8 plus the wire type, so 28 hex is field 5 as a
    // varint.
    void goldenBytes_data()
    {
        QTest::addColumn<QByteArray>("actual");
        QTest::addColumn<QByteArray>("expected");

        command::ContactRequest contactRequest;
        contactRequest.set_from(0);
        // A null key means an unsealed packet: the two leading bytes 06 01, the type byte 03, then
        // the message. Its 10 00 is field 2 with value 0, written because it was set explicitly.
        QTest::newRow("unsealed ContactRequest packet")
            << packet::seal(phone::out::contactRequest, bytesOf(contactRequest), nullptr) << hex("0601031000");

        command::NewMessage newMessage;
        newMessage.set_isgroupmessage(false);
        QTest::newRow("NewMessage.isGroupMessage false is written") << bytesOf(newMessage) << hex("2800");
        command::RichMessage rich;
        rich.set_isgroupmessage(false);
        QTest::newRow("RichMessage.isGroupMessage false is written") << bytesOf(rich) << hex("2800");
        // The counterpart of the rows above: an unset field leaves no bytes, so a reader can tell
        // it from an explicit false.
        QTest::newRow("nothing set, nothing written") << bytesOf(command::NewMessage()) << QByteArray();

        command::Contact contact;
        // 300 does not fit in seven bits: the low seven, 2c, get the continuation bit and become
        // ac, and the remaining 2 follows.
        contact.set_vxpin(300);
        QTest::newRow("Contact.vxPin is a varint") << bytesOf(contact) << hex("08ac02");
        command::GroupParticipant participant;
        // As text the same digits take a length byte, 03, and three characters, 33 30 30.
        participant.set_vxpin("300");
        QTest::newRow("GroupParticipant.vxPin is text") << bytesOf(participant) << hex("2203333030");
        command::GroupRecipient recipient;
        recipient.set_vxpin("300");
        QTest::newRow("GroupRecipient.vxPin is text") << bytesOf(recipient) << hex("1a03333030");

        command::RichMessage removed;
        // Zigzag maps -2 to 3, which fits one byte. A plain varint would spend ten bytes on a
        // negative number.
        removed.set_status(-2);
        QTest::newRow("status is a zigzag varint") << bytesOf(removed) << hex("2003");

        command::ContactsList list;
        // Each entry repeats the tag 22 and carries its own length, 02, so the list has no overall
        // count or length.
        list.add_contacts()->set_vxpin(1);
        list.add_contacts()->set_vxpin(2);
        QTest::newRow("repeated messages one after another") << bytesOf(list) << hex("2202080122020802");

        command::ActionFromDesktop read;
        read.set_conversationid("G");
        read.set_action(0);
        // Clearing removes the field's presence, not just its value. Without this line the
        // explicit 0 would be written after the conversation ID.
        read.clear_action();
        QTest::newRow("a cleared field is not written") << bytesOf(read) << hex("0a0147");
    }

    void goldenBytes()
    {
        QFETCH(QByteArray, actual);
        QFETCH(QByteArray, expected);
        // Comparing spaced hex makes a mismatch readable byte by byte.
        QCOMPARE(actual.toHex(' '), expected.toHex(' '));
    }

    void unknownFieldsParseAndStayAttached()
    {
        // conversationID "c1", then fields 20 (varint), 21 (bytes), 22 (fixed32), 23 (fixed64) that the schema lacks.
        const QByteArray unknown =
            hex("a00107") + hex("aa010378797a") + hex("b50101020304") + hex("b9010102030405060708");
        // Known field 2 comes first and the unknown ones follow, which is the order serialization
        // produces. Field 20 as a varint has the tag 160, which itself takes two bytes: a0 01.
        const QByteArray wire = hex("12026331") + unknown;
        command::NewMessage message;
        QVERIFY(message.ParseFromArray(wire.constData(), static_cast<int>(wire.size())));
        QCOMPARE(QByteArray::fromStdString(message.conversationid()), QByteArray("c1"));
        QVERIFY(!message.has_richmessage());
        // Equal bytes show that parsing kept all four unknown fields with their values, and that
        // writing the message again puts them back.
        QCOMPARE(bytesOf(message).toHex(), wire.toHex());
    }

    void sealedContactRequestOpensWithPlainLibsodium()
    {
        const packet::BoxKey key(desktopKey());
        const QByteArray sealed = packet::seal(phone::out::contactRequest, hex("1000"), &key);
        // 2 leading bytes, 3 of plaintext, 16 of authentication tag and 24 of nonce make 45.
        QCOMPARE(sealed.size(), 45);
        QCOMPARE(sealed.left(2), hex("0601"));

        // Outgoing packets carry the nonce at the end, while sealAsPhone() puts it at the front,
        // so the two directions cannot share one slicing.
        const QByteArray nonce = sealed.right(packet::kNonceBytes);
        const QByteArray box = sealed.mid(2, sealed.size() - 2 - packet::kNonceBytes);
        QByteArray plain(box.size() - crypto_box_MACBYTES, '\0');
        QCOMPARE(crypto_box_open_easy(reinterpret_cast<unsigned char*>(plain.data()), u(box),
                                      static_cast<unsigned long long>(box.size()), u(nonce), u(_desktop.publicKey),
                                      u(_phone.secretKey)),
                 0);
        // The type byte 03 is inside the box along with the message; only 06 01 stays readable
        // outside.
        QCOMPARE(plain.toHex(' '), hex("031000").toHex(' '));
    }

    void sealedPacketsCarryFreshNonces()
    {
        const packet::BoxKey key(desktopKey());
        const QByteArray a = packet::seal(phone::out::contactRequest, hex("1000"), &key);
        const QByteArray b = packet::seal(phone::out::contactRequest, hex("1000"), &key);
        QVERIFY(a.right(packet::kNonceBytes) != b.right(packet::kNonceBytes));
        // The 19 bytes are the whole box, 3 of ciphertext and 16 of tag. With equal key and
        // plaintext, only the nonce can make them differ.
        QVERIFY(a.mid(2, 19) != b.mid(2, 19));
    }

    void invalidKeysNeverFallBackToPlainText()
    {
        // One byte short of the 32 a secret key needs; the next check leaves the peer's key empty.
        QVERIFY_THROWS_EXCEPTION(Error,
                                 packet::BoxKey(CommunicationKey{_desktop.secretKey.left(31), _phone.publicKey}));
        QVERIFY_THROWS_EXCEPTION(Error, packet::BoxKey(CommunicationKey{_desktop.secretKey, QByteArray()}));
        // A peer key of low order (here all zeros) gives no usable shared key.
        QVERIFY_THROWS_EXCEPTION(Error, packet::BoxKey(CommunicationKey{_desktop.secretKey, QByteArray(32, '\0')}));
        // A null pointer asks for an unsealed packet, but a pointer to an unset key must throw.
        // Treating the two alike would send the message in plain text.
        const packet::BoxKey unset;
        QVERIFY_THROWS_EXCEPTION(Error, packet::seal(phone::out::contactRequest, hex("1000"), &unset));
        QVERIFY_THROWS_EXCEPTION(Error, packet::open(hex("aabb021000"), &unset));
    }

    void incomingPacketIsDispatchedByItsThirdByte_data()
    {
        QTest::addColumn<bool>("sealed");
        QTest::addColumn<QByteArray>("plain");
        command::ContactsList list;
        list.add_contacts()->set_name("Dana");
        command::NewMessage message;
        message.set_conversationid("0000000042");
        const QByteArray listBytes = bytesOf(list);
        const QByteArray messageBytes = bytesOf(message);
        // The plaintext is the same in both modes, so the processor must receive identical bytes
        // whether or not the payload was sealed. The two leading bytes vary between rows to show
        // that they do not matter.
        for (const bool sealed : {true, false}) {
            const char* mode = sealed ? "sealed" : "unsealed";
            QTest::addRow("%s contact list after AA BB", mode) << sealed << hex("aabb02") + listBytes;
            QTest::addRow("%s new message after 00 00", mode) << sealed << hex("000001") + messageBytes;
            QTest::addRow("%s message info after FF FF", mode) << sealed << hex("ffff07") + messageBytes;
            QTest::addRow("%s unknown type, empty message", mode) << sealed << hex("060109");
        }
    }

    void incomingPacketIsDispatchedByItsThirdByte()
    {
        QFETCH(bool, sealed);
        QFETCH(QByteArray, plain);
        auto& controller = pairedController(sealed);
        const QByteArray payload = sealed ? sealAsPhone(plain, _phone, _desktop) : plain;
        controller.onReceive(MQTTMessage{QStringLiteral("aux"), payload});
        QCOMPARE(_processed.size(), 1);
        // The processor gets the whole plaintext, including the two leading bytes and the type
        // byte.
        QCOMPARE(_processed.first().toHex(' '), plain.toHex(' '));
        QCOMPARE(packet::open(payload, controller.boxKey()).at(2), plain.at(2));
    }

    void flippingAnyByteDropsThePacket()
    {
        auto& controller = pairedController(true);
        command::ContactsList list;
        list.add_contacts()->set_name("Dana");
        const QByteArray plain = hex("aabb02") + bytesOf(list);
        const QByteArray payload = sealAsPhone(plain, _phone, _desktop);

        QList<LifeCycle> lifeCycle;
        // The subscription is kept in a variable declared after the list, so it is destroyed
        // before the list its callback writes to.
        auto subscription = controller.lifeCycleStream().listen([&](const LifeCycle& v) { lifeCycle << v; });
        // Started after pairing, so that only lines from the loop are counted below.
        test::LogCapture log;
        for (qsizetype i = 0; i < payload.size(); ++i) {
            QByteArray tampered = payload;
            // One flipped bit per round, moving through the nonce, the tag and the ciphertext in
            // turn. The cast is needed because the XOR yields an int.
            tampered[i] = static_cast<char>(tampered[i] ^ 0x01);
            QVERIFY_THROWS_EXCEPTION(Error, packet::open(tampered, controller.boxKey()));
            // Reset in each round, so a value above 0 can only come from this arrival and not from
            // an earlier one.
            controller.lastPeerActivity = 0;
            controller.onReceive(MQTTMessage{QStringLiteral("aux"), tampered});
            QVERIFY2(controller.lastPeerActivity > 0, "the arrival still counts as a sign of life");
        }
        // Anything the dropped packets may have posted is delivered first; otherwise the empty
        // lists below would prove little.
        QCoreApplication::sendPostedEvents();
        QVERIFY(_processed.isEmpty());
        QVERIFY(_relay.sent.isEmpty());
        QVERIFY(lifeCycle.isEmpty());
        // One line per tampered payload. The direct packet::open() calls throw without logging, or
        // the count would be higher.
        QCOMPARE(log.lines().size(), payload.size());
        for (const QString& line : log.lines())
            QVERIFY2(line.startsWith(QLatin1String("Dropped packet")), qPrintable(line));

        // The pairing goes on: the genuine packet still gets through.
        controller.onReceive(MQTTMessage{QStringLiteral("aux"), payload});
        QCOMPARE(_processed, QList<QByteArray>{plain});
    }

    void shortPayloadsFail_data()
    {
        QTest::addColumn<bool>("sealed");
        QTest::addColumn<QByteArray>("payload");
        // A packet needs two leading bytes and a type byte, so 2 is the longest length that must
        // still fail.
        for (int n : {0, 1, 2})
            QTest::addRow("unsealed, %d bytes", n) << false << QByteArray(n, '\x01');
        // A sealed payload needs at least 24 bytes of nonce and 16 of tag. These lengths are
        // empty, one short of the nonce, a nonce alone, and one short of 40.
        for (int n : {0, 23, 24, 39})
            QTest::addRow("sealed, %d bytes", n) << true << QByteArray(n, '\x01');
        // These open correctly with the right keys, yet the plaintext is too short to hold a type
        // byte. The length has to be checked again after decryption.
        for (int n : {0, 1, 2})
            QTest::addRow("sealed and authentic, %d plaintext bytes", n)
                << true << sealAsPhone(QByteArray(n, '\x02'), _phone, _desktop);
    }

    void shortPayloadsFail()
    {
        QFETCH(bool, sealed);
        QFETCH(QByteArray, payload);
        auto& controller = pairedController(sealed);
        QVERIFY_THROWS_EXCEPTION(Error, packet::open(payload, controller.boxKey()));
        test::LogCapture log;
        // The same payload that made packet::open() throw must not let an exception out of here;
        // the controller turns it into a single log line.
        controller.onReceive(MQTTMessage{QStringLiteral("aux"), payload});
        QVERIFY(_processed.isEmpty());
        QCOMPARE(log.lines().size(), 1);
        QVERIFY(log.lines().first().startsWith(QLatin1String("Dropped packet")));
    }

    // The fuzz target's seeds and every input it once crashed or hung on.
    void keptFuzzInputsRunClean()
    {
        test::LogCapture log;
        int inputs = 0;
        QDirIterator it(QStringLiteral(VX_SOURCE_DIR "/fuzz/corpus/fuzz_packet"), QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray input = file.readAll();
            // Nothing is compared afterwards: the check is that each input returns without a crash
            // or a hang.
            fuzz::runPacketInput(reinterpret_cast<const uint8_t*>(input.constData()),
                                 static_cast<size_t>(input.size()));
            ++inputs;
        }
        // A missing or empty folder makes the loop run zero times, which would otherwise pass
        // unnoticed.
        QVERIFY(inputs > 0);
    }
};

// No widgets are used here, so a core application is enough to deliver posted events, and no
// display is needed.
QTEST_GUILESS_MAIN(TestWire)
#include "test_wire.moc"
