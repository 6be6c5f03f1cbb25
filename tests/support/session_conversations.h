#pragma once

// The conversation registry of the controller's session, for tests that fill
// the store themselves. A fresh controller (MasterController::destroyInstance)
// comes with a fresh registry.

#include "models/conversation.h"
#include "models/conversation_registry.h"
#include "session/master_controller.h"

namespace vx::test {

inline ConversationRegistry& conversations()
{
    return MasterController::instance().conversations();
}

} // namespace vx::test
