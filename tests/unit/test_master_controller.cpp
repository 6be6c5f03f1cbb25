// The master controller: lifecycle, activation, timers, packets in and out, logout.

#include "command.pb.h"
#include "fake_time.h"
#include "models/conversation.h"
#include "protocol/packet_processor.h"
#include "protocol/request_maker.h"
#include "recording_relay.h"
#include "session/master_controller.h"
#include "test_env.h"
#include "util/errors.h"

#include <QCoreApplication>
#include <QTest>
#include <sodium.h>

using namespace vx;

namespace {

class RecordingProcessor : public PacketProcessor {
public:
    RecordingProcessor(MasterController& controller, QList<QByteArray>& seen) : PacketProcessor(controller), _seen(seen)
    {
    }
    void processPacket(const QByteArray& packet) override { _seen << packet; }

private:
    QList<QByteArray>& _seen;
};

// A Curve25519 key pair that seals and opens packets as the other side does:
// nonce first, then the box.
struct Keys {
    unsigned char pk[crypto_box_PUBLICKEYBYTES];
    unsigned char sk[crypto_box_SECRETKEYBYTES];
    Keys() { crypto_box_keypair(pk, sk); }
    QByteArray secret() const { return QByteArray(reinterpret_cast<const char*>(sk), sizeof sk); }
    QByteArray publicKey() const { return QByteArray(reinterpret_cast<const char*>(pk), sizeof pk); }
    QByteArray sealFor(const Keys& to, const QByteArray& plain) const
    {
        unsigned char nonce[crypto_box_NONCEBYTES];
        randombytes_buf(nonce, sizeof nonce);
        QByteArray cipher(plain.size() + crypto_box_MACBYTES, '\0');
        if (crypto_box_easy(reinterpret_cast<unsigned char*>(cipher.data()),
                            reinterpret_cast<const unsigned char*>(plain.constData()),
                            static_cast<unsigned long long>(plain.size()), nonce, to.pk, sk) != 0)
            return {};
        return QByteArray(reinterpret_cast<const char*>(nonce), sizeof nonce) + cipher;
    }
    // The plaintext of a packet the desktop sealed (header, authenticator and
    // ciphertext, nonce last) from `from` for these keys; empty when it does not open.
    QByteArray openFrom(const Keys& from, const QByteArray& packet) const
    {
        const qsizetype boxed = packet.size() - 2 - crypto_box_NONCEBYTES;
        if (boxed < static_cast<qsizetype>(crypto_box_MACBYTES)) return {};
        QByteArray plain(boxed - crypto_box_MACBYTES, '\0');
        const auto* box = reinterpret_cast<const unsigned char*>(packet.constData()) + 2;
        const auto* nonce = box + boxed;
        if (crypto_box_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box,
                                 static_cast<unsigned long long>(boxed), nonce, from.pk, sk) != 0)
            return {};
        return plain;
    }
};

MQTTConnectionInfo validInfo()
{
    MQTTConnectionInfo info;
    info.privateKey = QStringLiteral("-----BEGIN PRIVATE KEY-----\r\nAAAA\r\n-----END PRIVATE KEY-----");
    info.clientCertificate = QString::fromLatin1(QByteArray("-----BEGIN CERTIFICATE-----\nAAAA\n").toBase64());
    info.userTopic = QStringLiteral("PRV/user-1");
    info.auxTopic = QStringLiteral("AUX/desk-1");
    info.mqttServers = {MQTTServerInfo{QStringLiteral("relay.example"), 8883}};
    return info;
}

// Packet types of what the fake relay saw, read from unsealed packets.
QList<int> sentTypes(const test::RelayLog& log)
{
    QList<int> types;
    for (const auto& p : log.sent)
        types << static_cast<quint8>(p.payload.at(2));
    return types;
}

} // namespace

class TestMasterController : public QObject {
    Q_OBJECT

    // NOLINTBEGIN(readability-identifier-naming): the fixture's state, named as every case reads it
    test::RelayLog relay;
    QList<LifeCycle> lifecycle;
    QList<int> peerStatus;
    Subscription lifeSub;
    Subscription peerSub;
    // NOLINTEND(readability-identifier-naming)

    MasterController& fresh(bool listenPeer = true)
    {
        MasterController::destroyInstance();
        Conversation::clear();
        relay = test::RelayLog();
        lifecycle.clear();
        peerStatus.clear();
        auto& c = MasterController::instance();
        c.setRelayFactory(test::recordingRelays(relay));
        lifeSub = c.lifeCycleStream().listen([this](const LifeCycle& v) { lifecycle << v; });
        if (listenPeer) peerSub = c.peerStatusStream().listen([this](const int& v) { peerStatus << v; });
        return c;
    }

private slots:
    void cleanup()
    {
        lifeSub.cancel();
        peerSub.cancel();
        MasterController::destroyInstance();
        Conversation::clear();
    }

    void firstPairingWalksTheLifecycle()
    {
        test::FakeTimeSource time;
        auto& c = fresh();
        c.onRequestingQR();
        ApiAccessInfo access;
        access.verifyKey = QString(64, QLatin1Char('a')).replace(0, 3, QStringLiteral("0f1"));
        c.onReceivingQR(access);
        c.activate(validInfo(), std::nullopt);
        QVERIFY(c.awaitingInitialData);
        c.onMQTTSuccessFullyConnected();
        time.advance(0);
        QCOMPARE(lifecycle, (QList<LifeCycle>{LifeCycle::requestingQR, LifeCycle::qrReceived, LifeCycle::pairing,
                                              LifeCycle::fetchingInitialData}));
        // The initial data request, then the contact request.
        QCOMPARE(sentTypes(relay), (QList<int>{6, 3}));
        QCOMPARE(relay.sent.first().topic, QStringLiteral("PRV/user-1"));

        // An empty answer keeps the lifecycle at fetchingInitialData.
        Conversation::notifyConversationListChanged();
        time.advance(0);
        QCOMPARE(lifecycle.last(), LifeCycle::fetchingInitialData);

        Conversation::findOrCreateGroupBy(QStringLiteral("g1"), QStringLiteral("Team"));
        Conversation::notifyConversationListChanged();
        time.advance(0);
        QCOMPARE(lifecycle, (QList<LifeCycle>{LifeCycle::requestingQR, LifeCycle::qrReceived, LifeCycle::pairing,
                                              LifeCycle::fetchingInitialData, LifeCycle::ready}));
        QVERIFY(!c.awaitingInitialData);

        // A lost connection and its return: 5, then 4 without a new initial data request.
        relay.sent.clear();
        c.onMQTTDisconnected();
        c.onMQTTSuccessFullyConnected();
        time.advance(0);
        QCOMPARE(lifecycle.mid(5), (QList<LifeCycle>{LifeCycle::reconnecting, LifeCycle::ready}));
        QCOMPARE(sentTypes(relay), (QList<int>{3}));
    }

    // Back from a loss, the open conversation asks the phone for what it
    // missed meanwhile; the relay's state follows the reports.
    void reconnectionAsksForWhatTheOpenConversationMissed()
    {
        test::FakeTimeSource time;
        auto& c = fresh();
        c.activate(validInfo(), std::nullopt);
        c.onMQTTSuccessFullyConnected();
        Conversation* team = Conversation::findOrCreateGroupBy(QStringLiteral("g1"), QStringLiteral("Team"));
        Conversation::notifyConversationListChanged();
        time.advance(0);
        QVERIFY(!c.awaitingInitialData);
        QVERIFY(c.relayLink.isUp());
        c.selectedConversation = team;
        relay.sent.clear();
        c.onMQTTDisconnected();
        const qint64 lostAt = time.nowMs();
        time.advance(2000);
        c.onMQTTDisconnected(); // a failed attempt of the same outage
        QVERIFY(!c.relayLink.isUp());
        QCOMPARE(c.relayLink.downSince(), std::optional<qint64>(lostAt));
        c.onMQTTSuccessFullyConnected();
        QVERIFY(c.relayLink.isUp());
        QCOMPARE(sentTypes(relay), (QList<int>{3, 7}));
        command::IntegrityData asked;
        QVERIFY(
            asked.ParseFromArray(relay.sent.last().payload.constData() + 3, int(relay.sent.last().payload.size() - 3)));
        QCOMPARE(QString::fromStdString(asked.conversationid()), QStringLiteral("g1"));
    }

    void connectionInfoComesFromThePairing()
    {
        auto& c = fresh();
        ApiAccessInfo access;
        access.verifyKey = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
        c.onReceivingQR(access);
        MQTTConnectionInfo info = validInfo();
        info.privateKey = QStringLiteral("key\u00e9\u0141"); // one byte per character, low 8 bits
        c.activate(info, std::nullopt);
        QCOMPARE(relay.created, 1);
        QCOMPARE(relay.connects, 1);
        QCOMPARE(relay.info.clientIdentifier, QStringLiteral("0123456789abcdef012345"));
        QCOMPARE(relay.info.clientIdentifier.size(), 22);
        QCOMPARE(relay.info.host, QStringLiteral("relay.example"));
        QCOMPARE(relay.info.port, 8883);
        QCOMPARE(relay.info.userTopic, QStringLiteral("PRV/user-1"));
        QCOMPARE(relay.info.auxTopic, QStringLiteral("AUX/desk-1"));
        QCOMPARE(relay.info.certificateChain, QByteArray("-----BEGIN CERTIFICATE-----\nAAAA\n"));
        QCOMPARE(relay.info.trustedCertificates, relay.info.certificateChain);
        QCOMPARE(relay.info.privateKey, QByteArray("key\xe9\x41"));
        QVERIFY(c.tlsInfo.has_value());
        QVERIFY(c.httpClient != nullptr);
    }

    void incompleteActivationFails_data()
    {
        QTest::addColumn<int>("variant");
        QTest::newRow("no client certificate") << 0;
        QTest::newRow("no private key") << 1;
        QTest::newRow("no relay server") << 2;
        QTest::newRow("server without host") << 3;
        QTest::newRow("server without port") << 4;
    }

    void incompleteActivationFails()
    {
        QFETCH(int, variant);
        test::FakeTimeSource time;
        auto& c = fresh();
        MQTTConnectionInfo info = validInfo();
        switch (variant) {
        case 0:
            info.clientCertificate.reset();
            break;
        case 1:
            info.privateKey.clear();
            break;
        case 2:
            info.mqttServers.clear();
            break;
        case 3:
            info.mqttServers.first().host.reset();
            break;
        case 4:
            info.mqttServers.first().port.reset();
            break;
        }
        QVERIFY_THROWS_EXCEPTION(Error, c.activate(info, std::nullopt));
        time.advance(0);
        QCOMPARE(lifecycle, (QList<LifeCycle>{LifeCycle::pairing}));
        QCOMPARE(relay.created, 0);
        QVERIFY(!c.mqttManager);
    }

    // A second hand-over while paired (an older QR code of this desktop
    // scanned by someone else) is refused before anything of the live pairing
    // changes: the real phone's packets still open and replies are still
    // sealed for it.
    void secondActivationChangesNothing_data()
    {
        QTest::addColumn<int>("second");
        QTest::newRow("other key") << 0;
        QTest::newRow("no key") << 1;
        QTest::newRow("key that does not work") << 2;
        QTest::newRow("incomplete answer") << 3;
    }

    void secondActivationChangesNothing()
    {
        QFETCH(int, second);
        test::FakeTimeSource time;
        QVERIFY(sodium_init() >= 0);
        auto& c = fresh();
        QList<QByteArray> processed;
        c._packetProcessor = std::make_unique<RecordingProcessor>(c, processed);
        const Keys phone, desk;
        c.activate(validInfo(), CommunicationKey{desk.secret(), phone.publicKey()});
        c.onMQTTSuccessFullyConnected();
        time.advance(0);
        const QList<LifeCycle> before = lifecycle;
        const auto tls = c.tlsInfo;

        const Keys intruder, other;
        MQTTConnectionInfo info = validInfo();
        info.userTopic = QStringLiteral("PRV/intruder");
        info.privateKey = QStringLiteral("-----BEGIN PRIVATE KEY-----\r\nBBBB\r\n-----END PRIVATE KEY-----");
        std::optional<CommunicationKey> key;
        if (second == 0) key = CommunicationKey{other.secret(), intruder.publicKey()};
        if (second == 2) key = CommunicationKey{QByteArray(5, 'x'), intruder.publicKey()};
        if (second == 3) info.mqttServers.clear();
        try {
            c.activate(info, key);
            QFAIL("a second activation must fail");
        } catch (const Error& e) {
            QCOMPARE(e.message(), QStringLiteral("Not implemented"));
        }
        time.advance(0);
        QCOMPARE(lifecycle, before);
        QCOMPARE(relay.created, 1);
        QCOMPARE(c.userTopic, std::optional<QString>(QStringLiteral("PRV/user-1")));
        QCOMPARE(c.communicationKey->privateKey, desk.secret());
        QCOMPARE(c.communicationKey->peerPublicKey, phone.publicKey());
        QCOMPARE(c.tlsInfo->privateKey, tls->privateKey);
        QVERIFY(!c.awaitingInitialData || before.last() == LifeCycle::fetchingInitialData);

        // The real phone's packet still opens; a reply is sealed for the real phone.
        const QByteArray plain("\xAA\xBB\x02payload", 10);
        c.onReceive(MQTTMessage{QString(), phone.sealFor(desk, plain)});
        QCOMPARE(processed, (QList<QByteArray>{plain}));
        relay.sent.clear();
        c.requestMaker->requestContacts();
        QCOMPARE(relay.sent.size(), 1);
        QCOMPARE(relay.sent.first().topic, QStringLiteral("PRV/user-1"));
        QVERIFY(!phone.openFrom(desk, relay.sent.first().payload).isEmpty());
    }

    void timersAskForContactsAndProbeASilentPhone()
    {
        test::FakeTimeSource time;
        auto& c = fresh();
        c.activate(validInfo(), std::nullopt);
        c.lastPeerActivity = 0;
        c.onMQTTSuccessFullyConnected();
        relay.sent.clear();

        // Nothing heard yet: the first check 3 s later probes.
        time.advance(3000);
        QCOMPARE(sentTypes(relay), (QList<int>{3}));
        QCOMPARE(peerStatus, (QList<int>{0}));

        // The phone answers: 1, and no probes while it is recent.
        c.onReceive(MQTTMessage{QStringLiteral("AUX/desk-1"), QByteArray("\x06\x01\x02", 3)});
        time.advance(0);
        QCOMPARE(peerStatus, (QList<int>{0, 1}));
        relay.sent.clear();
        time.advance(27000); // 30 s after connecting: one periodic request, no probes
        QCOMPARE(sentTypes(relay), (QList<int>{3}));
        QCOMPARE(peerStatus, (QList<int>{0, 1}));

        // Silent for more than 30 s: a probe every 3 s plus the periodic request.
        relay.sent.clear();
        time.advance(6000);
        QCOMPARE(peerStatus, (QList<int>{0, 1, 0}));
        QCOMPARE(relay.sent.size(), 1);
        time.advance(3000);
        QCOMPARE(relay.sent.size(), 2);

        // A reconnection restarts the timers instead of adding more; its
        // contact request is answered.
        relay.sent.clear();
        c.onMQTTSuccessFullyConnected();
        QCOMPARE(sentTypes(relay).count(3), 1);
        c.onReceive(MQTTMessage{QStringLiteral("AUX/desk-1"), QByteArray("\x06\x01\x02", 3)});
        relay.sent.clear();
        time.advance(30000);
        QCOMPARE(relay.sent.size(), 1); // one periodic request; the phone is not yet 30 s silent
    }

    // The contact request of a reconnection is a probe: unanswered (the phone
    // not back on the relay yet), the phone counts as silent, the relay is
    // checked once, and the phone is asked every 3 s until it answers.
    void anUnansweredReconnectionProbeKeepsAsking()
    {
        test::FakeTimeSource time;
        auto& c = fresh();
        c.activate(validInfo(), std::nullopt);
        c.onMQTTSuccessFullyConnected();
        c.onReceive(MQTTMessage{QStringLiteral("AUX/desk-1"), QByteArray("\x06\x01\x02", 3)});
        c.onMQTTDisconnected();
        time.advance(5000);
        c.awaitingInitialData = false;
        relay.sent.clear();
        c.onMQTTSuccessFullyConnected();
        QCOMPARE(sentTypes(relay), (QList<int>{3}));
        QVERIFY(c.relayLink.phoneAnswering());
        time.advance(2999);
        QVERIFY(c.relayLink.phoneAnswering());
        QCOMPARE(relay.checks, 0);
        time.advance(1);
        QVERIFY(!c.relayLink.phoneAnswering());
        QCOMPARE(relay.checks, 1);
        time.advance(9000);
        QCOMPARE(sentTypes(relay), (QList<int>{3, 3, 3, 3, 3}));
        QCOMPARE(relay.checks, 1); // once as it fell silent
        c.onReceive(MQTTMessage{QStringLiteral("AUX/desk-1"), QByteArray("\x06\x01\x02", 3)});
        QVERIFY(c.relayLink.phoneAnswering());
        relay.sent.clear();
        time.advance(9000);
        QVERIFY(relay.sent.isEmpty());
    }

    void withoutListenersNothingIsEmittedButActivityCounts()
    {
        test::FakeTimeSource time;
        auto& c = fresh(false);
        QCOMPARE(c.peerStatusListeners, 0);
        c.onReceive(MQTTMessage{QString(), QByteArray("\x06\x01\x02", 3)});
        QCOMPARE(c.lastPeerActivity, time.nowMs());
        {
            auto sub = c.peerStatusStream().listen([](const int&) {});
            auto sub2 = c.peerStatusStream().listen([](const int&) {});
            QCOMPARE(c.peerStatusListeners, 1);
        }
        QCOMPARE(c.peerStatusListeners, 0);
        c.checkPeerConnectionStatus();
        time.advance(0);
        QVERIFY(peerStatus.isEmpty());
    }

    void packetsAreOpenedOrDropped()
    {
        test::FakeTimeSource time;
        test::LogCapture log;
        QVERIFY(sodium_init() >= 0);
        auto& c = fresh();
        QList<QByteArray> processed;
        c._packetProcessor = std::make_unique<RecordingProcessor>(c, processed);

        unsigned char deskPk[32], deskSk[32], phonePk[32], phoneSk[32];
        crypto_box_keypair(deskPk, deskSk);
        crypto_box_keypair(phonePk, phoneSk);
        CommunicationKey key{QByteArray(reinterpret_cast<char*>(deskSk), 32),
                             QByteArray(reinterpret_cast<char*>(phonePk), 32)};
        c.activate(validInfo(), key);

        // The phone seals with its secret key and our public key, nonce first.
        const QByteArray plain("\xAA\xBB\x02payload", 10);
        unsigned char nonce[24];
        randombytes_buf(nonce, sizeof nonce);
        QByteArray cipher(plain.size() + crypto_box_MACBYTES, '\0');
        const int sealedOk = crypto_box_easy(reinterpret_cast<unsigned char*>(cipher.data()),
                                             reinterpret_cast<const unsigned char*>(plain.constData()), plain.size(),
                                             nonce, deskPk, phoneSk);
        QCOMPARE(sealedOk, 0);
        const QByteArray sealed = QByteArray(reinterpret_cast<char*>(nonce), 24) + cipher;

        c.onReceive(MQTTMessage{QString(), sealed});
        QCOMPARE(processed, (QList<QByteArray>{plain}));
        QCOMPARE(c.relayLink.mark().packets, quint64(1));

        QByteArray tampered = sealed;
        tampered[30] = static_cast<char>(tampered[30] ^ 0x01);
        c.lastPeerActivity = 0;
        c.onReceive(MQTTMessage{QString(), tampered});
        QCOMPARE(processed.size(), 1);
        QCOMPARE(c.lastPeerActivity, time.nowMs()); // the arrival still counts
        // but proves nothing to the sending policy: anyone may publish bytes.
        QCOMPARE(c.relayLink.mark().packets, quint64(1));
        QVERIFY(log.contains(QStringLiteral("Dropped packet")));

        // The same packet played again is dropped and said so.
        c.onReceive(MQTTMessage{QString(), sealed});
        QCOMPARE(processed.size(), 1);
        QVERIFY(log.lines().contains(QStringLiteral("Dropped replayed packet")));
    }

    // The nonces seen are bounded, oldest forgotten first, and belong to one session.
    void seenNoncesAreBoundedAndPerSession()
    {
        packet::SeenNonces seen;
        auto payload = [](int i) { return QByteArray::number(i).rightJustified(24, '0') + QByteArray(20, 'c'); };
        for (int i = 0; i < packet::SeenNonces::kCapacity + 10; ++i)
            QVERIFY(seen.remember(payload(i)));
        QCOMPARE(seen.size(), qsizetype{packet::SeenNonces::kCapacity});
        QVERIFY(!seen.remember(payload(packet::SeenNonces::kCapacity + 9))); // recent: still known
        QVERIFY(seen.remember(payload(0)));                                  // the oldest were forgotten
        // Only the nonce counts, not what follows it.
        QVERIFY(!seen.remember(payload(packet::SeenNonces::kCapacity).left(24) + QByteArray(40, 'd')));
        seen.clear();
        QCOMPARE(seen.size(), qsizetype{0});
        QVERIFY(seen.remember(payload(5000)));
    }

    // Before a relay exists a request is dropped on the spot: it is not kept
    // for the relay that comes later, and the same request with a relay goes out.
    void sendingWithoutRelayDropsTheRequest()
    {
        auto& c = fresh();
        QVERIFY(!c.mqttManager);
        c.requestMaker->requestContacts();
        c.activate(validInfo(), std::nullopt);
        QCOMPARE(relay.created, 1);
        QCOMPARE(relay.sent.size(), 0);
        c.requestMaker->requestContacts();
        QCOMPARE(relay.sent.size(), 1);
    }

    void logoutEndsTheRelayForGood()
    {
        test::FakeTimeSource time;
        auto& c = fresh();
        c.activate(validInfo(), std::nullopt);
        c.onMQTTSuccessFullyConnected();
        c.closeConnection();
        QVERIFY(!c.mqttManager);
        QCOMPARE(relay.unsubscribes, 1);
        QCOMPARE(relay.shutdowns, 1);
        relay.sent.clear();
        time.advance(60000); // nothing goes out any more
        QCOMPARE(relay.sent.size(), 0);
        // A new pairing is accepted afterwards.
        c.activate(validInfo(), std::nullopt);
        QCOMPARE(relay.created, 2);
    }

    // Logout leaves nothing of the session: no timer fires, no key, token,
    // TLS key or contact is held, and no conversation stays selected.
    void logoutForgetsTheSession()
    {
        test::FakeTimeSource time;
        QVERIFY(sodium_init() >= 0);
        auto& c = fresh();
        const Keys phone, desk;
        ApiAccessInfo access;
        access.accessToken = QStringLiteral("secret-token");
        access.verifyKey = QString(64, QLatin1Char('a'));
        c.onReceivingQR(access);
        c.activate(validInfo(), CommunicationKey{desk.secret(), phone.publicKey()});
        c.onMQTTSuccessFullyConnected();
        c.contacts = {Contact{1, QStringLiteral("Dana"), {}}};
        c.selectedConversation = Conversation::findOrCreateGroupBy(QStringLiteral("g1"), QStringLiteral("Team"));
        time.advance(0);
        const int peerEvents = static_cast<int>(peerStatus.size());

        c.closeConnection();
        relay.sent.clear();
        time.advance(120000);
        QCOMPARE(relay.sent.size(), 0);
        QCOMPARE(static_cast<int>(peerStatus.size()), peerEvents); // the peer check stopped too
        QVERIFY(!c.communicationKey);
        QVERIFY(!c.boxKey());
        QVERIFY(!c.tlsInfo);
        QVERIFY(!c.accessInfo.accessToken);
        QVERIFY(!c.userTopic);
        QVERIFY(c.contacts.isEmpty());
        QVERIFY(c.findContact(QString()).isEmpty());
        QCOMPARE(c.selectedConversation, nullptr);
        QCOMPARE(c.httpClient, nullptr);
        QVERIFY(!c.awaitingInitialData);
    }

    void findContact()
    {
        auto& c = fresh();
        c.contacts = {Contact{1, QStringLiteral("Dana"), {}}, Contact{2, QStringLiteral("Bob"), {}},
                      Contact{3, QStringLiteral("anna"), {}}};
        const QList<Contact> all = c.findContact(QString());
        QVERIFY(all.isSharedWith(c.contacts));
        const QList<Contact> an = c.findContact(QStringLiteral("AN"));
        QCOMPARE(an.size(), 2);
        QCOMPARE(an.at(0).name, QStringLiteral("Dana"));
        QCOMPARE(an.at(1).name, QStringLiteral("anna"));
        QVERIFY(c.findContact(QStringLiteral("zed")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestMasterController)
#include "test_master_controller.moc"
