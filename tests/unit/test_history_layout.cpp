// How the history reads: the date pills between days, the times alone in the
// bubbles, and one sender's messages grouped (the name and the tail once).

#include "fake_platform.h"
#include "fake_time.h"
#include "input_actions.h"
#include "models/conversation.h"
#include "screen_session.h"
#include "session/master_controller.h"
#include "session_conversations.h"
#include "test_env.h"
#include "ui/accessibility.h"
#include "ui/detail_page.h"
#include "ui/focus_ring.h"
#include "ui/shortcuts.h"
#include "ui/widgets/bubbles/day_separator.h"
#include "ui/widgets/bubbles/history_layout.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "ui/widgets/bubbles/selectable_auto_link_text.h"
#include "ui/widgets/editor_widget.h"
#include "ui/widgets/message_info.h"
#include "ui/widgets/scrollable_position/scrollable_positioned_list.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QScopeGuard>
#include <QTest>

using namespace vx;

namespace {

// "Now" for the tables: a Wednesday at noon, local time.
const QDate kToday(2026, 3, 18);
qint64 localMs(int dayOffset, QTime time)
{
    return QDateTime(kToday.addDays(dayOffset), time).toMSecsSinceEpoch();
}
qint64 kNoon()
{
    return localMs(0, QTime(12, 0));
}

void settle(test::FakeTimeSource& clock)
{
    clock.advance(0);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// A group conversation holding `spec`, oldest first: "dayOffset hh:mm sender"
// ("You" for the user's own).
Conversation* groupWith(const QStringList& spec)
{
    Conversation* g = test::conversations().findOrCreateGroupBy("g1", "Climbing club");
    int n = 0;
    for (const QString& line : spec) {
        // The sender is the rest of the line ("Ann ~B" is one).
        const qsizetype first = line.indexOf(QLatin1Char(' ')), second = line.indexOf(QLatin1Char(' '), first + 1);
        const QTime time = QTime::fromString(line.mid(first + 1, second - first - 1), "hh:mm");
        auto m =
            std::make_shared<Message>(QStringLiteral("message %1").arg(n), localMs(line.left(first).toInt(), time));
        m->uuid = QStringLiteral("u%1").arg(n++);
        const QString sender = line.mid(second + 1);
        m->isReceived = sender != QLatin1String("You");
        m->senderName = sender;
        m->isGroupMessage = true;
        g->addOrUpdateMessage(m);
    }
    return g;
}

struct Page {
    std::unique_ptr<test::FakeTimeSource> clock;
    test::ScreenSession session;
    std::unique_ptr<DetailPage> page;
    Page(Conversation* c, qint64 now, QSize size = {800, 700}) : clock(std::make_unique<test::FakeTimeSource>(now))
    {
        page = std::make_unique<DetailPage>(c, nullptr, session);
        page->resize(size);
        page->show();
        settle(*clock);
    }
    ScrollablePositionedList* list() const { return page->list(); }
    // The item of the message with `uuid`, or null when it is not built.
    QWidget* itemOf(const QString& uuid) const
    {
        const auto& messages = page->conversation()->messages;
        for (qsizetype i = 0; i < messages.size(); ++i)
            if (messages.at(i)->uuid == uuid) return list()->builtItem(static_cast<int>(i));
        return nullptr;
    }
};

QString labelOf(QWidget* item)
{
    const auto* separator = item ? item->findChild<DaySeparator*>() : nullptr;
    return separator ? separator->label() : QString();
}

} // namespace

class TestHistoryLayout : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        installAccessibility();
    }
    void cleanup() { MasterController::destroyInstance(); }

    // Oldest first: the messages, the pill above each ("" none) and which
    // open a group (name and tail).
    void placement_data()
    {
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QList<bool>>("starts");
        QTest::newRow("same minute") << QStringList{"0 11:50 Ann", "0 11:50 Ann"} << QStringList{"Today", ""}
                                     << QList<bool>{true, false};
        QTest::newRow("4 minutes apart") << QStringList{"0 11:40 Ann", "0 11:44 Ann", "0 11:48 Ann"}
                                         << QStringList{"Today", "", ""} << QList<bool>{true, false, false};
        QTest::newRow("6 minutes apart") << QStringList{"0 11:40 Ann", "0 11:46 Ann"} << QStringList{"Today", ""}
                                         << QList<bool>{true, true};
        QTest::newRow("across midnight") << QStringList{"-1 23:58 Ann", "0 00:01 Ann"}
                                         << QStringList{"Yesterday", "Today"} << QList<bool>{true, true};
        QTest::newRow("3 days ago") << QStringList{"-3 10:00 You", "-3 10:02 You", "0 10:00 You"}
                                    << QStringList{"Sunday", "", "Today"} << QList<bool>{true, false, true};
        QTest::newRow("6 and 7 days ago") << QStringList{"-7 10:00 Ann", "-6 10:00 Ann"}
                                          << QStringList{"March 11", "Thursday"} << QList<bool>{true, true};
        QTest::newRow("10 days ago") << QStringList{"-10 09:00 Bob", "-1 09:00 Bob"}
                                     << QStringList{"March 8", "Yesterday"} << QList<bool>{true, true};
        QTest::newRow("last year") << QStringList{"-100 09:00 Bob", "-100 09:03 Bob", "-10 09:00 Bob"}
                                   << QStringList{"December 8, 2025", "", "March 8"} << QList<bool>{true, false, true};
        QTest::newRow("another sender in between")
            << QStringList{"0 11:50 Ann", "0 11:51 Bob", "0 11:52 Ann", "0 11:53 Ann"}
            << QStringList{"Today", "", "", ""} << QList<bool>{true, true, true, false};
        QTest::newRow("sent and received") << QStringList{"0 11:50 You", "0 11:51 You", "0 11:52 Ann", "0 11:52 You"}
                                           << QStringList{"Today", "", "", ""} << QList<bool>{true, false, true, true};
        // Two people of the same first name are two senders, "You" is not a received "You".
        QTest::newRow("names alike") << QStringList{"0 11:50 Ann", "0 11:51 Ann ~B", "0 11:52 You"}
                                     << QStringList{"Today", "", ""} << QList<bool>{true, true, true};
    }

    void placement()
    {
        QFETCH(QStringList, messages);
        QFETCH(QStringList, labels);
        QFETCH(QList<bool>, starts);
        Conversation* g = groupWith(messages);
        const auto& held = g->messages;
        QCOMPARE(held.size(), messages.size());
        for (qsizetype k = 0; k < messages.size(); ++k) {
            const qsizetype index = held.size() - 1 - k; // the conversation holds the newest first
            const HistoryPlacement p = history_layout::placementOf(held, index, kNoon());
            QCOMPARE(p.dayLabel, labels.at(k));
            QCOMPARE(p.groupStart, starts.at(k));
        }
    }

    // Dates beyond the week in the locale's order, the year only when it is not this one.
    void dayLabelInLocales_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("thisYear");
        QTest::addColumn<QString>("lastYear");
        QTest::newRow("en_US") << "en_US"
                               << "March 8"
                               << "December 8, 2025";
        QTest::newRow("en_GB") << "en_GB"
                               << "8 March"
                               << "8 December 2025";
        QTest::newRow("de_DE") << "de_DE"
                               << "8. März"
                               << "8. Dezember 2025";
    }

    void dayLabelInLocales()
    {
        QFETCH(QString, locale);
        QFETCH(QString, thisYear);
        QFETCH(QString, lastYear);
        const QLocale before;
        QLocale::setDefault(QLocale(locale));
        auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
        QCOMPARE(history_layout::dayLabel(localMs(-10, QTime(9, 0)), kNoon()), thisYear);
        QCOMPARE(history_layout::dayLabel(localMs(-100, QTime(9, 0)), kNoon()), lastYear);
        // Within the week the weekday, in the same locale.
        QCOMPARE(history_layout::dayLabel(localMs(-3, QTime(9, 0)), kNoon()), QLocale().dayName(7));
    }

    // The same table on the page: the pills are drawn over the bubbles that
    // begin a day, the name and the tail only on a group's first bubble, and
    // every bubble shows its time alone.
    void bubblesOnThePage_data() { placement_data(); }

    void bubblesOnThePage()
    {
        QFETCH(QStringList, messages);
        QFETCH(QStringList, labels);
        QFETCH(QList<bool>, starts);
        Page shown(groupWith(messages), kNoon());
        for (qsizetype k = 0; k < messages.size(); ++k) {
            auto* bubble = qobject_cast<MessageBubble*>(shown.itemOf(QStringLiteral("u%1").arg(k)));
            QVERIFY2(bubble, qPrintable(messages.at(k)));
            QCOMPARE(labelOf(bubble), labels.at(k));
            QCOMPARE(bubble->hasTail(), starts.at(k));
            QCOMPARE(bubble->showsSender(), starts.at(k));
            const QTime at = QDateTime::fromMSecsSinceEpoch(bubble->message()->creationTime).time();
            QCOMPARE(bubble->infoWidget()->timeText(), at.toString("HH:mm "));
            if (auto* separator = bubble->daySeparator()) {
                // Read as its date, never a stop of the keyboard.
                QCOMPARE(separator->focusPolicy(), Qt::NoFocus);
                QCOMPARE(QAccessible::queryAccessibleInterface(separator)->text(QAccessible::Name), labels.at(k));
                QVERIFY(separator->geometry().bottom() < bubble->cardRect().top());
            }
        }
        // A bubble that continues a group sits closer to the one above it than a new group's.
        for (qsizetype k = 1; k < messages.size(); ++k) {
            if (!labels.at(k).isEmpty()) continue;
            QWidget* item = shown.itemOf(QStringLiteral("u%1").arg(k));
            auto* bubble = qobject_cast<MessageBubble*>(item);
            QCOMPARE(bubble->cardRect().top() < 4, !starts.at(k));
        }
    }

    // At midnight "Today" becomes "Yesterday", with no message arriving.
    void todayTurnsIntoYesterday()
    {
        Conversation* g = groupWith({"-2 18:00 Ann", "0 22:30 Ann", "0 23:50 You"});
        Page shown(g, localMs(0, QTime(23, 58)));
        QCOMPARE(labelOf(shown.itemOf("u1")), QStringLiteral("Today"));
        QCOMPARE(labelOf(shown.itemOf("u0")), QStringLiteral("Monday"));
        shown.clock->advance(3 * 60'000LL);
        QCoreApplication::processEvents();
        QTRY_COMPARE(labelOf(shown.itemOf("u1")), QStringLiteral("Yesterday"));
        QCOMPARE(labelOf(shown.itemOf("u0")), QStringLiteral("Monday"));
        QCOMPARE(labelOf(shown.itemOf("u2")), QString());
        // And again the night after: the page watches every day change.
        shown.clock->advance(24 * 3600'000LL);
        QCoreApplication::processEvents();
        QTRY_COMPARE(labelOf(shown.itemOf("u1")), QStringLiteral("Wednesday"));
    }

    // A message that arrives, or one that goes, changes its neighbours: the
    // bubble below a removed group's first one opens the group itself.
    void neighboursFollowChanges()
    {
        Conversation* g = groupWith({"0 11:00 Ann", "0 11:01 Ann", "0 11:02 Ann"});
        Page shown(g, kNoon());
        auto tailOf = [&](const char* uuid) {
            auto* bubble = qobject_cast<MessageBubble*>(shown.itemOf(uuid));
            return bubble ? bubble->hasTail() : false;
        };
        QVERIFY(tailOf("u0"));
        QVERIFY(!tailOf("u1"));

        // A removed first bubble hands the name, the tail and the pill down.
        g->removeMessage(*g->messages.at(2));
        g->notifyConversationChanged(0);
        settle(*shown.clock);
        QTRY_VERIFY(tailOf("u1"));
        QCOMPARE(labelOf(shown.itemOf("u1")), QStringLiteral("Today"));
        QVERIFY(!tailOf("u2"));

        // A message from someone else in between (arriving late) splits the group.
        auto bob = std::make_shared<Message>(QStringLiteral("late"), localMs(0, QTime(11, 1, 30)));
        bob->uuid = "bob";
        bob->isReceived = true;
        bob->senderName = "Bob";
        bob->isGroupMessage = true;
        g->addOrUpdateMessage(bob);
        g->notifyConversationChanged(0);
        settle(*shown.clock);
        QTRY_VERIFY(tailOf("u2"));
        QVERIFY(tailOf("bob"));
    }

    // An older page arriving above the message being read leaves it where it
    // is, with the pills of the new days in place above it.
    void olderPageKeepsThePlace()
    {
        QStringList spec;
        for (int i = 0; i < 40; ++i)
            spec << QStringLiteral("%1 %2 %3")
                        .arg(-3 + i / 10)
                        .arg(QTime(9, 0).addSecs(i * 240).toString("hh:mm"), i % 4 == 0 ? "You" : "Ann");
        Conversation* g = groupWith(spec);
        Page shown(g, kNoon());
        for (int k = 0; k < 100 && shown.list()->scrollOffset() < shown.list()->maxScrollOffset(); ++k)
            shown.list()->scrollBy(200);
        g->notifyConversationChanged(0);
        settle(*shown.clock);
        shown.list()->scrollBy(-150);
        QWidget* read = shown.itemOf("u3");
        QVERIFY(read);
        const int before = read->mapTo(shown.list(), QPoint(0, read->height())).y();

        // The page before: two more days and the morning of the oldest one held,
        // whose pill moves up to the new first message of that day.
        for (int i = 0; i < 30; ++i) {
            auto m = std::make_shared<Message>(QStringLiteral("older %1").arg(i),
                                               localMs(-5 + i / 10, QTime(8, 0).addSecs((i % 10) * 240)));
            m->uuid = QStringLiteral("o%1").arg(i);
            m->isReceived = true;
            m->senderName = "Ann";
            m->isGroupMessage = true;
            g->addOrUpdateMessage(m);
        }
        g->notifyConversationChanged(0);
        settle(*shown.clock);
        read = shown.itemOf("u3");
        QVERIFY(read);
        QCOMPARE(read->mapTo(shown.list(), QPoint(0, read->height())).y(), before);
        QCOMPARE(labelOf(shown.itemOf("u0")), QString());
        // Scrolled up, the new days show their pills.
        shown.list()->scrollBy(600);
        QTRY_VERIFY(shown.itemOf("o20"));
        QCOMPARE(labelOf(shown.itemOf("o20")), QStringLiteral("Sunday"));
        QCOMPARE(labelOf(shown.itemOf("o21")), QString());
        QCOMPARE(labelOf(shown.itemOf("o19")), QString());
        QVERIFY(shown.itemOf("o10"));
        QCOMPARE(labelOf(shown.itemOf("o10")), QStringLiteral("Saturday"));
    }

    // With a message focused, the arrow keys reach its quote and its links;
    // Enter on the quote shows the quoted message, Enter on a link opens it
    // through the system's opener; each is named and ringed.
    void keyboardReachesTheParts()
    {
        test::FakeRegistration<test::FakeLinks> links(platform::names::urlLauncher);
        Conversation* g = groupWith({"0 09:00 Ann", "0 09:01 Ann", "0 09:02 Ann", "0 11:00 Bob", "0 11:30 You"});
        auto first = g->messages.at(4);
        first->text = QStringLiteral("Route: https://example.com/route and www.example.org/map");
        g->messages.at(0)->quotedMessage = first;
        g->messages.at(0)->text = QStringLiteral("See you there");
        test::FakeTimeSource clock(kNoon());
        test::ScreenSession session;
        QWidget window;
        window.resize(800, 700);
        auto* screen = new ConversationScreen(g, session, &window);
        screen->setGeometry(window.rect());
        new KeyboardShortcuts(&window, session);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        settle(clock);
        DetailPage* page = screen->page();

        // Tab from the composer reaches the newest message, the reply.
        page->editor()->field()->setFocus(Qt::MouseFocusReason);
        MessageBubble* reply = nullptr;
        for (int i = 0; i < 40 && !reply; ++i) {
            QVERIFY(test::ui::pressKey(Qt::Key_Tab));
            auto* focused = qobject_cast<MessageBubble*>(QApplication::focusWidget());
            if (focused && focused->message() == g->messages.at(0)) reply = focused;
        }
        QVERIFY2(reply, "Tab reaches the reply");
        QVERIFY(test::ui::pressKey(Qt::Key_Right));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(reply->quoteWidget()));
        QCOMPARE(QAccessible::queryAccessibleInterface(reply->quoteWidget())->text(QAccessible::Name),
                 QStringLiteral("Quoted message, Ann, ") + first->text);
        QVERIFY(test::ui::pressKey(Qt::Key_Return));
        QTRY_COMPARE(page->list()->targetIndex(), 4);

        // On the quoted message: its two links, one after the other.
        auto* quoted = qobject_cast<MessageBubble*>(page->list()->builtItem(4));
        QVERIFY(quoted);
        quoted->setFocus(Qt::TabFocusReason);
        QVERIFY(test::ui::pressKey(Qt::Key_Right));
        const QList<LinkStop*> stops = quoted->textWidget()->linkStops();
        QCOMPARE(stops.size(), 2);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(stops.at(0)));
        QCOMPARE(QAccessible::queryAccessibleInterface(stops.at(0))->role(), QAccessible::Link);
        QCOMPARE(QAccessible::queryAccessibleInterface(stops.at(0))->text(QAccessible::Name),
                 QStringLiteral("Link, https://example.com/route"));
        auto* ring = window.findChild<FocusRing*>();
        QVERIFY(ring);
        const QRect link(stops.at(0)->mapTo(&window, QPoint(0, 0)), stops.at(0)->size());
        QTRY_VERIFY(ring->isVisible() && ring->geometry().contains(link));
        QVERIFY(ring->geometry().width() < link.width() + 16);
        QDir().mkpath(test::outputDir());
        QVERIFY(window.grab().save(test::outputDir() + "/history_link_focus.png"));
        QVERIFY(test::ui::pressKey(Qt::Key_Return));
        QTRY_COMPARE(links.fake->launched.size(), 1);
        QCOMPARE(links.fake->launched.at(0), QUrl("https://example.com/route"));
        QVERIFY(test::ui::pressKey(Qt::Key_Right));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(stops.at(1)));
        QVERIFY(test::ui::pressKey(Qt::Key_Enter));
        QTRY_COMPARE(links.fake->launched.size(), 2);
        QCOMPARE(links.fake->launched.at(1).host(), QStringLiteral("www.example.org"));
        // Left walks back to the message, Escape too.
        QVERIFY(test::ui::pressKey(Qt::Key_Left));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(stops.at(0)));
        QVERIFY(test::ui::pressKey(Qt::Key_Escape));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(quoted));
        QCOMPARE(links.fake->launched.size(), 2);
    }

    void screenshot()
    {
        Conversation* g =
            groupWith({"-8 18:02 Ann", "-8 18:03 Ann", "-8 18:20 You", "-1 08:15 Bob", "-1 08:16 Bob", "-1 08:16 Ann",
                       "0 10:01 You", "0 10:02 You", "0 10:03 Ann", "0 10:04 Ann", "0 10:05 Ann"});
        g->messages.at(0)->status = message_status::read;
        Page shown(g, kNoon(), {700, 900});
        QDir().mkpath(test::outputDir());
        QVERIFY(shown.page->grab().save(test::outputDir() + "/history_grouped.png"));
    }
};

QTEST_MAIN(TestHistoryLayout)
#include "test_history_layout.moc"
