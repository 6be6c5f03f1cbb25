#pragma once

#include "models/credential_models.h"
#include "util/retry.h"

#include <QCoro/QCoroTask>
#include <QSslConfiguration>

namespace vx {

class MasterController;

// How the pairing client talks to the pairing service: the time-out of each
// request and the two repetition policies. Tests shorten them.
struct PairingClientSettings {
    qint64 requestTimeoutMs = 15000;
    RetryPolicy qrRequestPolicy{200, 15000, 300};
    RetryPolicy pollPolicy{200, 5000, 190};
    // Sees every failure that leads to another attempt (tests wait on it).
    std::function<void(const std::exception&)> onRetry;
};
PairingClientSettings& pairingClientSettings();

// Ends every pairing attempt in flight at its next step, without any further
// effect: once a pairing activates, and between test cases (refreshes do not).
void abandonPairingAttempts();

// TLS for the pairing service: the system's roots, plus the extra anchors of the settings.
QSslConfiguration pairingSslConfiguration();

// One whole pairing attempt with fresh keys, started by the pairing screen at
// start, by "Refresh QR" and by the automatic refresh. Announces the request
// (lifecycle 0) and runs requestQR; a failure ends the attempt and is logged.
// Nothing needs to await it.
QCoro::Task<> getQR(MasterController& controller);

// Asks the pairing service for a QR code, shows it through the controller,
// polls until the phone has scanned it and hands the credentials over with
// MasterController::activate. Throws vx::Error when the attempt fails.
QCoro::Task<> requestQR(MasterController& controller);

// Polls the pairing service with the access token until the phone has scanned
// the code; returns the relay credentials with the desktop's new RSA private key.
QCoro::Task<MQTTConnectionInfo> queryAUX(QString accessToken);
// The poll of one attempt, which ends once the attempt of `generation` is abandoned.
QCoro::Task<MQTTConnectionInfo> queryAUX(QString accessToken, quint64 generation);

} // namespace vx
