// Finding one's way in a long history with the pointer: the scroll bar of
// the message list, the jump-to-newest button, and a tap on a quote whose
// message is further back than what the desktop holds.

#include "command.pb.h"
#include "fake_time.h"
#include "input_actions.h"
#include "models/conversation.h"
#include "recording_relay.h"
#include "screen_session.h"
#include "session_conversations.h"
#include "test_env.h"
#include "ui/detail_page.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "ui/widgets/scrollable_position/list_scroll_bar.h"
#include "ui/widgets/scrollable_position/scrollable_positioned_list.h"
#include "ui/widgets/spinner.h"
#include "util/highlight/bubble_highlight.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

using namespace vx;

namespace {

constexpr qint64 kNow = 1'700'000'000'000;

std::shared_ptr<Message> msg(const QString& uuid, qint64 t, bool received)
{
    auto m = std::make_shared<Message>(QStringLiteral("message ") + uuid, t);
    m->isReceived = received;
    m->uuid = uuid;
    return m;
}

void settle(test::FakeTimeSource& clock)
{
    clock.advance(0);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// The history requests the desktop sent: the till of each ("" for none).
QStringList historyRequests(const test::PacketRecorder& recorder)
{
    QStringList out;
    for (const QByteArray& bytes : recorder.messagesOfType(5)) {
        command::MessageRequest r;
        if (r.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())))
            out << QString::fromStdString(r.till());
    }
    return out;
}

// A contact with `count` messages, uuids "m0" (oldest) to "m<count-1>".
Conversation* longHistory(int count, qint64 newest = kNow)
{
    Conversation* c = test::conversations().findOrCreateContactBy(42, "Eve", std::nullopt);
    for (int i = 0; i < count; ++i)
        c->addOrUpdateMessage(msg(QStringLiteral("m%1").arg(i), newest - 60'000 * qint64(count - i), i % 3 == 0));
    return c;
}

struct Shown {
    test::FakeTimeSource clock{kNow};
    test::PacketRecorder recorder;
    QWidget window;
    ConversationScreen* screen = nullptr;
    DetailPage* page() const { return screen->page(); }
    ScrollablePositionedList* list() const { return screen->page()->list(); }

    bool show(Conversation* c)
    {
        window.resize(900, 700);
        screen = new ConversationScreen(c, test::sessionOf(window), &window);
        screen->setGeometry(window.rect());
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) return false;
        settle(clock);
        // Items are made again once the width has settled.
        if (!QTest::qWaitFor([this] { return !list()->isSettlingWidth(); }, 2000)) return false;
        settle(clock);
        recorder.clear();
        return true;
    }
    QToolButton* jumpButton() const { return screen->findChild<QToolButton*>("jumpToNewest"); }
    void wheel(int pixels) const
    {
        const QPointF at = QRectF(list()->rect()).center();
        QWheelEvent event(at, list()->mapToGlobal(at), QPoint(0, pixels), QPoint(0, pixels * 2), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list(), &event);
    }
};

} // namespace

class TestHistoryNavigation : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { MasterController::destroyInstance(); }

    // The handle dragged with the mouse moves the view through the history;
    // dragged to the top it shows the oldest message and asks for the page
    // before it, as the wheel does, with the round spinner.
    void scrollBarDrag_data()
    {
        QTest::addColumn<double>("to"); // where the handle is dropped: 0 top of the bar, 1 bottom
        QTest::addColumn<bool>("top");
        QTest::newRow("half way") << 0.5 << false;
        QTest::newRow("a quarter from the top") << 0.25 << false;
        QTest::newRow("to the top") << -0.1 << true;
    }

    void scrollBarDrag()
    {
        QFETCH(double, to);
        QFETCH(bool, top);
        Shown s;
        Conversation* c = longHistory(300);
        QVERIFY(s.show(c));
        ListScrollBar* bar = s.list()->scrollBar();
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->value(), 0); // at the newest message
        const QRect handle = bar->handleRect();
        QVERIFY(handle.bottom() >= bar->height() - 3); // drawn at the bottom
        QVERIFY(!s.page()->showJumpButton());

        const QPoint from = handle.center();
        const QPoint at(from.x(), static_cast<int>(to * bar->height()) + handle.height() / 2);
        QVERIFY(test::ui::drag(bar, from, at));
        settle(s.clock);
        const QList<int> built = s.list()->builtIndices();
        QVERIFY(!built.isEmpty());
        if (top) {
            QVERIFY(built.contains(299));
            QCOMPARE(s.list()->scrollOffset(), s.list()->maxScrollOffset());
            QVERIFY(s.list()->itemRect(299).top() >= 0);
            QCOMPARE(historyRequests(s.recorder), QStringList{QString()}); // one older page
            QVERIFY(s.page()->isLoading());
            QCOMPARE(s.page()->spinnerRow()->height(), 30);
            QVERIFY(s.page()->spinnerRow()->findChild<Spinner*>()->isVisible());
            QVERIFY(s.window.grab().save(test::outputDir() + "/history_scroll_bar_top.png"));
        } else {
            // The view stands about where the handle was dropped.
            const double shownAt = 1.0 - double(built.first() + built.last()) / 2 / 300;
            QVERIFY2(std::abs(shownAt - to) < 0.15, qPrintable(QString::number(shownAt)));
            QVERIFY(historyRequests(s.recorder).isEmpty());
            QVERIFY(s.page()->showJumpButton());
            QVERIFY(bar->handleRect().center().y() < bar->height() / 2 + bar->height() / 4 + 10);
            QVERIFY(s.window.grab().save(
                test::outputDir() + QStringLiteral("/history_scroll_bar_%1.png").arg(QString::number(int(to * 100)))));
        }
        // The wheel keeps the bar in step: back at the newest, the handle is at the bottom again.
        QVERIFY(test::ui::click(s.jumpButton()));
        settle(s.clock);
        QCOMPARE(bar->value(), 0);
        QVERIFY(!s.page()->showJumpButton());
    }

    // A short history that fits shows no bar; one that grows past the view does.
    void noBarWhileEverythingFits()
    {
        Shown s;
        Conversation* c = longHistory(3);
        QVERIFY(s.show(c));
        ListScrollBar* bar = s.list()->scrollBar();
        QVERIFY2(!bar->isVisible(), qPrintable(QStringLiteral("range %1 page %2 offset %3 [%4, %5]")
                                                   .arg(bar->maximum())
                                                   .arg(bar->pageStep())
                                                   .arg(s.list()->scrollOffset())
                                                   .arg(s.list()->minScrollOffset())
                                                   .arg(s.list()->maxScrollOffset())));
        for (int i = 0; i < 40; ++i)
            c->addOrUpdateMessage(msg(QStringLiteral("n%1").arg(i), kNow + 1000LL * i, true));
        c->notifyConversationChanged(0);
        settle(s.clock);
        QVERIFY(bar->isVisible());
    }

    // The jump button shows while the newest message is out of view: after
    // a tap on a quote, and while the wheel moves the view short of the end.
    void jumpButtonWhileNewestIsOutOfView()
    {
        Shown s;
        Conversation* c = longHistory(120);
        auto reply = msg(QStringLiteral("reply"), kNow, false);
        reply->quotedMessage = c->messages.at(80); // "m39"
        c->addOrUpdateMessage(reply);
        QVERIFY(s.show(c));
        MessageBubble* bubble = qobject_cast<MessageBubble*>(s.list()->builtItem(0));
        QVERIFY(bubble);
        auto* quote = bubble->findChild<QuotedMessageWidget*>();
        QVERIFY(quote);
        QVERIFY(test::ui::click(quote));
        settle(s.clock);
        QCOMPARE(s.list()->targetIndex(), 81);
        QVERIFY(s.page()->showJumpButton());
        QTRY_VERIFY(s.jumpButton()->isVisible());
        // Down towards the newest, but not all the way: the button stays.
        for (int k = 0; k < 3; ++k) {
            s.wheel(-120);
            settle(s.clock);
            QVERIFY(!s.page()->newestInView());
            QVERIFY(s.page()->showJumpButton());
        }
        // All the way down: it goes.
        for (int k = 0; k < 400 && !s.page()->newestInView(); ++k)
            s.wheel(-240);
        settle(s.clock);
        QVERIFY(s.page()->newestInView());
        QVERIFY(!s.page()->showJumpButton());
    }

    // A tap on a quote whose message is not held: a spinner, then older pages
    // one after another (each naming the quote) until it arrives, then the
    // jump to it; or, once the phone has nothing older, a short note.
    void quoteFurtherBack_data()
    {
        QTest::addColumn<int>("pagesBefore"); // pages without the quote that come first
        QTest::addColumn<bool>("exists");     // the quote is in the phone's history at all
        QTest::newRow("in the first page") << 0 << true;
        QTest::newRow("in the third page") << 2 << true;
        QTest::newRow("history starts first") << 1 << false;
    }

    void quoteFurtherBack()
    {
        QFETCH(int, pagesBefore);
        QFETCH(bool, exists);
        Shown s;
        Conversation* c = longHistory(30);
        const qint64 oldest = c->messages.last()->creationTime;
        auto quoted = msg(QStringLiteral("far-back"), oldest - 60'000LL * 100, true);
        auto reply = msg(QStringLiteral("reply"), kNow, false);
        reply->quotedMessage = std::make_shared<Message>(*quoted);
        c->addOrUpdateMessage(reply);
        QVERIFY(s.show(c));
        auto* quote = qobject_cast<MessageBubble*>(s.list()->builtItem(0))->findChild<QuotedMessageWidget*>();
        QVERIFY(quote);
        QVERIFY(test::ui::click(quote));
        settle(s.clock);
        QCOMPARE(historyRequests(s.recorder), QStringList{"far-back"});
        QVERIFY(s.page()->isLoading());
        QCOMPARE(s.page()->spinnerRow()->height(), 30);

        // The phone answers page after page.
        qint64 t = oldest;
        for (int page = 0; page < pagesBefore; ++page) {
            for (int k = 0; k < 10; ++k)
                c->addOrUpdateMessage(msg(QStringLiteral("p%1-%2").arg(page).arg(k), t -= 60'000, true));
            ++c->historyAnswers;
            c->notifyConversationChanged(0);
            settle(s.clock);
            QCOMPARE(historyRequests(s.recorder).size(), page + 2);
            QCOMPARE(historyRequests(s.recorder).last(), QString("far-back"));
            QVERIFY(s.page()->isLoading());
        }
        if (exists) {
            c->addOrUpdateMessage(quoted);
            for (int k = 0; k < 30; ++k) // more than a screen: the top of the history stays out of view
                c->addOrUpdateMessage(
                    msg(QStringLiteral("before-%1").arg(k), quoted->creationTime - 1000LL * (k + 1), true));
            ++c->historyAnswers;
            c->notifyConversationChanged(0);
            settle(s.clock);
            const int index = static_cast<int>(c->messages.indexOf(quoted.get()));
            QCOMPARE(s.list()->targetIndex(), index);
            QCOMPARE(s.screen->highlight()->value(), index);
            QVERIFY(!s.page()->isLoading());
            QVERIFY(s.page()->showJumpButton());
            QVERIFY(!s.page()->quoteNote()->isVisible());
            QCOMPARE(historyRequests(s.recorder).size(), pagesBefore + 1);
        } else {
            ++c->historyAnswers; // the phone had nothing older
            c->notifyConversationChanged(0);
            settle(s.clock);
            QVERIFY(!s.page()->isLoading());
            QCOMPARE(s.page()->spinnerRow()->height(), 0);
            QVERIFY(s.page()->quoteNote()->isVisible());
            QCOMPARE(s.page()->quoteNote()->text(), QString("The quoted message is no longer in the history"));
            QVERIFY(s.window.grab().save(test::outputDir() + "/history_quote_not_found.png"));
            QCOMPARE(historyRequests(s.recorder).size(), pagesBefore + 1);
            s.clock.advance(DetailPage::kQuoteNoteMs);
            settle(s.clock);
            QVERIFY(!s.page()->quoteNote()->isVisible());
            // Later changes ask nothing more.
            c->notifyConversationChanged(0);
            settle(s.clock);
            QCOMPARE(historyRequests(s.recorder).size(), pagesBefore + 1);
        }
    }
};

QTEST_MAIN(TestHistoryNavigation)
#include "test_history_navigation.moc"
