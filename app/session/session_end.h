#pragma once

namespace vx {

class MasterController;

// Ends every file transfer of the session: downloads and encryption workers
// have stopped on return, uploads stop waiting, file keys are wiped and the
// registers are empty. Used by logout and at exit.
void stopAllTransfers();

// Logout apart from its screens, in order: the relay connection ends and the
// controller forgets the session (timers, keys, credentials, contacts), the
// registry empties, every transfer stops, and the data folder is deleted.
void endSession(MasterController& controller);

} // namespace vx
