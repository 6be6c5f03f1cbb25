#pragma once

#include "relay/mqtt_client.h"
#include "relay/relay_manager.h"
#include "relay/tls_context.h"
#include "util/broadcast_channel.h"
#include "util/time_source.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <memory>
#include <optional>

namespace vx {

// The periods of the relay connection; tests shorten them.
struct RelayPeriods {
    int keepAliveS = 30;                  // ping period, and the keep-alive of the CONNECT packet
    qint64 monitorMs = 10000;             // how often the connection monitor looks
    std::optional<qint64> silenceLimitMs; // silence the monitor tolerates; none: keep-alive plus 15 s
    qint64 reconnectMs = 3000;            // wait after a loss before the next attempt
    qint64 connectTimeoutMs = 10000;      // an attempt (name, TCP, TLS, CONNACK) that takes longer is given up
    qint64 checkAnswerMs = 5000;          // a check of the connection unanswered this long cuts it
    qint64 silenceLimit() const { return silenceLimitMs ? *silenceLimitMs : (keepAliveS + 15) * qint64(1000); }
};

// Looks up a broker's host name; blocking, so it runs on a worker thread. An
// empty list means the name did not resolve (`error` says why).
using HostResolver = std::function<QList<QHostAddress>(const QString& host, QString& error)>;
QList<QHostAddress> resolveHostBlocking(const QString& host, QString& error);

// Keeps the desktop connected to the relay broker for one pairing: connects
// over TLS with the pairing's client certificate, subscribes to the aux topic,
// publishes on the user topic, cuts a connection that has gone silent and
// reconnects by itself after every loss, until shutdown().
class MQTTManager final : public RelayManager {
public:
    using Periods = RelayPeriods;

    MQTTManager(const ConnectionInfo& info, std::shared_ptr<RelayController> controller, Periods periods = {},
                HostResolver resolver = resolveHostBlocking);
    ~MQTTManager() override;

    void connect() override;
    bool send(const QString& topic, const QByteArray& payload) override;
    void unsubscribeTopic() override;
    void shutdown() override;
    void checkLink() override;

    // The private key in it is wiped at shutdown.
    ConnectionInfo connectionInfo;
    const std::shared_ptr<RelayController> controller;

    bool isConnected() const { return _client && _client->isConnected(); }
    qint64 lastActivityTime() const { return _lastActivityTime; }
    bool isMonitorRunning() const { return _monitorTimer.isActive(); }

private:
    SslContextPtr _generateSecurityContext() const;
    void _resolve();
    void _onResolved(const QList<QHostAddress>& addresses, const QString& error);
    void _connectTo(const QString& address);
    void _onAttemptTimedOut();
    void _onConnectFailed(const QString& error);
    void _onConnected();
    void _onDisconnected();
    void _onAutoReconnect();
    void _onSubscribed(const QString& topic);
    void _onMessage(const MQTTMessage& message);
    void _subscribeToTopic(const QString& topic);
    void _updateLastActivityTime();
    void _startConnectionMonitor();
    void _stopConnectionMonitor();
    void _checkConnection();
    void _onCheckExpired();

    Periods _periods;
    HostResolver _resolver;
    bool _resolving = false; // a lookup runs on a worker thread
    Timer _attemptTimer;
    MQTTClient::Ptr _client;
    Subscription _updatesSubscription;
    Subscription _publishedSubscription;
    qint64 _lastActivityTime = 0;
    quint64 _answersSeen = 0; // what the broker sent (acknowledgements, pongs, publications), for the checks
    quint64 _checkMark = 0;
    Timer _checkTimer;
    Timer _monitorTimer;
    Timer _reconnectTimer;
    bool _shutDown = false;
    // Expires with the manager: a report to the controller may end in our own
    // destruction (logout), and nothing of ours may run after that.
    std::shared_ptr<char> _alive = std::make_shared<char>();
};

// The relay connection manager that reports to `controller`.
std::unique_ptr<RelayManager> createMQTTManager(const ConnectionInfo& info,
                                                std::shared_ptr<RelayController> controller);
// Managers with other periods, for the session's relay factory.
RelayFactory mqttManagerFactory(MQTTManager::Periods periods);

} // namespace vx
