#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace vx::platform {

// Base of every platform facility that the host program provides.
class Plugin {
public:
    virtual ~Plugin() = default;
};

// Registrar names, in the order the host registers them.
namespace names {
inline const QString windowControl = QStringLiteral("window_control");
inline const QString videoThumbnail = QStringLiteral("video_thumbnail");
inline const QString fileSelector = QStringLiteral("file_selector");
inline const QString localNotifier = QStringLiteral("local_notifier");
inline const QString secondNotifier = QStringLiteral("second_notifier");
inline const QString packageInfo = QStringLiteral("package_info");
inline const QString pathProvider = QStringLiteral("path_provider");
inline const QString screenRetriever = QStringLiteral("screen_retriever");
inline const QString urlLauncher = QStringLiteral("url_launcher");
inline const QString windowManager = QStringLiteral("window_manager");
inline const QString systemEvents = QStringLiteral("system_events");
inline const QString tray = QStringLiteral("tray");
inline const QString colorScheme = QStringLiteral("color_scheme");
} // namespace names

// The registry the host fills and App reads; tests fill it with fakes.
class PluginRegistry {
public:
    static PluginRegistry& instance();

    // A later registration under the same name replaces the earlier one.
    void registerPlugin(const QString& name, std::shared_ptr<Plugin> plugin);
    void clear();
    QStringList names() const;

    Plugin* find(const QString& name) const;
    template <typename T>
    T* get(const QString& name) const
    {
        return dynamic_cast<T*>(find(name));
    }

private:
    std::vector<std::pair<QString, std::shared_ptr<Plugin>>> _plugins;
};

// Looks a facility up by name; null when the host registered none.
template <typename T>
T* get(const QString& name)
{
    return PluginRegistry::instance().get<T>(name);
}

} // namespace vx::platform
