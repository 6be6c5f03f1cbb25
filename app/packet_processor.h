#pragma once

#include <QByteArray>

namespace vx {

// Dispatches each opened packet by its type byte into the conversation store.
class PacketProcessor {
public:
    virtual ~PacketProcessor() = default;
    virtual void processPacket(const QByteArray& packet);
};

} // namespace vx
