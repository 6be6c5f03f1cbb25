#pragma once

// The home as the screen tests show it: a navigator window with the home and
// the contacts page, over the session of the navigator, filled with group
// messages made here.

#include "models/message.h"
#include "screen_session.h"
#include "ui/contacts_page.h"
#include "ui/home_screen.h"
#include "ui/routes.h"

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

} // namespace vx::test
