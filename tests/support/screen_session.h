#pragma once

// The session the application root hands to its screens, for tests that
// build screens themselves.

#include "file/file_download.h"
#include "master_controller.h"
#include "ui/session.h"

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

// A session of its own, for a screen built on the stack.
class ScreenSession : public Session {
public:
    explicit ScreenSession(Navigator* navigator = nullptr)
        : Session(MasterController::instance(), DownloadRegister::instance(), navigator)
    {
    }
};

} // namespace vx::test
