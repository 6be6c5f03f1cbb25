#pragma once

// The home as the screen tests show it: a navigator window with the home and
// the contacts page (and the keyboard shortcuts where a test types on it), over
// the session of the navigator, filled with group messages made here.

#include "fake_platform.h"
#include "fake_time.h"
#include "models/message.h"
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

// A message of a group at `t`, received from `sender` or sent (and read).
inline std::shared_ptr<Message> groupMessage(const QString& text, qint64 t, const QString& sender, bool received = true)
{
    auto m = std::make_shared<Message>();
    m->text = text;
    m->creationTime = t;
    m->isReceived = received;
    m->isGroupMessage = true;
    m->senderName = sender;
    m->globalID = QStringLiteral("g-%1").arg(t);
    m->uuid = m->globalID;
    m->status = received ? 0 : message_status::read;
    return m;
}

// Registers the home and the contacts page on `nav` and shows it, 1000 × 700;
// true once its window is active.
inline bool showHome(Navigator& nav)
{
    Session& s = sessionOf(nav, &nav);
    nav.registerRoute(QString(), [&s] { return new HomeScreen(s); });
    nav.registerRoute(QStringLiteral("/ContactPage"), [&s] { return new ContactPage(s); });
    nav.setHomeRoute(QString());
    nav.resize(1000, 700);
    nav.show();
    nav.activateWindow();
    return QTest::qWaitForWindowActive(&nav);
}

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
