/*
 * Works out the light or dark scheme from two stored inputs, the user's choice and the desktop's
 * last report, and passes it to theme::setScheme(). Whatever changes an input ends in apply(),
 * which decides afresh, so the inputs may arrive in any order. The menu's entries call setChoice()
 * and update their check marks from changed().
 */
#include "ui/theme_choice.h"

#include "ui/first_frame.h"
#include "ui/theme.h"

#include <QActionGroup>
#include <QMenu>
#include <QPointer>

namespace vx {

ThemeChoice::ThemeChoice(QObject* parent) : QObject(parent) {}

void ThemeChoice::setChoice(Choice choice)
{
    // Compared before the assignment; afterwards the two would always be equal and no choice would
    // be stored or announced.
    const bool same = choice == _choice;
    _choice = choice;
    if (_preferences && !same) _preferences->setTheme(choice);
    apply();
    if (!same) emit changed(choice);
}

void ThemeChoice::keepIn(Preferences preferences)
{
    // Read before the move below, which may empty `preferences`.
    _choice = preferences.theme();
    _preferences = std::move(preferences);
    apply();
}

void ThemeChoice::followDesktop(platform::DesktopColorScheme* desktop)
{
    // A null `desktop` leaves `_following` unset, so a later call can still register; after that,
    // a second watch is never added.
    if (!desktop || _following) return;
    _following = true;
    QPointer<ThemeChoice> self(this);
    desktop->watch([self](Desktop preference) {
        if (self) self->setDesktopPreference(preference);
    });
}

void ThemeChoice::followDesktopAfterFirstFrame(QWidget* root)
{
    QPointer<ThemeChoice> self(this);
    afterFirstFrame(root, [self] {
        if (self) self->followDesktop(platform::get<platform::DesktopColorScheme>(platform::names::colorScheme));
    });
}

void ThemeChoice::setDesktopPreference(Desktop preference)
{
    _desktop = preference;
    apply();
}

void ThemeChoice::apply()
{
    // An explicit choice outranks the desktop: Light with a dark desktop stays light, and System
    // with NoPreference is light too.
    const bool dark = _choice == Choice::Dark || (_choice == Choice::System && _desktop == Desktop::Dark);
    theme::setScheme(dark ? theme::Scheme::Dark : theme::Scheme::Light);
}

QMenu* addThemeMenu(QMenu* menu, ThemeChoice& choice)
{
    QMenu* sub = menu->addMenu(QStringLiteral("Theme"));
    sub->setObjectName(QStringLiteral("themeMenu"));
    auto* group = new QActionGroup(sub);
    group->setExclusive(true);
    const std::pair<QString, ThemeChoice::Choice> entries[] = {
        {QStringLiteral("Light"), ThemeChoice::Choice::Light},
        {QStringLiteral("Dark"), ThemeChoice::Choice::Dark},
        {QStringLiteral("Follow the system"), ThemeChoice::Choice::System},
    };
    for (const auto& [text, value] : entries) {
        QAction* action = sub->addAction(text);
        action->setCheckable(true);
        action->setChecked(choice.choice() == value);
        group->addAction(action);
        // setChecked() does not emit triggered, so the update from changed() below cannot loop
        // back into setChoice().
        QObject::connect(action, &QAction::triggered, &choice, [&choice, value = value] { choice.setChoice(value); });
        QObject::connect(&choice, &ThemeChoice::changed, action,
                         [action, value = value](ThemeChoice::Choice now) { action->setChecked(now == value); });
    }
    return sub;
}

} // namespace vx
