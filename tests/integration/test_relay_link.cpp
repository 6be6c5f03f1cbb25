// The relay connection over a link that misbehaves: the sandbox's broker reached
// through its conditions relay, which holds TCP connects, delays and paces the
// bytes, swallows them, refuses or resets connections; and the broker itself
// frozen. Every case must end connected and subscribed, with no help.

#include "relay/mqtt_manager.h"
#include "sandbox.h"
#include "test_env.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTest>

using namespace vx;
using namespace vx::test;

namespace {

class Recorder : public RelayController {
public:
    int connected = 0;
    int disconnected = 0;
    QList<QByteArray> payloads;
    QElapsedTimer clock;
    qint64 connectedAt = -1;
    qint64 disconnectedAt = -1;

    Recorder() { clock.start(); }
    void onMQTTSuccessFullyConnected() override
    {
        ++connected;
        connectedAt = clock.elapsed();
    }
    void onMQTTDisconnected() override
    {
        ++disconnected;
        disconnectedAt = clock.elapsed();
    }
    void onReceive(const MQTTMessage& message) override { payloads << message.payload; }
};

} // namespace

class TestRelayLink : public QObject {
    Q_OBJECT

    Sandbox _sandbox;
    ConnectionInfo _info;
    QString _conversation;

    // Periods of the sending policy scaled down, so that a table of outages runs in seconds.
    static MQTTManager::Periods scaledPeriods()
    {
        MQTTManager::Periods periods;
        periods.reconnectMs = 300;
        periods.monitorMs = 200;
        periods.silenceLimitMs = 1500;
        periods.connectTimeoutMs = 2500;
        return periods;
    }

    QJsonObject link(const QJsonObject& conditions)
    {
        int status = 0;
        QJsonObject answer = _sandbox.post(QStringLiteral("/link"), conditions, &status);
        if (status != 200) qWarning() << "link conditions refused:" << answer;
        return answer;
    }

    int brokerConnections()
    {
        return _sandbox.get(QStringLiteral("/link"))
            .value(QStringLiteral("broker"))
            .toObject()
            .value(QStringLiteral("connections"))
            .toInt();
    }

    // A message from a contact, which the phone relays to the desktop's aux topic.
    bool phoneSends(const QString& text)
    {
        int status = 0;
        _sandbox.post(QStringLiteral("/message"),
                      {{QStringLiteral("conversationID"), _conversation}, {QStringLiteral("text"), text}}, &status);
        return status == 200;
    }

    // The desktop's packets as the phone's side records them.
    int lastSentSeq()
    {
        const QJsonArray packets = _sandbox.get(QStringLiteral("/sent")).value(QStringLiteral("packets")).toArray();
        return packets.isEmpty() ? 0 : packets.last().toObject().value(QStringLiteral("seq")).toInt();
    }

    // Connected, subscribed and carrying traffic both ways.
    void verifyRoundTrip(MQTTManager& manager, Recorder& recorder, int timeoutMs)
    {
        QTRY_VERIFY_WITH_TIMEOUT(manager.isConnected(), timeoutMs);
        // The subscription is renewed on every connection; a message of the
        // phone proves it (one sent before the broker acknowledged it is lost,
        // so the phone tries a few times).
        const int received = recorder.payloads.size();
        bool arrived = false;
        for (int i = 0; i < 5 && !arrived; ++i) {
            QVERIFY(phoneSends(QStringLiteral("ping")));
            arrived = QTest::qWaitFor([&] { return recorder.payloads.size() > received; }, 2000);
        }
        QVERIFY2(arrived, "the phone's message never arrived");
        const int seq = lastSentSeq();
        QVERIFY(manager.send(_info.userTopic, QByteArray("desktop to phone")));
        const QJsonObject sent = _sandbox.get(QStringLiteral("/sent?since=%1&wait=5000").arg(seq));
        QVERIFY2(!sent.value(QStringLiteral("packets")).toArray().isEmpty(), "the phone's side saw nothing");
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(_sandbox.start({"--incoming-every-ms", "0", "--scan-delay-ms", "0"}, error), qPrintable(error));
        VXTLSInfo tls;
        QJsonObject answer;
        QVERIFY2(_sandbox.fetchClientCertificate(tls, error, &answer), qPrintable(error));
        const QString aux = answer.value(QStringLiteral("aux_topic")).toString();
        QVERIFY(aux.startsWith(QStringLiteral("AUX/")));
        const QJsonObject server = answer.value(QStringLiteral("mqtt_servers")).toArray().first().toObject();
        _info.trustedCertificates = tls.trustedCertificates;
        _info.certificateChain = tls.certificateChain;
        _info.privateKey = tls.privateKey;
        _info.host = server.value(QStringLiteral("host")).toString();
        _info.port = server.value(QStringLiteral("port")).toInt();
        // The pairing service names the relay in front of the broker.
        QCOMPARE(_info.port, _sandbox.address(QStringLiteral("brokerPort")).toInt());
        QVERIFY(_info.port != _sandbox.address(QStringLiteral("brokerDirectPort")).toInt());
        _info.clientIdentifier = QStringLiteral("link0123456789abcdef01");
        _info.auxTopic = aux;
        _info.userTopic = QStringLiteral("PRV/") + aux.mid(4);
        const QJsonArray conversations =
            _sandbox.get(QStringLiteral("/conversations")).value(QStringLiteral("conversations")).toArray();
        QVERIFY(!conversations.isEmpty());
        _conversation = conversations.first().toObject().value(QStringLiteral("conversationID")).toString();
    }

    void cleanup() { _sandbox.post(QStringLiteral("/link/clear")); }

    // A new connection under each condition: it completes and carries traffic.
    void connectsThroughASlowLink_data()
    {
        QTest::addColumn<QJsonObject>("conditions");
        QTest::newRow("connect held about a second") << QJsonObject{{"holdConnectMs", 1000}};
        QTest::newRow("200 ms latency each way") << QJsonObject{{"latencyMs", 200}};
        QTest::newRow("held, delayed and 32 KiB/s")
            << QJsonObject{{"holdConnectMs", 1000}, {"latencyMs", 150}, {"bandwidthBytesPerS", 32768}};
    }

    void connectsThroughASlowLink()
    {
        QFETCH(QJsonObject, conditions);
        link(conditions);
        auto recorder = std::make_shared<Recorder>();
        MQTTManager::Periods periods; // the real periods: nothing here may need a second try
        periods.connectTimeoutMs = 10000;
        MQTTManager manager(_info, recorder, periods);
        manager.connect();
        verifyRoundTrip(manager, *recorder, 10000);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(recorder->disconnected, 0);
        if (conditions.contains(QStringLiteral("holdConnectMs")))
            QVERIFY2(recorder->connectedAt >= 700, qPrintable(QString::number(recorder->connectedAt)));
    }

    // The link goes away in one way or another mid-session and comes back:
    // the desktop reconnects within one period of its return and subscribes again.
    void comesBackAfterEveryOutage_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("outageMs");
        // The real outages of 1 s, 5 s and 30 s against a 3 s period, scaled to the 300 ms period here.
        QTest::newRow("refused 0.1 s") << "down" << 100;
        QTest::newRow("refused 0.5 s") << "down" << 500;
        QTest::newRow("refused 3 s") << "down" << 3000;
        QTest::newRow("blackhole 4 s") << "blackhole" << 4000;
        QTest::newRow("reset") << "reset" << 0;
        QTest::newRow("broker frozen 4 s") << "freeze" << 4000;
    }

    void comesBackAfterEveryOutage()
    {
        QFETCH(QString, kind);
        QFETCH(int, outageMs);
        auto recorder = std::make_shared<Recorder>();
        const MQTTManager::Periods periods = scaledPeriods();
        LogCapture log;
        MQTTManager manager(_info, recorder, periods);
        manager.connect();
        verifyRoundTrip(manager, *recorder, 8000);
        if (QTest::currentTestFailed()) return;

        if (kind == QLatin1String("reset")) {
            _sandbox.post(QStringLiteral("/link/reset"), {{QStringLiteral("target"), QStringLiteral("broker")}});
        } else if (kind == QLatin1String("freeze")) {
            _sandbox.post(QStringLiteral("/broker/freeze"));
        } else {
            link({{QStringLiteral("target"), QStringLiteral("broker")}, {QStringLiteral("mode"), kind}});
        }
        QTRY_COMPARE_WITH_TIMEOUT(recorder->disconnected, 1, periods.silenceLimit() + 2 * periods.monitorMs + 3000);
        // No connection, no monitor.
        QVERIFY(!manager.isMonitorRunning());
        const int attemptsBefore = log.lines().count(QStringLiteral("^^^^^ Error on Connect ^^^^^^"));
        QTest::qWait(outageMs);
        if (outageMs >= 3 * periods.reconnectMs && kind != QLatin1String("freeze") &&
            kind != QLatin1String("blackhole")) {
            // Attempts went on during the outage, each failing and the next following.
            QVERIFY(log.lines().count(QStringLiteral("^^^^^ Error on Connect ^^^^^^")) > attemptsBefore);
        }
        if (kind == QLatin1String("blackhole") || kind == QLatin1String("freeze")) {
            // Attempts that get no answer time out and the next follows.
            QVERIFY2(log.lines().count(QStringLiteral("^^^^^ Error on Connect ^^^^^^")) > attemptsBefore,
                     qPrintable(log.lines().join('\n')));
        }
        const qint64 back = recorder->clock.elapsed();
        if (kind == QLatin1String("freeze"))
            _sandbox.post(QStringLiteral("/broker/thaw"));
        else
            _sandbox.post(QStringLiteral("/link/clear"));

        QTRY_COMPARE_WITH_TIMEOUT(recorder->connected, 2, 10000);
        QVERIFY(manager.isMonitorRunning());
        // Within one period of the return, plus an attempt's own time-out when
        // one was under way into the void (its SYN or handshake was swallowed).
        const qint64 allowed =
            periods.reconnectMs + 1500 +
            (kind == QLatin1String("blackhole") || kind == QLatin1String("freeze") ? periods.connectTimeoutMs : 0);
        QVERIFY2(
            recorder->connectedAt - back <= allowed,
            qPrintable(QStringLiteral("reconnected %1 ms after the link returned").arg(recorder->connectedAt - back)));
        verifyRoundTrip(manager, *recorder, 5000);
    }

    // Asked to check the link at once (a silent phone, a wake-up), the manager
    // learns within its check time whether the connection still carries
    // anything: a healthy one stays, a dead one (the broker swallowing
    // everything, or frozen) is replaced long before the monitor would notice.
    void aCheckFindsADeadLinkAtOnce_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("healthy") << "";
        QTest::newRow("blackhole") << "blackhole";
        QTest::newRow("broker frozen") << "freeze";
    }

    void aCheckFindsADeadLinkAtOnce()
    {
        QFETCH(QString, kind);
        auto recorder = std::make_shared<Recorder>();
        MQTTManager::Periods periods = scaledPeriods();
        // The monitor alone would take a minute here.
        periods.silenceLimitMs = 60000;
        periods.monitorMs = 10000;
        periods.checkAnswerMs = 1000;
        MQTTManager manager(_info, recorder, periods);
        manager.connect();
        verifyRoundTrip(manager, *recorder, 8000);
        if (QTest::currentTestFailed()) return;
        if (kind == QLatin1String("freeze"))
            _sandbox.post(QStringLiteral("/broker/freeze"));
        else if (!kind.isEmpty())
            link({{QStringLiteral("target"), QStringLiteral("broker")}, {QStringLiteral("mode"), kind}});
        const qint64 asked = recorder->clock.elapsed();
        manager.checkLink();
        if (kind.isEmpty()) {
            QTest::qWait(int(periods.checkAnswerMs) + 500);
            QCOMPARE(recorder->disconnected, 0);
            QVERIFY(manager.isConnected());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(recorder->disconnected, 1, 5000);
        QVERIFY(recorder->disconnectedAt - asked < periods.checkAnswerMs + 1000);
        if (kind == QLatin1String("freeze"))
            _sandbox.post(QStringLiteral("/broker/thaw"));
        else
            _sandbox.post(QStringLiteral("/link/clear"));
        // Between attempts a check starts the next one at once.
        QTRY_COMPARE_WITH_TIMEOUT(recorder->connected, 2, 10000);
        verifyRoundTrip(manager, *recorder, 5000);
    }
};

QTEST_GUILESS_MAIN(TestRelayLink)
#include "test_relay_link.moc"
