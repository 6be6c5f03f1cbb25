#pragma once

#include "platform/interfaces.h"
#include "util/broadcast_channel.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <optional>

namespace vx {

class Navigator;
class Session;

// The widget the host program places in its main window. Creating it starts
// App: `main` runs on the event loop right after the host has registered its
// plugins, and the application root fills this widget.
class EngineView : public QWidget {
    Q_OBJECT
public:
    explicit EngineView(QWidget* parent = nullptr);
    // True once `main` has finished (successfully or not).
    bool started() const { return _started; }
    QWidget* root() const { return _root; }
    void setRoot(QWidget* root);

signals:
    void startFinished(bool ok);

private:
    bool _started = false;
    QWidget* _root = nullptr;
};

// The application root, the one place that wires the program together: every
// route wrapped in an overlay host on one navigator, and every screen given
// the session (controller, phone, downloads, navigator) it works with.
class MyApp : public QWidget {
    Q_OBJECT
public:
    explicit MyApp(QWidget* parent = nullptr);
    Navigator* navigator() const { return _navigator; }
    Session* session() const { return _session; }

private:
    Navigator* _navigator;
    Session* _session;
};

// App's entry; completes once the root runs. Throws when the window manager or
// the notification service cannot be initialised.
QCoro::Task<> main(EngineView* view);

// Payloads of tapped notifications; keeps the latest for new listeners.
ReplayChannel<std::optional<QString>>& selectNotificationSubject();

// The notification settings `main` initialises the service with.
platform::Notifications::InitSettings notificationInitSettings();

// What a tap on a notification does.
void onNotificationResponse(const platform::Notifications::Response& response);

} // namespace vx
