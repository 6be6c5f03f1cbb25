#pragma once

#include "fake_time.h"
#include "https_stub.h"
#include "recording_relay.h"
#include "relay/relay_manager.h"
#include "session/master_controller.h"
#include "session/qr_manager.h"
#include "test_env.h"
#include "util/rsa_key_supply.h"
#include "util/settings.h"

#include <QList>
#include <memory>
#include <optional>

namespace vx::test {

// One RSA key pair for the whole run. Every pairing attempt asks for a fresh
// 2048-bit key, which costs a worker thread a good fraction of a second of CPU;
// the attempts of these tests need a key, not a new one each time.
inline const RsaKeyPair& keyMadeOnce()
{
    static const RsaKeyPair pair = RsaKeyHelper::generateKeyPair();
    return pair;
}

// A fresh controller with a recording relay, the pairing service played by a
// local HTTPS stub, the fake clock, nominal retry jitter, the log captured and
// the key made once handed to every attempt.
struct PairingFixture {
    FakeTimeSource clock;
    NominalRetryJitter jitter;
    LogCapture log;
    HttpsStub stub;
    QList<LifeCycle> lifeCycle;
    std::optional<ConnectionInfo> connection;
    std::shared_ptr<RelayLog> relay = std::make_shared<RelayLog>();
    QList<QString> retries;
    Subscription lifeCycleSubscription;
    Settings previousSettings = settings();

    PairingFixture()
    {
        abandonPairingAttempts();
        MasterController::destroyInstance();
        pairingClientSettings() = PairingClientSettings{};
        pairingClientSettings().onRetry = [this](const std::exception& e) { retries << QString::fromUtf8(e.what()); };
        RsaKeySupply::setMaker([key = keyMadeOnce()] { return key; });
        stub.useForPairing();
        auto& controller = MasterController::instance();
        controller.setRelayFactory(
            [this, relays = recordingRelays(relay)](const ConnectionInfo& info, std::shared_ptr<RelayController> c) {
                connection = info;
                return relays(info, std::move(c));
            });
        lifeCycleSubscription =
            controller.lifeCycleStream().listen([this](const LifeCycle& code) { lifeCycle << code; });
    }
    ~PairingFixture()
    {
        // Attempts still in flight must not reach this fixture or the next test's controller.
        abandonPairingAttempts();
        pairingClientSettings() = PairingClientSettings{};
        RsaKeySupply::setMaker({});
        settings() = previousSettings;
    }
    int logCount(const QString& line) const { return static_cast<int>(log.lines().count(line)); }
};

} // namespace vx::test
