#pragma once

// The session the application root hands to its screens, for tests that
// build screens themselves.

#include "file/file_download.h"
#include "session/master_controller.h"
#include "ui/session.h"
#include "ui/widgets/bubbles/message_bubbles.h"

#include <QObject>

namespace vx::test {

// The session kept by `owner` (a window or a navigator), made on first use
// over the controller and the download register of that moment; panes open
// on `navigator` when one is given.
inline Session& sessionOf(QObject& owner, Navigator* navigator = nullptr)
{
    if (auto* session = owner.findChild<Session*>(QString(), Qt::FindDirectChildrenOnly)) return *session;
    return *new Session(MasterController::instance(), DownloadRegister::instance(), navigator, &owner);
}

// What the bubbles under `owner` reach, from its session.
inline BubbleServices bubbleServicesOf(QObject& owner)
{
    Session& session = sessionOf(owner);
    return {session.phone(), session.downloads()};
}

// A session of its own, for a screen built on the stack.
class ScreenSession : public Session {
public:
    explicit ScreenSession(Navigator* navigator = nullptr)
        : Session(MasterController::instance(), DownloadRegister::instance(), navigator)
    {
    }
};

} // namespace vx::test
