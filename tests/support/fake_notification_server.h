#pragma once

// The desktop's notification service as the tests play it, on a private
// session bus of their own.

#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace vx::test {

// A session bus (dbus-daemon) for one test program; while it runs, it is the
// session bus of the process.
class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Starts the bus and points DBUS_SESSION_BUS_ADDRESS at it; false when it does not come up.
    bool start();
    void stop();
    const QString& address() const { return _address; }

private:
    QProcess _process;
    QString _address;
};

// Plays the notification service: announces its capabilities, records every
// notification and every close, and answers a notification with the id it
// replaces or a new one.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    static const QString service;
    static const QString path;

    struct Shown {
        uint id;
        uint replacesId;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    QStringList capabilities;
    QList<Shown> shown;
    QList<uint> closed;
    uint lastId = 0; // the id given last; new ones count up from it

    // The same record, one field of every notification in order.
    QList<uint> replacesIds() const;
    QStringList summaries() const;
    QStringList bodies() const;
    QList<QStringList> actions() const;

    // Serves on a connection of its own, `connectionName`, to the bus at `address`.
    bool serve(const QString& address, const QString& connectionName);
    // Leaves the bus that connection serves on.
    static void stopServing(const QString& connectionName);

public slots:
    QStringList GetCapabilities() { return capabilities; }
    void CloseNotification(uint id) { closed << id; }
    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout);
};

} // namespace vx::test
