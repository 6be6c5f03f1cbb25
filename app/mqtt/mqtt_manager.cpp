#include "mqtt/mqtt_manager.h"

#include "util/log.h"

namespace vx {
namespace {
// Placeholder until the libmosquitto connection lands: it never connects.
class OfflineRelay final : public RelayManager {
public:
    void connect() override { log(QStringLiteral("Relay connection is not available in this build")); }
    bool send(const QString&, const QByteArray&) override { return false; }
    void unsubscribeTopic() override {}
    void shutdown() override {}
};
} // namespace

std::unique_ptr<RelayManager> createMQTTManager(const ConnectionInfo&, MasterController&)
{
    return std::make_unique<OfflineRelay>();
}

} // namespace vx
