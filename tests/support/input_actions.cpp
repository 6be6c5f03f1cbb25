#include "input_actions.h"

#include "ui/widgets/modal_dialog.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <memory>

namespace vx::test::ui {

namespace {

bool fail(const QString& why)
{
    qWarning().noquote() << "a person could not:" << why;
    return false;
}

QString describe(const QWidget* w)
{
    if (!w) return QStringLiteral("(none)");
    QString name = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty()) name += QLatin1Char('#') + w->objectName();
    return name;
}

// Where a point of `target` lies in its window, checked the way the window
// would route a click there: the widget found under it must be `target` or
// one of its children (not a dialog, an overlay or the edge of a scroll area).
bool locate(QWidget* target, QPoint at, QWindow*& handle, QPoint& inWindow)
{
    if (!target) return fail(QStringLiteral("no widget to act on"));
    if (!target->isVisible()) return fail(describe(target) + QStringLiteral(" is not shown"));
    if (at == QPoint(-1, -1)) at = target->rect().center();
    QWidget* window = target->window();
    handle = window->windowHandle();
    if (!handle) return fail(describe(window) + QStringLiteral(" has no window on screen"));
    inWindow = target->mapTo(window, at);
    if (!window->rect().contains(inWindow))
        return fail(describe(target) + QStringLiteral(" lies outside its window at that point"));
    QWidget* hit = window->childAt(inWindow);
    if (!hit) hit = window;
    if (hit != target && !target->isAncestorOf(hit))
        return fail(describe(target) + QStringLiteral(" is covered there by ") + describe(hit));
    return true;
}

// The window that receives the keys now: the open popup, else the focused widget's window.
QWindow* keyboardWindow()
{
    if (QWidget* popup = QApplication::activePopupWidget()) return popup->window()->windowHandle();
    if (QWindow* focus = QGuiApplication::focusWindow()) return focus;
    if (QWidget* focus = QApplication::focusWidget()) return focus->window()->windowHandle();
    return nullptr;
}

QString plain(QString text)
{
    return text.remove(QLatin1Char('&'));
}

QAction* actionIn(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions())
        if (a->isVisible() && !a->isSeparator() && plain(a->text()) == text) return a;
    return nullptr;
}

} // namespace

bool hover(QWidget* target, QPoint at)
{
    QWindow* handle = nullptr;
    QPoint inWindow;
    if (!locate(target, at, handle, inWindow)) return false;
    QTest::mouseMove(handle, inWindow);
    return true;
}

bool click(QWidget* target, QPoint at, Qt::MouseButton button)
{
    QWindow* handle = nullptr;
    QPoint inWindow;
    if (!locate(target, at, handle, inWindow)) return false;
    // A click on a disabled widget does nothing; said here, the test's failure is plain.
    if (!target->isEnabled()) return fail(describe(target) + QStringLiteral(" is disabled"));
    QPointer<QWidget> guard(target);
    QTest::mouseMove(handle, inWindow);
    // What the pointer brought up on its way (a hover button, say) may lie there now.
    if (!guard || !locate(target, at, handle, inWindow)) return false;
    QTest::mouseClick(handle, button, {}, inWindow);
    return true;
}

bool drag(QWidget* target, QPoint from, QPoint to, int steps)
{
    QWindow* handle = nullptr;
    QPoint start;
    if (!locate(target, from, handle, start)) return false;
    if (!target->isEnabled()) return fail(describe(target) + QStringLiteral(" is disabled"));
    QTest::mouseMove(handle, start);
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    const QPoint end = start + (to - from);
    steps = std::max(1, steps);
    for (int k = 1; k <= steps; ++k)
        QTest::mouseMove(handle, start + (end - start) * k / steps);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, end);
    return true;
}

namespace {

// Turns the wheel over the middle of `scroller`, one notch at a time towards
// the place, until the place is shown whole.
bool scrollIntoView(QWidget* scroller, const std::function<QRect()>& where)
{
    if (!scroller || !scroller->isVisible()) return fail(describe(scroller) + QStringLiteral(" is not shown"));
    for (int turn = 0; turn < 300; ++turn) {
        const QRect shown = where();
        if (shown.isEmpty()) return fail(QStringLiteral("find the place to click in ") + describe(scroller));
        // Shown from top to bottom (an item may be as wide as the area or wider).
        if (shown.top() >= 0 && shown.bottom() < scroller->height() && scroller->rect().contains(shown.center()))
            return true;
        const int notch = shown.top() < 0 ? 120 : -120;
        // One notch of the wheel over the middle of the scrolling area. The
        // area itself takes it (the children under the pointer pass wheels on).
        const QPointF middle = QRectF(scroller->rect()).center();
        QWheelEvent wheel(middle, scroller->mapToGlobal(middle), QPoint(), QPoint(0, notch), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(scroller, &wheel);
        QApplication::processEvents();
    }
    return fail(QStringLiteral("scroll to the place in ") + describe(scroller));
}

} // namespace

bool scrollAndClickAt(QWidget* scroller, const std::function<QRect()>& where)
{
    return scrollIntoView(scroller, where) && click(scroller, where().center());
}

bool scrollAndClick(QWidget* scroller, QWidget* widget)
{
    if (!scroller || !widget || !scroller->isAncestorOf(widget))
        return fail(describe(widget) + QStringLiteral(" is not inside ") + describe(scroller));
    QPointer<QWidget> guard(widget);
    const bool shown = scrollIntoView(
        scroller, [&] { return guard ? QRect(guard->mapTo(scroller, QPoint(0, 0)), guard->size()) : QRect(); });
    return shown && click(guard);
}

QMenu* openMenu(int timeoutMs)
{
    QMenu* menu = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu && menu->isVisible();
        },
        timeoutMs);
    if (!menu || !menu->isVisible()) {
        fail(QStringLiteral("see an open menu"));
        return nullptr;
    }
    return menu;
}

bool chooseFromMenu(const QString& text)
{
    QMenu* menu = openMenu();
    if (!menu) return false;
    QAction* action = actionIn(menu, text);
    if (!action) return fail(QStringLiteral("find \"%1\" in the open menu").arg(text));
    if (!action->isEnabled()) return fail(QStringLiteral("choose \"%1\": it is disabled").arg(text));
    const QPoint at = menu->actionGeometry(action).center();
    // On its way the pointer crosses the edge of the menu first, as a hand moves.
    QWindow* handle = menu->windowHandle();
    if (!handle) return fail(QStringLiteral("reach the menu's window"));
    QTest::mouseMove(handle, QPoint(at.x(), menu->actionGeometry(action).top() + 1));
    return click(menu, at);
}

bool chooseFromMenuWithKeys(const QString& text)
{
    QMenu* menu = openMenu();
    if (!menu) return false;
    QAction* action = actionIn(menu, text);
    if (!action) return fail(QStringLiteral("find \"%1\" in the open menu").arg(text));
    QWindow* handle = menu->windowHandle();
    if (!handle) return fail(QStringLiteral("reach the menu's window"));
    for (qsizetype step = 0; step <= menu->actions().size() && menu->activeAction() != action; ++step)
        QTest::keyClick(handle, Qt::Key_Down);
    if (menu->activeAction() != action) return fail(QStringLiteral("reach \"%1\" with the arrow keys").arg(text));
    QTest::keyClick(handle, Qt::Key_Return);
    return true;
}

bool chooseFromButtonMenu(QWidget* button, const QString& text, bool withKeys)
{
    auto choose = [text, withKeys] { return withKeys ? chooseFromMenuWithKeys(text) : chooseFromMenu(text); };
    auto* tool = qobject_cast<QToolButton*>(button);
    if (!tool || !tool->menu()) return click(button) && choose();
    // The button runs its menu inside the press: the choice is made from
    // within, once the menu shows.
    auto chosen = std::make_shared<bool>(false);
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(tool->menu(), &QMenu::aboutToShow, tool, [chosen, choose, connection] {
        QObject::disconnect(*connection);
        QTimer::singleShot(0, [chosen, choose] {
            *chosen = choose();
            if (!*chosen)
                if (auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget())) open->close();
        });
    });
    const bool clicked = click(button);
    QObject::disconnect(*connection);
    return clicked && QTest::qWaitFor([&] { return *chosen; }, 2000);
}

std::shared_ptr<bool> whenMenuOpens(std::function<bool()> inMenu)
{
    auto done = std::make_shared<bool>(false);
    auto* timer = new QTimer;
    auto ticks = std::make_shared<int>(0);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, done, inMenu, ticks] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if ((!menu || !menu->isVisible()) && ++*ticks < 500) return;
        timer->stop();
        timer->deleteLater();
        if (menu && menu->isVisible()) *done = inMenu();
    });
    timer->start();
    return done;
}

bool chooseFromButtonSubmenu(QWidget* button, const QString& submenu, const QString& text, bool withKeys)
{
    auto done = whenMenuOpens([submenu, text, withKeys] {
        auto* top = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!(withKeys ? chooseFromMenuWithKeys(submenu) : chooseFromMenu(submenu))) return false;
        // The submenu is the open popup now.
        if (!QTest::qWaitFor([top] {
                auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                return open && open != top && open->isVisible();
            }))
            return fail(QStringLiteral("see the submenu \"%1\" open").arg(submenu));
        return withKeys ? chooseFromMenuWithKeys(text) : chooseFromMenu(text);
    });
    if (withKeys) {
        button->setFocus(Qt::TabFocusReason);
        if (!pressKey(Qt::Key_Space)) return false;
    } else if (!click(button)) {
        return false;
    }
    return QTest::qWaitFor([&] { return *done; }, 6000);
}

bool pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QWindow* window = keyboardWindow();
    if (!window) return fail(QStringLiteral("press a key: nothing has the keyboard"));
    QTest::keyClick(window, key, modifiers);
    return true;
}

bool type(const QString& text)
{
    for (const QChar ch : text) {
        QWindow* window = keyboardWindow();
        if (!window) return fail(QStringLiteral("type: nothing has the keyboard"));
        const Qt::Key key = ch.unicode() < 0x7f ? Qt::Key(ch.toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, window, key, QString(ch), Qt::NoModifier);
    }
    return true;
}

QPushButton* dialogButton(QWidget* anyInWindow, const QString& text)
{
    ModalDialog* dialog = ModalDialog::of(anyInWindow);
    if (!dialog) return nullptr;
    for (auto* button : dialog->findChildren<QPushButton*>())
        if (button->isVisible() && plain(button->text()) == text) return button;
    return nullptr;
}

bool clickDialogButton(QWidget* anyInWindow, const QString& text)
{
    QPushButton* button = dialogButton(anyInWindow, text);
    if (!button) return fail(QStringLiteral("find \"%1\" in an open dialog").arg(text));
    return click(button);
}

} // namespace vx::test::ui
