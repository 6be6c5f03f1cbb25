#pragma once

#include "platform/interfaces.h"
#include "util/preferences.h"

#include <QObject>
#include <optional>

class QMenu;
class QWidget;

namespace vx {

// Which colour scheme the program is drawn in: light, dark, or the desktop's
// (its settings portal's colour scheme, followed live). The choice is kept in
// the preferences; following the desktop is light until the desktop says.
class ThemeChoice : public QObject {
    Q_OBJECT

public:
    using Choice = Preferences::Theme;
    using Desktop = platform::DesktopColorScheme::Preference;

    explicit ThemeChoice(QObject* parent = nullptr);

    Choice choice() const { return _choice; }
    void setChoice(Choice choice);

    // Takes the choice kept in `preferences`, applies it at once, and keeps
    // every later choice there.
    void keepIn(Preferences preferences);

    // Listens to the desktop's colour scheme through `desktop` (none: light).
    void followDesktop(platform::DesktopColorScheme* desktop);
    // Looks up the desktop's colour scheme after the first frame of `root`'s window.
    void followDesktopAfterFirstFrame(QWidget* root);
    // What the desktop said last.
    void setDesktopPreference(Desktop preference);

signals:
    void changed(vx::Preferences::Theme choice);

private:
    void apply();

    Choice _choice = Choice::System;
    Desktop _desktop = Desktop::NoPreference;
    bool _following = false;
    std::optional<Preferences> _preferences;
};

// Adds the "Theme" submenu to `menu`: "Light", "Dark" and "Follow the system"
// as radio entries, the one in force checked.
QMenu* addThemeMenu(QMenu* menu, ThemeChoice& choice);

} // namespace vx
