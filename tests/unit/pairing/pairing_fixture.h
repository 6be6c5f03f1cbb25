#pragma once

#include "fake_time.h"
#include "https_stub.h"
#include "relay/relay_manager.h"
#include "session/master_controller.h"
#include "session/qr_manager.h"
#include "test_env.h"
#include "util/settings.h"

#include <QList>
#include <memory>
#include <optional>

namespace vx::test {

// A relay that only remembers how it was made.
class RecordingRelay : public RelayManager {
public:
    void connect() override {}
    bool send(const QString&, const QByteArray&) override { return true; }
    void unsubscribeTopic() override {}
    void shutdown() override {}
};

// A fresh controller with a recording relay, the pairing service played by a
// local HTTPS stub, the fake clock, nominal retry jitter and the log captured.
struct PairingFixture {
    FakeTimeSource clock;
    NominalRetryJitter jitter;
    LogCapture log;
    HttpsStub stub;
    QList<int> lifeCycle;
    std::optional<ConnectionInfo> connection;
    QList<QString> retries;
    Subscription lifeCycleSubscription;
    Settings previousSettings = settings();

    PairingFixture()
    {
        abandonPairingAttempts();
        MasterController::destroyInstance();
        pairingClientSettings() = PairingClientSettings{};
        pairingClientSettings().onRetry = [this](const std::exception& e) { retries << QString::fromUtf8(e.what()); };
        stub.useForPairing();
        auto& controller = MasterController::instance();
        controller.setRelayFactory([this](const ConnectionInfo& info, MasterController&) {
            connection = info;
            return std::make_unique<RecordingRelay>();
        });
        lifeCycleSubscription = controller.lifeCycleStream().listen([this](const int& code) { lifeCycle << code; });
    }
    ~PairingFixture()
    {
        // Attempts still in flight must not reach this fixture or the next test's controller.
        abandonPairingAttempts();
        pairingClientSettings() = PairingClientSettings{};
        settings() = previousSettings;
    }
    int logCount(const QString& line) const { return static_cast<int>(log.lines().count(line)); }
};

} // namespace vx::test
