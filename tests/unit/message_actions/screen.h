#pragma once

// Screens of the message actions, shown and used as a person does.

#include "fixtures.h"
#include "input_actions.h"
#include "screen_session.h"
#include "session_conversations.h"
#include "ui/detail_page.h"
#include "ui/forward_widget.h"
#include "ui/widgets/bubbles/message_bubbles.h"

#include <QApplication>
#include <QCheckBox>
#include <QScrollArea>
#include <QTest>
#include <QWidget>

namespace vx::test::actions {

// Twelve contacts, each with two messages so that the registry lists them.
inline QList<Conversation*> contacts(int n)
{
    QList<Conversation*> out;
    for (int i = 0; i < n; ++i) {
        Conversation* c = test::conversations().findOrCreateContactBy(
            100 + i, QString("Contact %1").arg(i, 2, 10, QChar('0')), std::nullopt);
        c->addOrUpdateMessage(message("hi", kNow - 10'000 + i, true));
        c->addOrUpdateMessage(message("hello", kNow - 9'000 + i, false));
        out << c;
    }
    return out;
}

// The shown bubble of `m` under `root`; bubbles are rebuilt on every redraw.
inline MessageBubble* bubbleOf(QWidget* root, const std::shared_ptr<Message>& m)
{
    for (auto* bubble : root->findChildren<MessageBubble*>())
        if (bubble->isVisible() && bubble->message() == m) return bubble;
    return nullptr;
}

// Brings the pointer over the bubble of `m` and clicks the arrow that shows.
inline bool openBubbleMenu(QWidget* root, const std::shared_ptr<Message>& m)
{
    MessageBubble* bubble = bubbleOf(root, m);
    if (!bubble || !test::ui::hover(bubble, bubble->cardRect().center())) return false;
    if (!QTest::qWaitFor([&] { return bubble->menuButton()->isVisible(); }, 1000)) return false;
    return test::ui::click(bubble->menuButton()) && test::ui::openMenu();
}

// What a person does to run an entry of a message's menu.
inline bool chooseForMessage(QWidget* root, const std::shared_ptr<Message>& m, const QString& entry)
{
    return openBubbleMenu(root, m) && test::ui::chooseFromMenu(entry);
}

// Where the keyboard goes while a dialog is open: a widget inside it.
inline QWidget* focusIn(QWidget* dialog)
{
    QWidget* window = dialog->window();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window)) return dialog;
    QWidget* focused = QApplication::focusWidget();
    return focused && dialog->isAncestorOf(focused) ? focused : dialog;
}

// A conversation page in a window, as the conversation pane shows it.
inline ConversationScreen* showConversation(QWidget& window, Conversation* c, test::FakeTimeSource& clock)
{
    window.resize(1000, 700);
    auto* screen = new ConversationScreen(c, test::sessionOf(window), &window);
    screen->setGeometry(window.rect());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return nullptr;
    settle(clock);
    return screen;
}

// The set-up of a test on a shown conversation: the clock, the recorded relay
// and the window that shows the conversation page (made by show()).
struct ConversationWindow {
    FakeTimeSource clock{kNow};
    PacketRecorder recorder;
    QWidget window;

    // Shows `c` as the conversation pane does; what its first build sent is dropped.
    bool show(Conversation* c)
    {
        if (!showConversation(window, c, clock)) return false;
        recorder.clear();
        return true;
    }
};

// Ticks the row of `c` in the forward dialog, scrolling the list to it first.
inline bool tick(ForwardWidget* forward, Conversation* c)
{
    auto* scroll = forward->findChild<QScrollArea*>("candidates");
    return scroll && test::ui::scrollAndClick(scroll->viewport(), forward->checkBoxFor(c));
}

} // namespace vx::test::actions
