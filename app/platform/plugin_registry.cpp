#include "platform/plugin_registry.h"

namespace vx::platform {

PluginRegistry& PluginRegistry::instance()
{
    static PluginRegistry registry;
    return registry;
}

void PluginRegistry::registerPlugin(const QString& name, std::shared_ptr<Plugin> plugin)
{
    for (auto& entry : _plugins) {
        if (entry.first == name) {
            entry.second = std::move(plugin);
            return;
        }
    }
    _plugins.emplace_back(name, std::move(plugin));
}

void PluginRegistry::clear()
{
    _plugins.clear();
}

QStringList PluginRegistry::names() const
{
    QStringList out;
    for (const auto& entry : _plugins)
        out << entry.first;
    return out;
}

Plugin* PluginRegistry::find(const QString& name) const
{
    for (const auto& entry : _plugins) {
        if (entry.first == name) return entry.second.get();
    }
    return nullptr;
}

} // namespace vx::platform
