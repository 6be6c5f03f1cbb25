#include "mqtt/mqtt_manager.h"

#include "master_controller.h"
#include "util/errors.h"
#include "util/log.h"

namespace vx {
namespace {

constexpr int kSubscribeQos = 2; // exactly once
constexpr int kPublishQos = 0;   // at most once

QString describe(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// Forwards the manager's reports to the master controller.
class MasterControllerReports final : public RelayController {
public:
    explicit MasterControllerReports(MasterController& controller) : _controller(controller) {}
    void onMQTTSuccessFullyConnected() override { _controller.onMQTTSuccessFullyConnected(); }
    void onMQTTDisconnected() override { _controller.onMQTTDisconnected(); }
    void onReceive(const MQTTMessage& message) override { _controller.onReceive(message); }

private:
    MasterController& _controller;
};

} // namespace

MQTTManager::MQTTManager(const ConnectionInfo& info, std::shared_ptr<RelayController> reportTo, Periods periods)
    : connectionInfo(info), controller(std::move(reportTo)), _periods(periods)
{
}

MQTTManager::~MQTTManager()
{
    shutdown();
}

void MQTTManager::connect()
{
    if (_shutDown) return;
    try {
        // A new client for every attempt; the previous one, if any, goes.
        _client.reset();
        _client = MQTTClient::create(connectionInfo.host, connectionInfo.port, connectionInfo.clientIdentifier);
        _client->onConnected = [this] { _onConnected(); };
        _client->onConnectFailed = [this](const QString& error) { _onConnectFailed(error); };
        _client->onDisconnected = [this] { _onDisconnected(); };
        _client->onAutoReconnect = [this] { _onAutoReconnect(); };
        _client->onSubscribed = [this](const QString& topic) { _onSubscribed(topic); };
        _client->pongCallback = [this] { _updateLastActivityTime(); };
        const SslContextPtr context = _generateSecurityContext();
        _client->connect(context.get(), _periods.keepAliveS);
    } catch (const std::exception& e) {
        _onConnectFailed(describe(e));
    }
}

void MQTTManager::_onConnectFailed(const QString& error)
{
    log(QStringLiteral("^^^^^ Error on Connect ^^^^^^"));
    log(error);
    _onDisconnected();
}

SslContextPtr MQTTManager::_generateSecurityContext() const
{
    return makeClientTlsContext(connectionInfo.certificateChain, connectionInfo.privateKey,
                                connectionInfo.trustedCertificates, connectionInfo.host);
}

void MQTTManager::_onConnected()
{
    _publishedSubscription = _client->listenPublished([this] { _updateLastActivityTime(); });
    _updatesSubscription = _client->listenUpdates([this](const MQTTMessage& message) { _onMessage(message); });
    _startConnectionMonitor();
    _subscribeToTopic(connectionInfo.auxTopic);
    try {
        controller->onMQTTSuccessFullyConnected();
    } catch (const std::exception& e) {
        log(describe(e));
    }
}

void MQTTManager::_subscribeToTopic(const QString& topic)
{
    if (!isConnected()) return;
    try {
        log(QStringLiteral("[MQTT client] Subscribing to ") + topic.trimmed());
        _client->subscribe(topic, kSubscribeQos);
    } catch (const std::exception& e) {
        log(describe(e));
    }
}

void MQTTManager::_onSubscribed(const QString&)
{
    _updateLastActivityTime();
}

void MQTTManager::_onMessage(const MQTTMessage& message)
{
    _updateLastActivityTime();
    try {
        controller->onReceive(MQTTMessage{message.topic, message.payload});
    } catch (const std::exception& e) {
        log(describe(e));
    }
}

void MQTTManager::_onDisconnected()
{
    if (_shutDown) return;
    try {
        if (_client) {
            // This client reports nothing more, so telling it to disconnect
            // cannot bring us back here.
            _client->onDisconnected = nullptr;
            _client->onConnectFailed = nullptr;
            _client->disconnect();
        }
        log(QStringLiteral("************On disconnected called********"));
        const std::weak_ptr<char> alive = _alive;
        controller->onMQTTDisconnected();
        if (alive.expired() || _shutDown) return;
        _updatesSubscription.cancel();
        _publishedSubscription.cancel();
        _reconnectTimer = Timer::singleShot(_periods.reconnectMs, [this] {
            log(QStringLiteral("*********Manual Reconnection calling from future *******"));
            connect();
        });
    } catch (const std::exception& e) {
        log(describe(e));
    }
}

void MQTTManager::_onAutoReconnect()
{
    // The client's own reconnection is off; the manager reconnects by itself.
    throw Error(QStringLiteral("This shouldn't be happening"));
}

void MQTTManager::_updateLastActivityTime()
{
    _lastActivityTime = nowMs();
    log(QStringLiteral("**********Updating time************"));
}

void MQTTManager::_startConnectionMonitor()
{
    log(QStringLiteral("******Starting connection monitor**********"));
    _updateLastActivityTime();
    _monitorTimer = Timer::periodic(_periods.monitorMs, [this] { _checkConnection(); });
}

void MQTTManager::_stopConnectionMonitor()
{
    log(QStringLiteral("****** stopping connection monitor**********"));
    _monitorTimer.cancel();
}

void MQTTManager::_checkConnection()
{
    // Silence counts in whole seconds, as the keep-alive does.
    const qint64 silentSeconds = (nowMs() - _lastActivityTime) / 1000;
    if (silentSeconds * 1000 <= _periods.silenceLimit()) return;
    log(QStringLiteral("************************ DISCONNECTING BY TIMER***********"));
    _stopConnectionMonitor();
    // The client reports the disconnection through _onDisconnected, which reconnects.
    if (_client) _client->disconnect();
}

bool MQTTManager::send(const QString& topic, const QByteArray& payload)
{
    try {
        if (!isConnected()) return false;
        _client->publish(topic, payload, kPublishQos, false);
        return true;
    } catch (const std::exception& e) {
        log(describe(e));
        return false;
    }
}

void MQTTManager::unsubscribeTopic()
{
    if (!isConnected()) return;
    try {
        log(QStringLiteral("[MQTT client] unsubscribing"));
        _client->unsubscribe(connectionInfo.userTopic);
        _client->unsubscribe(connectionInfo.auxTopic);
    } catch (const std::exception& e) {
        log(describe(e));
    }
}

void MQTTManager::shutdown()
{
    if (_shutDown) return;
    _shutDown = true;
    _reconnectTimer.cancel();
    _monitorTimer.cancel();
    _updatesSubscription.cancel();
    _publishedSubscription.cancel();
    if (_client) {
        _client->onConnected = nullptr;
        _client->onConnectFailed = nullptr;
        _client->onDisconnected = nullptr;
        _client->onSubscribed = nullptr;
        _client->pongCallback = nullptr;
        _client->disconnect();
        _client.reset();
    }
}

RelayFactory mqttManagerFactory(MQTTManager::Periods periods)
{
    return [periods](const ConnectionInfo& info, MasterController& controller) -> std::unique_ptr<RelayManager> {
        return std::make_unique<MQTTManager>(info, std::make_shared<MasterControllerReports>(controller), periods);
    };
}

std::unique_ptr<RelayManager> createMQTTManager(const ConnectionInfo& info, MasterController& controller)
{
    return mqttManagerFactory(MQTTManager::Periods{})(info, controller);
}

} // namespace vx
