#pragma once

// The tray icon (Qt's, which speaks the StatusNotifierItem protocol) with the
// unread count drawn on it, its menu, closing the window into the tray, and
// the launcher count through the com.canonical.Unity.LauncherEntry signal
// that docks read.

#include "platform/interfaces.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace host {

// What the badge says: nothing for 0, the count up to 99, then "99+".
QString badgeText(int count);
// `base` with the count in a red badge at its top right; `base` itself for 0.
QImage badgedIcon(const QImage& base, int count);

class LinuxTray final : public QObject, public vx::platform::Tray {
    Q_OBJECT
public:
    static const QString kLauncherPath;
    static const QString kLauncherInterface;

    // `available` tells whether the desktop has a tray (Qt's own check unless
    // a test says otherwise).
    explicit LinuxTray(QWidget* window, std::function<bool()> available = {});
    ~LinuxTray() override;

    bool isAvailable() const override;
    void install(Handlers handlers) override;
    void setUnreadCount(int conversations) override;
    void showMessage(const QString& title, const QString& text) override;

    QSystemTrayIcon* icon() const { return _icon.get(); }
    QMenu* menu() const { return _menu.get(); }
    // The application address the launcher signal names ("application://<desktop file>").
    static QString launcherUri();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sendLauncherCount();

    QPointer<QWidget> _window;
    std::function<bool()> _available;
    Handlers _handlers;
    std::unique_ptr<QMenu> _menu;
    std::unique_ptr<QSystemTrayIcon> _icon;
    QImage _base;
    bool _installed = false;
    bool _inTray = false;
    int _count = 0;
};

} // namespace host
