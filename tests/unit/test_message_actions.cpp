// What the message actions open: the forward dialog, the bubble's time line,
// the message info panel, and the conversation's details panels (the menus
// that lead there are tested in test_message_menu.cpp).

#include "input_actions.h"
#include "message_actions/fixtures.h"
#include "message_actions/screen.h"
#include "screen_session.h"
#include "session/master_controller.h"
#include "session_conversations.h"
#include "test_env.h"
#include "ui/detail_page.h"
#include "ui/details/details_title.h"
#include "ui/details/group_info_widget.h"
#include "ui/forward_widget.h"
#include "ui/home_screen.h"
#include "ui/master_page.h"
#include "ui/message_info_popup.h"
#include "ui/routes.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "ui/widgets/bubbles/selectable_auto_link_text.h"
#include "ui/widgets/contact_icon.h"
#include "ui/widgets/context_menu_button.h"
#include "ui/widgets/media/multi_media_widget.h"
#include "ui/widgets/message_info.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/scrollable_position/scrollable_positioned_list.h"
#include "util/utils.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

using namespace vx;
using namespace vx::test::actions;

namespace {

// Shows the page and opens the message info panel of `m` from its menu.
MessageInfoPopup* openMessageInfo(DetailPage& page, const std::shared_ptr<Message>& m, test::FakeTimeSource& clock)
{
    // The window must be exposed before a click can land in it, so the wait comes ahead of the
    // menu. A null result stands for a window that did not appear, a menu entry that could not be
    // chosen, or a page without a panel. QVERIFY cannot be used here because it returns no value,
    // so callers check the pointer.
    page.resize(900, 700);
    page.show();
    if (!QTest::qWaitForWindowExposed(&page)) return nullptr;
    settle(clock);
    if (!chooseForMessage(&page, m, "Message info")) return nullptr;
    settle(clock);
    return page.messageInfoPopup();
}

// The forward dialog over `window`, as "Forward" in a message's menu opens it.
ForwardWidget* openForward(QWidget& window, ForwardWidget::OnForward onForward)
{
    // The window is sized, shown and exposed before the dialog is opened over it. `onForward` is
    // moved on into the widget. Callers that pass `{}` hand over an empty callback, which suits
    // tests that stop short of pressing "Forward".
    window.resize(800, 700);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return nullptr;
    auto* forward = new ForwardWidget(test::conversations().shared_from_this(), std::move(onForward));
    return ModalDialog::open(&window, forward, false) ? forward : nullptr;
}

// Empties the focused field and types `text`, as a person replaces a search.
bool retype(const QString& text)
{
    // The keys go to whatever has the focus, so the caller has to click the field first. The &&
    // chain runs from left to right and stops at the first step that fails, so the text is not
    // typed after a failed select or delete.
    return test::ui::pressKey(Qt::Key_A, Qt::ControlModifier) && test::ui::pressKey(Qt::Key_Backspace) &&
           test::ui::type(text);
}

// QVERIFY returns from the function it stands in. A failed save therefore marks the test as
// failed, but the calling test carries on after this call.
void save(QWidget& w, const QString& name)
{
    // Saving a pixmap does not create missing folders, so the path is made first. mkpath also
    // succeeds when the folder is already there.
    QDir().mkpath(test::outputDir());
    QVERIFY(w.grab().save(test::outputDir() + "/" + name));
}

} // namespace

// Each private slot is a test that QTest finds through the meta-object and runs by itself; a slot
// ending in `_data` supplies the rows for the slot of the same name. The tests share the
// conversations behind `test::conversations()`, so each one makes the contacts and messages it
// needs. Most drive the real widgets with clicks and keys, and move time on by a fake clock.
class TestMessageActions : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this after each test function and after each data row. The test's own windows
    // and clocks are local variables, so they are already destroyed when the shared instance goes.
    void cleanup() { MasterController::destroyInstance(); }

    // ---- Forward ----

    void forwardLimit()
    {
        // Declared first, the clock is destroyed last, so the window and the dialog inside it are
        // gone before it.
        test::FakeTimeSource clock(kNow);
        const auto all = contacts(12);
        QWidget window;
        ForwardWidget* w = openForward(window, {});
        QVERIFY(w);
        QCOMPARE(w->width(), 350);
        QCOMPARE(w->candidates(), test::conversations().all());
        // Hidden, the banner keeps no room in the dialog: the list follows the search field.
        QVERIFY(w->banner()->isHidden());
        auto* listed = w->findChild<QScrollArea*>("candidates");
        // QRect::bottom() is top + height - 1, so two widgets that touch have a gap of 1, not 0. A
        // field at y 10 with height 30 has its bottom at 39, and a list starting at 40 gives 1.
        const auto gap = [&] { return listed->geometry().top() - w->searchField()->geometry().bottom(); };
        const int closedGap = gap();
        QVERIFY(closedGap <= 12);
        for (int i = 0; i < 10; ++i)
            QVERIFY(tick(w, all.at(i)));
        QCOMPARE(w->selected().size(), 10);
        QVERIFY(!w->overLimit());
        // `tick` reports that the click was made, not that the contact was taken: it succeeds here
        // although the eleventh choice is refused and the selection stays at ten.
        QVERIFY(tick(w, all.at(10)));
        QCOMPARE(w->selected().size(), 10);
        QVERIFY(w->overLimit());
        QVERIFY(!w->checkBoxFor(all.at(10))->isChecked()); // the box follows the refusal
        QVERIFY(w->banner()->isVisible());
        // The room for the banner need not be there at once, so the check is repeated in real time
        // while the fake clock stands still. With a closed gap of 8 and a banner 40 high, the gap
        // has to exceed 47, that is, reach at least 48.
        QTRY_VERIFY(gap() > closedGap + w->banner()->height() - 1);
        // Checks both sides of the limit: the warning still stands after 1999 ms and is gone after
        // one more, at 2000 ms exactly.
        clock.advance(1999);
        QVERIFY(w->overLimit());
        clock.advance(1);
        // The flag falls together with the clock and can be checked directly. The banner's own
        // hiding comes later, which is why the next two checks retry.
        QVERIFY(!w->overLimit());
        QTRY_VERIFY(w->banner()->isHidden()); // once it has faded out
        QTRY_COMPARE(gap(), closedGap);

        // Unchecking one of ten hides the banner at once.
        QVERIFY(tick(w, all.at(11)));
        QVERIFY(w->overLimit());
        // Ten contacts are still chosen, since the one at index 11 was refused as well. Taking one
        // away leaves nine and ends the warning without the clock moving.
        QVERIFY(tick(w, all.at(3)));
        QVERIFY(!w->overLimit());
        QCOMPARE(w->selected().size(), 9);
        QVERIFY(!w->selectedNames().contains("Contact 03"));
        // The names stand in the order in which they were chosen, so removing the fourth puts
        // "Contact 04" straight after "Contact 02".
        QVERIFY(w->selectedNames().startsWith("Contact 00, Contact 01, Contact 02, Contact 04"));
        w->check(all.at(0)); // already chosen (no box can ask this twice): nothing happens
        QCOMPARE(w->selected().size(), 9);
    }

    void forwardSearch()
    {
        test::FakeTimeSource clock(kNow);
        contacts(3);
        // A contact without two messages is not listed, but the search finds it.
        Conversation* quiet = test::conversations().findOrCreateContactBy(900, "Quiet Person", std::nullopt);
        // The capture has to exist before the typing starts, or the line logged by the search
        // would be missed.
        test::LogCapture log;
        QWidget window;
        ForwardWidget* w = openForward(window, {});
        QVERIFY(w);
        // QApplication::focusWidget() is null while no window of the application is active, so the
        // focus check below needs this wait.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(!w->candidates().contains(quiet));
        QCOMPARE(QApplication::focusWidget(), w->searchField()); // the search has the focus on open
        QVERIFY(test::ui::type("quiet"));
        QCOMPARE(w->candidates(), QList<Conversation*>{quiet});
        // The number is the count of matches, one here.
        QVERIFY(log.contains("Filtered conversation 1"));
        QVERIFY(tick(w, quiet));
        QCOMPARE(w->selected(), QList<Conversation*>{quiet});
        QCOMPARE(w->selectedNames(), QString("Quiet Person"));
        // Ticking a box was a click elsewhere in the dialog, so the field is clicked again before
        // `retype` sends its keys to the focused widget.
        QVERIFY(test::ui::click(w->searchField()));
        // Spaces alone count as no search: the field keeps them as typed, yet the list is the full
        // one again. It no longer includes the quiet contact, whose choice is held apart from the
        // list.
        QVERIFY(retype("   "));
        QCOMPARE(w->searchField()->text(), QString("   "));
        QCOMPARE(w->candidates(), test::conversations().all());
        QCOMPARE(w->selected(), QList<Conversation*>{quiet}); // the choice survives the search
        QCOMPARE(w->searchField()->maxLength(), 50);
    }

    void forwardOutlivesTheRegistry()
    {
        // A logout empties the registry while the dialog is open; choosing and
        // forwarding afterwards reach live conversations, not freed ones.
        test::FakeTimeSource clock(kNow);
        const auto all = contacts(2);
        QList<Conversation*> got;
        QWidget window;
        // The callback keeps the raw pointers in `got`, and the test reads them after the click
        // has returned. The conversations must therefore stay alive beyond both clear() and the
        // callback.
        ForwardWidget* w = openForward(window, [&](const QList<Conversation*>& chosen) {
            got = chosen;
            for (Conversation* c : chosen)
                c->sendTextMessage("still here");
        });
        QVERIFY(w);
        QVERIFY(tick(w, all.at(0)));
        // Clearing between the two ticks covers both cases: one contact chosen while the registry
        // still held it, the other chosen from the open dialog afterwards.
        test::conversations().clear();
        QVERIFY(tick(w, all.at(1)));
        QVERIFY(test::ui::click(w->findChild<QPushButton*>("forward")));
        QCOMPARE(got.size(), 2);
        QCOMPARE(got.at(1)->name, QString("Contact 01"));
        QCOMPARE(got.at(1)->messages.first()->text, QString("still here"));
        // Two minutes of fake time give timers started by the sends a chance to fire while the
        // registry is empty.
        clock.advance(120'000);
    }

    void forwardSends()
    {
        ConversationWindow f;
        test::NominalRetryJitter jitter;
        const auto all = contacts(3);
        Conversation* source = all.at(0);
        auto text = message("see you at noon", kNow - 100, true);
        source->addOrUpdateMessage(text);
        auto file = std::make_shared<FileData>();
        file->mediaUrl = "https://store.example/files/abc";
        file->fileName = QString("plan.pdf");
        file->fileType = file_type::audio;
        // Key, checksum and nonce are each filled with a letter of their own, so a mix-up between
        // two of them would show in the comparisons at the end.
        file->fileEncryptionKey = QByteArray(32, 'k');
        file->fileChecksum = QByteArray(32, 'c');
        file->fileNonce = QByteArray(24, 'n');
        auto fileMessage = message("", kNow - 50, true);
        fileMessage->isFile = true;
        fileMessage->fileData = file;
        source->addOrUpdateMessage(fileMessage);
        // Sets a reply target so that the first forward has something to clear; without it the
        // later check on replyMessage would pass for no reason.
        source->setReplyMessage(text);

        QVERIFY(f.show(source));
        // Nothing chosen: nothing sent, the reply target cleared, the dialog closed.
        QVERIFY(chooseForMessage(&f.window, text, "Forward"));
        ModalDialog* dialog = ModalDialog::of(&f.window);
        QVERIFY(dialog);
        QVERIFY(!dialog->closesOnOutsideClick());
        auto* forward = qobject_cast<ForwardWidget*>(dialog->content());
        QVERIFY(forward);
        QVERIFY(test::ui::clickDialogButton(&f.window, "Forward"));
        settle(f.clock);
        QVERIFY(!ModalDialog::of(&f.window));
        QVERIFY(!source->replyMessage);
        // A queued message would have gone out by this time, as the later step that sends two
        // texts shows after the same advance. Without the advance, an empty recorder would prove
        // nothing.
        f.clock.advance(Conversation::firstAttemptDelayMs);
        QVERIFY(sentMessages(f.recorder).isEmpty());

        // Cancel sends nothing.
        QVERIFY(chooseForMessage(&f.window, text, "Forward"));
        // Each use of the menu opens a new dialog, so the pointer has to be fetched again; the old
        // one belonged to a dialog that has closed.
        forward = qobject_cast<ForwardWidget*>(ModalDialog::of(&f.window)->content());
        QVERIFY(tick(forward, all.at(1)));
        QVERIFY(test::ui::clickDialogButton(&f.window, "Cancel"));
        settle(f.clock);
        QVERIFY(!ModalDialog::of(&f.window));
        f.clock.advance(Conversation::firstAttemptDelayMs);
        QVERIFY(sentMessages(f.recorder).isEmpty());

        // Text, in the order chosen.
        QVERIFY(chooseForMessage(&f.window, text, "Forward"));
        forward = qobject_cast<ForwardWidget*>(ModalDialog::of(&f.window)->content());
        // The contacts are ticked against their order in `all`, 2 before 1. Sending in list order
        // instead of the order chosen would then be noticed below.
        QVERIFY(tick(forward, all.at(2)));
        QVERIFY(tick(forward, all.at(1)));
        QVERIFY(test::ui::clickDialogButton(&f.window, "Forward"));
        // A new message stands at the front of `messages`, so first() is the copy just made. The
        // original was received, while the copy counts as the user's own and waits to be sent.
        QCOMPARE(all.at(2)->messages.first()->text, text->text);
        QVERIFY(!all.at(2)->messages.first()->isReceived);
        QVERIFY(all.at(2)->messages.first()->isPending);
        // Equal times are allowed, because both copies come from one click and may be stamped with
        // the same millisecond.
        QVERIFY(all.at(1)->messages.first()->creationTime >= all.at(2)->messages.first()->creationTime);
        f.clock.advance(Conversation::firstAttemptDelayMs);
        settle(f.clock);
        auto sent = sentMessages(f.recorder);
        QCOMPARE(sent.size(), 2);
        QCOMPARE(QString::fromStdString(sent.at(0).text()), text->text);
        // Both packets carry the same text, so the globalID is what ties the first one to the
        // contact ticked first.
        QCOMPARE(QString::fromStdString(sent.at(0).globalid()), all.at(2)->messages.first()->globalID);
        f.recorder.clear();

        // A file keeps its descriptor: same address, key and nonce.
        QVERIFY(chooseForMessage(&f.window, fileMessage, "Forward"));
        forward = qobject_cast<ForwardWidget*>(ModalDialog::of(&f.window)->content());
        QVERIFY(tick(forward, all.at(1)));
        QVERIFY(test::ui::clickDialogButton(&f.window, "Forward"));
        const auto copy = all.at(1)->messages.first();
        QVERIFY(copy->isFile);
        // Both sides are shared pointers and compare by address: the copy refers to the same
        // FileData object as the original, not to an equal one. Changing the descriptor through
        // one message would change it for the other.
        QCOMPARE(copy->fileData, file);
        f.clock.advance(Conversation::firstAttemptDelayMs);
        settle(f.clock);
        sent.clear();
        for (const auto& m : sentMessages(f.recorder)) { // the texts before are still being retried
            if (QString::fromStdString(m.globalid()) == copy->globalID) sent << m;
        }
        // Exactly one packet may carry the copy's globalID; the packets of the earlier texts have
        // been filtered out by theirs.
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent.first().has_filedata());
        QCOMPARE(QString::fromStdString(sent.first().filedata().mediaurl()), file->mediaUrl);
        QCOMPARE(QByteArray::fromStdString(sent.first().filedata().fileencryptionkey()), *file->fileEncryptionKey);
        QCOMPARE(QByteArray::fromStdString(sent.first().filedata().filenonce()), *file->fileNonce);
        f.clock.advance(120'000);
        settle(f.clock);
    }

    // ---- Time line and info panel ----

    void timeFormats()
    {
        const qint64 half = localTime(0, 30);
        // The bubble's time is the clock alone: the day is the pill's above.
        QCOMPARE(_getTimeText(half), QStringLiteral("00:30 "));
        // The panel writes the hour after midnight as 24, so 00:30 becomes 24:30, while the
        // bubble's own text keeps 00:30. One o'clock is 01:00 again, so the panel's hours run from
        // 01 to 24.
        QVERIFY(panelTimeText(half).endsWith(" 24:30"));
        QVERIFY(panelTimeText(half).startsWith("14 "));
        QVERIFY(panelTimeText(localTime(13, 5)).endsWith(" 13:05"));
        QVERIFY(panelTimeText(localTime(1, 0)).endsWith(" 01:00"));
        // A time of 0 stands for "has not happened" and is shown as a dash, not as a date in 1970.
        QCOMPARE(panelTimeText(0), QString("-"));
    }

    void infoLine_data()
    {
        // The column names and types have to match the QFETCH lines in infoLine(). The icon is
        // stored as an int and compared as one.
        QTest::addColumn<bool>("group");
        QTest::addColumn<bool>("received");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("icon");
        QTest::newRow("contact, status 0") << false << false << false << false << 0 << int(DeliveryIcon::None);
        // Status 0 is the one value in the table whose icon depends on the kind of conversation:
        // none for a contact, Sent for a group.
        QTest::newRow("group, status 0") << true << false << false << false << 0 << int(DeliveryIcon::Sent);
        QTest::newRow("sent") << false << false << false << false << 10 << int(DeliveryIcon::Sent);
        QTest::newRow("read") << false << false << false << false << 9 << int(DeliveryIcon::Read);
        QTest::newRow("delivered") << false << false << false << false << 8 << int(DeliveryIcon::Delivered);
        // The last three rows keep status 9, which alone would give Read, to show what overrides
        // it: pending beats the status, failed beats pending, and a received message has no icon.
        QTest::newRow("pending") << false << false << true << false << 9 << int(DeliveryIcon::Pending);
        QTest::newRow("failed") << false << false << true << true << 9 << int(DeliveryIcon::Failed);
        QTest::newRow("received") << true << true << false << false << 9 << int(DeliveryIcon::None);
    }

    void infoLine()
    {
        QFETCH(bool, group);
        QFETCH(bool, received);
        QFETCH(bool, pending);
        QFETCH(bool, failed);
        QFETCH(int, status);
        QFETCH(int, icon);
        auto m = message("x", localTime(0, 30), received);
        m->isGroupMessage = group;
        m->isPending = pending;
        m->isFailed = failed;
        m->status = status;
        test::ScreenSession session;
        // The line is first checked as a widget by itself, then below as part of a whole bubble,
        // so a failure shows which of the two is wrong.
        MessageInfoWidget w(m, session.phone());
        QCOMPARE(int(w.icon()), icon);
        QVERIFY(w.timeText().endsWith("00:30 "));

        // Every bubble carries the line.
        Conversation* c = group ? test::conversations().findOrCreateGroupBy("g1", "Team")
                                : test::conversations().findOrCreateContactBy(42, "Eve", std::nullopt);
        QWidget host;
        host.resize(800, 200);
        // The two branches create different classes, and the conditional operator needs one common
        // pointer type; casting one side to the base class lets the other convert by itself. The
        // host is the parent and deletes the bubble.
        MessageBubble* bubble =
            received ? static_cast<MessageBubble*>(
                           new ReceivedMessagesWidget(m, *c, 0, {}, nullptr, test::bubbleServicesOf(host), &host))
                     : new SentMessageWidget(m, *c, 0, {}, nullptr, test::bubbleServicesOf(host), &host);
        // A bubble's height depends on its width, so it is asked for the height at 800 pixels, the
        // width it is then given.
        bubble->setGeometry(0, 0, 800, bubble->heightForWidth(800));
        host.show();
        QVERIFY(bubble->infoWidget());
        QCOMPARE(int(bubble->infoWidget()->icon()), icon);
        // The info widget's geometry is compared directly with the card, so both have to be in the
        // bubble's coordinates.
        QVERIFY(bubble->cardRect().contains(bubble->infoWidget()->geometry()));
    }

    void contactInfoPanel()
    {
        test::FakeTimeSource clock(kNow);
        test::PacketRecorder recorder;
        Conversation* c = test::conversations().findOrCreateContactBy(42, "Eve", std::nullopt);
        auto m = message("Are we still on for tomorrow?", localTime(9, 15), false);
        m->status = message_status::read;
        m->readTime = localTime(0, 30);
        // No delivery time is known although the message is marked as read. The panel does not
        // work one out from the status but shows a dash.
        m->deliveredOrReceivedTime = 0;
        c->addOrUpdateMessage(m);
        test::ScreenSession session;
        DetailPage page(c, nullptr, session);
        MessageInfoPopup* popup = openMessageInfo(page, m, clock);
        QVERIFY(popup);
        QCOMPARE(popup->width(), 350);
        // QRect::right() is left + width - 1. On a page 900 wide, a panel of 350 flush with the
        // right edge starts at 550 and ends at 899. With the page 700 high, the panel's height is
        // 595.
        QCOMPARE(popup->geometry().right(), page.width() - 1);
        QCOMPARE(popup->height(), page.height() - 105);
        QVERIFY(popup->findChild<QLabel*>("readTime")->text().endsWith(" 24:30"));
        QCOMPARE(popup->findChild<QLabel*>("deliveredTime")->text(), QString("-"));
        QVERIFY(test::ui::click(popup->closeButton()));
        settle(clock);
        QVERIFY(!page.messageInfoPopup());
    }

    // The panel shows a file message with its caption inside the bubble: the
    // 300-pixel media fits the card.
    void infoPanelHoldsAFileBubble()
    {
        test::FakeTimeSource clock(kNow);
        test::PacketRecorder recorder;
        Conversation* c = test::conversations().findOrCreateContactBy(42, "Eve", std::nullopt);
        auto file = std::make_shared<FileData>();
        file->mediaUrl = "https://store.example/files/abc";
        file->fileName = QString("plan.pdf");
        file->fileType = file_type::document;
        file->caption = QString("The plan for Saturday");
        auto m = message("", kNow - 50, false);
        m->isFile = true;
        m->fileData = file;
        m->status = message_status::read;
        c->addOrUpdateMessage(m);
        test::ScreenSession session;
        DetailPage page(c, nullptr, session);
        MessageInfoPopup* popup = openMessageInfo(page, m, clock);
        QVERIFY(popup);
        // The search starts at the popup because the page behind it can hold a bubble for the same
        // message, which findChild might return instead.
        auto* bubble = popup->findChild<MessageBubble*>();
        QVERIFY(bubble && bubble->mediaWidget() && bubble->textWidget());
        QVERIFY(bubble->cardRect().contains(bubble->mediaWidget()->geometry()));
        QVERIFY(bubble->cardRect().contains(bubble->textWidget()->geometry()));
        // The card's corner is in the bubble's coordinates and has to be mapped before it can be
        // compared with the popup's rectangle. The top left corner alone is checked.
        QVERIFY(popup->rect().contains(bubble->mapTo(popup, bubble->cardRect().topLeft())));
        save(page, "message_info_file.png");
    }

    void groupInfoPanelWaitsForRecipients()
    {
        test::FakeTimeSource clock(kNow);
        test::PacketRecorder recorder;
        Conversation* g = test::conversations().findOrCreateGroupBy("g1", "Hiking Club");
        g->groupDetail = std::make_shared<GroupDetail>();
        g->addOrUpdateMessage(message("Who is bringing the map?", kNow - 600'000, true, "Ann"));
        auto m = message("I will, and the compass too", kNow - 300'000, false);
        m->isGroupMessage = true;
        m->status = message_status::delivered;
        g->addOrUpdateMessage(m);
        QWidget window;
        window.resize(1000, 760);
        auto* screen = new ConversationScreen(g, test::sessionOf(window), &window);
        screen->setGeometry(window.rect());
        window.show();
        settle(clock);
        // Opening the screen may have sent requests of its own. Clearing the recorder leaves just
        // those caused by the menu choice for the comparison below.
        recorder.clear();
        QVERIFY(chooseForMessage(screen, m, "Message info"));
        settle(clock);
        // One request is expected, naming this message by its uuid. The extra parentheses keep the
        // macro from splitting the list at its commas.
        QCOMPARE(actionRequests(recorder),
                 (QList<ActionRequest>{{int(ConversationAction::GroupMessageRecipient), m->uuid}}));
        MessageInfoPopup* popup = screen->page()->messageInfoPopup();
        QVERIFY(popup);
        QVERIFY(popup->spinner());
        QVERIFY(popup->recipientRows().isEmpty());

        // The phone's answer fills the list and announces it on the conversation channel.
        m->messageRecipientList = {MessageRecipient{"Ann Porter", localTime(0, 30), localTime(0, 10), {}},
                                   MessageRecipient{"Bruno", 0, localTime(0, 12), {}},
                                   MessageRecipient{"Chen Wei", 0, 0, {}}};
        // The recipients are written straight into the message that the open panel shows, so the
        // panel learns of them through this notification. It must come after the list has been
        // filled.
        g->notifyConversationChanged();
        settle(clock);
        QCOMPARE(screen->page()->messageInfoPopup(), popup); // not reopened
        QVERIFY(!popup->spinner());
        QCOMPARE(popup->recipientRows().size(), 3);
        QCOMPARE(popup->recipientRows().at(0)->findChild<QLabel*>("recipientName")->text(), QString("Ann Porter"));
        // The second field of MessageRecipient is the time of reading. The first recipient has
        // 00:30 there, shown as 24:30; the second has 0 there and a delivery time after it, and
        // still gets a dash for reading.
        QVERIFY(popup->recipientRows().at(0)->findChild<QLabel*>("readTime")->text().endsWith(" 24:30"));
        QCOMPARE(popup->recipientRows().at(1)->findChild<QLabel*>("readTime")->text(), QString("-"));
        save(window, "message_info_group.png");
    }

    // ---- Details ----

    void groupDetails()
    {
        test::FakeTimeSource clock(kNow);
        test::PacketRecorder recorder;
        Conversation* g = test::conversations().findOrCreateGroupBy("g1", "Hiking Club");
        // The messages are added oldest first, 3000, 2000 and 1000 ms before kNow. The LL suffix
        // makes the product 64 bits wide, like the times.
        for (int i = 0; i < 3; ++i)
            g->addOrUpdateMessage(message(QString("m%1").arg(i), kNow - 1000LL * (3 - i), true, "Ann"));
        Navigator nav;
        Session& session = test::sessionOf(nav, &nav);
        nav.registerRoute(QString(), [&session] { return new HomeScreen(session); });
        nav.setHomeRoute(QString());
        nav.resize(1200, 760);
        nav.show();
        auto* screen = new ConversationScreen(g, session);
        nav.push(screen, HomeScreen::kColumnWidth);
        settle(clock);
        QVERIFY(test::ui::click(screen->page()->menuButton()));
        QVERIFY(test::ui::chooseFromMenu("Group Info"));
        auto* panel = qobject_cast<GroupInfoWidget*>(screen->page()->detailsPanel());
        QVERIFY(panel);
        QCOMPARE(panel->width(), 300);
        QCOMPARE(panel->height(), nav.height() - 105);
        // The group has no groupDetail yet, so the panel opens with a spinner and no rows. It
        // fills once the detail is set and the change of the list is announced.
        QVERIFY(panel->spinner());
        QVERIFY(panel->rows().isEmpty());

        auto detail = std::make_shared<GroupDetail>();
        detail->participants = {GroupParticipant{"Ann Porter", "0811111111", true, {}, true},
                                GroupParticipant{"Bruno", "0822222222", true, {}, false},
                                GroupParticipant{"stranger", "0833333333", false, {}, false}};
        g->groupDetail = detail;
        test::conversations().notifyConversationListChanged();
        settle(clock);
        QVERIFY(!panel->spinner());
        QCOMPARE(panel->countLabel()->text(), QString("3 participants"));
        QCOMPARE(panel->rows().size(), 3);
        QCOMPARE(panel->rows().at(0)->firstLine(), QString("Ann Porter"));
        QCOMPARE(panel->rows().at(0)->secondLine(), QString("0811111111"));
        // For a participant outside the roster the two lines change places: the number comes first
        // and the name follows with a tilde. Those in the roster show the name first and the plain
        // number below.
        QCOMPARE(panel->rows().at(2)->firstLine(), QString("0833333333"));
        QCOMPARE(panel->rows().at(2)->secondLine(), QString("~stranger"));
        save(nav, "group_details.png");

        // Not in the roster: nothing opens.
        QVERIFY(test::ui::click(panel->rows().at(2)));
        settle(clock);
        // The one pane is still the group's page. The check after it makes sure that the click did
        // not create a conversation for the unknown number either.
        QCOMPARE(nav.panes().size(), 1);
        QVERIFY(!test::conversations().findByUID("0833333333"));

        // A search runs on the main page beside the pane.
        Conversation* other = test::conversations().findOrCreateContactBy(55, "Zed", std::nullopt);
        // This contact gives the search something to leave out: "Hik" matches "Hiking Club" but
        // not this name.
        other->addOrUpdateMessage(message("a", kNow - 500, true));
        other->addOrUpdateMessage(message("b", kNow - 400, false));
        test::conversations().notifyConversationListChanged();
        settle(clock);
        auto* home = nav.home()->findChild<MasterPage*>();
        QVERIFY(home);
        QVERIFY(test::ui::click(home->searchField()) && test::ui::type("Hik"));
        QCOMPARE(home->shownConversations(), QList<Conversation*>{g});

        // In the roster: that contact's conversation replaces the group's page,
        // opened as from the main page; the search keeps its results.
        test::LogCapture log;
        QVERIFY(test::ui::click(panel->rows().at(1)));
        settle(clock);
        // The log carries the number as logId() writes it, so the expected text is built with the
        // same function.
        QVERIFY(log.contains("Selected conversation " + logId(QStringLiteral("0822222222"))));
        QCOMPARE(home->shownConversations(), QList<Conversation*>{g});
        QCOMPARE(nav.panes().size(), 1);
        auto* opened = qobject_cast<ConversationScreen*>(nav.panes().first());
        QVERIFY(opened);
        // The old page has been replaced, so `screen` is compared as an address here and no longer
        // used to reach the page.
        QVERIFY(opened != screen);
        QCOMPARE(opened->conversation()->name, QString("Bruno"));
        // The pin is the number as an integer, so the leading zero is lost: "0822222222" becomes
        // 822222222.
        QCOMPARE(opened->conversation()->vxPin, std::optional<qint64>(822222222));
        QCOMPARE(test::conversations().selectedConversation(), opened->conversation());
        nav.popUntilRoot();
        settle(clock);
    }

    void contactDetails_data()
    {
        QTest::addColumn<QString>("org");
        QTest::addColumn<QString>("expected");
        QTest::newRow("with organisation") << "Acme"
                                           << "relay-eu | Acme";
        // With no organisation the separator goes too, and the server name stands by itself.
        QTest::newRow("without") << ""
                                 << "relay-eu";
    }

    void contactDetails()
    {
        QFETCH(QString, org);
        QFETCH(QString, expected);
        Conversation* c = test::conversations().findOrCreateContactBy(812345678, "Eve", std::nullopt);
        c->serverName = "relay-eu";
        c->orgName = org;
        bool closed = false;
        // The widget reports the click on its close button through this callback. `closed` is
        // declared before the widget and so outlives the reference held by the lambda.
        ContactInfoWidget w(*c, [&] { closed = true; });
        QCOMPARE(w.numberLabel()->text(), QString("812345678"));
        // Each name is isolated (FSI ... PDI), so that neither turns the other around.
        QCOMPARE(QString(w.serverLabel()->text()).remove(QChar(0x2068)).remove(QChar(0x2069)), expected);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(test::ui::click(w.closeButton()));
        QVERIFY(closed);
    }

    void titleOpensDetails()
    {
        test::FakeTimeSource clock(kNow);
        test::PacketRecorder recorder;
        Conversation* c = test::conversations().findOrCreateContactBy(
            42, "A name long enough to be cut short in the title", std::nullopt);
        test::ScreenSession session;
        DetailPage page(c, nullptr, session);
        page.resize(500, 600);
        page.show();
        settle(clock);
        // At a page width of 500 the name does not fit, and the title ends in U+2026, the single
        // ellipsis character.
        QVERIFY(page.detailsTitle()->title()->text().endsWith(QChar(0x2026)));
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QVERIFY(test::ui::click(page.detailsTitle()->avatar()));
        QVERIFY(page.showDetails());
        auto* panel = qobject_cast<ContactInfoWidget*>(page.detailsPanel());
        QVERIFY(panel);
        QVERIFY(test::ui::click(panel->closeButton()));
        settle(clock);
        // Closing has to undo both things: the page's flag for showing details and the panel
        // itself.
        QVERIFY(!page.showDetails());
        QVERIFY(!page.detailsPanel());
    }

    // ---- Screenshots of the menu and the forward dialog ----

    void screenshots()
    {
        test::FakeTimeSource clock(kNow);
        test::PacketRecorder recorder;
        const auto all = contacts(12);
        Conversation* c = all.at(0);
        // The messages made by contacts() are removed so that the pictures show just the two added
        // here.
        c->clearMessageList();
        c->addOrUpdateMessage(message("Are you coming to the meeting later?", kNow - 600'000, true));
        auto mine = message("Yes, I will be there at three", kNow - 300'000, false);
        mine->status = message_status::read;
        c->addOrUpdateMessage(mine);
        QWidget window;
        window.resize(1000, 700);
        auto* screen = new ConversationScreen(c, test::sessionOf(window), &window);
        screen->setGeometry(window.rect());
        window.show();
        settle(clock);
        // Items are made again once the window's width has settled; act on those.
        auto* list = screen->findChild<ScrollablePositionedList*>();
        QVERIFY(list);
        QTRY_VERIFY(!list->isSettlingWidth());
        settle(clock);

        // The menu of the sent message, drawn where it opens.
        MessageBubble* bubble = nullptr;
        // The conversation holds one sent message, so keeping the last widget found gives its
        // bubble.
        for (auto* b : screen->findChildren<SentMessageWidget*>())
            bubble = b;
        QVERIFY(bubble);
        // The pointer is moved over the card first, as the menu button is checked and clicked in
        // its hovered state.
        QVERIFY(test::ui::hover(bubble, bubble->cardRect().center()));
        QVERIFY(bubble->menuButton()->isVisible());
        save(window, "message_hover.png");
        QVERIFY(test::ui::click(bubble->menuButton()));
        QMenu* menu = test::ui::openMenu();
        QVERIFY(menu);
        QTRY_VERIFY(menu->isVisible());
        // The menu is a window of its own and missing from a grab of `window`. It is painted in
        // afterwards at its global position mapped into the window: with the window at (100, 100)
        // and the menu at (400, 300), it lands at (300, 200).
        QImage shot = window.grab().toImage();
        {
            // The block ends the painter before the image is saved; a QPainter should not still be
            // active on an image that is being written out.
            QPainter p(&shot);
            p.drawPixmap(window.mapFromGlobal(menu->pos()), menu->grab());
        }
        QDir().mkpath(test::outputDir());
        QVERIFY(shot.save(test::outputDir() + "/message_menu.png"));

        // The forward dialog with the limit banner showing.
        QVERIFY(test::ui::chooseFromMenu("Forward"));
        auto* forward = qobject_cast<ForwardWidget*>(ModalDialog::of(&window)->content());
        // Contact 0 is the conversation being forwarded from. Ticking 1 to 11 makes eleven
        // attempts: ten are accepted and the last is refused, which raises the banner.
        for (int i = 1; i < 12; ++i)
            QVERIFY(tick(forward, all.at(i)));
        QVERIFY(forward->overLimit());
        // The fade runs in real time, so advancing the fake clock would not finish it.
        QTest::qWait(350); // the banner's fade
        save(window, "forward_dialog.png");
        ModalDialog::of(&window)->close();
        settle(clock);
    }
};

// The macro supplies main() with a QApplication, which widgets need. The moc file is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestMessageActions)
#include "test_message_actions.moc"
