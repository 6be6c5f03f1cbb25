// The relay connection against a real mosquitto on loopback with TLS client
// certificates: configuration on the wire, receiving and publishing, refused
// connections, losses and reconnection, the silence monitor, and logout.

#include "fake_time.h"
#include "relay/broker_fixture.h"
#include "relay/mqtt_manager.h"
#include "relay/peer_client.h"
#include "session/master_controller.h"
#include "test_env.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <chrono>

using namespace vx;
using namespace vx::test;

namespace {

// Pairing through the controller uses this value as well: activate() puts it in front of the
// verify key, and the tests then look for it in the broker's log as the client identifier.
const QString kClientId = QStringLiteral("0123456789abcdef012345"); // 22 characters, as the pairing makes it
// The desktop publishes to the user topic and the phone listens there; the aux topic carries the
// other direction. The text after the slash is also the user name the broker is expected to log
// for the desktop's certificate.
const QString kUserTopic = QStringLiteral("PRV/desktop-under-test");
const QString kAuxTopic = QStringLiteral("AUX/desktop-under-test");

// Milliseconds on a clock that is not moved by changes to the wall clock, so the difference of two
// readings is a real duration. The retry test measures its gaps with it.
qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Records what the manager reports, and may act on it like a controller would.
class Recorder : public RelayController {
public:
    int connected = 0;
    int disconnected = 0;
    QList<QByteArray> payloads;
    QList<qint64> disconnectedAt; // steady clock
    // Set by the first report that arrives on another thread and not cleared afterwards, so one
    // check at the end of a test covers all the reports before it.
    bool offMainThread = false;
    // The hooks are empty unless a test sets them. Calling an empty std::function throws, which is
    // why each call is guarded.
    std::function<void()> afterConnected;
    std::function<void()> afterDisconnected;
    std::function<void(const MQTTMessage&)> afterReceive;

    void onMQTTSuccessFullyConnected() override
    {
        checkThread();
        ++connected;
        if (afterConnected) afterConnected();
    }
    void onMQTTDisconnected() override
    {
        checkThread();
        ++disconnected;
        disconnectedAt << steadyMs();
        if (afterDisconnected) afterDisconnected();
    }
    void onReceive(const MQTTMessage& message) override
    {
        checkThread();
        payloads << message.payload;
        if (afterReceive) afterReceive(message);
    }

private:
    void checkThread()
    {
        // The application object lives in the thread that created it, here the one running the
        // tests, so its thread() stands for the main thread.
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) offMainThread = true;
    }
};

} // namespace

// Each test starts its own broker on the shared certificates. Most drive an MQTTManager directly
// and read a Recorder; those about life cycle states and logout go through the MasterController
// singleton with activate(). The QTRY macros keep the event loop running while they wait, which is
// what lets the manager's timers and sockets make progress.
class TestRelay : public QObject {
    Q_OBJECT

    std::unique_ptr<TestPki> _pki;

    // A configuration the broker accepts: the desktop's certificate with its CA behind it, the
    // matching key, and the host name the broker's certificate is issued for. Tests of refusals
    // start from this and spoil single fields, so the field they change is the cause of the
    // failure.
    ConnectionInfo connectionInfo(const RelayBroker& broker, const QString& auxTopic = kAuxTopic) const
    {
        ConnectionInfo info;
        info.trustedCertificates = _pki->ca.certificate;
        info.certificateChain = _pki->desktop.certificate + _pki->ca.certificate;
        info.privateKey = _pki->desktop.privateKey;
        info.host = QStringLiteral("localhost");
        info.port = broker.port();
        info.clientIdentifier = kClientId;
        info.userTopic = kUserTopic;
        info.auxTopic = auxTopic;
        return info;
    }

    // Shortens the wait before a new attempt to 200 ms and leaves the other periods at their
    // defaults. With a 45 s silence limit the monitor does not interfere in tests that last a few
    // seconds.
    static MQTTManager::Periods quickPeriods()
    {
        MQTTManager::Periods periods;
        periods.reconnectMs = 200;
        return periods;
    }

    // What the pairing service would hand over for this broker: the desktop's
    // certificate with the CA behind it (the same bytes serve as trust), its key.
    MQTTConnectionInfo pairingAnswer(const RelayBroker& broker) const
    {
        MQTTConnectionInfo answer;
        answer.privateKey = QString::fromLatin1(_pki->desktop.privateKey);
        // Certificate and CA are joined first and encoded as one base64 text, whereas the key
        // travels as plain text.
        answer.clientCertificate = QString::fromLatin1((_pki->desktop.certificate + _pki->ca.certificate).toBase64());
        answer.userTopic = kUserTopic;
        answer.auxTopic = kAuxTopic;
        answer.mqttServers = {MQTTServerInfo{QStringLiteral("localhost"), broker.port()}};
        return answer;
    }

    // Pairs the real controller with the broker. With `info`, the manager gets
    // that instead of what the controller made of the pairing answer.
    MasterController& activate(const RelayBroker& broker, MQTTManager::Periods periods,
                               std::optional<ConnectionInfo> info = std::nullopt) const
    {
        // The factory has to be in place before activate(), which is where the controller needs
        // its manager.
        auto& controller = MasterController::instance();
        const RelayFactory make = mqttManagerFactory(periods);
        // Both captures are copies, because the controller keeps the function after this method
        // has returned. Without `info`, value_or passes on what the controller derived from the
        // pairing answer, so that derivation is tested too.
        controller.setRelayFactory([make, info](const ConnectionInfo& fromPairing, std::shared_ptr<RelayController> c) {
            return make(info.value_or(fromPairing), std::move(c));
        });
        // The pairing answer has no field for the client identifier. The controller has to get it
        // from this key, whose first 22 characters are kClientId.
        controller.accessInfo.verifyKey = kClientId + QStringLiteral("6789abcdef0123456789abcdef0123456789abcdef");
        controller.activate(pairingAnswer(broker), std::nullopt);
        return controller;
    }

private slots:
    // Runs once before the first test; the certificates are then shared by all of them.
    void initTestCase() { _pki = std::make_unique<TestPki>(); }

    // Runs after every data row, also after a failed one, so the next row meets a fresh controller
    // without the old factory, manager or activity time.
    void cleanup() { MasterController::destroyInstance(); }

    void connectsSubscribesReceivesAndPublishes_data()
    {
        // The phone publishes at QoS 1; the other levels must arrive as well.
        QTest::addColumn<QString>("auxTopic");
        QTest::addColumn<int>("qos");
        QTest::newRow("plain topic, QoS 1") << kAuxTopic << 1;
        QTest::newRow("topic with blanks, QoS 2") << QStringLiteral("  AUX/with blanks ") << 2;
        QTest::newRow("plain topic, QoS 0") << kAuxTopic << 0;
    }

    void connectsSubscribesReceivesAndPublishes()
    {
        QFETCH(QString, auxTopic);
        QFETCH(int, qos);
        RelayBroker broker(*_pki);
        QVERIFY(broker.start());
        LogCapture log;
        auto recorder = std::make_shared<Recorder>();
        MQTTManager manager(connectionInfo(broker, auxTopic), recorder, quickPeriods());
        manager.connect();
        QTRY_COMPARE_WITH_TIMEOUT(recorder->connected, 1, 5000);
        QVERIFY(manager.isConnected());

        // The log names the topic without its blanks; the broker got it as it is.
        QVERIFY(log.lines().contains(QStringLiteral("[MQTT client] Subscribing to ") + logId(auxTopic.trimmed())));
        // The 2 is the QoS the desktop subscribes with. A broker delivers at the lower of the
        // publishing and the subscribing level, so 2 leaves all three rows undiminished. The
        // newline pins the end of the topic: without it a lost trailing blank would go unnoticed.
        const QString subscribed = QStringLiteral("%1 2 %2\n").arg(kClientId, auxTopic);
        QTRY_VERIFY_WITH_TIMEOUT(broker.logText().contains(subscribed), 5000);

        // MQTT 3.1, clean session, keep-alive 30, the certificate's name as user.
        const QString connectLine = QStringLiteral(" as %1 (p1, c1, k30, u'desktop-under-test').").arg(kClientId);
        QVERIFY2(broker.logText().contains(connectLine), qPrintable(broker.logText()));

        PeerClient phone(broker);
        QVERIFY(phone.connect());
        QTRY_VERIFY_WITH_TIMEOUT(phone.isConnected(), 5000);
        // The subscription must be confirmed before the desktop sends, since a broker does not
        // keep an ordinary publication for a client that subscribes later. The wait for the
        // desktop's own subscription above serves the opposite direction.
        QVERIFY(phone.subscribe(kUserTopic, 1));
        QTRY_VERIFY_WITH_TIMEOUT(phone.isSubscribed(), 5000);

        QList<QByteArray> sent;
        for (int i = 0; i < 20; ++i) {
            // Payloads of growing length with raw bytes in them: packet 0 has no filler, packet 1
            // has seven bytes of value 1, packet 19 has 133 bytes of value 19. Anything that
            // treats a payload as text or cuts it at a line end shows up in the comparison.
            sent << QByteArray("packet-") + QByteArray::number(i) + QByteArray(i * 7LL, char(i));
            QVERIFY(phone.publish(auxTopic, sent.last(), qos));
        }
        // The count is awaited first; the comparison after it then checks content and order
        // together.
        QTRY_COMPARE_WITH_TIMEOUT(recorder->payloads.size(), sent.size(), 5000);
        QCOMPARE(recorder->payloads, sent);
        QVERIFY(!recorder->offMainThread);

        QVERIFY(manager.send(kUserTopic, QByteArray("from the desktop")));
        QTRY_COMPARE_WITH_TIMEOUT(phone.received(), QList<QByteArray>{QByteArray("from the desktop")}, 5000);
        QCOMPARE(recorder->disconnected, 0);
    }

    // A broker named by a host name is looked up off the main thread: a
    // resolver that hangs for seconds leaves the window serving its timers,
    // one that fails for a while costs attempts, not the connection.
    void nameResolutionNeverBlocksTheMainThread_data()
    {
        QTest::addColumn<int>("hangMs");
        QTest::addColumn<int>("failures");
        QTest::newRow("resolver hangs 2 s") << 2000 << 0;
        QTest::newRow("name fails to resolve three times") << 0 << 3;
    }

    void nameResolutionNeverBlocksTheMainThread()
    {
        QFETCH(int, hangMs);
        QFETCH(int, failures);
        RelayBroker broker(*_pki);
        QVERIFY(broker.start());
        LogCapture log;
        auto recorder = std::make_shared<Recorder>();
        // Counted from whichever thread runs the lookup, hence atomic. The resolver owns a share
        // of it, so it does not depend on this function's locals, however late a lookup ends.
        auto calls = std::make_shared<std::atomic<int>>(0);
        HostResolver resolver = [hangMs, failures, calls](const QString& host, QString& error) -> QList<QHostAddress> {
            const int call = ++*calls;
            if (host != QLatin1String("relay.invalid")) return {};
            QThread::msleep(hangMs);
            // Lookups are numbered from 1: with three failures, calls 1 to 3 report an error and
            // call 4 is the first to give an address.
            if (call <= failures) {
                error = QStringLiteral("Host not found");
                return {};
            }
            return {QHostAddress(QStringLiteral("127.0.0.1"))};
        };
        ConnectionInfo info = connectionInfo(broker);
        info.host = QStringLiteral("relay.invalid");
        MQTTManager::Periods periods = quickPeriods();
        periods.connectTimeoutMs = 5000;
        MQTTManager manager(info, recorder, periods, resolver);

        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.elapsed();
        qint64 longestGap = 0;
        // A tick every 10 ms shows whether the main thread is serving its event loop. If it slept
        // through a 2 s lookup, the next tick would record a gap of about 2000 ms.
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, clock.elapsed() - last);
            last = clock.elapsed();
        });
        ticker.start(10);
        manager.connect();
        // The lookups answer; the certificate does not carry that name, so
        // each attempt fails the TLS check and the next follows a period later.
        QTRY_VERIFY_WITH_TIMEOUT(calls->load() >= failures + 2, 10000);
        ticker.stop();
        // 50 ms is five ticks: room for scheduling and for the handshake's own work, far below the
        // 2 s hang.
        QVERIFY2(longestGap <= 50, qPrintable(QStringLiteral("the main thread stalled %1 ms").arg(longestGap)));
        QCOMPARE(recorder->connected, 0);
        if (failures > 0)
            QVERIFY(log.contains(QStringLiteral("Relay host relay.invalid did not resolve: Host not found")));
        QVERIFY(!recorder->offMainThread);
    }

    // A name that resolves to the broker, checked against the broker's certificate name.
    void brokerReachedThroughAResolvedName()
    {
        RelayBroker broker(*_pki);
        QVERIFY(broker.start());
        auto recorder = std::make_shared<Recorder>();
        // Answers with two addresses, IPv6 first, whatever name is asked for. The connection has
        // to come up on whichever of them the broker answers. The configured host stays localhost,
        // so the certificate is compared with that name and not with the address.
        HostResolver resolver = [](const QString&, QString&) -> QList<QHostAddress> {
            return {QHostAddress(QStringLiteral("::1")), QHostAddress(QStringLiteral("127.0.0.1"))};
        };
        MQTTManager manager(connectionInfo(broker), recorder, quickPeriods(), resolver);
        manager.connect();
        QTRY_COMPARE_WITH_TIMEOUT(recorder->connected, 1, 5000);
    }

    // A publication larger than the limit is dropped before it is copied; the
    // connection stays up and the next one is delivered.
    void oversizedPayloadIsRefusedAndTheConnectionStays()
    {
        RelayBroker::Options options;
        // Nothing below reads the broker's log, which is why the desktop's subscription is
        // detected by a publication that arrives.
        options.verbose = false;
        RelayBroker broker(*_pki, options);
        QVERIFY(broker.start());
        LogCapture log;
        auto recorder = std::make_shared<Recorder>();
        MQTTManager manager(connectionInfo(broker), recorder, quickPeriods());
        manager.connect();
        QTRY_COMPARE_WITH_TIMEOUT(recorder->connected, 1, 5000);

        PeerClient phone(broker);
        QVERIFY(phone.connect());
        QTRY_VERIFY_WITH_TIMEOUT(phone.isConnected(), 5000);
        // Wait for the desktop's subscription by a small publication first.
        bool subscribed = false;
        // A greeting sent before the subscription exists is lost, so it is repeated, up to ten
        // times at half-second intervals. Several may get through in the end, and all of them are
        // removed before the final comparison.
        for (int i = 0; i < 10 && !subscribed; ++i) {
            QVERIFY(phone.publish(kAuxTopic, "hello", 1));
            subscribed = QTest::qWaitFor([&] { return !recorder->payloads.isEmpty(); }, 500);
        }
        QVERIFY(subscribed);
        // One byte over the limit, the smallest size that must be refused.
        const QByteArray huge(MQTTClient::kMaxPayloadBytes + 1, 'x');
        QVERIFY(phone.publish(kAuxTopic, huge, 1));
        QVERIFY(phone.publish(kAuxTopic, "after the big one", 1));
        // The small publication follows the huge one on the same topic, so once it has arrived the
        // huge one has been dealt with. The long timeout covers moving the large payload through
        // TLS twice.
        QTRY_VERIFY_WITH_TIMEOUT(recorder->payloads.contains("after the big one"), 20000);
        recorder->payloads.removeAll("hello");
        QCOMPARE(recorder->payloads, QList<QByteArray>{QByteArray("after the big one")});
        QVERIFY(log.contains(QStringLiteral("Relay publication of %1 bytes refused (larger than %2 bytes)")
                                 .arg(huge.size())
                                 .arg(MQTTClient::kMaxPayloadBytes)));
        QCOMPARE(recorder->disconnected, 0);
    }

    void sendAnswersFalseWhileNotConnected()
    {
        RelayBroker broker(*_pki);
        QVERIFY(broker.start());
        auto recorder = std::make_shared<Recorder>();
        MQTTManager manager(connectionInfo(broker), recorder, quickPeriods());
        QVERIFY(!manager.send(kUserTopic, "before connect"));
        manager.connect();
        // connect() returns before the connection exists, and no event loop has run since, so the
        // manager is certain to be still connecting here.
        QVERIFY(!manager.send(kUserTopic, "while connecting"));
        QTRY_COMPARE_WITH_TIMEOUT(recorder->connected, 1, 5000);
        QVERIFY(manager.send(kUserTopic, "connected"));
        QVERIFY(broker.stop());
        // The manager learns of the loss through the event loop; the last send() is checked after
        // that report, when the connection is known to be gone.
        QTRY_COMPARE_WITH_TIMEOUT(recorder->disconnected, 1, 5000);
        QVERIFY(!manager.send(kUserTopic, "after the loss"));
    }

    void refusedConnectionsRetryEveryPeriod_data()
    {
        QTest::addColumn<int>("refusal");
        QTest::newRow("client certificate from another CA") << 0;
        QTest::newRow("no client certificate") << 1;
        QTest::newRow("broker certificate for another host name") << 2;
    }

    void refusedConnectionsRetryEveryPeriod()
    {
        QFETCH(int, refusal);
        RelayBroker::Options options;
        options.wrongHostCertificate = refusal == 2;
        RelayBroker broker(*_pki, options);
        QVERIFY(broker.start());
        ConnectionInfo info = connectionInfo(broker);
        if (refusal == 0) {
            // Chain and key belong together, so the desktop can start its handshake and it is the
            // broker that turns it down. unusableTlsMaterialFailsTheAttempt covers material that
            // fails before that.
            info.certificateChain = _pki->foreignDesktop.certificate + _pki->foreignCa.certificate;
            info.privateKey = _pki->foreignDesktop.privateKey;
        } else if (refusal == 1) {
            info.certificateChain.clear();
            info.privateKey.clear();
        }
        LogCapture log;
        MQTTManager::Periods periods = quickPeriods();
        periods.reconnectMs = 300;
        QList<LifeCycle> states;
        QList<qint64> reconnectingAt;
        auto& controller = MasterController::instance();
        // Listening starts before activate(), otherwise the first state, pairing, would be missed.
        auto subscription = controller.lifeCycleStream().listen([&](const LifeCycle& state) {
            states << state;
            if (state == LifeCycle::reconnecting) reconnectingAt << steadyMs();
        });
        activate(broker, periods, info);

        // Four entries give at least three gaps to measure.
        QTRY_VERIFY_WITH_TIMEOUT(reconnectingAt.size() >= 4, 10000);
        QCOMPARE(states.first(), LifeCycle::pairing);
        QVERIFY2(!states.contains(LifeCycle::fetchingInitialData) && !states.contains(LifeCycle::ready),
                 "the broker accepted");
        // One attempt per period, no growing delay.
        for (int i = 1; i < reconnectingAt.size(); ++i) {
            const qint64 gap = reconnectingAt[i] - reconnectingAt[i - 1];
            // A gap is the waiting period plus the time the failed attempt took. With 300 ms it
            // must lie from 250 up to, but not including, 1800 ms: 50 ms of tolerance for early
            // timers, 1500 ms for the attempt.
            QVERIFY2(gap >= periods.reconnectMs - 50 && gap < periods.reconnectMs + 1500,
                     qPrintable(QString::number(gap)));
        }
        QVERIFY(log.lines().contains(QStringLiteral("^^^^^ Error on Connect ^^^^^^")));
        QVERIFY(log.lines().contains(QStringLiteral("************On disconnected called********")));
        QVERIFY(log.lines().contains(QStringLiteral("*********Manual Reconnection calling from future *******")));
        // The attempts did reach the broker over TCP, yet none became an MQTT client, so the
        // refusal happened in the TLS handshake.
        QVERIFY(broker.logCount(QStringLiteral("New connection from 127.0.0.1")) >= 4);
        QCOMPARE(broker.logCount(QStringLiteral("New client connected")), 0);
    }

    void brokerIsCheckedByNameOrAddress_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("wrongHostCertificate");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("by name") << QStringLiteral("localhost") << false << true;
        QTest::newRow("by address") << QStringLiteral("127.0.0.1") << false << true;
        // Shows that connecting by address does not skip the certificate check: the same address
        // is accepted in the row before, with a certificate that covers it.
        QTest::newRow("by address, certificate for another host") << QStringLiteral("127.0.0.1") << true << false;
    }

    void brokerIsCheckedByNameOrAddress()
    {
        QFETCH(QString, host);
        QFETCH(bool, wrongHostCertificate);
        QFETCH(bool, accepted);
        RelayBroker::Options options;
        options.wrongHostCertificate = wrongHostCertificate;
        RelayBroker broker(*_pki, options);
        QVERIFY(broker.start());
        auto recorder = std::make_shared<Recorder>();
        ConnectionInfo info = connectionInfo(broker);
        info.host = host;
        MQTTManager manager(info, recorder, quickPeriods());
        manager.connect();
        if (accepted) {
            QTRY_COMPARE_WITH_TIMEOUT(recorder->connected, 1, 5000);
        } else {
            // The first reported loss marks the end of the first attempt, so the zero count after
            // it is a result and not merely an early look.
            QTRY_COMPARE_WITH_TIMEOUT(recorder->disconnected, 1, 5000);
            QCOMPARE(recorder->connected, 0);
        }
    }

    void unusableTlsMaterialFailsTheAttempt_data()
    {
        QTest::addColumn<int>("fault");
        QTest::newRow("key of another certificate") << 0;
        QTest::newRow("no trusted certificate") << 1;
        QTest::newRow("chain that is no certificate") << 2;
    }

    void unusableTlsMaterialFailsTheAttempt()
    {
        QFETCH(int, fault);
        RelayBroker broker(*_pki);
        QVERIFY(broker.start());
        ConnectionInfo info = connectionInfo(broker);
        // The chain stays the desktop's own, so certificate and key no longer match.
        if (fault == 0) info.privateKey = _pki->foreignDesktop.privateKey;
        if (fault == 1) info.trustedCertificates = QByteArray("not a certificate");
        // The PEM frame is intact, but what it encloses is no certificate, so the fault appears
        // when the content is parsed.
        if (fault == 2)
            info.certificateChain = QByteArray("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
        LogCapture log;
        auto recorder = std::make_shared<Recorder>();
        MQTTManager manager(info, recorder, quickPeriods());
        manager.connect();
        // Two losses show that a fault in the local material goes through the ordinary retry cycle
        // and does not end it.
        QTRY_VERIFY_WITH_TIMEOUT(recorder->disconnected >= 2, 5000);
        // indexOf gives -1 when the line is missing. The check below excludes that and also an
        // error line at the very end, so that reading the following line stays in range. That
        // following line must name the TLS reason.
        const int failed = static_cast<int>(log.lines().indexOf(QStringLiteral("^^^^^ Error on Connect ^^^^^^")));
        QVERIFY(failed >= 0 && failed + 1 < log.lines().size());
        QVERIFY2(log.lines()[failed + 1].startsWith(QStringLiteral("Relay TLS: ")),
                 qPrintable(log.lines()[failed + 1]));
        QCOMPARE(recorder->connected, 0);
        // The attempt fails before a connection is opened, unlike in
        // refusedConnectionsRetryEveryPeriod, where the broker sees every attempt.
        QCOMPARE(broker.logCount(QStringLiteral("New connection from")), 0);
        // No key material in what was logged.
        for (const QString& line : log.lines())
            QVERIFY(!line.contains(QStringLiteral("PRIVATE KEY")) && !line.contains(QStringLiteral("CERTIFICATE-")));
    }

    void brokerRestartReconnectsAndRenewsTheSubscription()
    {
        RelayBroker broker(*_pki);
        QVERIFY(broker.start());
        QList<LifeCycle> states;
        auto& controller = MasterController::instance();
        auto subscription = controller.lifeCycleStream().listen([&](const LifeCycle& state) { states << state; });
        activate(broker, quickPeriods());
        QTRY_VERIFY_WITH_TIMEOUT(states.contains(LifeCycle::fetchingInitialData), 5000);
        const QString subscribed = QStringLiteral("%1 2 %2\n").arg(kClientId, kAuxTopic);
        QTRY_COMPARE_WITH_TIMEOUT(broker.logCount(subscribed), 1, 5000);
        // While this is true a connection leads to fetchingInitialData; cleared, the reconnection
        // below has to lead straight to ready.
        controller.awaitingInitialData = false; // as if the conversations had arrived

        QVERIFY(broker.stop());
        QTRY_COMPARE_WITH_TIMEOUT(states.last(), LifeCycle::reconnecting, 5000);
        QVERIFY(broker.start());
        QTRY_COMPARE_WITH_TIMEOUT(states.last(), LifeCycle::ready, 10000);
        // The broker's log runs on across the restart, so the count goes from 1 to 2. The session
        // is a clean one, so the broker remembers no subscription and the manager has to ask
        // again.
        QTRY_COMPARE_WITH_TIMEOUT(broker.logCount(subscribed), 2, 5000);

        // The renewed subscription carries the phone's packets again.
        PeerClient phone(broker);
        QVERIFY(phone.connect());
        QTRY_VERIFY_WITH_TIMEOUT(phone.isConnected(), 5000);
        // Neither connecting nor subscribing counts as a sign of life from the phone. The time
        // must still be zero here for the next check to prove that the packet arrived.
        QCOMPARE(controller.lastPeerActivity, qint64(0));
        QVERIFY(phone.publish(kAuxTopic, QByteArray("\x06\x01\x07"), 1));
        QTRY_VERIFY_WITH_TIMEOUT(controller.lastPeerActivity > 0, 5000);
    }

    void silentBrokerIsCutByTheMonitorAndReconnectedWhenItResumes()
    {
        RelayBroker broker(*_pki);
        QVERIFY(broker.start());
        LogCapture log;
        auto recorder = std::make_shared<Recorder>();
        qint64 cutAt = 0;
        // Taken inside the report and from nowMs(), so that it can be compared with
        // lastActivityTime() below.
        recorder->afterDisconnected = [&] { cutAt = nowMs(); };
        MQTTManager::Periods periods;
        periods.monitorMs = 100;
        periods.silenceLimitMs = 0; // a whole second of silence is too much
        periods.reconnectMs = 200;
        MQTTManager manager(connectionInfo(broker), recorder, periods);
        manager.connect();
        QTRY_COMPARE_WITH_TIMEOUT(recorder->connected, 1, 5000);
        // The acknowledgement counts as activity. Waiting for it keeps a late one from falling
        // into the pause.
        QTRY_COMPARE_WITH_TIMEOUT(broker.logCount(QStringLiteral("Sending SUBACK to ") + kClientId), 1, 5000);

        // The paused broker does not close the connection, so there is no socket error to react to
        // and the monitor has to notice the silence.
        broker.pause();
        QTRY_COMPARE_WITH_TIMEOUT(recorder->disconnected, 1, 5000);
        QVERIFY(log.lines().contains(QStringLiteral("************************ DISCONNECTING BY TIMER***********")));
        QVERIFY(log.lines().contains(QStringLiteral("****** stopping connection monitor**********")));
        QVERIFY(!manager.isMonitorRunning());
        // Silence is counted in whole seconds and must exceed the limit. With a limit of 0, 999 ms
        // still count as 0 and are tolerated; 1000 ms count as 1 and lead to the cut.
        QVERIFY2(cutAt - manager.lastActivityTime() >= 1000,
                 qPrintable(QString::number(cutAt - manager.lastActivityTime())));

        broker.resume();
        QTRY_VERIFY_WITH_TIMEOUT(recorder->connected >= 2, 10000);
        QVERIFY(log.lines().contains(QStringLiteral("*********Manual Reconnection calling from future *******")));
    }

    void activityKeepsTheMonitorQuiet_data()
    {
        QTest::addColumn<bool>("fromPhone");
        QTest::newRow("received publications") << true;
        QTest::newRow("completed publications of our own") << false;
    }

    void activityKeepsTheMonitorQuiet()
    {
        QFETCH(bool, fromPhone);
        RelayBroker broker(*_pki);
        QVERIFY(broker.start());
        // The phone is connected before the manager exists. Done later, its handshake would use up
        // part of the one second of silence the manager tolerates.
        PeerClient phone(broker);
        QVERIFY(phone.connect());
        QTRY_VERIFY_WITH_TIMEOUT(phone.isConnected(), 5000);
        auto recorder = std::make_shared<Recorder>();
        MQTTManager::Periods periods;
        periods.monitorMs = 100;
        periods.silenceLimitMs = 0;
        periods.reconnectMs = 200;
        MQTTManager manager(connectionInfo(broker), recorder, periods);
        manager.connect();
        QTRY_COMPARE_WITH_TIMEOUT(recorder->connected, 1, 5000);

        // Twice the tolerated silence, with something happening every 200 ms.
        QTimer activity;
        QObject::connect(&activity, &QTimer::timeout, [&] {
            if (fromPhone)
                phone.publish(kAuxTopic, "ping", 1);
            else
                manager.send(kUserTopic, "ping");
        });
        activity.start(200);
        QTest::qWait(2000);
        activity.stop();
        QCOMPARE(recorder->disconnected, 0);
        // About ten publications are sent in the two seconds; half of them suffice here, which
        // allows for a slow machine.
        if (fromPhone) QVERIFY(recorder->payloads.size() >= 5);

        // Once the activity stops, the idle connection must be cut within about a second. This
        // proves that the monitor was running all along and that the activity held it back. The
        // default keep-alive of 30 s is too long for a pong to interfere.
        QTRY_COMPARE_WITH_TIMEOUT(recorder->disconnected, 1, 3000);
    }

    void monitorCountsWholeSecondsOfSilence_data()
    {
        QTest::addColumn<qint64>("activityAtMs");
        QTest::addColumn<qint64>("cutAtMs");
        QTest::newRow("46.5 s silent at the 50 s check") << qint64(3500) << qint64(50000);
        QTest::newRow("45.5 s silent at the 50 s check") << qint64(4500) << qint64(60000);
    }

    void monitorCountsWholeSecondsOfSilence()
    {
        QFETCH(qint64, activityAtMs);
        QFETCH(qint64, cutAtMs);
        RelayBroker broker(*_pki);
        QVERIFY(broker.start());
        // Created before the manager, so that the manager works on this clock from its start and
        // is destroyed before it. The time stands still until advance() is called, while the
        // network goes on in real time.
        FakeTimeSource clock;
        const qint64 start = clock.nowMs();
        LogCapture log;
        auto recorder = std::make_shared<Recorder>();
        MQTTManager manager(connectionInfo(broker), recorder); // the real periods: 10 s, 45 s, 3 s
        manager.connect();
        QTRY_COMPARE_WITH_TIMEOUT(recorder->connected, 1, 5000);
        // The monitor's start and the subscription's acknowledgement, both at the start.
        QTRY_COMPARE_WITH_TIMEOUT(log.lines().count(QStringLiteral("**********Updating time************")), 2, 5000);

        // The checks fall on every tenth second after the start. Activity at 3.5 s gives 46.5 s of
        // silence at the 50 s check, counted as 46 and above the limit of 45. Activity at 4.5 s
        // gives 45.5 s, counted as 45 and still tolerated, so the cut waits for the check at 60 s.
        clock.advance(activityAtMs);
        QVERIFY(manager.send(kUserTopic, "activity"));
        QCOMPARE(manager.lastActivityTime(), start + activityAtMs);

        // Goes to one millisecond before the 50 s check; the single step after it triggers the
        // check. For activity at 3500 ms this is an advance of 46499 ms.
        clock.advance(50000 - activityAtMs - 1);
        QCOMPARE(recorder->disconnected, 0);
        clock.advance(1);
        QCOMPARE(recorder->disconnected, cutAtMs == 50000 ? 1 : 0);
        // Adds nothing in the first row, where the cut has already happened, and the ten seconds
        // to the next check in the second.
        clock.advance(cutAtMs - 50000);
        QCOMPARE(recorder->disconnected, 1);
        QVERIFY(log.lines().contains(QStringLiteral("************************ DISCONNECTING BY TIMER***********")));

        // The next attempt comes 3 s after the loss, not before.
        clock.advance(2999);
        QVERIFY(!log.lines().contains(QStringLiteral("*********Manual Reconnection calling from future *******")));
        clock.advance(1);
        QVERIFY(log.lines().contains(QStringLiteral("*********Manual Reconnection calling from future *******")));
        // The attempt was started by the fake clock, but its handshake takes real time and needs
        // the event loop.
        QTRY_COMPARE_WITH_TIMEOUT(recorder->connected, 2, 5000);
    }

    void pongsCountAsActivity()
    {
        RelayBroker broker(*_pki);
        QVERIFY(broker.start());
        auto recorder = std::make_shared<Recorder>();
        MQTTManager::Periods periods = quickPeriods();
        periods.keepAliveS = 5; // the shortest libmosquitto accepts
        MQTTManager manager(connectionInfo(broker), recorder, periods);
        manager.connect();
        QTRY_COMPARE_WITH_TIMEOUT(recorder->connected, 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(broker.logCount(QStringLiteral("Sending SUBACK to ") + kClientId), 1, 5000);
        const qint64 subscribedAt = nowMs();
        // After the subscription's acknowledgement nothing is published, so an activity time at
        // least 4 s later can come only from a pong. The ping is due about 5 s after the last
        // traffic; the second less allows for rounding.
        QTRY_VERIFY_WITH_TIMEOUT(manager.lastActivityTime() >= subscribedAt + 4000, 9000);
        QVERIFY(broker.logText().contains(QStringLiteral("Sending PINGRESP to ") + kClientId));
        QCOMPARE(recorder->disconnected, 0);
    }

    void logoutLeavesTheBrokerForGood_data()
    {
        QTest::addColumn<bool>("whileReconnecting");
        QTest::newRow("while connected") << false;
        QTest::newRow("while reconnecting") << true;
    }

    void logoutLeavesTheBrokerForGood()
    {
        QFETCH(bool, whileReconnecting);
        RelayBroker broker(*_pki);
        QVERIFY(broker.start());
        QList<LifeCycle> states;
        auto& controller = MasterController::instance();
        auto subscription = controller.lifeCycleStream().listen([&](const LifeCycle& state) { states << state; });
        MQTTManager::Periods periods = quickPeriods();
        periods.reconnectMs = 100;
        activate(broker, periods);
        QTRY_VERIFY_WITH_TIMEOUT(states.contains(LifeCycle::fetchingInitialData), 5000);
        // Matches the broker's line for an accepted connection up to the bracket, so counting it
        // counts the desktop's connections.
        const QString connectedLine = QStringLiteral(" as %1 (").arg(kClientId);
        QTRY_COMPARE_WITH_TIMEOUT(broker.logCount(QStringLiteral("%1 2 %2\n").arg(kClientId, kAuxTopic)), 1, 5000);
        if (whileReconnecting) {
            QVERIFY(broker.stop());
            QTRY_COMPARE_WITH_TIMEOUT(states.last(), LifeCycle::reconnecting, 5000);
        }

        // Capturing starts right before the logout. Retries made earlier, while the broker was
        // down, are therefore not in this log, and the last check can demand that it contains
        // none.
        LogCapture log;
        controller.closeConnection();
        QVERIFY(!controller.mqttManager);
        if (whileReconnecting) {
            // The broker is brought back so that a retry surviving the logout would succeed and be
            // seen.
            QVERIFY(broker.start());
        } else {
            QVERIFY(log.lines().contains(QStringLiteral("[MQTT client] unsubscribing")));
            QTRY_VERIFY_WITH_TIMEOUT(
                broker.logText().contains(QStringLiteral("Received UNSUBSCRIBE from ") + kClientId), 5000);
            // The goodbye may reach the broker after our socket has closed on
            // acknowledgements still unread; either way the client is gone.
            QTRY_VERIFY_WITH_TIMEOUT(broker.logText().contains(QStringLiteral("Client %1 disconnected").arg(kClientId)),
                                     5000);
        }
        // The reference values are taken after the goodbye is complete; whatever the desktop still
        // did later would raise one of them.
        const int connections = broker.logCount(connectedLine);
        const int statesBefore = states.size();

        // A late packet from the phone and ten reconnection periods: nothing comes back.
        PeerClient phone(broker);
        QVERIFY(phone.connect());
        QTRY_VERIFY_WITH_TIMEOUT(phone.isConnected(), 5000);
        QVERIFY(phone.publish(kAuxTopic, QByteArray("late"), 1));
        QTest::qWait(10 * periods.reconnectMs);
        QCOMPARE(broker.logCount(connectedLine), connections);
        QCOMPARE(controller.lastPeerActivity, qint64(0));
        QCOMPARE(states.size(), statesBefore);
        QVERIFY(!log.lines().contains(QStringLiteral("*********Manual Reconnection calling from future *******")));
    }

    void managerMayBeDroppedFromItsOwnReports_data()
    {
        QTest::addColumn<int>("report");
        QTest::newRow("while connecting") << 0;
        QTest::newRow("while receiving") << 1;
        QTest::newRow("while disconnecting") << 2;
    }

    void managerMayBeDroppedFromItsOwnReports()
    {
        QFETCH(int, report);
        RelayBroker broker(*_pki);
        QVERIFY(broker.start());
        auto recorder = std::make_shared<Recorder>();
        // Held by a pointer so that the hooks below can destroy the manager from within its own
        // report, while its code is still on the call stack.
        auto manager = std::make_unique<MQTTManager>(connectionInfo(broker), recorder, quickPeriods());
        auto drop = [&] { manager.reset(); };
        // Set before connect(), since the report of the connection may come as soon as the event
        // loop runs.
        if (report == 0) recorder->afterConnected = drop;
        if (report == 1) recorder->afterReceive = [&](const MQTTMessage&) { drop(); };
        if (report == 2) recorder->afterDisconnected = drop;
        manager->connect();
        QTRY_COMPARE_WITH_TIMEOUT(recorder->connected, 1, 5000);
        if (report == 1) {
            QTRY_COMPARE_WITH_TIMEOUT(broker.logCount(QStringLiteral("Sending SUBACK to ") + kClientId), 1, 5000);
            PeerClient phone(broker);
            QVERIFY(phone.connect());
            QTRY_VERIFY_WITH_TIMEOUT(phone.isConnected(), 5000);
            // Fifty publications in a row make it likely that more are already waiting when the
            // first one drops the manager. The final count of one payload shows that none of those
            // was delivered.
            for (int i = 0; i < 50; ++i)
                QVERIFY(phone.publish(kAuxTopic, QByteArray::number(i), 0));
            QTRY_VERIFY_WITH_TIMEOUT(!manager, 5000);
        }
        if (report == 2) {
            // Restarting the broker breaks the connection, and it is available again at once, so a
            // retry by the dropped manager would get through.
            QVERIFY(broker.restart());
            QTRY_VERIFY_WITH_TIMEOUT(!manager, 5000);
        }
        QVERIFY(!manager);
        // When the manager is dropped while connected, it still has to take its leave of the
        // broker. In the third case the broker ended the connection itself.
        if (report != 2) {
            QTRY_VERIFY_WITH_TIMEOUT(broker.logText().contains(QStringLiteral("Client %1 disconnected").arg(kClientId)),
                                     5000);
        }
        // Five reconnection periods, one second in all, in which a timer left behind by the
        // manager would fire and raise the counts checked below.
        QTest::qWait(5 * quickPeriods().reconnectMs);
        QCOMPARE(recorder->payloads.size(), report == 1 ? 1 : 0);
        QCOMPARE(recorder->connected, 1);
        QCOMPARE(recorder->disconnected, report == 2 ? 1 : 0);
    }
};

// Provides a main() with a QCoreApplication and no GUI, which the event loop, the timers and the
// thread check in Recorder rely on. The class is declared in this source file, so its moc output
// has to be included here.
QTEST_GUILESS_MAIN(TestRelay)
#include "test_relay.moc"
