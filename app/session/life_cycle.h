#pragma once

namespace vx {

// The states of the lifecycle channel. The values are fixed: screens and logs
// have always seen these numbers.
enum class LifeCycle : int {
    requestingQR = 0,
    qrReceived = 1,
    pairing = 2,
    fetchingInitialData = 3,
    ready = 4,
    reconnecting = 5,
    forceUpdate = 6,
    // The pairing service could not be reached securely; pairingError says why.
    pairingFailed = 7,
};

} // namespace vx
