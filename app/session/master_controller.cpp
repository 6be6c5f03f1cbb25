#include "session/master_controller.h"

#include "models/conversation.h"
#include "models/conversation_registry.h"
#include "protocol/packet_processor.h"
#include "protocol/request_maker.h"
#include "relay/mqtt_manager.h"
#include "session/controller_seams.h"
#include "util/errors.h"
#include "util/log.h"
#include "util/secure_memory.h"

#include <QNetworkAccessManager>

namespace vx {
namespace {
std::unique_ptr<MasterController>& holder()
{
    static std::unique_ptr<MasterController> controller;
    return controller;
}
} // namespace

MasterController& MasterController::instance()
{
    auto& h = holder();
    if (!h) h.reset(new MasterController());
    return *h;
}

void MasterController::destroyInstance()
{
    holder().reset();
}

MasterController::MasterController()
    : _conversations(std::make_shared<ConversationRegistry>()),
      _packetSink(std::make_unique<ControllerPacketSink>(*this)),
      _packetProcessor(std::make_unique<PacketProcessor>(*_packetSink)),
      requestMaker(std::make_unique<RequestMaker>(*this)), _relayFactory(&createMQTTManager),
      _outbox(std::make_unique<ControllerOutbox>(*this))
{
    _conversations->setOutbox(_outbox.get());
    _peerStatusStreamController.setOnListen([this] { ++peerStatusListeners; });
    _peerStatusStreamController.setOnCancel([this] {
        if (peerStatusListeners > 0) --peerStatusListeners;
    });
    // Every probe of the phone is a contact request, which the phone always answers.
    relayLink.setProbe([this] { requestMaker->requestContacts(); }, periods.probeAnswerMs,
                       [this](bool wasAnswering) { onProbeUnanswered(wasAnswering); });
    _listChangeSubscription = _conversations->convListStream().listen([this](int) {
        if (awaitingInitialData && !_conversations->all().isEmpty()) {
            awaitingInitialData = false;
            _lifeCycleStreamController.add(LifeCycle::ready);
        }
    });
}

MasterController::~MasterController()
{
    if (mqttManager) mqttManager->shutdown();
    mqttManager.reset();
    endSession();
    _conversations->setOutbox(nullptr);
}

void MasterController::onRequestingQR()
{
    // A paired session is never sent back to the pairing views.
    if (mqttManager) return;
    _lifeCycleStreamController.add(LifeCycle::requestingQR);
}

void MasterController::onReceivingQR(const ApiAccessInfo& info)
{
    if (mqttManager) return;
    accessInfo = info;
    _lifeCycleStreamController.add(LifeCycle::qrReceived);
}

void MasterController::onForceUpdate()
{
    if (mqttManager) return;
    _lifeCycleStreamController.add(LifeCycle::forceUpdate);
}

void MasterController::onPairingFailed(const QString& reason)
{
    if (mqttManager) return;
    pairingError = reason;
    _lifeCycleStreamController.add(LifeCycle::pairingFailed);
}

void MasterController::onMQTTDisconnected()
{
    relayLink.markDown(nowMs());
    _lifeCycleStreamController.add(LifeCycle::reconnecting);
}

void MasterController::onInitialDataReceived()
{
    // The phone has answered the first fetch: the home shows, with its empty
    // state when the phone has nothing to list.
    if (!awaitingInitialData) return;
    awaitingInitialData = false;
    _lifeCycleStreamController.add(LifeCycle::ready);
}

void MasterController::activate(const MQTTConnectionInfo& info, const std::optional<CommunicationKey>& key)
{
    // The live pairing's topic, keys and TLS material are never touched by
    // another hand-over: it is refused before anything changes.
    if (mqttManager) throw Error(QStringLiteral("Not implemented"));

    awaitingInitialData = true;
    _lifeCycleStreamController.add(LifeCycle::pairing);

    if (!info.clientCertificate || info.clientCertificate->isEmpty())
        throw Error(QStringLiteral("Pairing answer holds no client certificate"));
    if (info.privateKey.isEmpty()) throw Error(QStringLiteral("Pairing answer holds no private key"));
    if (info.mqttServers.isEmpty()) throw Error(QStringLiteral("Pairing answer holds no relay server"));
    const MQTTServerInfo& server = info.mqttServers.first();
    if (!server.host || server.host->isEmpty() || !server.port)
        throw Error(QStringLiteral("Pairing answer holds a relay server without host or port"));
    // Throws for a key that does not work, before anything is stored.
    const packet::BoxKey boxKey = key ? packet::BoxKey(*key) : packet::BoxKey();

    userTopic = info.userTopic;
    _boxKey = boxKey;
    communicationKey = key;
    if (!key) log(QStringLiteral("Paired without a device certificate: packets travel unsealed"));

    const QByteArray certificate = QByteArray::fromBase64(info.clientCertificate->toLatin1());
    QByteArray keyBytes;
    keyBytes.reserve(info.privateKey.size());
    for (const QChar c : info.privateKey)
        keyBytes.append(static_cast<char>(c.unicode() & 0xFF));

    tlsInfo = VXTLSInfo{certificate, keyBytes, certificate};

    ConnectionInfo connection;
    connection.trustedCertificates = certificate;
    connection.certificateChain = certificate;
    connection.privateKey = keyBytes;
    connection.host = *server.host;
    connection.port = *server.port;
    connection.clientIdentifier = accessInfo.verifyKey.value_or(QString()).left(22);
    connection.userTopic = info.userTopic.value_or(QString());
    connection.auxTopic = info.auxTopic.value_or(QString());

    delete httpClient;
    httpClient = new QNetworkAccessManager();

    mqttManager = _relayFactory(connection, std::make_shared<ControllerRelayReports>(*this));
    if (mqttManager) mqttManager->connect();
}

QSslConfiguration MasterController::generateSecurityContext() const
{
    if (tlsInfo) return sslConfigurationFor(*tlsInfo);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates({});
    interruptHandshakeOnError(config);
    return config;
}

void MasterController::onMQTTSuccessFullyConnected()
{
    if (awaitingInitialData) {
        _lifeCycleStreamController.add(LifeCycle::fetchingInitialData);
        requestMaker->requestInitialData();
    } else {
        _lifeCycleStreamController.add(LifeCycle::ready);
    }
    // The contact list is asked for at once as a probe: when its answer does
    // not come (the phone not back on the relay yet), the phone counts as
    // silent and is asked again until it answers, so what the new connection
    // missed comes back as soon as the phone does.
    relayLink.setProbe([this] { requestMaker->requestContacts(); }, periods.probeAnswerMs,
                       [this](bool wasAnswering) { onProbeUnanswered(wasAnswering); });
    relayLink.probe(true);
    contactsTimer = Timer::periodic(periods.contactsMs, [this] { requestMaker->requestContacts(); });
    peerCheckTimer = Timer::periodic(periods.peerCheckMs, [this] { runPeerCheck(false); });
    const bool wasDown = !relayLink.isUp();
    // What the phone sent to the open conversation while the link was down
    // went nowhere: the conversation asks for it now.
    if (Conversation* open = _conversations->selectedConversation(); wasDown && !awaitingInitialData && open) {
        try {
            requestMaker->requestIntegrityCheck(*open);
        } catch (const std::exception& e) {
            log(QString::fromUtf8(e.what()));
        }
    }
    // Last: messages waiting for the link go out from here.
    relayLink.markUp();
}

void MasterController::runPeerCheck(bool always)
{
    // A phone that left a probe unanswered is asked at every check until it answers.
    if (always || !relayLink.phoneAnswering() || nowMs() - lastPeerActivity > periods.peerSilenceMs) {
        relayLink.probe(true);
        if (peerStatusListeners > 0) _peerStatusStreamController.add(0);
    }
}

void MasterController::onProbeUnanswered(bool wasAnswering)
{
    // The relay looks up and the phone said nothing, not even to a probe: the
    // phone may be away, or the link dead without a word (a blackhole, a
    // frozen broker). The relay is checked at once when the phone falls
    // silent; the peer check asks the phone again until it answers.
    if (wasAnswering && mqttManager) {
        log(QStringLiteral("The phone did not answer: checking the relay connection"));
        mqttManager->checkLink();
    }
}

void MasterController::checkLinkNow()
{
    if (!mqttManager) return;
    log(QStringLiteral("Checking the relay connection"));
    mqttManager->checkLink();
    if (relayLink.isUp()) relayLink.probe(true);
}

void MasterController::checkPeerConnectionStatus()
{
    runPeerCheck(true);
}

void MasterController::onReceive(const MQTTMessage& message)
{
    lastPeerActivity = nowMs();
    if (peerStatusListeners > 0) _peerStatusStreamController.add(1);
    try {
        const QByteArray plain = packet::open(message.payload, boxKey());
        if (boxKey() && !_seenNonces.remember(message.payload)) {
            log(QStringLiteral("Dropped replayed packet"));
            return;
        }
        // Only a packet that opens with the pairing's key proves the phone
        // answers: the sending policy counts on it.
        relayLink.notePeerPacket();
        _packetProcessor->processPacket(plain);
    } catch (const std::exception& e) {
        log(QStringLiteral("Dropped packet: %1").arg(QString::fromUtf8(e.what())));
    }
}

void MasterController::sendPacket(const QByteArray& payload)
{
    if (mqttManager) mqttManager->send(userTopic.value_or(QString()), payload);
}

void MasterController::closeConnection()
{
    if (mqttManager) {
        // Logout ends the relay connection for good: nothing may reconnect and
        // refill the store afterwards.
        auto manager = std::move(mqttManager);
        manager->unsubscribeTopic();
        manager->shutdown();
    }
    endSession();
}

void MasterController::endSession()
{
    // Nothing of the session outlives it: no timer, no key, no credential, no
    // contact, no message waiting for the link.
    relayLink.end();
    contactsTimer.cancel();
    peerCheckTimer.cancel();
    awaitingInitialData = false;
    lastPeerActivity = 0;
    _conversations->select(nullptr);
    contacts.clear();
    userTopic.reset();
    _boxKey = packet::BoxKey();
    _seenNonces.clear();
    if (communicationKey) {
        secureClear(communicationKey->privateKey);
        communicationKey->peerPublicKey.clear();
        communicationKey.reset();
    }
    if (tlsInfo) {
        secureClear(tlsInfo->privateKey);
        tlsInfo.reset();
    }
    secureClear(accessInfo.accessToken);
    accessInfo = ApiAccessInfo();
    delete httpClient;
    httpClient = nullptr;
}

QList<Contact> MasterController::findContact(const QString& query) const
{
    if (query.isEmpty()) return contacts;
    const QString needle = query.toLower();
    QList<Contact> out;
    for (const Contact& c : contacts) {
        if (c.name.toLower().contains(needle)) out << c;
    }
    return out;
}

} // namespace vx
