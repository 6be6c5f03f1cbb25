#pragma once

// The Linux implementations of the platform facilities App expects.

#include "platform/interfaces.h"
#include "plugins/deferral.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace host {

class LinuxWindowControl final : public vx::platform::WindowControl {
public:
    explicit LinuxWindowControl(QWidget* window) : _window(window) {}
    QWidget* window() const override { return _window; }

private:
    QPointer<QWidget> _window;
};

class LinuxWindowManager final : public vx::platform::WindowManager {
public:
    explicit LinuxWindowManager(QWidget* window) : _window(window) {}
    QCoro::Task<> ensureInitialized() override;
    void waitUntilReadyToShow(std::function<QCoro::Task<>()> ready) override;
    QCoro::Task<> show() override;
    QCoro::Task<> focus() override;

private:
    QPointer<QWidget> _window;
};

class LinuxVideoThumbnails final : public vx::platform::VideoThumbnails {
public:
    QString thumbnailFile(const QString& videoPath, const QString& outputDir, int maxWidth, int maxHeight,
                          int quality) override;
};

class LinuxFileDialog final : public vx::platform::FileDialog {
public:
    explicit LinuxFileDialog(QWidget* window) : _window(window) {}
    std::optional<QString> openFile(const QString& prompt, const QList<Filter>& filters) override;

private:
    QPointer<QWidget> _window;
};

// Desktop notifications through the session bus's notification service.
class LinuxNotifications final : public QObject, public vx::platform::Notifications {
    Q_OBJECT
public:
    // With `afterFirstFrame`, the service is reached after the window's first
    // frame (or at the first notification); without it, at initialisation.
    explicit LinuxNotifications(Deferral afterFirstFrame = {});
    QCoro::Task<bool> initialize(const InitSettings& settings, TapHandler onTap) override;
    void show(int id, const QString& title, const QString& body, const QString& payload,
              const QString& threadIdentifier) override;
    void notify(const Request& request) override;
    // The service announced the inline-reply capability (asked once at initialisation, answered soon after).
    bool supportsInlineReply() const override { return _capabilities.contains(inlineReplyKey); }
    void withdraw(const QString& context) override;
    // The service has answered which capabilities it has.
    bool knowsCapabilities() const { return _capabilitiesKnown; }

private slots:
    void onActionInvoked(uint serverId, const QString& actionKey);
    void onReplied(uint serverId, const QString& text);
    void onClosed(uint serverId, uint reason);

private:
    InitSettings _settings;
    TapHandler _onTap;
    QString _iconPath;
    QStringList _capabilities;
    bool _capabilitiesKnown = false; // the service answered GetCapabilities
    // The body as the service is to show it: a service that may read markup in
    // bodies (body-markup, or not yet known) gets it escaped, so that remote
    // text shows as written and loads nothing (<img>, <a>).
    QString bodyForService(const QString& body) const;
    void reportFailure(const QString& reason);
    void connectToService();
    Deferral _afterFirstFrame;
    bool _connectPending = false;
    void respond(uint serverId, const QString& actionKey, const std::optional<QString>& replyText);

    struct Shown {
        QString payload;
        QString context;
    };
    // One notification on screen per identifier, thread and context, and the
    // requests for it that the service has not answered yet.
    struct Slot {
        QString context;
        uint serverId = 0;       // the service's id of the one shown, 0 for none
        quint64 generation = 0;  // counts the requests made for this slot
        quint64 answered = 0;    // the latest request the service has answered
        uint latestReplaces = 0; // the id the latest request asked to replace
        bool withdrawn = false;  // withdrawn while the latest request was unanswered
    };
    void close(uint serverId);

    QHash<uint, Shown> _payloads;  // by the service's notification id
    QHash<QString, Slot> _shown;   // by identifier, thread and context
    bool _failureReported = false; // a missing or failing service is logged once
};

class LinuxSecondNotifier final : public vx::platform::SecondNotifier {};

class LinuxPackageInfo final : public vx::platform::PackageInfo {
public:
    QCoro::Task<Info> fromPlatform() override;
};

class LinuxPaths final : public vx::platform::Paths {
public:
    QString temporaryDirectory() const override;
    QString documentsDirectory() const override;
    QString runtimeDirectory() const override;
};

class LinuxScreenInfo final : public vx::platform::ScreenInfo {
public:
    QSize primaryScreenSize() const override;
    double devicePixelRatio() const override;
};

class LinuxLinks final : public vx::platform::Links {
public:
    bool canLaunch(const QUrl& url) override;
    bool launch(const QUrl& url) override;
};

} // namespace host
