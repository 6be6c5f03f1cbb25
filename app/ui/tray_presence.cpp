#include "ui/tray_presence.h"

#include "platform/interfaces.h"
#include "ui/first_frame.h"
#include "ui/unread_title.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <utility>

namespace vx {

const QString TrayPresence::kNoteTitle = QStringLiteral("Vantyx keeps running in the tray");
const QString TrayPresence::kNoteText =
    QStringLiteral("Closing the window leaves Vantyx connected. Choose Quit in the tray icon's menu to end it.");

namespace {

QCoro::Task<> showAndRaise(platform::WindowManager* window)
{
    co_await window->show();
    co_await window->focus();
}

} // namespace

TrayPresence::TrayPresence(platform::Tray& tray, platform::WindowManager* window, Preferences preferences,
                           QObject* parent)
    : QObject(parent), _tray(tray), _window(window), _preferences(std::move(preferences))
{
}

void TrayPresence::startAfterFirstFrame(QWidget* root, UnreadTitle* title)
{
    afterFirstFrame(root, [root, title = QPointer<UnreadTitle>(title)] {
        auto* tray = platform::get<platform::Tray>(platform::names::tray);
        if (!tray) return;
        auto* window = platform::get<platform::WindowManager>(platform::names::windowManager);
        auto* presence = new TrayPresence(*tray, window, Preferences(), root);
        if (title) {
            presence->setUnreadCount(title->count());
            connect(title, &UnreadTitle::countChanged, presence, &TrayPresence::setUnreadCount);
        }
        presence->install();
    });
}

void TrayPresence::install()
{
    if (_installed) return;
    _installed = true;
    platform::Tray::Handlers handlers;
    QPointer<TrayPresence> self(this);
    handlers.open = [self] {
        if (self && self->_window) showAndRaise(self->_window);
    };
    handlers.quit = [] { QCoreApplication::quit(); };
    handlers.keptRunning = [self] {
        if (self) self->keptRunning();
    };
    _tray.install(std::move(handlers));
    _tray.setUnreadCount(_count);
}

void TrayPresence::setUnreadCount(int conversations)
{
    _count = std::max(0, conversations);
    if (_installed) _tray.setUnreadCount(_count);
}

void TrayPresence::keptRunning()
{
    if (_preferences.trayNoteShown()) return;
    _tray.showMessage(kNoteTitle, kNoteText);
    _preferences.setTrayNoteShown(true);
}

} // namespace vx
