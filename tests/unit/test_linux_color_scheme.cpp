// The desktop's colour scheme as the host reads it: the settings portal on a
// private session bus answers ReadOne (or, in older portals, only Read), its
// SettingChanged signal is followed live, and without a portal the answer is
// "no preference", said once in one log line.

#include "plugins/linux_color_scheme.h"
#include "private_session_bus.h"
#include "util/log.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QTest>

using host::LinuxColorScheme;
using Preference = vx::platform::DesktopColorScheme::Preference;

namespace {

// Plays the settings portal: answers the appearance's colour scheme.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Held as a QVariant so that a test can also serve a wrong type, such as the string "dark".
    QVariant value;
    // When false, ReadOne stays exported but answers UnknownMethod, which is how a caller meets an
    // older portal.
    bool knowsReadOne = true;
    // Counts both methods together: 1 means ReadOne was enough, 2 that Read was asked after it.
    int reads = 0;

public slots:
    QDBusVariant ReadOne(const QString& group, const QString& key)
    {
        // Counted before the refusal, so a refused ReadOne still adds one.
        ++reads;
        if (!knowsReadOne) {
            // Once an error reply is sent, QtDBus drops the slot's return value, so the empty
            // variant below never goes out.
            sendErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method"));
            return {};
        }
        return answer(group, key);
    }
    // The older form wraps the value in one more variant.
    QDBusVariant Read(const QString& group, const QString& key)
    {
        ++reads;
        // With value 1u, ReadOne returns variant(1u) while this method returns
        // variant(variant(1u)), so the reader has to unwrap once more.
        const QDBusVariant inner = answer(group, key);
        return QDBusVariant(QVariant::fromValue(inner));
    }

private:
    QDBusVariant answer(const QString& group, const QString& key)
    {
        if (group != LinuxColorScheme::kNamespace || key != LinuxColorScheme::kKey) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("Not found"));
            return {};
        }
        return QDBusVariant(value);
    }
};

} // namespace

// Portal and reader share this thread but not a connection. The portal's slots run only while the
// event loop does, which is why results are awaited with the QTRY macros.
class TestLinuxColorScheme : public QObject {
    Q_OBJECT

    vx::test::PrivateSessionBus _bus;
    // A pointer because the connection can be opened only once the bus has started and its address
    // is known. Declared after _bus, so it is destroyed before it.
    std::unique_ptr<QDBusConnection> _portalBus;
    // Null in a test that serves no portal; cleanup() relies on that.
    std::unique_ptr<FakePortal> _portal;
    QStringList _log;

    // The portal, on a connection of its own, as the desktop's is.
    void servePortal()
    {
        _portal = std::make_unique<FakePortal>();
        // The object is registered before the name, so whoever sees the service finds its path
        // answering.
        QVERIFY(_portalBus->registerObject(LinuxColorScheme::kPath, _portal.get(), QDBusConnection::ExportAllSlots));
        QVERIFY(_portalBus->registerService(LinuxColorScheme::kService));
    }

    // Leaves the portal's stored value alone, so a change can be heard only through the signal.
    // True means the message was queued, not that it was received.
    bool sendChange(const QString& group, const QString& key, const QVariant& value)
    {
        QDBusMessage signal =
            QDBusMessage::createSignal(LinuxColorScheme::kPath, LinuxColorScheme::kInterface, "SettingChanged");
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        return _portalBus->send(signal);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_bus.start());
        _portalBus =
            std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(_bus.address(), QStringLiteral("portal")));
        QVERIFY(_portalBus->isConnected());
    }

    void init()
    {
        _log.clear();
        vx::setLogSink([this](const QString& line) { _log << line; });
    }

    void cleanup()
    {
        // The sink captures this object, so it is taken out after each test, failed ones included.
        vx::setLogSink({});
        if (_portal) {
            // The connection stays open for later tests, so the name and path must be given up
            // here; otherwise the test without a portal would still find one.
            _portalBus->unregisterService(LinuxColorScheme::kService);
            _portalBus->unregisterObject(LinuxColorScheme::kPath);
            _portal.reset();
        }
    }

    void thePortalsAnswer_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("knowsReadOne");
        QTest::addColumn<int>("expect");
        QTest::addColumn<int>("reads");
        QTest::newRow("prefers dark") << QVariant::fromValue(1u) << true << int(Preference::Dark) << 1;
        QTest::newRow("prefers light") << QVariant::fromValue(2u) << true << int(Preference::Light) << 1;
        QTest::newRow("no preference") << QVariant::fromValue(0u) << true << int(Preference::NoPreference) << 1;
        QTest::newRow("a value it does not define")
            << QVariant::fromValue(7u) << true << int(Preference::NoPreference) << 1;
        QTest::newRow("not a number") << QVariant(QStringLiteral("dark")) << true << int(Preference::NoPreference) << 1;
        // ReadOne is refused (one read), then Read answers the doubly wrapped 1 (two reads), which
        // comes out as Dark.
        QTest::newRow("only Read, dark") << QVariant::fromValue(1u) << false << int(Preference::Dark) << 2;
        QTest::newRow("only Read, light") << QVariant::fromValue(2u) << false << int(Preference::Light) << 2;
    }

    void thePortalsAnswer()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, knowsReadOne);
        QFETCH(int, expect);
        QFETCH(int, reads);
        servePortal();
        // Set only after servePortal(), which replaces the whole FakePortal and with it any
        // earlier value.
        _portal->value = value;
        _portal->knowsReadOne = knowsReadOne;
        LinuxColorScheme scheme;
        QList<Preference> heard;
        scheme.watch([&](Preference p) { heard << p; });
        // The question is asynchronous: nothing is known on return.
        QVERIFY(heard.isEmpty());
        QTRY_COMPARE(heard.size(), 1);
        QCOMPARE(int(heard.constFirst()), expect);
        QCOMPARE(_portal->reads, reads);
        QVERIFY(_log.isEmpty());
    }

    void aChangeIsFollowedLive()
    {
        servePortal();
        _portal->value = QVariant::fromValue(2u);
        LinuxColorScheme scheme;
        QList<Preference> heard;
        scheme.watch([&](Preference p) { heard << p; });
        // The first answer is awaited before any signal is sent, so the order in the list is
        // certain.
        QTRY_COMPARE(heard, QList<Preference>{Preference::Light});

        QVERIFY(sendChange(LinuxColorScheme::kNamespace, LinuxColorScheme::kKey, QVariant::fromValue(1u)));
        QTRY_COMPARE(heard, (QList<Preference>{Preference::Light, Preference::Dark}));
        // Other settings pass by; a later change back to light is followed.
        QVERIFY(sendChange(LinuxColorScheme::kNamespace, QStringLiteral("accent-color"), QVariant::fromValue(2u)));
        // The right key under another namespace: both parts have to match.
        QVERIFY(
            sendChange(QStringLiteral("org.gnome.desktop.interface"), LinuxColorScheme::kKey, QVariant::fromValue(2u)));
        QVERIFY(sendChange(LinuxColorScheme::kNamespace, LinuxColorScheme::kKey, QVariant::fromValue(2u)));
        // Signals arrive in order: once the last is heard, the two before it were passed by.
        QTRY_COMPARE(heard.size(), 3);
        QCOMPARE(heard.last(), Preference::Light);
    }

    void withoutAPortalItIsLight()
    {
        LinuxColorScheme scheme;
        QList<Preference> heard;
        scheme.watch([&](Preference p) { heard << p; });
        // The callback still runs without a portal, so the watcher is not left waiting.
        QTRY_COMPARE(heard, QList<Preference>{Preference::NoPreference});
        QCOMPARE(_log.size(), 1);
        // The log line must not give away the bus address.
        QVERIFY(!_log.constFirst().contains(_bus.address()));
    }
};

// Runs on a QCoreApplication: D-Bus needs an event loop here, but no display.
QTEST_GUILESS_MAIN(TestLinuxColorScheme)
#include "test_linux_color_scheme.moc"
