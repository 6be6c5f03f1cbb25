#pragma once

#include "util/preferences.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace vx {

class UnreadTitle;

namespace platform {
class Tray;
class WindowManager;
} // namespace platform

// The program in the desktop's tray: its menu opens the window or ends the
// program, the icon and the launcher show how many conversations wait, and
// the first time the window is closed into the tray a note says so (once:
// the preferences keep that it was said).
class TrayPresence : public QObject {
    Q_OBJECT
public:
    static const QString kNoteTitle;
    static const QString kNoteText;

    TrayPresence(platform::Tray& tray, platform::WindowManager* window, Preferences preferences,
                 QObject* parent = nullptr);

    // Sets up the host's tray and launcher once `root` has drawn its first
    // frame, if the host has a tray facility; the count follows `title`'s.
    static void startAfterFirstFrame(QWidget* root, UnreadTitle* title);

    void install();
    void setUnreadCount(int conversations);

private:
    void keptRunning();

    platform::Tray& _tray;
    platform::WindowManager* _window;
    Preferences _preferences;
    bool _installed = false;
    int _count = 0;
};

} // namespace vx
