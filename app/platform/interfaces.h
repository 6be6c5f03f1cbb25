#pragma once

// The typed facilities App expects from its host. The host registers one
// implementation of each under its name (plugin_registry.h); tests register fakes.

#include "platform/plugin_registry.h"

#include <QCoro/QCoroTask>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

class QWidget;

namespace vx::platform {

// Raw window control; App does not call it.
class WindowControl : public Plugin {
public:
    virtual QWidget* window() const = 0;
};

// Show, focus and the ready-to-show notice of the main window.
class WindowManager : public Plugin {
public:
    virtual QCoro::Task<> ensureInitialized() = 0;
    // Calls `ready` once the window can be shown (at once when it already can).
    virtual void waitUntilReadyToShow(std::function<QCoro::Task<>()> ready) = 0;
    virtual QCoro::Task<> show() = 0;
    virtual QCoro::Task<> focus() = 0;
};

// Video thumbnails: writes a PNG of the first useful frame, within maxWidth ×
// maxHeight, into outputDir and returns its path (empty when it failed).
class VideoThumbnails : public Plugin {
public:
    virtual QString thumbnailFile(const QString& videoPath, const QString& outputDir, int maxWidth, int maxHeight,
                                  int quality) = 0;
};

// Open-file dialogs.
class FileDialog : public Plugin {
public:
    struct Filter {
        QString label;
        QStringList extensions; // without dots; empty means any file
    };
    // The chosen file, or none when the user cancelled.
    virtual std::optional<QString> openFile(const QString& prompt, const QList<Filter>& filters) = 0;
};

// Desktop notifications.
class Notifications : public Plugin {
public:
    struct InitSettings {
        QString defaultActionName;
        QString defaultIcon;
        bool defaultSuppressSound = false;
    };
    enum class Interaction { Body, ActionButton };
    struct Response {
        Interaction interaction = Interaction::Body;
        QString actionId;
        std::optional<QString> payload;
        QString context;                  // what the notification was about, as the request said
        std::optional<QString> replyText; // the text typed into the notification (inline reply)
    };
    using TapHandler = std::function<void(const Response&)>;

    // A button of a notification: the key its response carries and its label.
    // The key `inlineReplyKey` asks for a text field where the service offers one.
    struct Action {
        QString key;
        QString label;
    };
    static inline const QString inlineReplyKey = QStringLiteral("inline-reply");
    struct Request {
        int id = 0;
        QString title;
        QString body;
        QString payload;
        QString threadIdentifier;
        QString context; // handed back in every response to this notification
        QList<Action> actions;
    };

    virtual QCoro::Task<bool> initialize(const InitSettings& settings, TapHandler onTap) = 0;
    virtual void show(int id, const QString& title, const QString& body, const QString& payload,
                      const QString& threadIdentifier) = 0;
    // Shows a notification with buttons. A service without buttons shows it without them.
    virtual void notify(const Request& request)
    {
        show(request.id, request.title, request.body, request.payload, request.threadIdentifier);
    }
    // True when the service lets a reply be typed into the notification.
    virtual bool supportsInlineReply() const { return false; }
    // Takes the notification of `context` (as its request said) off the
    // screen, if one shows. A service that cannot withdraw leaves it.
    virtual void withdraw(const QString& context) { (void)context; }
};

// A second notifier the host offers; App does not call it.
class SecondNotifier : public Plugin {};

// The application's package information.
class PackageInfo : public Plugin {
public:
    struct Info {
        QString appName;
        QString packageName;
        QString version;
        QString buildNumber;
    };
    virtual QCoro::Task<Info> fromPlatform() = 0;
};

// Standard file system locations.
class Paths : public Plugin {
public:
    virtual QString temporaryDirectory() const = 0;
    virtual QString documentsDirectory() const = 0;
    // The user's runtime folder: in memory, private, removed when the desktop
    // session ends; empty where there is none.
    virtual QString runtimeDirectory() const { return {}; }
};

// Screen information.
class ScreenInfo : public Plugin {
public:
    virtual QSize primaryScreenSize() const = 0;
    virtual double devicePixelRatio() const = 0;
};

// Opening addresses in the browser and files with their default application.
class Links : public Plugin {
public:
    virtual bool canLaunch(const QUrl& url) = 0;
    virtual bool launch(const QUrl& url) = 0;
};

// Changes of the computer's state that a long-lived connection cares about.
class SystemEvents : public Plugin {
public:
    enum class Event {
        resumed,        // woke from a suspend
        networkChanged, // the network's reachability changed
    };
    // Calls `onEvent` on the main thread for each change from now on. A host
    // without a way to learn of them never calls it.
    virtual void watch(std::function<void(Event)> onEvent) = 0;
};

// The program's icon in the desktop's tray, with the count of unread
// conversations on it and on the launcher (the dock's badge).
class Tray : public Plugin {
public:
    struct Handlers {
        std::function<void()> open;        // "Open" was chosen, or the icon clicked
        std::function<void()> quit;        // "Quit" was chosen
        std::function<void()> keptRunning; // the window was closed and the program stays in the tray
    };
    // True where the desktop shows tray icons.
    virtual bool isAvailable() const = 0;
    // Puts the icon in the tray where there is one; from then on closing the
    // main window hides it there instead of ending the program. Called once,
    // after the first frame.
    virtual void install(Handlers handlers) = 0;
    // The count on the icon and on the launcher; 0 shows none.
    virtual void setUnreadCount(int conversations) = 0;
    // A short note from the icon.
    virtual void showMessage(const QString& title, const QString& text) = 0;
};

// The colour scheme the desktop prefers (the freedesktop settings portal's).
class DesktopColorScheme : public Plugin {
public:
    enum class Preference { NoPreference, Dark, Light };
    // Asks the desktop without waiting for it, then calls `onChange` on the
    // main thread with its answer and again at each later change. Where the
    // desktop cannot say, it is called once with NoPreference.
    virtual void watch(std::function<void(Preference)> onChange) = 0;
};

} // namespace vx::platform
