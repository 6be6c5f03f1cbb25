#pragma once

#include "models/contact.h"
#include "models/credential_models.h"
#include "protocol/packet.h"
#include "protocol/request_maker.h"
#include "relay/link_watch.h"
#include "relay/relay_manager.h"
#include "session/life_cycle.h"
#include "util/broadcast_channel.h"
#include "util/time_source.h"
#include "util/tls_material.h"

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace vx {

class Conversation;
class ConversationRegistry;
class Outbox;
class PacketProcessor;
class PacketSink;

// Owns the paired connection and the session's conversations: the registry,
// the pairing answer, the TLS material, the packet keys, the relay connection,
// the request builder and the packet processor. Every packet enters and leaves
// through here; the layers below reach it only through the seams it hands
// them (the registry's outbox, the processor's sink, the request builder's
// outlet, the relay's reports).
class MasterController final : public PacketOutlet {
public:
    static MasterController& instance();
    // Drops the instance (at exit, and between tests); the next instance() builds a fresh one.
    static void destroyInstance();

    MasterController(const MasterController&) = delete;
    MasterController& operator=(const MasterController&) = delete;
    ~MasterController() override;

private:
    // First made and last gone: everything below may point into it.
    std::shared_ptr<ConversationRegistry> _conversations;
    // Made before the processor that writes to it.
    std::unique_ptr<PacketSink> _packetSink;

public:
    // The conversations of this session; the store's messages leave through
    // this controller.
    ConversationRegistry& conversations() const { return *_conversations; }

    // Periods of the two timers; tests shorten them.
    struct Periods {
        qint64 contactsMs = 30000;
        qint64 peerCheckMs = 3000;
        qint64 peerSilenceMs = 30000;
        // How long the relay may be gone before the screens give up the home
        // for the full-screen "Reconnecting..." view; a shorter loss shows a
        // banner over the conversation list and keeps what is open.
        qint64 reconnectingViewAfterMs = 30000;
        // How long the phone may take to answer a probe before it counts as
        // silent (messages then wait for it) and the relay is checked.
        qint64 probeAnswerMs = 3000;
    };
    Periods periods;

    bool awaitingInitialData = false;
    std::unique_ptr<RelayManager> mqttManager;
    std::unique_ptr<PacketProcessor> _packetProcessor;
    std::unique_ptr<RequestMaker> requestMaker;
    std::optional<QString> userTopic;
    ApiAccessInfo accessInfo;
    std::optional<CommunicationKey> communicationKey;
    qint64 lastPeerActivity = 0;
    int peerStatusListeners = 0;
    Timer contactsTimer;
    Timer peerCheckTimer;
    std::optional<VXTLSInfo> tlsInfo;
    QNetworkAccessManager* httpClient = nullptr;
    QList<Contact> contacts;
    // Whether the relay is up, since when it is down, and whether the phone
    // answers on it; sending waits on it.
    LinkWatch relayLink;

    BroadcastChannel<LifeCycle>& lifeCycleStream() { return _lifeCycleStreamController; }
    BroadcastChannel<int>& peerStatusStream() { return _peerStatusStreamController; }

    void onRequestingQR();
    void onReceivingQR(const ApiAccessInfo& info);
    void onForceUpdate();
    // A pairing attempt ended on an error the user can act on (shown with the reason).
    void onPairingFailed(const QString& reason);
    QString pairingError;

    // Hands the relay credentials over; throws vx::Error when they are incomplete
    // or a relay connection already exists (then nothing of the live pairing changes).
    void activate(const MQTTConnectionInfo& info, const std::optional<CommunicationKey>& key);

    // The phone answered the initial data request (whatever it listed).
    void onInitialDataReceived();

    void onMQTTSuccessFullyConnected();
    void onMQTTDisconnected();
    void onReceive(const MQTTMessage& message);
    void sendPacket(const QByteArray& payload) override;
    void checkPeerConnectionStatus();
    // The computer woke from a suspend or its network changed: the relay is
    // checked at once (a connection that died meanwhile is replaced) and the
    // phone asked for a sign of life.
    void checkLinkNow();
    // Logout: ends the relay connection and forgets the session (timers
    // stopped, keys and credentials wiped, contacts emptied).
    void closeConnection();
    QList<Contact> findContact(const QString& query) const;

    // A TLS configuration with only the pairing's trusted certificates and its
    // client certificate; empty when there is no pairing.
    QSslConfiguration generateSecurityContext() const;

    // The box key of the current pairing, none for unsealed traffic.
    const packet::BoxKey* boxKey() const override { return _boxKey.isValid() ? &_boxKey : nullptr; }

    // What the packet processor writes to: this session's store and roster.
    PacketSink& packetSink() { return *_packetSink; }

    // Where new relay managers come from; tests plug in fakes.
    void setRelayFactory(RelayFactory factory) { _relayFactory = std::move(factory); }

private:
    MasterController();
    void runPeerCheck(bool always);
    void onProbeUnanswered(bool wasAnswering);
    void endSession();

    BroadcastChannel<LifeCycle> _lifeCycleStreamController;
    BroadcastChannel<int> _peerStatusStreamController;
    Subscription _listChangeSubscription;
    packet::BoxKey _boxKey;
    packet::SeenNonces _seenNonces; // of this session's packets
    RelayFactory _relayFactory;
    // What the store sends its messages through.
    std::unique_ptr<Outbox> _outbox;
};

} // namespace vx
