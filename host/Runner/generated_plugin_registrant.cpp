#include "generated_plugin_registrant.h"

#include "main_window.h"
#include "platform/plugin_registry.h"
#include "plugins/linux_color_scheme.h"
#include "plugins/linux_plugins.h"
#include "plugins/linux_tray.h"
#include "plugins/system_events.h"

void RegisterGeneratedPlugins(MainWindow* window)
{
    using namespace vx::platform;
    auto& registry = PluginRegistry::instance();
    // The buses and the network backend are reached once the window has drawn.
    const host::Deferral afterFirstFrame = [window](std::function<void()> step) {
        window->afterFirstFrame(std::move(step));
    };
    registry.registerPlugin(names::windowControl, std::make_shared<host::LinuxWindowControl>(window));
    registry.registerPlugin(names::videoThumbnail, std::make_shared<host::LinuxVideoThumbnails>());
    registry.registerPlugin(names::fileSelector, std::make_shared<host::LinuxFileDialog>(window));
    registry.registerPlugin(names::localNotifier, std::make_shared<host::LinuxNotifications>(afterFirstFrame));
    registry.registerPlugin(names::secondNotifier, std::make_shared<host::LinuxSecondNotifier>());
    registry.registerPlugin(names::packageInfo, std::make_shared<host::LinuxPackageInfo>());
    registry.registerPlugin(names::pathProvider, std::make_shared<host::LinuxPaths>());
    registry.registerPlugin(names::screenRetriever, std::make_shared<host::LinuxScreenInfo>());
    registry.registerPlugin(names::urlLauncher, std::make_shared<host::LinuxLinks>());
    registry.registerPlugin(names::windowManager, std::make_shared<host::LinuxWindowManager>(window));
    registry.registerPlugin(names::systemEvents, std::make_shared<host::LinuxSystemEvents>(afterFirstFrame));
    registry.registerPlugin(names::tray, std::make_shared<host::LinuxTray>(window));
    registry.registerPlugin(names::colorScheme, std::make_shared<host::LinuxColorScheme>());
}
