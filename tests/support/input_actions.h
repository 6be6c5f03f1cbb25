#pragma once

// What a person does with the pointer and the keyboard, for screen tests.
// Every action goes in as input events through the window that shows the
// widget, so the program decides where they land: a widget covered by a
// dialog, hidden, or outside the shown part of a list cannot be clicked, and
// an open popup takes the pointer and the keys as it does on a desktop. Each
// helper returns false (and logs why) when a person could not do it.

#include <QPoint>
#include <QRect>
#include <QString>
#include <Qt>
#include <functional>
#include <memory>

class QMenu;
class QPushButton;
class QWidget;

namespace vx::test::ui {

// Moves the pointer over `target` at `at` (its centre by default).
bool hover(QWidget* target, QPoint at = QPoint(-1, -1));
// Moves the pointer there and clicks. The click must reach `target` or a
// widget inside it.
bool click(QWidget* target, QPoint at = QPoint(-1, -1), Qt::MouseButton button = Qt::LeftButton);
// Presses the primary button on `target` at `from`, moves the pointer in
// `steps` steps to `to` (in the target's coordinates; it may leave the target
// on the way, the press keeps it) and releases it there.
bool drag(QWidget* target, QPoint from, QPoint to, int steps = 8);
// Turns the wheel over `scroller` until `widget` (inside it) is shown whole,
// then clicks it.
bool scrollAndClick(QWidget* scroller, QWidget* widget);
// The same for a place that `where` gives in the scroller's coordinates (a
// row of an item view, for example).
bool scrollAndClickAt(QWidget* scroller, const std::function<QRect()>& where);

// The menu that is open now (the active popup), waiting up to `timeoutMs` for it.
QMenu* openMenu(int timeoutMs = 2000);
// Moves the pointer onto the entry with `text` in the open menu and clicks it.
bool chooseFromMenu(const QString& text);
// Walks to the entry with `text` with the arrow keys and presses Enter.
bool chooseFromMenuWithKeys(const QString& text);
// Clicks `button` and chooses `text` in the menu it opens, with the pointer or
// the keys. Also for a button that opens its menu on the press and waits in it.
bool chooseFromButtonMenu(QWidget* button, const QString& text, bool withKeys = false);

// Clicks `button` (or, with the keys, focuses it and presses Space), opens
// `submenu` in the menu that shows and chooses `text` there.
bool chooseFromButtonSubmenu(QWidget* button, const QString& submenu, const QString& text, bool withKeys = false);

// Runs `inMenu` once a menu shows, from within the loop of the menu (which a
// click or a key opens and runs until it closes); the flag turns true when
// `inMenu` succeeded. Gives up after about five seconds without a menu.
std::shared_ptr<bool> whenMenuOpens(std::function<bool()> inMenu);

// Presses a key (with modifiers) where the keyboard goes now.
bool pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Types `text` where the keyboard goes now (the focused widget, or the open popup).
bool type(const QString& text);

// The button with `text` in the dialog open over the window of `anyInWindow`.
QPushButton* dialogButton(QWidget* anyInWindow, const QString& text);
// Clicks it.
bool clickDialogButton(QWidget* anyInWindow, const QString& text);

} // namespace vx::test::ui
