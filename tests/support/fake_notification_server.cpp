#include "fake_notification_server.h"

#include <QDBusConnection>
#include <QTest>

namespace vx::test {

PrivateSessionBus::~PrivateSessionBus()
{
    stop();
}

bool PrivateSessionBus::start()
{
    _process.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address"});
    if (!_process.waitForStarted()) return false;
    if (!QTest::qWaitFor([&] { return _process.canReadLine(); }, 10000)) return false;
    _address = QString::fromUtf8(_process.readLine()).trimmed();
    if (_address.isEmpty()) return false;
    qputenv("DBUS_SESSION_BUS_ADDRESS", _address.toUtf8());
    return true;
}

void PrivateSessionBus::stop()
{
    if (_process.state() == QProcess::NotRunning) return;
    _process.terminate();
    _process.waitForFinished(5000);
}

const QString FakeNotificationServer::service = QStringLiteral("org.freedesktop.Notifications");
const QString FakeNotificationServer::path = QStringLiteral("/org/freedesktop/Notifications");

QList<uint> FakeNotificationServer::replacesIds() const
{
    QList<uint> out;
    for (const Shown& s : shown)
        out << s.replacesId;
    return out;
}

QStringList FakeNotificationServer::summaries() const
{
    QStringList out;
    for (const Shown& s : shown)
        out << s.summary;
    return out;
}

QStringList FakeNotificationServer::bodies() const
{
    QStringList out;
    for (const Shown& s : shown)
        out << s.body;
    return out;
}

QList<QStringList> FakeNotificationServer::actions() const
{
    QList<QStringList> out;
    for (const Shown& s : shown)
        out << s.actions;
    return out;
}

bool FakeNotificationServer::serve(const QString& address, const QString& connectionName)
{
    auto connection = QDBusConnection::connectToBus(address, connectionName);
    return connection.isConnected() && connection.registerObject(path, this, QDBusConnection::ExportAllSlots) &&
           connection.registerService(service);
}

void FakeNotificationServer::stopServing(const QString& connectionName)
{
    auto connection = QDBusConnection(connectionName);
    connection.unregisterService(service);
    connection.unregisterObject(path);
    QDBusConnection::disconnectFromBus(connectionName);
}

uint FakeNotificationServer::Notify(const QString&, uint replacesId, const QString&, const QString& summary,
                                    const QString& body, const QStringList& actions, const QVariantMap& hints, int)
{
    const uint id = replacesId != 0 ? replacesId : ++lastId;
    shown.append({id, replacesId, summary, body, actions, hints});
    return id;
}

} // namespace vx::test
