// The real Vantyx, paired with the sandbox, after its computer slept: the
// process frozen (SIGSTOP) while the broker dropped its connection, as a
// lapsed keep-alive does, and woken again (SIGCONT); and a wake-up told by
// logind's PrepareForSleep signal while the relay link is dead without a word.
// In both, what the phone received meanwhile for a conversation that is not
// open must be asked for right after the reconnection. The program's system
// bus is a private one of the test, on which the test owns logind's name.

#include "sandbox.h"
#include "test_env.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {

const QString kLogin = QStringLiteral("org.freedesktop.login1");
// Logged once per connection to the relay.
const QByteArray kConnected = "******Starting connection monitor**********";

} // namespace

class TestVantyxWake : public QObject {
    Q_OBJECT

    vx::test::Sandbox _sandbox;
    QProcess _bus;
    QString _busName = QStringLiteral("wake-test-bus");
    QProcess _vantyx;
    QByteArray _log;
    QTemporaryDir _home;
    QString _conversation;
    QString _vxPin;

    // The number of times a line occurs in the program's log after `from`.
    int count(const QByteArray& line, qsizetype from = 0) const
    {
        int n = 0;
        for (qsizetype at = _log.indexOf(line, from); at >= 0; at = _log.indexOf(line, at + 1))
            ++n;
        return n;
    }

    int lastSentSeq()
    {
        const QJsonArray packets = _sandbox.get(QStringLiteral("/sent")).value(QStringLiteral("packets")).toArray();
        return packets.isEmpty() ? 0 : packets.last().toObject().value(QStringLiteral("seq")).toInt();
    }

    // Whether the desktop asked for the conversation's newest messages after `since`.
    bool askedForHistory(int since)
    {
        const QJsonArray packets =
            _sandbox.get(QStringLiteral("/sent?type=5&since=%1").arg(since)).value(QStringLiteral("packets")).toArray();
        for (const auto& value : packets) {
            const QJsonObject contact = value.toObject().value("message").toObject().value("contact").toObject();
            if (contact.value("vxPin").toVariant().toString() == _vxPin) return true;
        }
        return false;
    }

    // A contact of the phone writes to the conversation.
    QString phoneReceives(const QString& text)
    {
        return _sandbox.post(QStringLiteral("/message"), {{"conversationID", _conversation}, {"text", text}})
            .value(QStringLiteral("globalID"))
            .toString();
    }

    // After a reconnection the desktop asks for what it missed within 5 s.
    void catchesUpAfterTheReconnection(qsizetype logMark, int seqMark, int subscriptionsBefore)
    {
        QTRY_VERIFY2_WITH_TIMEOUT(count(kConnected) > subscriptionsBefore, _log.mid(logMark).right(3000).constData(),
                                  30000);
        QElapsedTimer sinceReconnection;
        sinceReconnection.start();
        QTRY_VERIFY_WITH_TIMEOUT(askedForHistory(seqMark), 5000);
        const qsizetype reconnectedAt = _log.lastIndexOf(kConnected);
        QTRY_VERIFY_WITH_TIMEOUT(count("Message List Received", reconnectedAt) > 0, 5000);
        QVERIFY2(sinceReconnection.elapsed() < 5000, qPrintable(QString::number(sinceReconnection.elapsed())));
    }

private slots:
    void initTestCase()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) QSKIP("needs dbus-daemon (scripts/setup installs it)");
        // A bus of the test's own, on which the test plays logind.
        _bus.start(daemon, {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        QVERIFY(_bus.waitForStarted(5000));
        QVERIFY(QTest::qWaitFor([&] { return _bus.canReadLine(); }, 10000));
        const QString address = QString::fromLatin1(_bus.readLine().trimmed());
        QVERIFY(!address.isEmpty());
        QDBusConnection bus = QDBusConnection::connectToBus(address, _busName);
        QVERIFY(bus.isConnected());
        QVERIFY(bus.registerService(kLogin));

        QString error;
        QVERIFY2(_sandbox.start({"--scan-delay-ms", "300", "--incoming-every-ms", "0", "--echo-delay-ms", "100",
                                 "--status-step-ms", "200"},
                                error),
                 qPrintable(error));
        for (const auto& value : _sandbox.get(QStringLiteral("/conversations")).value("conversations").toArray()) {
            const QJsonObject c = value.toObject();
            if (c.value("kind").toString() != QLatin1String("contact")) continue;
            _conversation = c.value("conversationID").toString();
            _vxPin = c.value("vxPin").toVariant().toString();
        }
        QVERIFY(!_conversation.isEmpty());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.insert(QStringLiteral("HOME"), _home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), _home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), _home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("VX_INSTANCE"), QStringLiteral("wake-test"));
        _vantyx.setProcessEnvironment(env);
        _vantyx.setProcessChannelMode(QProcess::MergedChannels);
        connect(&_vantyx, &QProcess::readyRead, this, [this] { _log += _vantyx.readAll(); });
        _vantyx.start(QStringLiteral(VX_VANTYX_BIN),
                      {"--pairing-url", _sandbox.address("pairingUrl"), "--object-store-url",
                       _sandbox.address("objectStoreUrl"), "--ca-file", _sandbox.address("caFile")});
        QVERIFY(_vantyx.waitForStarted(5000));
        // The phone scans the code by itself; the first data and the contacts follow.
        QTRY_VERIFY2_WITH_TIMEOUT(count("Contact List Received") > 0, _log.right(2000).constData(), 60000);
        QVERIFY(count("InitialData received") > 0);
    }

    void cleanup()
    {
        if (_vantyx.state() == QProcess::Running) ::kill(pid_t(_vantyx.processId()), SIGCONT);
        _sandbox.post(QStringLiteral("/link/clear"));
    }

    void cleanupTestCase()
    {
        if (_vantyx.state() != QProcess::NotRunning) {
            ::kill(pid_t(_vantyx.processId()), SIGCONT);
            _vantyx.terminate();
            if (!_vantyx.waitForFinished(10000)) _vantyx.kill();
        }
        QDBusConnection::disconnectFromBus(_busName);
        if (_bus.state() != QProcess::NotRunning) {
            _bus.terminate();
            _bus.waitForFinished(5000);
        }
    }

    // The process frozen as in a suspend; meanwhile the broker let its
    // connection go and the phone received a message. Woken, the program
    // reconnects and asks for the message at once.
    void aFrozenProgramCatchesUpOnWaking()
    {
        const qsizetype logMark = _log.size();
        const int seqMark = lastSentSeq();
        const int subscriptions = count(kConnected);
        const pid_t pid = pid_t(_vantyx.processId());
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        // The broker's side of the connection goes, as when its keep-alive
        // lapses during a long sleep.
        _sandbox.post(QStringLiteral("/link/reset"), {{"target", "broker"}});
        QVERIFY(!phoneReceives(QStringLiteral("written while the computer slept")).isEmpty());
        QTest::qWait(3000); // asleep
        QCOMPARE(::kill(pid, SIGCONT), 0);
        catchesUpAfterTheReconnection(logMark, seqMark, subscriptions);
    }

    // The relay link dies without a word (the broker's side swallows
    // everything) and a message reaches the phone; the wake-up signal has the
    // program check the link at once rather than after the monitor's 45 s.
    void aWakeUpSignalChecksTheLinkAtOnce()
    {
        const qsizetype logMark = _log.size();
        const int seqMark = lastSentSeq();
        const int subscriptions = count(kConnected);
        _sandbox.post(QStringLiteral("/link"), {{"target", "broker"}, {"mode", "blackhole"}});
        QVERIFY(!phoneReceives(QStringLiteral("written while the link was dead")).isEmpty());

        QDBusMessage woke = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("PrepareForSleep"));
        woke << false;
        QElapsedTimer sinceWaking;
        sinceWaking.start();
        QVERIFY(QDBusConnection(_busName).send(woke));
        QTRY_VERIFY2_WITH_TIMEOUT(count("Woke from a suspend", logMark) == 1, _log.mid(logMark).constData(), 5000);
        // The check goes unanswered within its 5 s and the connection is cut.
        QTRY_VERIFY_WITH_TIMEOUT(count("Relay connection check unanswered: disconnecting", logMark) == 1, 10000);
        QVERIFY2(sinceWaking.elapsed() < 10000, qPrintable(QString::number(sinceWaking.elapsed())));
        _sandbox.post(QStringLiteral("/link/clear"));
        catchesUpAfterTheReconnection(logMark, seqMark, subscriptions);
    }
};

QTEST_GUILESS_MAIN(TestVantyxWake)
#include "test_vantyx_wake.moc"
