// The relay connection against a broker that means harm: a small MQTT peer
// over TLS, scripted here, that accepts the desktop, then sends publications
// at QoS 2 and never releases them (no PUBREL), so that libmosquitto would hold
// every one of them. The client must cut such a broker off before its memory
// runs away, and reconnect as after any loss; a broker that releases what it
// sends must never be cut off.

#include "relay/mqtt_manager.h"
#include "relay/test_pki.h"
#include "test_env.h"

#include <QFile>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTest>
#include <memory>

using namespace vx;
using namespace vx::test;

namespace {

const QString kClientId = QStringLiteral("0123456789abcdef012345");
const QString kAuxTopic = QStringLiteral("AUX/desktop-under-test");

class Recorder : public RelayController {
public:
    int connected = 0;
    int disconnected = 0;
    int received = 0;
    void onMQTTSuccessFullyConnected() override { ++connected; }
    void onMQTTDisconnected() override { ++disconnected; }
    void onReceive(const MQTTMessage&) override { ++received; }
};

QByteArray remainingLength(qsizetype length)
{
    QByteArray out;
    do {
        char byte = char(length % 128);
        length /= 128;
        if (length > 0) byte = char(byte | 0x80);
        out.append(byte);
    } while (length > 0);
    return out;
}

QByteArray packet(quint8 header, const QByteArray& body)
{
    return QByteArray(1, char(header)) + remainingLength(body.size()) + body;
}

QByteArray u16(int value)
{
    QByteArray out;
    out.append(char((value >> 8) & 0xFF));
    out.append(char(value & 0xFF));
    return out;
}

// The address sanitizer keeps freed blocks in quarantine: resident memory then
// says nothing about what the client holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryIsMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMemoryIsMeasurable = false;
#else
constexpr bool kMemoryIsMeasurable = true;
#endif
#else
constexpr bool kMemoryIsMeasurable = true;
#endif

// Peak resident memory of this process, in bytes.
qint64 peakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

// The scripted broker: every connection is accepted and subscribed, then fed
// `count` publications at QoS 2 on `topic`, written as the socket drains.
class ScriptedBroker : public QObject {
public:
    struct Script {
        QString topic = kAuxTopic;
        qsizetype payloadBytes = 100;
        int count = 0;
        bool release = false; // answer each PUBREC with its PUBREL, as a broker should
    };
    // Publications a releasing broker keeps in flight at once (mosquitto's default).
    static constexpr int kInFlight = 20;

    struct Connection {
        QSslSocket* socket = nullptr;
        QByteArray in;
        bool flooding = false;
        int sent = 0;
        int pubrecs = 0;
        int completed = 0;
        bool closed = false;
    };

    ScriptedBroker(const TestPki& pki, Script script) : _script(std::move(script))
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(pki.broker.certificate));
        tls.setPrivateKey(QSslKey(pki.broker.privateKey, QSsl::Rsa));
        if (tls.privateKey().isNull()) tls.setPrivateKey(QSslKey(pki.broker.privateKey, QSsl::Ec));
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        _server.setSslConfiguration(tls);
        QObject::connect(&_server, &QSslServer::pendingConnectionAvailable, this, [this] {
            while (auto* socket = qobject_cast<QSslSocket*>(_server.nextPendingConnection()))
                accept(socket);
        });
        _payload = QByteArray(_script.payloadBytes, 'p');
    }

    // The sockets go with the server, after the records their signals would write to.
    ~ScriptedBroker() override
    {
        for (const auto& c : _connections)
            QObject::disconnect(c->socket, nullptr, this, nullptr);
    }

    bool listen() { return _server.listen(QHostAddress::LocalHost); }
    int port() const { return _server.serverPort(); }
    const std::vector<std::unique_ptr<Connection>>& connections() const { return _connections; }

private:
    void accept(QSslSocket* socket)
    {
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        Connection* c = connection.get();
        _connections.push_back(std::move(connection));
        QObject::connect(socket, &QSslSocket::readyRead, this, [this, c] { onReadable(*c); });
        QObject::connect(socket, &QSslSocket::encryptedBytesWritten, this, [this, c] { flood(*c); });
        QObject::connect(socket, &QSslSocket::disconnected, this, [c] { c->closed = true; });
    }

    void onReadable(Connection& c)
    {
        c.in += c.socket->readAll();
        while (c.in.size() >= 2) {
            qsizetype length = 0, at = 1;
            int shift = 0;
            while (at < c.in.size() && (quint8(c.in[at]) & 0x80)) {
                length += qsizetype(quint8(c.in[at]) & 0x7F) << shift;
                shift += 7;
                ++at;
            }
            if (at >= c.in.size()) return;
            length += qsizetype(quint8(c.in[at]) & 0x7F) << shift;
            if (c.in.size() < at + 1 + length) return;
            const quint8 type = quint8(c.in[0]) & 0xF0;
            const QByteArray body = c.in.mid(at + 1, length);
            c.in.remove(0, at + 1 + length);
            handle(c, type, body);
        }
    }

    void handle(Connection& c, quint8 type, const QByteArray& body)
    {
        switch (type) {
        case 0x10: // CONNECT: accepted
            c.socket->write(QByteArray::fromHex("20020000"));
            break;
        case 0x80: // SUBSCRIBE: granted at QoS 2, then the publications start
            c.socket->write(packet(0x90, body.left(2) + QByteArray(1, 2)));
            c.flooding = true;
            flood(c);
            break;
        case 0x50: // PUBREC
            ++c.pubrecs;
            if (_script.release) c.socket->write(packet(0x62, body.left(2)));
            break;
        case 0x70: // PUBCOMP
            ++c.completed;
            flood(c);
            break;
        case 0xC0: // PINGREQ
            c.socket->write(QByteArray::fromHex("d000"));
            break;
        default:
            break;
        }
    }

    // Writes publications while the socket takes them, so that this side holds little.
    void flood(Connection& c)
    {
        if (!c.flooding || c.closed) return;
        const QByteArray topic = _script.topic.toUtf8();
        while (c.sent < _script.count && c.socket->encryptedBytesToWrite() + c.socket->bytesToWrite() < 512LL * 1024 &&
               (!_script.release || c.sent - c.completed < kInFlight)) {
            const int mid = c.sent % 65535 + 1;
            c.socket->write(packet(0x34, u16(int(topic.size())) + topic + u16(mid) + _payload));
            ++c.sent;
        }
    }

    Script _script;
    QSslServer _server;
    QByteArray _payload;
    std::vector<std::unique_ptr<Connection>> _connections;
};

} // namespace

class TestRelayHostile : public QObject {
    Q_OBJECT

    std::unique_ptr<TestPki> _pki;

    ConnectionInfo connectionInfo(int port) const
    {
        ConnectionInfo info;
        info.trustedCertificates = _pki->ca.certificate;
        info.certificateChain = _pki->desktop.certificate + _pki->ca.certificate;
        info.privateKey = _pki->desktop.privateKey;
        info.host = QStringLiteral("localhost");
        info.port = port;
        info.clientIdentifier = kClientId;
        info.userTopic = QStringLiteral("PRV/desktop-under-test");
        info.auxTopic = kAuxTopic;
        return info;
    }

private slots:
    void initTestCase() { _pki = std::make_unique<TestPki>(); }

    void publicationsHeldWithoutReleaseDropTheConnection_data()
    {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<qsizetype>("payloadBytes");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("heldAtMost"); // publications the client may take before it cuts off
        const int byCount = MQTTClient::kMaxHeldPublications + 1;
        QTest::newRow("many small ones") << kAuxTopic << qsizetype{100} << 5000 << byCount;
        const qsizetype large = qsizetype{8} * 1024 * 1024;
        QTest::newRow("large ones") << kAuxTopic << large << 64 << int(MQTTClient::kMaxHeldBytes / large) + 1;
        // A topic so long that libmosquitto's log line loses the size: each
        // counts at the payload limit.
        QTest::newRow("sizes hidden behind a long topic")
            << QStringLiteral("AUX/") + QString(700, QLatin1Char('t')) << qsizetype{1000} << 500
            << int(MQTTClient::kMaxHeldBytes / MQTTClient::kMaxPayloadBytes) + 1;
    }

    void publicationsHeldWithoutReleaseDropTheConnection()
    {
        QFETCH(QString, topic);
        QFETCH(qsizetype, payloadBytes);
        QFETCH(int, count);
        QFETCH(int, heldAtMost);
        ScriptedBroker broker(*_pki, {topic, payloadBytes, count, false});
        QVERIFY(broker.listen());
        LogCapture log;
        const qint64 peakBefore = peakResidentBytes();
        auto recorder = std::make_shared<Recorder>();
        MQTTManager::Periods periods;
        periods.reconnectMs = 200;
        MQTTManager manager(connectionInfo(broker.port()), recorder, periods);
        manager.connect();

        // Cut off, and connected again as after any loss.
        QTRY_COMPARE_WITH_TIMEOUT(recorder->disconnected, 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(broker.connections().size() >= 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(recorder->connected >= 2, 10000);
        QVERIFY(log.contains(QStringLiteral("without their release: dropping the connection")));
        QVERIFY(log.contains(QStringLiteral("************On disconnected called********")));
        const auto& first = *broker.connections().front();
        QTRY_VERIFY(first.closed);
        // The client answered no more publications than its budget allows
        // (each held one was acknowledged with a PUBREC), and delivered none.
        QVERIFY2(first.pubrecs <= heldAtMost, qPrintable(QString::number(first.pubrecs)));
        QVERIFY2(first.sent > heldAtMost, qPrintable(QString::number(first.sent)));
        QCOMPARE(recorder->received, 0);
        // Memory stayed within the budget and far below what was offered.
        const qint64 grown = peakResidentBytes() - peakBefore;
        const qint64 offered = qint64{count} * payloadBytes;
        qInfo("offered %lld MiB, held at most %d, peak resident memory grew by %lld MiB", offered >> 20, heldAtMost,
              grown >> 20);
        if (kMemoryIsMeasurable && offered >= 4 * MQTTClient::kMaxHeldBytes)
            QVERIFY2(grown < MQTTClient::kMaxHeldBytes + 96LL * 1024 * 1024,
                     qPrintable(QStringLiteral("grew by %1 MiB").arg(grown >> 20)));
        manager.shutdown();
    }

    // A broker that releases each publication is never cut off, however many it sends.
    void releasedPublicationsAreDeliveredAndTheConnectionStays()
    {
        const int count = 3 * MQTTClient::kMaxHeldPublications;
        ScriptedBroker broker(*_pki, {kAuxTopic, 2000, count, true});
        QVERIFY(broker.listen());
        LogCapture log;
        auto recorder = std::make_shared<Recorder>();
        MQTTManager manager(connectionInfo(broker.port()), recorder);
        manager.connect();
        QTRY_COMPARE_WITH_TIMEOUT(recorder->received, count, 30000);
        QCOMPARE(recorder->disconnected, 0);
        QCOMPARE(broker.connections().size(), size_t{1});
        QVERIFY(!log.contains(QStringLiteral("dropping the connection")));
        manager.shutdown();
    }
};

QTEST_GUILESS_MAIN(TestRelayHostile)
#include "test_relay_hostile.moc"
