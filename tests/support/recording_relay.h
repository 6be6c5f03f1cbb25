#pragma once

// Records every packet the client publishes: a fresh MasterController is
// activated with a fake relay (RelayManager) through the controller's relay
// factory, so packets leave through the real path (request builder, seal,
// MasterController::sendPacket) and end up in a list instead of a broker.

#include "relay/relay_manager.h"
#include "session/master_controller.h"
#include "util/time_source.h"

#include <QByteArray>
#include <QList>
#include <memory>
#include <optional>

namespace vx::test {

class RecordingRelay : public RelayManager {
public:
    struct Publication {
        QString topic;
        QByteArray payload;
        qint64 atMs; // the client's clock when it was published
    };
    explicit RecordingRelay(std::shared_ptr<QList<Publication>> log) : _log(std::move(log)) {}
    void connect() override {}
    bool send(const QString& topic, const QByteArray& payload) override
    {
        _log->append({topic, payload, nowMs()});
        return true;
    }
    void unsubscribeTopic() override {}
    void shutdown() override {}

private:
    std::shared_ptr<QList<Publication>> _log;
};

// While alive, MasterController::instance() is a fresh controller activated on
// a recording relay; without a key the packets are unsealed.
class PacketRecorder {
public:
    explicit PacketRecorder(const std::optional<CommunicationKey>& key = std::nullopt)
        : _log(std::make_shared<QList<RecordingRelay::Publication>>())
    {
        MasterController::destroyInstance();
        auto& controller = MasterController::instance();
        auto log = _log;
        controller.setRelayFactory([log](const ConnectionInfo&, MasterController&) -> std::unique_ptr<RelayManager> {
            return std::make_unique<RecordingRelay>(log);
        });
        MQTTConnectionInfo info;
        info.privateKey = QStringLiteral("-----BEGIN PRIVATE KEY-----\nAA==\n-----END PRIVATE KEY-----\n");
        info.clientCertificate = QStringLiteral("QUFBQQ==");
        info.userTopic = QStringLiteral("user/topic");
        info.auxTopic = QStringLiteral("aux/topic");
        info.mqttServers = {MQTTServerInfo{QStringLiteral("127.0.0.1"), 8883}};
        controller.activate(info, key);
    }
    ~PacketRecorder() { MasterController::destroyInstance(); }
    PacketRecorder(const PacketRecorder&) = delete;
    PacketRecorder& operator=(const PacketRecorder&) = delete;

    // The published payloads, in order.
    QList<QByteArray> packets() const
    {
        QList<QByteArray> out;
        for (const auto& p : *_log)
            out << p.payload;
        return out;
    }
    const QList<RecordingRelay::Publication>& publications() const { return *_log; }
    // Unsealed packets of one type, reduced to their message bytes.
    QList<QByteArray> messagesOfType(int type) const
    {
        QList<QByteArray> out;
        for (const auto& p : *_log) {
            if (p.payload.size() >= 3 && static_cast<quint8>(p.payload.at(2)) == type) out << p.payload.mid(3);
        }
        return out;
    }
    void clear() { _log->clear(); }

private:
    std::shared_ptr<QList<RecordingRelay::Publication>> _log;
};

} // namespace vx::test
