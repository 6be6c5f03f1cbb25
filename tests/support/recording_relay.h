#pragma once

// The fake relay of the tests. It records every packet the client publishes:
// the controller gets it through its relay factory, so packets leave through
// the real path (request builder, seal, MasterController::sendPacket) and end
// up in a list instead of a broker.

#include "relay/relay_manager.h"
#include "session/master_controller.h"
#include "util/time_source.h"

#include <QByteArray>
#include <QList>
#include <memory>
#include <optional>
#include <vector>

namespace vx::test {

// What the fake relays of a test saw: every publication in order, how the
// last one was made, and how often relays were made, connected, unsubscribed
// and shut down.
struct RelayLog {
    struct Publication {
        QString topic;
        QByteArray payload;
        qint64 atMs = 0; // the client's clock when it was published
    };
    QList<Publication> sent;
    ConnectionInfo info;
    int created = 0;
    int connects = 0;
    int unsubscribes = 0;
    int shutdowns = 0;
    // What send() answers: false plays a relay whose connection is down.
    bool connected = true;
    // Plays a phone that answers every contact request (a probe) with an
    // empty contact list, soon after (unsealed traffic only).
    bool answerProbes = false;
    int checks = 0; // how often the controller asked for a check of the link

    QList<QByteArray> payloads() const
    {
        QList<QByteArray> out;
        for (const auto& p : sent)
            out << p.payload;
        return out;
    }
};

// The one fake relay of the tests: records into a RelayLog.
class RecordingRelay : public RelayManager {
public:
    explicit RecordingRelay(std::shared_ptr<RelayLog> log, std::shared_ptr<RelayController> controller = nullptr)
        : _log(std::move(log)), _controller(std::move(controller))
    {
    }
    void connect() override { ++_log->connects; }
    bool send(const QString& topic, const QByteArray& payload) override
    {
        _log->sent.append({topic, payload, nowMs()});
        if (_log->answerProbes && _log->connected && _controller && payload.size() >= 3 &&
            static_cast<quint8>(payload.at(2)) == 3) {
            // The answer comes on the clock of the time source, at once, as
            // a fast phone's would: never before the probe has gone out.
            RelayController* controller = _controller.get();
            _answers.push_back(Timer::singleShot(0, [controller] {
                controller->onReceive(MQTTMessage{QStringLiteral("aux/topic"), QByteArray("\x00\x00\x02", 3)});
            }));
        }
        return _log->connected;
    }
    void unsubscribeTopic() override { ++_log->unsubscribes; }
    void shutdown() override { ++_log->shutdowns; }
    void checkLink() override { ++_log->checks; }

private:
    std::shared_ptr<RelayLog> _log;
    std::shared_ptr<RelayController> _controller;
    // Dropped with the relay: an answer never reaches a controller that gave it up.
    std::vector<Timer> _answers;
};

// A relay factory for MasterController::setRelayFactory whose relays record
// into `log`; the controller keeps the log alive as long as it may use it.
inline RelayFactory recordingRelays(std::shared_ptr<RelayLog> log)
{
    return [log](const ConnectionInfo& info,
                 std::shared_ptr<RelayController> controller) -> std::unique_ptr<RelayManager> {
        ++log->created;
        log->info = info;
        return std::make_unique<RecordingRelay>(log, std::move(controller));
    };
}

// The same for a log that outlives every controller that uses it (a member of the test object).
inline RelayFactory recordingRelays(RelayLog& log)
{
    return recordingRelays(std::shared_ptr<RelayLog>(std::shared_ptr<RelayLog>(), &log));
}

// While alive, MasterController::instance() is a fresh controller activated on
// a recording relay; without a key the packets are unsealed.
class PacketRecorder {
public:
    explicit PacketRecorder(const std::optional<CommunicationKey>& key = std::nullopt)
        : _log(std::make_shared<RelayLog>())
    {
        MasterController::destroyInstance();
        auto& controller = MasterController::instance();
        controller.setRelayFactory(recordingRelays(_log));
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
    QList<QByteArray> packets() const { return _log->payloads(); }
    const QList<RelayLog::Publication>& publications() const { return _log->sent; }
    // Unsealed packets of one type, reduced to their message bytes.
    QList<QByteArray> messagesOfType(int type) const
    {
        QList<QByteArray> out;
        for (const auto& p : _log->sent) {
            if (p.payload.size() >= 3 && static_cast<quint8>(p.payload.at(2)) == type) out << p.payload.mid(3);
        }
        return out;
    }
    void clear() { _log->sent.clear(); }
    RelayLog& log() { return *_log; }

private:
    std::shared_ptr<RelayLog> _log;
};

} // namespace vx::test
