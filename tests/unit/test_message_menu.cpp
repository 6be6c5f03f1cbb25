// The message menu and the conversation's title menu as a person uses them:
// which entries each message offers, what each entry does when chosen with
// the pointer or the keyboard, and the confirmations that delete, retract and
// clear history ask for first.

#include "message_actions/fixtures.h"
#include "message_actions/screen.h"
#include "session/master_controller.h"
#include "session_conversations.h"
#include "test_env.h"
#include "ui/detail_page.h"
#include "ui/details/details_title.h"
#include "ui/forward_widget.h"
#include "ui/widgets/bubbles/selectable_auto_link_text.h"
#include "ui/widgets/context_menu_button.h"
#include "ui/widgets/message_info.h"
#include "ui/widgets/modal_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace vx;
using namespace vx::test::actions;

namespace {

// Returns the labels in entry order, so that one comparison with a QStringList checks wording,
// count and order of a menu together.
QStringList texts(const QList<MessageMenuEntry>& entries)
{
    QStringList out;
    for (const auto& e : entries)
        out << e.text;
    return out;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data fills the table of
// rows for the slot it is named after. Most tests act on real widgets, let the fake clock settle
// and then read the packet recorder, so they judge an entry by the request that went out as well
// as by what the window shows.
class TestMessageMenu : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after each row, passed or failed, not once per test function. The rows
    // share one process and keep asking for contact 42 or group "g1", so the controller instance
    // and the selected conversation are dropped between them.
    void cleanup()
    {
        MasterController::destroyInstance();
        test::conversations().select(nullptr);
    }

    // ---- The menu ----

    void menuEntries_data()
    {
        // Each row must stream its values in the order and with the types of these columns; Qt
        // Test stops the run on a mismatch. The three flags and the type are copied onto one
        // message in menuEntries().
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("received");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("sent") << false << false << false << -1
                              << QStringList{"Message info", "Reply", "Forward", "Retract", "Delete"};
        // A failed message is still pending as well, and the failed flag decides: it offers
        // "Retry" and "Delete", where the "pending" row, with the same pending flag alone, offers
        // only "Delete".
        QTest::newRow("failed") << true << false << true << -1 << QStringList{"Retry", "Delete"};
        // A message from the other side has neither "Message info" nor "Retract"; those two appear
        // only in the "sent" row.
        QTest::newRow("received") << false << true << false << -1 << QStringList{"Reply", "Forward", "Delete"};
        QTest::newRow("pending") << false << false << true << -1 << QStringList{"Delete"};
        // The type outweighs the flags here: with the same flags as the "received" row, a
        // placeholder gets no entries at all.
        QTest::newRow("placeholder") << false << true << false << -14 << QStringList{};
    }

    // Checks the list of entries first and then the QMenu built for the same message, which must
    // hold one action for each entry and give each a height of 32 pixels.
    void menuEntries()
    {
        QFETCH(bool, failed);
        QFETCH(bool, received);
        QFETCH(bool, pending);
        QFETCH(int, type);
        QFETCH(QStringList, expected);
        auto m = message("x", kNow, received);
        m->isFailed = failed;
        m->isPending = pending;
        m->type = type;
        QCOMPARE(texts(messageMenuEntries(*m)), expected);
        QMenu* menu = ContextMenuButton::buildMenu(*m, nullptr);
        QCOMPARE(menu->actions().size(), expected.size());
        // The menu is never shown in this test, so it is sized by hand before the geometry of its
        // actions is read.
        menu->adjustSize();
        for (QAction* a : menu->actions())
            QCOMPARE(menu->actionGeometry(a).height(), 32);
        delete menu;
    }

    // Ties the entry codes to their display order, and checks that a message without entries has a
    // disabled button and opens no menu.
    void menuCodesAndButton()
    {
        auto m = message("x", kNow, false);
        QList<int> codes;
        for (const auto& e : messageMenuEntries(*m))
            codes << e.code;
        // Codes are not positions. Read beside the labels of the "sent" row, Forward is 4 and
        // Retract 5, while Delete comes last with 3. Code that acts on a choice has to go by the
        // code and not by the index.
        QCOMPARE(codes, (QList<int>{1, 2, 4, 5, 3}));
        Conversation* c = test::conversations().findOrCreateContactBy(42, "Eve", std::nullopt);
        test::ScreenSession session;
        ContextMenuButton usable(m, *c, session.phone(), true);
        QVERIFY(usable.isEnabled());
        QCOMPARE(usable.iconSize(), QSize(24, 24));
        auto placeholder = message("x", kNow, true);
        placeholder->type = message_type::placeholder;
        ContextMenuButton inert(placeholder, *c, session.phone(), true);
        QVERIFY(!inert.isEnabled());
        // This call goes past the disabled button straight to openMenu(), so the refusal has to
        // come from openMenu() itself and not just from a button that ignores clicks.
        QVERIFY(!ContextMenuButton::openMenu(placeholder, *c, session.phone(), &inert));
        SentMessageWidget bubble(m, *c, 0, {}, nullptr, {session.phone(), session.downloads()});
        QVERIFY(qobject_cast<ContextMenuButton*>(bubble.menuButton())); // the bubbles open this menu
    }

    // ---- What each entry does ----

    void confirmation_data()
    {
        // Delete and Retract differ in the question and in the request sent. The rows run both
        // through "Yes" and "No", and Retract through the keyboard too.
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("answer"); // "Yes", "No", or "Escape" from the keyboard
        QTest::addColumn<int>("action");     // 0: nothing is sent
        QTest::newRow("delete, yes") << message_menu::remove << "Do you want to delete this message?"
                                     << "Yes" << int(ConversationAction::DeleteMessage);
        QTest::newRow("retract, yes") << message_menu::retract << "Do you want to retract this message?"
                                      << "Yes" << int(ConversationAction::RetractMessage);
        QTest::newRow("delete, no") << message_menu::remove << "Do you want to delete this message?"
                                    << "No" << 0;
        QTest::newRow("retract, no") << message_menu::retract << "Do you want to retract this message?"
                                     << "No" << 0;
        QTest::newRow("retract, escape") << message_menu::retract << "Do you want to retract this message?"
                                         << "Escape" << 0;
    }

    // Follows one entry from the menu to its answer: the dialog's wording and buttons, a click
    // beside it, the answer, and last the requests recorded and the focus count.
    void confirmation()
    {
        ConversationWindow f;
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(QString, answer);
        QFETCH(int, action);
        Conversation* c = test::conversations().findOrCreateContactBy(42, "Eve", std::nullopt);
        auto m = message("x", kNow, false);
        c->addOrUpdateMessage(m);
        QVERIFY(f.show(c));
        // Counts the times the composer is asked to take the focus. The expected course is 1 once
        // the entry is chosen and 2 once the dialog is answered, whichever answer it was.
        int focus = 0;
        auto sub = c->textFieldFocusStream().listen([&](const bool&) { ++focus; });
        QVERIFY(chooseForMessage(&f.window, m, code == message_menu::remove ? "Delete" : "Retract"));
        settle(f.clock);
        QCOMPARE(focus, 1); // the composer is asked first, for every entry
        ModalDialog* dialog = ModalDialog::of(&f.window);
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel*>("dialogTitle")->text(), QString("Confirmation"));
        QCOMPARE(dialog->findChild<QLabel*>("dialogText")->text(), text);
        // findChildren() lists the buttons in the order of the object tree, so the two checks by
        // index also fix that "No" is added before "Yes".
        const auto buttons = dialog->findChildren<QPushButton*>();
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(buttons.at(0)->text(), QString("No"));
        QCOMPARE(buttons.at(1)->text(), QString("Yes"));
        // A click outside does not close it.
        QVERIFY(test::ui::click(dialog, QPoint(2, 2)));
        // Comparing with the earlier pointer shows that the same dialog stayed, which a check for
        // just some open dialog would not. The dialog in clearHistory() is of the other kind and
        // does close on such a click.
        QCOMPARE(ModalDialog::of(&f.window), dialog);
        if (answer == QLatin1String("Escape")) {
            // The key press is meant for the dialog, so the dialog is given the focus first.
            focusIn(dialog);
            QVERIFY(test::ui::pressKey(Qt::Key_Escape)); // acts as "No"
        } else {
            QVERIFY(test::ui::clickDialogButton(&f.window, answer));
        }
        settle(f.clock);
        QVERIFY(!ModalDialog::of(&f.window));
        const auto sent = actionRequests(f.recorder);
        // An action of 0 marks the rows in which nothing may be sent. Otherwise exactly one
        // request is expected, carrying the uuid of the message the menu was opened for; a second
        // request would fail the comparison too.
        if (action) {
            QCOMPARE(sent, (QList<ActionRequest>{{action, m->uuid}}));
        } else {
            QVERIFY(sent.isEmpty());
        }
        QCOMPARE(focus, 2);              // "No" gives the focus back; so does a request sent
        QVERIFY(!c->messages.isEmpty()); // nothing changes locally
    }

    // The request depends on two things at once: the message belongs to a group and its recipient
    // list is still empty. A contact's message has an empty list as well, yet asks for nothing.
    void messageInfoAsksForRecipients_data()
    {
        QTest::addColumn<bool>("group");
        QTest::addColumn<bool>("filled");
        QTest::addColumn<bool>("asks");
        QTest::newRow("group, no recipients yet") << true << false << true;
        QTest::newRow("group, recipients known") << true << true << false;
        QTest::newRow("contact") << false << false << false;
    }

    // "Message info" has two effects, checked one after the other: the message is put on
    // messageInfoStream() in each row, and a GroupMessageRecipient request goes out only in the
    // row that asks.
    void messageInfoAsksForRecipients()
    {
        ConversationWindow f;
        QFETCH(bool, group);
        QFETCH(bool, filled);
        QFETCH(bool, asks);
        Conversation* c = group ? test::conversations().findOrCreateGroupBy("g1", "Team")
                                : test::conversations().findOrCreateContactBy(42, "Eve", std::nullopt);
        auto m = message("x", kNow, false);
        m->isGroupMessage = group;
        // One recipient is enough to count as known.
        if (filled) m->messageRecipientList = {MessageRecipient{"Ann", kNow, kNow, {}}};
        c->addOrUpdateMessage(m);
        if (group) c->groupDetail = std::make_shared<GroupDetail>();
        QVERIFY(f.show(c));
        std::shared_ptr<Message> shown;
        auto sub = c->messageInfoStream().listen([&](const std::shared_ptr<Message>& v) { shown = v; });
        QVERIFY(chooseForMessage(&f.window, m, "Message info"));
        settle(f.clock);
        // Both sides are shared pointers, so this compares identity: the stream must hand on the
        // conversation's own message and not an equal copy.
        QCOMPARE(shown, m);
        const auto sent = actionRequests(f.recorder);
        if (asks)
            QCOMPARE(sent, (QList<ActionRequest>{{int(ConversationAction::GroupMessageRecipient), m->uuid}}));
        else
            QVERIFY(sent.isEmpty());
    }

    // Uses one conversation with a received and a failed message, so that "Reply" and "Retry" are
    // each chosen from the bubble that offers them. Reply only has to set replyMessage; Retry is
    // followed until the message is sent again.
    void replyAndRetry()
    {
        ConversationWindow f;
        test::NominalRetryJitter jitter;
        Conversation* c = test::conversations().findOrCreateContactBy(42, "Eve", std::nullopt);
        auto received = message("question", kNow - 5000, true);
        c->addOrUpdateMessage(received);
        auto failed = message("lost", kNow - 1000, false);
        // The failed state is both flags together. Retry clears isFailed and leaves isPending set,
        // which is what the checks after it rely on.
        failed->isPending = true;
        failed->isFailed = true;
        c->addOrUpdateMessage(failed);
        QVERIFY(f.show(c));
        QVERIFY(chooseForMessage(&f.window, received, "Reply"));
        QCOMPARE(c->replyMessage, received);

        QVERIFY(chooseForMessage(&f.window, failed, "Retry"));
        QVERIFY(failed->isPending);
        QVERIFY(!failed->isFailed); // it is on its way again, with the clock
        // With isFailed cleared the message counts as on its way again, so "Retry" is gone from
        // its menu and cannot be chosen a second time meanwhile.
        QCOMPARE(texts(messageMenuEntries(*failed)), QStringList{"Delete"});
        // The resend is looked for only after the delay of a first attempt has passed on the fake
        // clock. No real time is spent waiting.
        f.clock.advance(Conversation::firstAttemptDelayMs);
        settle(f.clock);
        const auto sent = sentMessages(f.recorder);
        QCOMPARE(sent.size(), 1);
        // The resend must carry the globalID the message had before, since that is what the
        // phone's copy is matched by (see unconfirmedMessage()).
        QCOMPARE(QString::fromStdString(sent.first().globalid()), failed->globalID);
        f.clock.advance(120'000); // let the attempts run out
        settle(f.clock);
    }

    // A message the phone never confirmed, sent from the composer's path: the
    // red mark once its attempts ran out, and under a click on the arrow its
    // menu, "Retry" and "Delete" (only "Delete" while still on its way).
    // Retry sends it again under its own globalID until the phone's copy
    // confirms it; Delete takes it back at once (the phone holds no copy to
    // delete) and no further attempt goes out.
    void unconfirmedMessage_data()
    {
        // There is no row for "Retry" on a message still on its way, because its menu does not
        // offer that entry.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("failed");
        QTest::newRow("failed, retry") << "Retry" << true;
        QTest::newRow("failed, delete") << "Delete" << true;
        QTest::newRow("on its way, delete") << "Delete" << false;
    }

    // Brings a message sent from this side into the wanted state, checks its mark and its menu,
    // and then follows either Retry up to the confirmation or Delete up to the silence after it.
    void unconfirmedMessage()
    {
        QFETCH(QString, entry);
        QFETCH(bool, failed);
        ConversationWindow f;
        test::NominalRetryJitter jitter;
        test::LogCapture log;
        Conversation* c = test::conversations().findOrCreateContactBy(42, "Eve", std::nullopt);
        c->addOrUpdateMessage(message("Did you find them?", kNow - 120'000, true));
        QVERIFY(f.show(c));
        // A phone that answers probes but never confirms the message.
        f.recorder.log().answerProbes = true;
        c->sendTextMessage(QStringLiteral("Did anyone see my keys?"));
        // The newest message stands first in the list: the received one was added before, yet
        // first() gives the one just sent. The test keeps its own shared pointer, so m can still
        // be asked about after Delete has taken it out of the conversation.
        const auto m = c->messages.first();
        // An empty uuid marks a message the phone has not confirmed; the uuid arrives with the
        // phone's copy.
        QVERIFY(m->isPending && m->uuid.isEmpty());
        if (failed) {
            f.clock.advance(Conversation::firstAttemptDelayMs);
            // Eight steps of 30'000 ms add 240'000 ms on the fake clock after the first attempt.
            // By then the attempts must have run out and the message must be marked as failed.
            for (int k = 0; k < 8; ++k)
                f.clock.advance(30'000);
            settle(f.clock);
            QVERIFY(m->isFailed);
        }
        settle(f.clock);
        // Forgets the attempts made so far, so that whatever is recorded from here on was caused
        // by the chosen entry.
        f.recorder.clear();

        // This pointer is used only until an entry is chosen. After that the list may make its
        // bubbles anew, so the later checks look the bubble up again each time.
        MessageBubble* bubble = bubbleOf(&f.window, m);
        QVERIFY(bubble);
        QCOMPARE(bubble->infoWidget()->icon(), failed ? DeliveryIcon::Failed : DeliveryIcon::Pending);
        QVERIFY(openBubbleMenu(&f.window, m));
        QMenu* menu = test::ui::openMenu();
        QVERIFY(menu);
        QStringList shown;
        for (QAction* a : menu->actions())
            shown << a->text();
        QCOMPARE(shown, (failed ? QStringList{"Retry", "Delete"} : QStringList{"Delete"}));
        if (failed && entry == "Retry") {
            // The window with the open menu over it, as a person sees it.
            QImage shot = f.window.grab().toImage();
            QPainter painter(&shot);
            // The menu is a window of its own and is not part of the grab of f.window. Its picture
            // is drawn in separately, with its corner mapped over the screen into the window's
            // coordinates.
            painter.drawPixmap(f.window.mapFromGlobal(menu->mapToGlobal(QPoint(0, 0))), menu->grab());
            // The painter has to let go of the image before it is saved.
            painter.end();
            QVERIFY(shot.save(test::outputDir() + "/failed_message_menu.png"));
        }
        QVERIFY(test::ui::chooseFromMenu(entry));
        settle(f.clock);

        if (entry == "Retry") {
            QVERIFY(m->isPending);
            // Polls, because the bubble can be missing for a moment while the list is rebuilt; the
            // lookup is tested for null before its icon is read.
            QTRY_VERIFY(bubbleOf(&f.window, m) &&
                        bubbleOf(&f.window, m)->infoWidget()->icon() == DeliveryIcon::Pending);
            f.clock.advance(Conversation::firstAttemptDelayMs);
            settle(f.clock);
            const auto sent = sentMessages(f.recorder);
            QCOMPARE(sent.size(), 1);
            QCOMPARE(QString::fromStdString(sent.first().globalid()), m->globalID);
            // The phone's copy comes back under the same globalID: sent.
            auto copy = std::make_shared<Message>(*m);
            // The copy is a separate object that shares only its content with m. Clearing its
            // flags and giving it a uuid leaves m as it was, so the changes seen in m below must
            // come from addOrUpdateMessage().
            copy->isPending = copy->isFailed = false;
            copy->uuid = QStringLiteral("phone-uuid");
            copy->status = message_status::sent;
            c->addOrUpdateMessage(copy);
            c->notifyConversationChanged();
            f.clock.advance(30'000);
            settle(f.clock);
            QVERIFY(!m->isPending && !m->isFailed);
            // The count starts anew with Retry: the attempts that ran out earlier are not in it,
            // so the one resend is reported as 1.
            QVERIFY(log.contains(QStringLiteral("Message delivery success. Attempts: 1")));
            // The copy was merged into the existing message by its globalID. Had it been added as
            // a message of its own, first() would not have to be m.
            QCOMPARE(c->messages.first(), m);
            QTRY_VERIFY(bubbleOf(&f.window, m) && bubbleOf(&f.window, m)->infoWidget()->icon() == DeliveryIcon::Sent);
        } else {
            QVERIFY(ModalDialog::of(&f.window));
            QVERIFY(test::ui::clickDialogButton(&f.window, "Yes"));
            settle(f.clock);
            // The message leaves the conversation as soon as "Yes" is chosen, unlike in
            // confirmation(), where the list stays as it is after the request.
            QVERIFY(!c->holds(*m));
            QTRY_VERIFY(!bubbleOf(&f.window, m));
            QVERIFY(actionRequests(f.recorder).isEmpty());
            // Its delivery ends with it: nothing more goes out, nothing is marked.
            log.clear();
            // The same 240'000 ms that made an untouched message fail above. The recorder has not
            // been cleared since before the menu opened, so an attempt made at any point after
            // that would show.
            for (int k = 0; k < 8; ++k)
                f.clock.advance(30'000);
            settle(f.clock);
            QVERIFY(sentMessages(f.recorder).isEmpty());
            QVERIFY(!log.contains(QStringLiteral("Marking message as failed")));
        }
    }

    // The way a person uses the menu: the pointer over a bubble shows its
    // arrow, a click opens the menu, the pointer leaves the bubble for the
    // menu (the arrow hides), and the entry is chosen with the pointer or with
    // the arrow keys and Enter. The list may also be redrawn meanwhile (a new
    // message arrives), which makes the bubble anew.
    void menuFromTheBubble_data()
    {
        // Each of the six entries is chosen at least once with the pointer and once with the keys.
        // The kind must be one whose menu has the entry: "Retract" and "Message info" need a sent
        // message, "Retry" a failed one.
        QTest::addColumn<QString>("kind"); // "received", "sent" or "failed"
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("keys");
        QTest::addColumn<bool>("redrawn");
        QTest::newRow("reply, pointer") << "received"
                                        << "Reply" << false << false;
        QTest::newRow("reply, keys") << "received"
                                     << "Reply" << true << false;
        QTest::newRow("reply, redrawn") << "received"
                                        << "Reply" << false << true;
        QTest::newRow("forward, pointer") << "received"
                                          << "Forward" << false << false;
        QTest::newRow("forward, keys") << "sent"
                                       << "Forward" << true << false;
        QTest::newRow("info, pointer") << "sent"
                                       << "Message info" << false << false;
        QTest::newRow("info, keys, redrawn") << "sent"
                                             << "Message info" << true << true;
        QTest::newRow("delete, pointer") << "received"
                                         << "Delete" << false << false;
        QTest::newRow("delete, keys") << "sent"
                                      << "Delete" << true << false;
        QTest::newRow("retract, pointer") << "sent"
                                          << "Retract" << false << false;
        QTest::newRow("retract, keys") << "sent"
                                       << "Retract" << true << false;
        QTest::newRow("retry, pointer") << "failed"
                                        << "Retry" << false << false;
        QTest::newRow("retry, keys, redrawn") << "failed"
                                              << "Retry" << true << true;
        QTest::newRow("delete failed, pointer") << "failed"
                                                << "Delete" << false << false;
    }

    // One path for all entries: open the menu from the bubble, move the pointer off, perhaps
    // redraw the list, choose, and then check the result that belongs to the entry.
    void menuFromTheBubble()
    {
        QFETCH(QString, kind);
        QFETCH(QString, entry);
        QFETCH(bool, keys);
        QFETCH(bool, redrawn);
        // The clock, the jitter and the recorder are declared before the window. Locals are
        // destroyed in reverse order, so the window and its screen are gone before the things they
        // run on.
        test::FakeTimeSource clock(kNow);
        test::NominalRetryJitter jitter;
        test::PacketRecorder recorder;
        const auto all = contacts(3);
        Conversation* c = all.at(0);
        // Starts from an empty list, so that m is the only message until the redrawn rows add
        // another.
        c->clearMessageList();
        auto m = message(kind == "received" ? "Are you coming to the meeting later?" : "Yes, at three", kNow - 60'000,
                         kind == "received");
        // Sets both flags for "failed" and clears both for the other kinds.
        m->isPending = m->isFailed = kind == "failed";
        c->addOrUpdateMessage(m);
        int focus = 0;
        auto sub = c->textFieldFocusStream().listen([&](const bool&) { ++focus; });
        QWidget window;
        window.resize(1000, 700);
        // The window is the parent and deletes the screen.
        auto* screen = new ConversationScreen(c, test::sessionOf(window), &window);
        screen->setGeometry(window.rect());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        settle(clock);

        // A QPointer, because a redraw may delete the bubble while the test still holds it; it
        // then turns null instead of dangling.
        QPointer<MessageBubble> bubble = bubbleOf(screen, m);
        QVERIFY(bubble);
        QVERIFY(openBubbleMenu(screen, m));
        QMenu* menu = test::ui::openMenu();
        QVERIFY(menu);
        // On its way to the menu the pointer leaves the bubble: the arrow goes.
        QVERIFY(test::ui::hover(menu, QPoint(menu->width() / 2, 1)));
        // Passes either way the arrow can go: the bubble was replaced altogether, or it is still
        // there with its button hidden.
        QTRY_VERIFY(!bubble || !bubble->menuButton()->isVisible());
        if (redrawn) {
            // The new message arrives while the menu is open. The checks below still expect the
            // entry to act on m, so the open menu must not depend on the bubble it came from.
            c->addOrUpdateMessage(message("one more thing", kNow - 1000, true));
            settle(clock);
        }
        recorder.clear();
        QVERIFY(keys ? test::ui::chooseFromMenuWithKeys(entry) : test::ui::chooseFromMenu(entry));
        settle(clock);
        QTRY_VERIFY(focus >= 1); // every entry asks the composer for the focus first
        QVERIFY(!QApplication::activePopupWidget());

        DetailPage* page = screen->page();
        ModalDialog* dialog = ModalDialog::of(&window);
        if (entry == "Reply") {
            QVERIFY(page->replyBar());
            QCOMPARE(c->replyMessage, m);
            QVERIFY(!dialog);
        } else if (entry == "Forward") {
            QVERIFY(dialog);
            QVERIFY(qobject_cast<ForwardWidget*>(dialog->content()));
            // Forwarding itself is not followed here; the dialog is cancelled once its content is
            // known to be a ForwardWidget.
            QVERIFY(test::ui::clickDialogButton(&window, "Cancel"));
        } else if (entry == "Message info") {
            // The popup is first checked to exist and then to be visible, since it could be there
            // and hidden.
            QVERIFY(page->messageInfoPopup());
            QVERIFY(page->messageInfoPopup()->isVisible());
        } else if (entry == "Delete" || entry == "Retract") {
            QVERIFY(dialog);
            QCOMPARE(dialog->findChild<QLabel*>("dialogText")->text(),
                     entry == "Delete" ? QString("Do you want to delete this message?")
                                       : QString("Do you want to retract this message?"));
            QVERIFY(test::ui::clickDialogButton(&window, "Yes"));
            settle(clock);
            if (kind == "failed") {
                // Never confirmed, so the phone has nothing to delete: it goes here.
                QVERIFY(actionRequests(recorder).isEmpty());
                QVERIFY(!c->holds(*m));
            } else {
                // These are the numbers of the requests and not the codes of the menu: Delete is
                // sent as 2 although its entry has code 3, and Retract as 3 although its entry has
                // code 5.
                QCOMPARE(actionRequests(recorder), (QList<ActionRequest>{{entry == "Delete" ? 2 : 3, m->uuid}}));
            }
        } else if (entry == "Retry") {
            QVERIFY(m->isPending);
            clock.advance(Conversation::firstAttemptDelayMs);
            settle(clock);
            const auto sent = sentMessages(recorder);
            QCOMPARE(sent.size(), 1);
            QCOMPARE(QString::fromStdString(sent.first().globalid()), m->globalID);
            clock.advance(120'000); // let the attempts run out
            settle(clock);
        }
        settle(clock);
    }

    // The arrow follows the pointer over every part of the card, the text too
    // (it takes the pointer's moves for its links).
    void arrowFollowsThePointer_data()
    {
        // The text is a widget of its own on top of the bubble, while the edge belongs to the
        // bubble itself, so the pointer reaches them by different ways.
        QTest::addColumn<QString>("part");
        QTest::newRow("text") << "text";
        QTest::newRow("card edge") << "edge";
    }

    // Moves the pointer from the empty part of the row onto the card and out again, and expects
    // the arrow to be hidden, shown and hidden.
    void arrowFollowsThePointer()
    {
        ConversationWindow f;
        QFETCH(QString, part);
        Conversation* c = test::conversations().findOrCreateContactBy(42, "Eve", std::nullopt);
        auto m = message("Are you coming to the meeting later today?", kNow - 60'000, true);
        c->addOrUpdateMessage(m);
        QVERIFY(f.show(c));
        MessageBubble* bubble = bubbleOf(&f.window, m);
        QVERIFY(bubble);
        // In from the empty part of the row beside the card.
        const QRect card = bubble->cardRect();
        // The point is 80 pixels to the right of the card but still given in the bubble's
        // coordinates: the row beside the card must not count as hovering the card.
        QVERIFY(test::ui::hover(bubble, QPoint(card.right() + 80, card.center().y())));
        QVERIFY(!bubble->menuButton()->isVisible());
        // The position is relative to the target: the centre of the text widget for "text", or a
        // point two pixels inside the card's left edge for "edge".
        QWidget* target = part == "text" ? static_cast<QWidget*>(bubble->textWidget()) : bubble;
        const QPoint at = part == "edge" ? QPoint(card.left() + 2, card.center().y()) : target->rect().center();
        QVERIFY(test::ui::hover(target, at));
        QVERIFY(bubble->menuButton()->isVisible());
        // The bubble must count as hovered even while the pointer is over its text, a child
        // widget.
        QVERIFY(bubble->isHovered());
        // Out again: the arrow goes.
        QVERIFY(test::ui::hover(bubble, QPoint(card.right() + 80, card.center().y())));
        QVERIFY(!bubble->menuButton()->isVisible());
    }

    // ---- The conversation's title menu ----

    void titleMenu_data()
    {
        // The first label depends on the kind of conversation and the last on whether it is muted;
        // the two in between are the same in both rows.
        QTest::addColumn<bool>("group");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("group") << true << false
                               << QStringList{"Group Info", "Search in conversation", "Clear Messages", "Mute Chat"};
        QTest::newRow("muted contact") << false << true
                                       << QStringList{"Contact Info", "Search in conversation", "Clear Messages",
                                                      "UnMute Chat"};
    }

    // Checks the entries as data first, and then opens the real menu twice on a DetailPage: once
    // for the last entry with the pointer and once for the first with the keys.
    void titleMenu()
    {
        QFETCH(bool, group);
        QFETCH(bool, muted);
        QFETCH(QStringList, expected);
        test::FakeTimeSource clock(kNow);
        test::PacketRecorder recorder;
        Conversation* c = group ? test::conversations().findOrCreateGroupBy("g1", "Team")
                                : test::conversations().findOrCreateContactBy(42, "Eve", std::nullopt);
        c->isMute = muted;
        if (group) c->groupDetail = std::make_shared<GroupDetail>();
        QStringList got;
        QList<int> codes;
        for (const auto& e : groupMenuEntries(*c)) {
            got << e.text;
            codes << e.code;
        }
        QCOMPARE(got, expected);
        // "Mute Chat" and "UnMute Chat" share the code group_menu::mute; only the label tells the
        // two states apart.
        QCOMPARE(codes, (QList<int>{group ? group_menu::groupInfo : group_menu::contactInfo,
                                    group_menu::searchInConversation, group_menu::clearMessages, group_menu::mute}));

        test::ScreenSession session;

        DetailPage page(c, nullptr, session);
        page.resize(900, 700);
        page.show();
        settle(clock);
        // Drops anything recorded while the page opened, so that the comparison below sees the
        // requests of the menu alone.
        recorder.clear();
        QVERIFY(test::ui::click(page.menuButton()));
        QMenu* menu = test::ui::openMenu();
        QVERIFY(menu);
        QCOMPARE(menu->actions().last()->text(), expected.last());
        // Mute and unmute are the same request; the phone toggles.
        QVERIFY(test::ui::chooseFromMenu(expected.last()));
        settle(clock);
        // Exactly one request with action 6. Its uuid is empty, as it concerns the conversation
        // and no single message.
        QCOMPARE(actionRequests(recorder), (QList<ActionRequest>{{6, QString()}}));
        // Choosing an entry closed the menu, so it is opened again for the second choice.
        QVERIFY(test::ui::click(page.menuButton()));
        QVERIFY(test::ui::chooseFromMenuWithKeys(expected.first()));
        settle(clock);
        QVERIFY(page.showDetails());
        QVERIFY(page.detailsPanel());
        QCOMPARE(page.detailsPanel()->width(), 300);
    }

    void clearHistory_data()
    {
        // An empty choice stands for a click beside the dialog's card, because there is no button
        // to name.
        QTest::addColumn<QString>("choice"); // "No", "Yes", "" for a click outside, "Escape" from the keyboard
        QTest::addColumn<bool>("sends");
        QTest::newRow("yes") << "Yes" << true;
        QTest::newRow("no") << "No" << false;
        QTest::newRow("outside") << "" << false;
        QTest::newRow("escape, as outside") << "Escape" << false;
    }

    // Opens "Clear Messages" from the title menu and answers in four ways; only "Yes" may send a
    // request, and the dialog must be gone after each of them.
    void clearHistory()
    {
        QFETCH(QString, choice);
        QFETCH(bool, sends);
        test::FakeTimeSource clock(kNow);
        test::PacketRecorder recorder;
        Conversation* c = test::conversations().findOrCreateContactBy(42, "Eve", std::nullopt);
        test::ScreenSession session;
        DetailPage page(c, nullptr, session);
        page.resize(900, 700);
        page.show();
        settle(clock);
        recorder.clear();
        QVERIFY(test::ui::click(page.menuButton()));
        QVERIFY(test::ui::chooseFromMenu("Clear Messages"));
        ModalDialog* dialog = ModalDialog::of(&page);
        QVERIFY(dialog);
        QVERIFY(dialog->closesOnOutsideClick());
        QCOMPARE(dialog->findChild<QLabel*>("dialogText")->text(), QString("Are you sure you want to clear history?"));
        if (choice.isEmpty()) {
            QVERIFY(test::ui::click(dialog, QPoint(3, 3)));
        } else if (choice == QLatin1String("Escape")) {
            focusIn(dialog);
            QVERIFY(test::ui::pressKey(Qt::Key_Escape));
        } else {
            QVERIFY(test::ui::clickDialogButton(&page, choice));
        }
        settle(clock);
        QVERIFY(!ModalDialog::of(&page));
        // Clearing is asked for with action 5 and, like muting, with an empty uuid, since it
        // concerns the whole conversation.
        if (sends)
            QCOMPARE(actionRequests(recorder), (QList<ActionRequest>{{5, QString()}}));
        else
            QVERIFY(actionRequests(recorder).isEmpty());
    }

    // Shows the dialog directly with a callback that only counts. Since that callback does not
    // call close(), the dialog must still be open after "No".
    void confirmationCallbacksCloseTheDialog()
    {
        // The clear-history dialog does not close by itself: the callbacks do.
        QWidget window;
        window.resize(500, 400);
        window.show();
        int no = 0;
        // The callback is handed the dialog itself, so a caller can close it from there without
        // keeping the pointer that is returned.
        ModalDialog* dialog = showConfirmationDialog(&window, [&](ModalDialog&) { ++no; }, {});
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(test::ui::clickDialogButton(&window, "No"));
        QCOMPARE(no, 1);
        QCOMPARE(ModalDialog::of(&window), dialog);
        dialog->close();
        QVERIFY(!ModalDialog::of(&window));
    }
};

// Writes a main() for this file alone. The moc include after it is needed because a class with
// Q_OBJECT is defined in a .cpp file, whose generated code is not compiled from a header.
QTEST_MAIN(TestMessageMenu)
#include "test_message_menu.moc"
