#pragma once

#include "broker_fixture.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>

struct mosquitto;

namespace vx::test {

// The other end of the relay, as the phone would be: an independent
// libmosquitto client with the phone's certificate, running libmosquitto's own
// network thread. Everything it records is guarded; tests poll it.
class PeerClient {
public:
    explicit PeerClient(const RelayBroker& broker, const QString& clientId = QStringLiteral("phone-peer"));
    // A broker elsewhere (the sandbox's): its trust anchor, the phone's certificate and key, its port.
    PeerClient(const QString& caFile, const QString& certFile, const QString& keyFile, int port,
               const QString& clientId);
    ~PeerClient();

    // Starts connecting; poll isConnected().
    bool connect();
    bool isConnected() const { return _connected.load(); }
    bool subscribe(const QString& topic, int qos);
    bool isSubscribed() const { return _subscribed.load() > 0; }
    bool publish(const QString& topic, const QByteArray& payload, int qos);
    QList<QByteArray> received() const;
    int receivedCount() const;
    // Called on the client's network thread for every publication.
    void setOnMessage(std::function<void(const QByteArray&)> callback) { _onMessage = std::move(callback); }

private:
    void setUp(const QString& clientId);

    QByteArray _caFile;
    QByteArray _certFile;
    QByteArray _keyFile;
    int _port = 0;
    struct mosquitto* _mosq = nullptr;
    std::atomic<bool> _connected{false};
    std::atomic<int> _subscribed{0};
    mutable std::mutex _mutex;
    QList<QByteArray> _received;
    std::function<void(const QByteArray&)> _onMessage;
};

} // namespace vx::test
