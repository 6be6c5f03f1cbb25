#include "packet_processor.h"

#include "util/errors.h"
#include "util/log.h"

namespace vx {

void PacketProcessor::processPacket(const QByteArray& packet)
{
    if (packet.size() < 3) throw Error(QStringLiteral("Packet too short"));
    log(QStringLiteral("Packet of type %1 received").arg(static_cast<int>(static_cast<quint8>(packet.at(2)))));
}

} // namespace vx
