// The conversation page: start requests, paging one page at a time, the jump
// to a quoted message, the unread marker, and screenshots of a group.

#include "command.pb.h"
#include "fake_time.h"
#include "input_actions.h"
#include "models/conversation.h"
#include "recording_relay.h"
#include "screen_session.h"
#include "session/master_controller.h"
#include "session_conversations.h"
#include "test_env.h"
#include "ui/detail_page.h"
#include "ui/details/details_title.h"
#include "ui/details/group_info_widget.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "ui/widgets/bubbles/selectable_auto_link_text.h"
#include "ui/widgets/contact_icon.h"
#include "ui/widgets/editor_widget.h"
#include "ui/widgets/scrollable_position/scrollable_positioned_list.h"
#include "util/highlight/bubble_highlight.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

using namespace vx;

namespace {

constexpr qint64 kNow = 1'700'000'000'000;

QList<int> types(const test::PacketRecorder& recorder)
{
    QList<int> out;
    for (const auto& p : recorder.packets())
        out << static_cast<quint8>(p.at(2));
    return out;
}

std::shared_ptr<Message> msg(const QString& text, qint64 t, bool received, const QString& sender = QString(),
                             const QString& uuid = QString())
{
    auto m = std::make_shared<Message>(text, t);
    m->isReceived = received;
    if (!sender.isEmpty()) m->senderName = sender;
    m->uuid = uuid.isEmpty() ? m->globalID : uuid;
    return m;
}

// How many times the desktop asked the phone for a group's details.
int groupDetailRequests(const test::PacketRecorder& recorder)
{
    int n = 0;
    for (const QByteArray& bytes : recorder.messagesOfType(8)) {
        command::ActionFromDesktop a;
        if (a.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())) && a.has_action() &&
            static_cast<int>(a.action()) == static_cast<int>(ConversationAction::GroupDetail))
            ++n;
    }
    return n;
}

void settle(test::FakeTimeSource& clock)
{
    clock.advance(0);
    QCoreApplication::processEvents();
}

} // namespace

class TestConversationPage : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { MasterController::destroyInstance(); }

    void startRequests_data()
    {
        QTest::addColumn<bool>("group");
        QTest::addColumn<int>("unread");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<QList<int>>("expected"); // packet types at start
        QTest::newRow("group without details") << true << 0 << true << QList<int>{5, 8};
        QTest::newRow("group with unread") << true << 3 << true << QList<int>{5, 8, 8}; // read mark, then details
        QTest::newRow("contact") << false << 0 << true << QList<int>{5};
        QTest::newRow("contact with unread, not selected") << false << 2 << false << QList<int>{5};
    }

    void startRequests()
    {
        QFETCH(bool, group);
        QFETCH(int, unread);
        QFETCH(bool, selected);
        QFETCH(QList<int>, expected);
        test::FakeTimeSource clock(kNow);
        test::PacketRecorder recorder;
        Conversation* c = group ? test::conversations().findOrCreateGroupBy("g1", "Team")
                                : test::conversations().findOrCreateContactBy(42, "Eve", std::nullopt);
        for (int i = 0; i < 10; ++i)
            c->addOrUpdateMessage(msg(QString("m%1").arg(i), kNow - 1000LL * (10 - i), true, "Ann"));
        c->unreadCount = unread;
        if (unread)
            c->addOrUpdateMessageUnreadCount(Message::createStatusMessage(c->uid, Conversation::getUnreadText(unread)),
                                             *c);
        if (selected) test::conversations().select(c);
        {
            test::ScreenSession session;
            DetailPage page(c, nullptr, session);
            // The first list build sends the read mark again while unread (not selected case).
            QList<int> got = types(recorder);
            QCOMPARE(got.mid(0, expected.size()), expected);
            // A group without details asks for them, with or without unread messages.
            QCOMPARE(groupDetailRequests(recorder), group ? 1 : 0);
            recorder.clear();
            clock.advance(30'000);
            QVERIFY(types(recorder).contains(7));
            recorder.clear();
        }
        clock.advance(60'000);
        QVERIFY(!types(recorder).contains(7)); // timers end with the page
        test::conversations().select(nullptr);
    }

    // A group opened on unread messages gets its details too: the panel
    // fills once they come, and "@" in the composer offers the members.
    void groupWithUnreadGetsItsMembers()
    {
        test::FakeTimeSource clock(kNow);
        test::PacketRecorder recorder;
        Conversation* g = test::conversations().findOrCreateGroupBy("g1", "Team");
        for (int i = 0; i < 6; ++i)
            g->addOrUpdateMessage(msg(QString("m%1").arg(i), kNow - 1000LL * (6 - i), true, "Ann"));
        g->unreadCount = 2;
        g->addOrUpdateMessageUnreadCount(Message::createStatusMessage(g->uid, Conversation::getUnreadText(2)), *g);
        test::conversations().select(g);
        QWidget window;
        window.resize(1000, 700);
        auto* screen = new ConversationScreen(g, test::sessionOf(window), &window);
        screen->setGeometry(window.rect());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        settle(clock);
        QCOMPARE(groupDetailRequests(recorder), 1);
        DetailPage* page = screen->page();
        QVERIFY(test::ui::click(page->detailsTitle()->avatar()));
        auto* panel = qobject_cast<GroupInfoWidget*>(page->detailsPanel());
        QVERIFY(panel);
        QVERIFY(!panel->countLabel()); // waiting for the details

        // The phone's answer.
        g->groupDetail = std::make_shared<GroupDetail>();
        g->groupDetail->setGroupParticipant({{"Anna", "0711111111", true, {}, false},
                                             {"Andrew", "0722222222", true, {}, true},
                                             {"Bea", "0733333333", false, {}, false}});
        test::conversations().notifyConversationListChanged();
        settle(clock);
        QTRY_VERIFY(panel->countLabel());
        QCOMPARE(panel->countLabel()->text(), QString("3 participants"));

        QVERIFY(test::ui::click(page->editor()->field()));
        QVERIFY(test::ui::type("@"));
        settle(clock);
        QTRY_VERIFY(page->editor()->optionList() && page->editor()->optionList()->isVisible());
        QCOMPARE(page->editor()->optionList()->rowCount(), 3);
        test::conversations().select(nullptr);
    }

    void outlivesTheRegistryEmptiedByLogout()
    {
        test::FakeTimeSource clock(kNow);
        test::PacketRecorder recorder;
        Conversation* c = test::conversations().findOrCreateGroupBy("g1", "Team");
        for (int i = 0; i < 10; ++i)
            c->addOrUpdateMessage(msg(QString("m%1").arg(i), kNow - 1000LL * (10 - i), true, "Ann"));
        test::ScreenSession session;
        DetailPage page(c, nullptr, session);
        page.resize(800, 600);
        page.show();
        // Logout empties the registry before the closing page is deleted; its timers may still fire.
        test::conversations().clear();
        recorder.clear();
        clock.advance(30'000);
        settle(clock);
        QVERIFY(types(recorder).contains(7));
        QCOMPARE(page.conversation()->name, QStringLiteral("Team"));
    }

    void unreadMarkerGoesWithinFiveSeconds()
    {
        test::FakeTimeSource clock(kNow);
        test::PacketRecorder recorder;
        Conversation* c = test::conversations().findOrCreateContactBy(42, "Eve", std::nullopt);
        for (int i = 0; i < 10; ++i)
            c->addOrUpdateMessage(msg(QString("m%1").arg(i), kNow - 1000LL * (10 - i), true));
        c->unreadCount = 3;
        c->addOrUpdateMessageUnreadCount(Message::createStatusMessage(c->uid, "3 UNREAD MESSAGES"), *c);
        QCOMPARE(c->messages.at(3)->type, message_type::unreadMarker);
        test::conversations().select(c);
        test::ScreenSession session;
        DetailPage page(c, nullptr, session);
        page.resize(800, 600);
        page.show();
        QCOMPARE(types(recorder).mid(0, 2), (QList<int>{5, 8}));
        QVERIFY(qobject_cast<UnreadCountRow*>(page.list()->builtItem(3)));
        // The band reaches both edges of the pane, past the bubbles' insets.
        QCOMPARE(page.list()->itemRect(3).left(), 0);
        QCOMPARE(page.list()->itemRect(3).width(), page.list()->width());
        QCOMPARE(page.list()->itemRect(2).left(), ScrollablePositionedList::kHorizontalInset);
        clock.advance(5'000);
        settle(clock);
        QCOMPARE(c->unreadCount, 0);
        QCOMPARE(c->messages.size(), 10);
        QVERIFY(!qobject_cast<UnreadCountRow*>(page.list()->builtItem(3)));
        test::conversations().select(nullptr);
    }

    // A wheel that reaches the top with a step shorter than the list's
    // hysteresis (it stops at its end) still asks for the older page, once.
    void reachingTheTopWithAShortStepAsksOnce()
    {
        test::FakeTimeSource clock(kNow);
        test::PacketRecorder recorder;
        Conversation* c = test::conversations().findOrCreateContactBy(43, "Finn", std::nullopt);
        for (int i = 0; i < 60; ++i)
            c->addOrUpdateMessage(msg(QString("message %1").arg(i), kNow - 1000LL * (60 - i), i % 2));
        test::ScreenSession session;
        DetailPage page(c, nullptr, session);
        page.resize(800, 600);
        page.show();
        settle(clock);
        recorder.clear();

        ScrollablePositionedList* list = page.list();
        const auto wheel = [&](int pixels) {
            const QPointF at = QRectF(list->rect()).center();
            QWheelEvent event(at, list->mapToGlobal(at), QPoint(0, pixels), QPoint(0, pixels * 2), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(list, &event);
        };
        // Up to ten pixels short of the top (building items may move the end: measure again).
        const auto gap = [&] { return list->maxScrollOffset() - list->scrollOffset(); };
        for (int k = 0; k < 50 && gap() > 12; ++k)
            wheel(static_cast<int>(std::min(300.0, gap() - 10)));
        QVERIFY2(gap() > 0 && gap() < 20, qPrintable(QString::number(gap())));
        QCOMPARE(types(recorder), QList<int>{});
        wheel(30);
        QCOMPARE(list->scrollOffset(), list->maxScrollOffset());
        QCOMPARE(types(recorder), QList<int>{5});
        c->notifyConversationChanged(0); // an answer with nothing older
        settle(clock);
        wheel(30);
        QCOMPARE(types(recorder), QList<int>{5});

        // Content that shrinks under a view near the top brings the top into
        // view without a wheel turn: that asks too.
        wheel(-40);
        QVERIFY(gap() > 0);
        for (int k = 0; k < 10 && gap() > 0; ++k) {
            c->remove(c->messages.last().get());
            c->notifyConversationChanged(0);
            settle(clock);
        }
        QCOMPARE(gap(), 0.0);
        QCOMPARE(types(recorder), (QList<int>{5, 5}));
    }

    void onePageAtATime()
    {
        test::FakeTimeSource clock(kNow);
        test::PacketRecorder recorder;
        Conversation* c = test::conversations().findOrCreateContactBy(42, "Eve", std::nullopt);
        for (int i = 0; i < 60; ++i)
            c->addOrUpdateMessage(msg(QString("message %1").arg(i), kNow - 1000LL * (60 - i), i % 2));
        test::ScreenSession session;
        DetailPage page(c, nullptr, session);
        page.resize(800, 600);
        page.show();
        settle(clock);
        recorder.clear();

        page.list()->scrollBy(25);
        QVERIFY(page.showJumpButton());
        for (int k = 0; k < 100 && page.list()->scrollOffset() < page.list()->maxScrollOffset(); ++k)
            page.list()->scrollBy(300);
        QCOMPARE(types(recorder), QList<int>{5});
        QVERIFY(page.isLoading());
        settle(clock); // the page's own notice (1) shows the spinner
        QVERIFY(page.isLoading());
        QCOMPARE(page.spinnerRow()->height(), 30);
        page.list()->scrollBy(-100);
        page.list()->scrollBy(200);
        QCOMPARE(types(recorder), QList<int>{5});

        // The answer (any other change) clears the loading state; the next page may follow.
        c->notifyConversationChanged(0);
        settle(clock);
        QVERIFY(!page.isLoading());
        page.list()->scrollBy(-100);
        page.list()->scrollBy(200);
        QCOMPARE(types(recorder), (QList<int>{5, 5}));

        // The jump button brings the newest message back.
        QTRY_VERIFY(page.findChild<QToolButton*>("jumpToNewest")->isVisible());
        QVERIFY(test::ui::click(page.findChild<QToolButton*>("jumpToNewest")));
        QVERIFY(!page.showJumpButton());
    }

    void quotedMessageJump()
    {
        test::FakeTimeSource clock(kNow);
        test::PacketRecorder recorder;
        Conversation* c = test::conversations().findOrCreateContactBy(42, "Eve", std::nullopt);
        for (int i = 0; i < 200; ++i)
            c->addOrUpdateMessage(
                msg(QString("message %1").arg(i), kNow - 1000LL * (200 - i), i % 2, {}, QString("u%1").arg(i)));
        test::ScreenSession session;
        ConversationScreen screen(c, session);
        screen.resize(800, 600);
        screen.show();
        settle(clock);
        recorder.clear();
        screen.page()->moveToMessage(msg("gone", 1, true, {}, "missing"));
        QCOMPARE(types(recorder), QList<int>{5});
        QCOMPARE(screen.highlight()->value(), -1);

        screen.page()->moveToMessage(msg("x", 1, true, {}, "u50"));
        const int index = 149; // newest first
        QCOMPARE(screen.page()->list()->targetIndex(), index);
        auto* list = screen.page()->list();
        QCOMPARE(list->height() - list->itemRect(index).bottom() - 1, qRound(0.4 * list->height()));
        QCOMPARE(screen.highlight()->value(), index);
        auto* bubble = qobject_cast<MessageBubble*>(list->builtItem(index));
        QVERIFY(bubble && bubble->isHighlighted());
        QVERIFY(screen.page()->showJumpButton());
        clock.advance(1000);
        QCOMPARE(screen.highlight()->value(), -1);
    }

    // What a person copies from a bubble is the message: not the spaces that
    // keep room for the time, nor the line break that puts the time under.
    void copyTakesTheMessageOnly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("received");
        QTest::addColumn<bool>("keys"); // Ctrl+A rather than a drag over the text
        QTest::newRow("one line, dragged") << "See you at eight" << true << false;
        QTest::newRow("one line, sent, keys") << "On my way" << false << true;
        QTest::newRow("time under the text, dragged")
            << QString("Bring a rain jacket anyway, the forecast for the afternoon says there is a chance of "
                       "showers on the ridge and the wind picks up after three")
            << true << false;
        QTest::newRow("ends with a link, keys") << "The route: https://maps.example.com/trail/42" << false << true;
    }

    void copyTakesTheMessageOnly()
    {
        QFETCH(QString, text);
        QFETCH(bool, received);
        QFETCH(bool, keys);
        test::FakeTimeSource clock(kNow);
        test::PacketRecorder recorder;
        Conversation* c = test::conversations().findOrCreateContactBy(42, "Eve", std::nullopt);
        c->addOrUpdateMessage(msg(text, kNow - 1000, received));
        QWidget window;
        window.resize(900, 600);
        auto* screen = new ConversationScreen(c, test::sessionOf(window), &window);
        screen->setGeometry(window.rect());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        settle(clock);
        QTRY_VERIFY(!screen->page()->list()->isSettlingWidth());
        settle(clock);
        auto* bubble = qobject_cast<MessageBubble*>(screen->page()->list()->builtItem(0));
        QVERIFY(bubble);
        SelectableAutoLinkText* shown = bubble->textWidget();
        QVERIFY(shown->text().size() > text.size()); // the filler or the line break follows
        if (keys) {
            QVERIFY(test::ui::click(shown, QPoint(2, 4)));
            QVERIFY(test::ui::pressKey(Qt::Key_A, Qt::ControlModifier));
        } else {
            // From the first character to past the end of the last line.
            QVERIFY(test::ui::drag(shown, QPoint(1, 4), QPoint(shown->width() - 1, shown->height() - 2)));
        }
        QVERIFY(test::ui::pressKey(Qt::Key_C, Qt::ControlModifier));
        QCOMPARE(QApplication::clipboard()->text(), text);
    }

    // Phone packets touching the open conversation rebuild the list: bubbles
    // that show the same thing stay (a selection in them survives), those
    // whose content changed are made again.
    void unchangedBubblesSurviveUpdates()
    {
        test::FakeTimeSource clock(kNow);
        test::PacketRecorder recorder;
        Conversation* c = test::conversations().findOrCreateContactBy(42, "Eve", std::nullopt);
        for (int i = 0; i < 20; ++i)
            c->addOrUpdateMessage(
                msg(QString("message %1").arg(i), kNow - 1000LL * (20 - i), i % 2, {}, QString("u%1").arg(i)));
        test::ScreenSession session;
        ConversationScreen screen(c, session);
        screen.resize(800, 600);
        screen.show();
        settle(clock);
        // Bubbles made before the page had its width are made again once it settles.
        auto* list = screen.page()->list();
        const int firstBuilt = list->buildCount();
        QTRY_VERIFY(list->buildCount() > firstBuilt);
        auto bubbleAt = [&](int index) { return qobject_cast<MessageBubble*>(list->builtItem(index)); };
        QPointer<MessageBubble> selected = bubbleAt(2);
        QPointer<MessageBubble> newest = bubbleAt(0);
        QVERIFY(selected && newest);
        selected->textWidget()->selectAll();
        const QString selection = selected->textWidget()->selectedText();
        QVERIFY(selection.startsWith(QStringLiteral("message 17")));

        // The phone confirms the newest message: its ticks change, nothing else.
        c->messages.at(0)->status = 3;
        c->messages.at(0)->readTime = kNow;
        c->notifyConversationChanged(0);
        settle(clock);
        QCOMPARE(bubbleAt(0), newest.data());
        QCOMPARE(bubbleAt(2), selected.data());
        QCOMPARE(selected->textWidget()->selectedText(), selection);

        // A new message below moves every bubble up by one index.
        c->addOrUpdateMessage(msg("just now", kNow + 1000, true, {}, "u20"));
        c->notifyConversationChanged(0);
        settle(clock);
        QCOMPARE(bubbleAt(3), selected.data());
        QCOMPARE(selected->textWidget()->selectedText(), selection);
        QVERIFY(bubbleAt(0) && bubbleAt(0)->textLayout().shown.contains(QStringLiteral("just now")));
        screen.page()->moveToMessage(msg("x", 1, true, {}, "u17"));
        QCOMPARE(screen.highlight()->value(), 3);
        QVERIFY(selected->isHighlighted());

        // A retracted message shows something else: its bubble is made again.
        QPointer<MessageBubble> retracted = bubbleAt(1);
        c->messages.at(1)->type = message_type::placeholder;
        c->messages.at(1)->text = QStringLiteral("This message was retracted");
        c->notifyConversationChanged(0);
        settle(clock);
        QVERIFY(!retracted);
        QVERIFY(bubbleAt(1));
        QCOMPARE(bubbleAt(1)->textWidget()->selectedText(), QString());
        QCOMPARE(bubbleAt(3), selected.data());

        // A long message wraps at half the window; a wider window, once its
        // width settles, gives it longer lines.
        c->addOrUpdateMessage(msg(QString("word ").repeated(80).trimmed(), kNow + 2000, true, {}, "u21"));
        c->notifyConversationChanged(0);
        settle(clock);
        const qreal narrow = bubbleAt(0)->textLayout().textAlone.width();
        QVERIFY(narrow <= 400);
        screen.resize(1400, 600);
        QTRY_VERIFY(bubbleAt(0) && bubbleAt(0)->textLayout().textAlone.width() > narrow + 100);
    }

    void placeholderStatusTakesNoSpace()
    {
        test::FakeTimeSource clock(kNow);
        test::LogCapture log;
        Conversation* c = test::conversations().findOrCreateContactBy(42, "Eve", std::nullopt);
        c->addOrUpdateMessage(msg("a", kNow - 2000, true));
        auto empty = msg("", kNow - 1000, false);
        empty->isStatus = true;
        empty->type = message_type::placeholder;
        c->addOrUpdateMessage(empty);
        c->addOrUpdateMessage(msg("b", kNow, true));
        test::ScreenSession session;
        DetailPage page(c, nullptr, session);
        page.resize(800, 600);
        page.show();
        QCOMPARE(page.list()->itemRect(1).height(), 0);
        QVERIFY(log.lines().contains("Empty Container"));
    }

    void screenshots()
    {
        test::FakeTimeSource clock(QDateTime(QDate(2026, 3, 2), QTime(14, 30)).toMSecsSinceEpoch());
        const qint64 now = nowMs();
        Conversation* g = test::conversations().findOrCreateGroupBy("g1", "Weekend hiking group");
        g->groupDetail = std::make_shared<GroupDetail>();
        GroupParticipant anna{"Anna", "0711111111", true, {}, false}, andrew{"Andrew", "0722222222", true, {}, false},
            annabel{"Annabel", "0833333333", false, {}, false};
        g->groupDetail->setGroupParticipant({anna, andrew, annabel});
        auto status = msg("Anna created group \"Weekend hiking group\"", now - 9'000'000, false);
        status->isStatus = true;
        status->type = 0;
        g->addOrUpdateMessage(status);
        auto route = msg("Route for Saturday: https://maps.example.com/trail/42 — meet at the car park at 8",
                         now - 8'000'000, true, "Anna", "q1");
        g->addOrUpdateMessage(route);
        auto yellow = msg("Messages to this group are now secured", now - 7'900'000, false);
        yellow->isStatus = true;
        yellow->type = message_type::yellowNoteA;
        g->addOrUpdateMessage(yellow);
        auto reply = msg("Perfect, I will bring coffee for everyone", now - 7'000'000, false);
        reply->quotedMessage = route;
        reply->status = message_status::read;
        g->addOrUpdateMessage(reply);
        g->addOrUpdateMessage(msg("Call me on +12345-678 or write to anna@example.com if anything changes",
                                  now - 6'000'000, true, "0833333333 ~Annabel"));
        auto long1 =
            msg("Weather looks fine. Bring a rain jacket anyway, the forecast for the afternoon says there is a "
                "chance of showers on the ridge",
                now - 5'000'000, true, "Andrew");
        g->addOrUpdateMessage(long1);
        auto pending = msg("On my way", now - 60'000, false);
        pending->isPending = true;
        g->addOrUpdateMessage(pending);
        auto failed = msg("Did anyone see my keys?", now - 30'000, false);
        failed->isPending = true;
        failed->isFailed = true;
        g->addOrUpdateMessage(failed);
        g->addOrUpdateMessage(msg("ok", now - 20'000, true, "Anna"));
        g->unreadCount = 1;
        g->addOrUpdateMessageUnreadCount(Message::createStatusMessage(g->uid, "1 UNREAD MESSAGE"), *g);
        g->unreadCount = 0;
        for (auto& m : g->messages)
            m->isGroupMessage = !m->isStatus;

        QWidget window;
        window.resize(1000, 900);
        auto* screen = new ConversationScreen(g, test::sessionOf(window), &window);
        screen->setGeometry(0, 0, 1000, 900);
        window.show();
        settle(clock);
        QDir().mkpath(test::outputDir());
        QVERIFY(window.grab().save(test::outputDir() + "/conversation_group.png"));

        screen->page()->moveToMessage(route);
        QVERIFY(window.grab().save(test::outputDir() + "/conversation_highlight.png"));
        clock.advance(1000);

        g->setReplyMessage(long1);
        settle(clock);
        auto* field = screen->page()->editor()->field();
        field->setFocus();
        QTest::keyClicks(field, "see you @an");
        QVERIFY(screen->page()->editor()->optionList()->isVisible());
        QVERIFY(window.grab().save(test::outputDir() + "/conversation_mentions.png"));
        field->clear();
        clock.advance(60'000);
    }
};

QTEST_MAIN(TestConversationPage)
#include "test_conversation_page.moc"
