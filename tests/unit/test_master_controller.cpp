// The master controller: lifecycle, activation, timers, packets in and out, logout.

#include "command.pb.h"
#include "fake_time.h"
#include "models/conversation.h"
#include "phone_test_client.h"
#include "protocol/packet_processor.h"
#include "protocol/request_maker.h"
#include "recording_relay.h"
#include "session/master_controller.h"
#include "session_conversations.h"
#include "test_env.h"
#include "util/errors.h"

#include <QCoreApplication>
#include <QTest>
#include <sodium.h>

using namespace vx;

namespace {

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
    }

    void firstPairingWalksTheLifecycle()
    {
        test::FakeTimeSource time;
        auto& c = fresh();
        test::PhoneTestClient phone(relay, c);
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
        const auto initial = phone.expect(6);
        QVERIFY(initial);
        QCOMPARE(initial->topic, QStringLiteral("PRV/user-1"));
        QCOMPARE(phone.takeTypes(), (QList<int>{3}));

        // An empty answer keeps the lifecycle at fetchingInitialData.
        test::conversations().notifyConversationListChanged();
        time.advance(0);
        QCOMPARE(lifecycle.last(), LifeCycle::fetchingInitialData);

        test::conversations().findOrCreateGroupBy(QStringLiteral("g1"), QStringLiteral("Team"));
        test::conversations().notifyConversationListChanged();
        time.advance(0);
        QCOMPARE(lifecycle, (QList<LifeCycle>{LifeCycle::requestingQR, LifeCycle::qrReceived, LifeCycle::pairing,
                                              LifeCycle::fetchingInitialData, LifeCycle::ready}));
        QVERIFY(!c.awaitingInitialData);

        // A lost connection and its return: 5, then 4 without a new initial data request.
        phone.skip();
        c.onMQTTDisconnected();
        c.onMQTTSuccessFullyConnected();
        time.advance(0);
        QCOMPARE(lifecycle.mid(5), (QList<LifeCycle>{LifeCycle::reconnecting, LifeCycle::ready}));
        QCOMPARE(phone.takeTypes(), (QList<int>{3}));
    }

    // Back from a loss, the open conversation asks the phone for what it
    // missed meanwhile; the relay's state follows the reports.
    void reconnectionAsksForWhatTheOpenConversationMissed()
    {
        test::FakeTimeSource time;
        auto& c = fresh();
        c.activate(validInfo(), std::nullopt);
        c.onMQTTSuccessFullyConnected();
        Conversation* team = test::conversations().findOrCreateGroupBy(QStringLiteral("g1"), QStringLiteral("Team"));
        test::conversations().notifyConversationListChanged();
        time.advance(0);
        QVERIFY(!c.awaitingInitialData);
        QVERIFY(c.relayLink.isUp());
        test::conversations().select(team);
        test::PhoneTestClient phone(relay, c);
        c.onMQTTDisconnected();
        const qint64 lostAt = time.nowMs();
        time.advance(2000);
        c.onMQTTDisconnected(); // a failed attempt of the same outage
        QVERIFY(!c.relayLink.isUp());
        QCOMPARE(c.relayLink.downSince(), std::optional<qint64>(lostAt));
        c.onMQTTSuccessFullyConnected();
        QVERIFY(c.relayLink.isUp());
        QVERIFY(phone.expect(3));
        const auto asked = phone.expect<command::IntegrityData>(7);
        QVERIFY(asked);
        QCOMPARE(QString::fromStdString(asked->conversationid()), QStringLiteral("g1"));
        QVERIFY(phone.expectNothing());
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
        const test::PairingKeys keys;
        c.activate(validInfo(), keys.desktopKey());
        c.onMQTTSuccessFullyConnected();
        time.advance(0);
        const QList<LifeCycle> before = lifecycle;
        const auto tls = c.tlsInfo;

        const test::PairingKeys intruder;
        MQTTConnectionInfo info = validInfo();
        info.userTopic = QStringLiteral("PRV/intruder");
        info.privateKey = QStringLiteral("-----BEGIN PRIVATE KEY-----\r\nBBBB\r\n-----END PRIVATE KEY-----");
        std::optional<CommunicationKey> key;
        if (second == 0) key = intruder.desktopKey();
        if (second == 2) key = CommunicationKey{QByteArray(5, 'x'), intruder.phonePublic};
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
        QCOMPARE(c.communicationKey->privateKey, keys.deskSecret);
        QCOMPARE(c.communicationKey->peerPublicKey, keys.phonePublic);
        QCOMPARE(c.tlsInfo->privateKey, tls->privateKey);
        QVERIFY(!c.awaitingInitialData || before.last() == LifeCycle::fetchingInitialData);

        // The real phone's packet still opens; a reply is sealed for the real phone.
        test::PhoneTestClient phone(relay, c, keys);
        const QByteArray plain("\xAA\xBB\x02payload", 10);
        phone.injectPlain(plain);
        QCOMPARE(processed, (QList<QByteArray>{plain}));
        c.requestMaker->requestContacts();
        const auto reply = phone.expectPublication();
        QVERIFY(reply);
        QCOMPARE(reply->topic, QStringLiteral("PRV/user-1"));
        QVERIFY(!phone.open(reply->payload).isEmpty());
        QVERIFY(phone.expectNothing());
    }

    void timersAskForContactsAndProbeASilentPhone()
    {
        test::FakeTimeSource time;
        auto& c = fresh();
        c.activate(validInfo(), std::nullopt);
        c.lastPeerActivity = 0;
        c.onMQTTSuccessFullyConnected();
        test::PhoneTestClient phone(relay, c);

        // Nothing heard yet: the first check 3 s later probes.
        time.advance(3000);
        QCOMPARE(phone.takeTypes(), (QList<int>{3}));
        QCOMPARE(peerStatus, (QList<int>{0}));

        // The phone answers: 1, and no probes while it is recent.
        phone.inject(2, command::ContactsList());
        time.advance(0);
        QCOMPARE(peerStatus, (QList<int>{0, 1}));
        phone.skip();
        time.advance(27000); // 30 s after connecting: one periodic request, no probes
        QCOMPARE(phone.takeTypes(), (QList<int>{3}));
        QCOMPARE(peerStatus, (QList<int>{0, 1}));

        // Silent for more than 30 s: a probe every 3 s plus the periodic request.
        phone.skip();
        time.advance(6000);
        QCOMPARE(peerStatus, (QList<int>{0, 1, 0}));
        QCOMPARE(phone.takeTypes().size(), 1);
        time.advance(3000);
        QCOMPARE(phone.takeTypes().size(), 1);

        // A reconnection restarts the timers instead of adding more; its
        // contact request is answered.
        phone.skip();
        c.onMQTTSuccessFullyConnected();
        QCOMPARE(phone.takeTypes().count(3), 1);
        phone.inject(2, command::ContactsList());
        phone.skip();
        time.advance(30000);
        QCOMPARE(phone.takeTypes().size(), 1); // one periodic request; the phone is not yet 30 s silent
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
        test::PhoneTestClient phone(relay, c);
        phone.inject(2, command::ContactsList());
        c.onMQTTDisconnected();
        time.advance(5000);
        c.awaitingInitialData = false;
        phone.skip();
        c.onMQTTSuccessFullyConnected();
        QCOMPARE(phone.takeTypes(), (QList<int>{3}));
        QVERIFY(c.relayLink.phoneAnswering());
        time.advance(2999);
        QVERIFY(c.relayLink.phoneAnswering());
        QCOMPARE(relay.checks, 0);
        time.advance(1);
        QVERIFY(!c.relayLink.phoneAnswering());
        QCOMPARE(relay.checks, 1);
        time.advance(9000);
        QCOMPARE(phone.takeTypes(), (QList<int>{3, 3, 3, 3})); // after the first, one every 3 s
        QCOMPARE(relay.checks, 1);                             // once as it fell silent
        phone.inject(2, command::ContactsList());
        QVERIFY(c.relayLink.phoneAnswering());
        phone.skip();
        time.advance(9000);
        QVERIFY(phone.expectNothing());
    }

    void withoutListenersNothingIsEmittedButActivityCounts()
    {
        test::FakeTimeSource time;
        auto& c = fresh(false);
        test::PhoneTestClient phone(relay, c);
        QCOMPARE(c.peerStatusListeners, 0);
        phone.inject(2, command::ContactsList());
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

        const test::PairingKeys keys;
        c.activate(validInfo(), keys.desktopKey());
        test::PhoneTestClient phone(relay, c, keys);

        // The phone seals with its secret key and our public key, nonce first.
        const QByteArray plain("\xAA\xBB\x02payload", 10);
        const QByteArray sealed = phone.seal(plain);
        QCOMPARE(sealed.size(), 24 + plain.size() + qsizetype(crypto_box_MACBYTES));

        phone.deliver(sealed);
        QCOMPARE(processed, (QList<QByteArray>{plain}));
        QCOMPARE(c.relayLink.mark().packets, quint64(1));

        QByteArray tampered = sealed;
        tampered[30] = static_cast<char>(tampered[30] ^ 0x01);
        c.lastPeerActivity = 0;
        phone.deliver(tampered);
        QCOMPARE(processed.size(), 1);
        QCOMPARE(c.lastPeerActivity, time.nowMs()); // the arrival still counts
        // but proves nothing to the sending policy: anyone may publish bytes.
        QCOMPARE(c.relayLink.mark().packets, quint64(1));
        QVERIFY(log.contains(QStringLiteral("Dropped packet")));

        // The same packet played again is dropped and said so.
        phone.deliver(sealed);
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
        test::PhoneTestClient phone(relay, c);
        QVERIFY(!c.mqttManager);
        c.requestMaker->requestContacts();
        c.activate(validInfo(), std::nullopt);
        QCOMPARE(relay.created, 1);
        QVERIFY(phone.expectNothing());
        c.requestMaker->requestContacts();
        QCOMPARE(phone.takeTypes().size(), 1);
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
        test::PhoneTestClient phone(relay, c);
        time.advance(60000); // nothing goes out any more
        QVERIFY(phone.expectNothing());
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
        const test::PairingKeys keys;
        ApiAccessInfo access;
        access.accessToken = QStringLiteral("secret-token");
        access.verifyKey = QString(64, QLatin1Char('a'));
        c.onReceivingQR(access);
        c.activate(validInfo(), keys.desktopKey());
        c.onMQTTSuccessFullyConnected();
        c.contacts = {Contact{1, QStringLiteral("Dana"), {}}};
        test::conversations().select(
            test::conversations().findOrCreateGroupBy(QStringLiteral("g1"), QStringLiteral("Team")));
        time.advance(0);
        const int peerEvents = static_cast<int>(peerStatus.size());

        c.closeConnection();
        test::PhoneTestClient phone(relay, c, keys);
        time.advance(120000);
        QVERIFY(phone.expectNothing());
        QCOMPARE(static_cast<int>(peerStatus.size()), peerEvents); // the peer check stopped too
        QVERIFY(!c.communicationKey);
        QVERIFY(!c.boxKey());
        QVERIFY(!c.tlsInfo);
        QVERIFY(!c.accessInfo.accessToken);
        QVERIFY(!c.userTopic);
        QVERIFY(c.contacts.isEmpty());
        QVERIFY(c.findContact(QString()).isEmpty());
        QCOMPARE(test::conversations().selectedConversation(), nullptr);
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
