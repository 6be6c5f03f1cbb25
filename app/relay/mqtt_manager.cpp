#include "relay/mqtt_manager.h"

#include "util/errors.h"
#include "util/log.h"
#include "util/secure_memory.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <thread>

namespace vx {
namespace {

constexpr int kSubscribeQos = 2; // exactly once
constexpr int kPublishQos = 0;   // at most once

QString describe(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

QList<QHostAddress> resolveHostBlocking(const QString& host, QString& error)
{
    const QHostInfo info = QHostInfo::fromName(host);
    if (info.error() != QHostInfo::NoError) error = info.errorString();
    return info.addresses();
}

MQTTManager::MQTTManager(const ConnectionInfo& info, std::shared_ptr<RelayController> reportTo, Periods periods,
                         HostResolver resolver)
    : connectionInfo(info), controller(std::move(reportTo)), _periods(periods), _resolver(std::move(resolver))
{
}

MQTTManager::~MQTTManager()
{
    shutdown();
}

void MQTTManager::connect()
{
    if (_shutDown) return;
    // A new client for every attempt; the previous one, if any, goes.
    _client.reset();
    // One deadline for the whole attempt: a broker that drops every packet
    // neither refuses nor answers, and a frozen one accepts TCP but no TLS.
    _attemptTimer = Timer::singleShot(_periods.connectTimeoutMs, [this] { _onAttemptTimedOut(); });
    const QHostAddress literal(connectionInfo.host);
    if (!literal.isNull() || !_resolver) {
        _connectTo(connectionInfo.host);
        return;
    }
    _resolve();
}

void MQTTManager::_resolve()
{
    // A lookup of an earlier attempt that still hangs answers for this one;
    // no second thread is started behind it.
    if (_resolving) return;
    _resolving = true;
    const std::weak_ptr<char> alive = _alive;
    const QString host = connectionInfo.host;
    std::thread([resolver = _resolver, host, alive, this] {
        QString error;
        QList<QHostAddress> addresses;
        try {
            addresses = resolver(host, error);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        // Called from the lookup thread: the answer goes to the main thread,
        // where the manager may be gone by now.
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || alive.expired()) return;
        QMetaObject::invokeMethod(
            app,
            [alive, this, addresses, error] {
                if (alive.expired()) return;
                _onResolved(addresses, error);
            },
            Qt::QueuedConnection);
    }).detach();
}

void MQTTManager::_onResolved(const QList<QHostAddress>& addresses, const QString& error)
{
    _resolving = false;
    if (_shutDown) return;
    // The attempt that asked may have given up meanwhile: the current one, if
    // it waits for an address, takes the answer; between attempts it is dropped.
    if (!_attemptTimer.isActive() || _client) return;
    QHostAddress address;
    for (const QHostAddress& candidate : addresses) {
        if (candidate.protocol() == QAbstractSocket::IPv4Protocol) {
            address = candidate;
            break;
        }
        if (address.isNull()) address = candidate;
    }
    if (address.isNull()) {
        _onConnectFailed(QStringLiteral("Relay host %1 did not resolve: %2")
                             .arg(connectionInfo.host, error.isEmpty() ? QStringLiteral("no address") : error));
        return;
    }
    _connectTo(address.toString());
}

void MQTTManager::_connectTo(const QString& address)
{
    try {
        _client = MQTTClient::create(address, connectionInfo.port, connectionInfo.clientIdentifier);
        _client->onConnected = [this] { _onConnected(); };
        _client->onConnectFailed = [this](const QString& error) { _onConnectFailed(error); };
        _client->onDisconnected = [this] { _onDisconnected(); };
        _client->onAutoReconnect = [this] { _onAutoReconnect(); };
        _client->onSubscribed = [this](const QString& topic) { _onSubscribed(topic); };
        _client->pongCallback = [this] {
            ++_answersSeen;
            _updateLastActivityTime();
        };
        // The broker's certificate is checked against the name we were given,
        // whatever address it resolved to.
        const SslContextPtr context = _generateSecurityContext();
        _client->connect(context.get(), _periods.keepAliveS);
    } catch (const std::exception& e) {
        _onConnectFailed(describe(e));
    }
}

void MQTTManager::_onAttemptTimedOut()
{
    if (_shutDown || isConnected()) return;
    _onConnectFailed(QStringLiteral("Relay connection attempt timed out after %1 ms").arg(_periods.connectTimeoutMs));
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
    _attemptTimer.cancel();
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
        log(QStringLiteral("[MQTT client] Subscribing to ") + logId(topic.trimmed()));
        _client->subscribe(topic, kSubscribeQos);
    } catch (const std::exception& e) {
        log(describe(e));
    }
}

void MQTTManager::_onSubscribed(const QString&)
{
    ++_answersSeen;
    _updateLastActivityTime();
}

void MQTTManager::_onMessage(const MQTTMessage& message)
{
    ++_answersSeen;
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
    // Whatever happens below, exactly one new attempt follows this loss.
    _attemptTimer.cancel();
    _checkTimer.cancel();
    _reconnectTimer.cancel();
    try {
        if (_client) {
            // This client reports nothing more, so telling it to disconnect
            // cannot bring us back here.
            _client->onDisconnected = nullptr;
            _client->onConnectFailed = nullptr;
            _client->onConnected = nullptr;
            _client->disconnect();
        }
        // Silence is not measured while there is no connection.
        if (_monitorTimer.isActive()) _stopConnectionMonitor();
        log(QStringLiteral("************On disconnected called********"));
        const std::weak_ptr<char> alive = _alive;
        try {
            controller->onMQTTDisconnected();
        } catch (const std::exception& e) {
            log(describe(e));
        }
        if (alive.expired() || _shutDown) return;
        _updatesSubscription.cancel();
        _publishedSubscription.cancel();
    } catch (const std::exception& e) {
        log(describe(e));
    }
    if (_shutDown) return;
    _reconnectTimer = Timer::singleShot(_periods.reconnectMs, [this] {
        log(QStringLiteral("*********Manual Reconnection calling from future *******"));
        connect();
    });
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

void MQTTManager::checkLink()
{
    if (_shutDown) return;
    if (!isConnected()) {
        // Between attempts the next one starts now instead of after the pause;
        // an attempt under way goes on.
        if (_reconnectTimer.isActive()) {
            _reconnectTimer.cancel();
            connect();
        }
        return;
    }
    if (_checkTimer.isActive()) return;
    // The aux topic's subscription is made again: the broker's acknowledgement
    // is activity, and a connection that carries none back within the time is
    // dead, whatever the socket says. Only what the broker sends counts: a
    // publication of our own completes without it.
    _checkMark = _answersSeen;
    _checkTimer = Timer::singleShot(_periods.checkAnswerMs, [this] { _onCheckExpired(); });
    _subscribeToTopic(connectionInfo.auxTopic);
}

void MQTTManager::_onCheckExpired()
{
    if (_shutDown || !isConnected() || _answersSeen != _checkMark) return;
    log(QStringLiteral("Relay connection check unanswered: disconnecting"));
    if (_monitorTimer.isActive()) _stopConnectionMonitor();
    // As the monitor does: the client reports the loss, which reconnects.
    _client->disconnect();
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
    _attemptTimer.cancel();
    _monitorTimer.cancel();
    _checkTimer.cancel();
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
    // The key of the pairing lives on only where others still hold it.
    secureClear(connectionInfo.privateKey);
}

RelayFactory mqttManagerFactory(MQTTManager::Periods periods)
{
    return [periods](const ConnectionInfo& info,
                     std::shared_ptr<RelayController> controller) -> std::unique_ptr<RelayManager> {
        return std::make_unique<MQTTManager>(info, std::move(controller), periods);
    };
}

std::unique_ptr<RelayManager> createMQTTManager(const ConnectionInfo& info, std::shared_ptr<RelayController> controller)
{
    return mqttManagerFactory(MQTTManager::Periods{})(info, std::move(controller));
}

} // namespace vx
