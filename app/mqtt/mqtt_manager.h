#pragma once

#include "mqtt/relay_manager.h"

namespace vx {

// The relay connection manager on libmosquitto.
std::unique_ptr<RelayManager> createMQTTManager(const ConnectionInfo& info, MasterController& controller);

} // namespace vx
