#pragma once

// A D-Bus session bus of the test's own: dbus-daemon started for it and made
// the process's session bus, so that what the test sends and serves there
// reaches no desktop service of the machine. Start it before anything in the
// process first uses the session bus.

#include <QDBusConnection>
#include <QProcess>
#include <QTest>

namespace vx::test {

class PrivateSessionBus {
public:
    ~PrivateSessionBus()
    {
        _daemon.terminate();
        _daemon.waitForFinished(5000);
    }

    // True once the bus runs and the process's session bus is it.
    bool start()
    {
        _daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address"});
        if (!_daemon.waitForStarted() || !QTest::qWaitFor([this] { return _daemon.canReadLine(); }, 10000))
            return false;
        _address = QString::fromUtf8(_daemon.readLine()).trimmed();
        if (_address.isEmpty()) return false;
        qputenv("DBUS_SESSION_BUS_ADDRESS", _address.toUtf8());
        return QDBusConnection::sessionBus().isConnected();
    }
    const QString& address() const { return _address; }

private:
    QProcess _daemon;
    QString _address;
};

} // namespace vx::test
