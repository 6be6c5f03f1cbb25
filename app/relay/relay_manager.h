#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace vx {

// What the relay connection manager needs of a pairing.
struct ConnectionInfo {
    QByteArray trustedCertificates;
    QByteArray certificateChain;
    QByteArray privateKey;
    QString host;
    int port = 0;
    QString clientIdentifier;
    QString userTopic;
    QString auxTopic;
};

// One publication received on the relay.
struct MQTTMessage {
    QString topic;
    QByteArray payload;
};

// What the relay connection manager reports to: the session's controller in
// the app; tests and benchmarks put recorders here.
class RelayController {
public:
    virtual ~RelayController() = default;
    virtual void onMQTTSuccessFullyConnected() = 0;
    virtual void onMQTTDisconnected() = 0;
    virtual void onReceive(const MQTTMessage& message) = 0;
};

// The relay connection as the controller sees it. The MQTT manager implements
// it; controller tests plug in a recording fake.
class RelayManager {
public:
    virtual ~RelayManager() = default;
    virtual void connect() = 0;
    // Publishes on `topic`; false when not connected.
    virtual bool send(const QString& topic, const QByteArray& payload) = 0;
    virtual void unsubscribeTopic() = 0;
    // Checks the connection at once instead of waiting for the monitor: one
    // that carries nothing back within a short time is replaced; between
    // attempts, the next one starts now.
    virtual void checkLink() {}
    // Ends the connection for good: no monitor, no reconnection, nothing more delivered.
    virtual void shutdown() = 0;
};

// Makes the relay connection of a pairing, reporting to the given controller.
using RelayFactory =
    std::function<std::unique_ptr<RelayManager>(const ConnectionInfo&, std::shared_ptr<RelayController>)>;

} // namespace vx
