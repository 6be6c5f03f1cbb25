#pragma once

// Feeds one input of outside bytes through the path every relay publication
// takes: MasterController::onReceive opens it (with or without the pairing's
// key) and hands it to the packet processor. Shared by the fuzz target and by
// the unit test that replays the kept inputs under the normal build.
//
// Input layout: the first byte picks the mode, the rest is the payload.
//   mode % 3 == 0  no key: the payload is the received packet
//   mode % 3 == 1  with a key: the payload is the received (sealed) packet as is
//   mode % 3 == 2  with a key: the payload is a plaintext packet that is sealed
//                  first, nonce first, as the phone does, so that it passes
//                  authentication and reaches the processor

#include "models/conversation.h"
#include "models/conversation_registry.h"
#include "relay/relay_manager.h"
#include "session/master_controller.h"

#include <QCoreApplication>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sodium.h>

namespace vx::fuzz {

class SilentRelay : public RelayManager {
public:
    void connect() override {}
    bool send(const QString&, const QByteArray&) override { return true; }
    void unsubscribeTopic() override {}
    void shutdown() override {}
};

struct HarnessKeys {
    unsigned char desktopPublic[crypto_box_PUBLICKEYBYTES];
    unsigned char desktopSecret[crypto_box_SECRETKEYBYTES];
    unsigned char phonePublic[crypto_box_PUBLICKEYBYTES];
    unsigned char phoneSecret[crypto_box_SECRETKEYBYTES];

    HarnessKeys()
    {
        if (sodium_init() < 0) std::abort();
        // Fixed keys, so that a kept input means the same on every run.
        unsigned char seed[crypto_box_SEEDBYTES];
        for (unsigned i = 0; i < sizeof seed; ++i)
            seed[i] = static_cast<unsigned char>(i);
        crypto_box_seed_keypair(desktopPublic, desktopSecret, seed);
        seed[0] ^= 0xFF;
        crypto_box_seed_keypair(phonePublic, phoneSecret, seed);
    }
    static const HarnessKeys& get()
    {
        static const HarnessKeys keys;
        return keys;
    }
};

// A controller paired through a relay that goes nowhere, sealed or not as asked.
inline MasterController& pairedController(bool sealed)
{
    auto& existing = MasterController::instance();
    const bool ours = dynamic_cast<SilentRelay*>(existing.mqttManager.get()) != nullptr;
    if (!ours || (existing.boxKey() != nullptr) != sealed) {
        MasterController::destroyInstance();
        auto& controller = MasterController::instance();
        controller.setRelayFactory([](const ConnectionInfo&, const std::shared_ptr<RelayController>&) {
            return std::make_unique<SilentRelay>();
        });
        MQTTConnectionInfo info;
        info.clientCertificate = QStringLiteral("Y2VydA==");
        info.privateKey = QStringLiteral("key");
        info.userTopic = QStringLiteral("PRV/user");
        info.auxTopic = QStringLiteral("aux");
        info.mqttServers = {MQTTServerInfo{QStringLiteral("localhost"), 8883}};
        std::optional<CommunicationKey> key;
        if (sealed) {
            const auto& k = HarnessKeys::get();
            key = CommunicationKey{QByteArray(reinterpret_cast<const char*>(k.desktopSecret), 32),
                                   QByteArray(reinterpret_cast<const char*>(k.phonePublic), 32)};
        }
        controller.activate(info, key);
    }
    return MasterController::instance();
}

// `beforeForgetting`, when given, runs once the packet has been processed and
// its announcements delivered, while its conversations still exist.
inline void runPacketInput(const uint8_t* data, size_t size, const std::function<void()>& beforeForgetting = {})
{
    if (size == 0) return;
    const int mode = data[0] % 3;
    QByteArray payload(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    if (mode == 2) {
        const auto& k = HarnessKeys::get();
        QByteArray sealed(crypto_box_NONCEBYTES + crypto_box_MACBYTES + payload.size(), '\0');
        auto* out = reinterpret_cast<unsigned char*>(sealed.data());
        // A zero nonce keeps every run of an input identical; the bytes after
        // opening do not depend on it.
        if (crypto_box_easy(out + crypto_box_NONCEBYTES, reinterpret_cast<const unsigned char*>(payload.constData()),
                            static_cast<unsigned long long>(payload.size()), out, k.desktopPublic, k.phoneSecret) != 0)
            std::abort();
        payload = sealed;
    }
    auto& controller = pairedController(mode != 0);
    controller.onReceive(MQTTMessage{QStringLiteral("aux"), payload});
    // Deliver what the store announced, then forget it so that inputs do not pile up.
    QCoreApplication::sendPostedEvents();
    if (beforeForgetting) beforeForgetting();
    MasterController::instance().conversations().clear();
    controller.contacts.clear();
    MasterController::instance().conversations().select(nullptr);
    QCoreApplication::sendPostedEvents();
}

} // namespace vx::fuzz
