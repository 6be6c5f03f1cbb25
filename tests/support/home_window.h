#pragma once

// The home window as a person finds it once paired, for the tests that type
// and click on it: the conversation list with the contacts page's route and the
// keyboard shortcuts, shown and active, over a fresh controller and a fake clock.

#include "fake_platform.h"
#include "fake_time.h"
#include "platform/interfaces.h"
#include "screen_session.h"
#include "session/master_controller.h"
#include "ui/contacts_page.h"
#include "ui/home_screen.h"
#include "ui/routes.h"
#include "ui/shortcuts.h"

#include <QTest>
#include <memory>

namespace vx::test {

// Before a test's conversations are made: a fresh controller, the platform's
// package information, and the fake clock the conversations are dated by.
inline std::unique_ptr<FakeTimeSource> startHomeTest()
{
    MasterController::destroyInstance();
    platform::PluginRegistry::instance().registerPlugin(platform::names::packageInfo,
                                                        std::make_shared<FakePackageInfo>());
    return std::make_unique<FakeTimeSource>();
}

// The home window, shown and active; null when it did not become active.
inline std::unique_ptr<Navigator> showHomeWindow()
{
    auto nav = std::make_unique<Navigator>();
    Session& session = sessionOf(*nav, nav.get());
    nav->registerRoute(QString(), [&session] { return new HomeScreen(session); });
    nav->registerRoute(QStringLiteral("/ContactPage"), [&session] { return new ContactPage(session); });
    nav->setHomeRoute(QString());
    new KeyboardShortcuts(nav.get(), session);
    nav->resize(1000, 700);
    nav->show();
    nav->activateWindow();
    if (!QTest::qWaitForWindowActive(nav.get())) return nullptr;
    return nav;
}

// After each test: the window, the clock, the controller and the plugins go.
inline void endHomeTest(std::unique_ptr<Navigator>& nav, std::unique_ptr<FakeTimeSource>& time)
{
    nav.reset();
    time.reset();
    MasterController::destroyInstance();
    platform::PluginRegistry::instance().clear();
}

} // namespace vx::test
