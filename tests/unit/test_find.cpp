// Finding a message in the open conversation: the find bar's field, count and
// buttons, the marks in the bubbles, and the older pages it asks for when what
// is held has no more matches.

#include "command.pb.h"
#include "fake_time.h"
#include "input_actions.h"
#include "models/conversation.h"
#include "models/file_data.h"
#include "recording_relay.h"
#include "screen_session.h"
#include "session_conversations.h"
#include "test_env.h"
#include "ui/detail_page.h"
#include "ui/details/details_title.h"
#include "ui/find/find_bar.h"
#include "ui/find/find_text.h"
#include "ui/shortcuts.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "ui/widgets/bubbles/selectable_auto_link_text.h"
#include "ui/widgets/editor_widget.h"
#include "ui/widgets/scrollable_position/scrollable_positioned_list.h"
#include "ui/widgets/spinner.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace vx;

namespace {

constexpr qint64 kNow = 1'700'000'000'000;

std::shared_ptr<Message> msg(const QString& uuid, const QString& text, qint64 t, bool received = true)
{
    auto m = std::make_shared<Message>(text, t);
    m->isReceived = received;
    m->uuid = uuid;
    m->globalID = uuid;
    return m;
}

void settle(test::FakeTimeSource& clock)
{
    clock.advance(0);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

int historyRequests(const test::PacketRecorder& recorder)
{
    return static_cast<int>(recorder.messagesOfType(5).size());
}

struct Shown {
    test::FakeTimeSource clock{kNow};
    test::PacketRecorder recorder;
    QWidget window;
    ConversationScreen* screen = nullptr;
    DetailPage* page() const { return screen->page(); }
    FindBar* bar() const { return screen->page()->findBar(); }
    ScrollablePositionedList* list() const { return screen->page()->list(); }

    bool show(Conversation* c)
    {
        window.resize(900, 700);
        screen = new ConversationScreen(c, test::sessionOf(window), &window);
        screen->setGeometry(window.rect());
        new KeyboardShortcuts(&window, test::sessionOf(window)); // owned by the window
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window)) return false;
        settle(clock);
        if (!QTest::qWaitFor([this] { return !list()->isSettlingWidth(); }, 2000)) return false;
        settle(clock);
        recorder.clear();
        return true;
    }
    // Opens the bar with its key and types the query into its field.
    bool find(const QString& query)
    {
        page()->editor()->field()->setFocus(Qt::MouseFocusReason);
        if (!test::ui::pressKey(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier)) return false;
        if (!QTest::qWaitFor([this] { return bar()->isVisible() && bar()->field()->hasFocus(); }, 2000)) return false;
        const bool typed = test::ui::type(query);
        settle(clock);
        return typed;
    }
    MessageBubble* bubbleOf(const Message* m) const
    {
        for (const int i : list()->builtIndices())
            if (auto* b = qobject_cast<MessageBubble*>(list()->builtItem(i)); b && b->message().get() == m) return b;
        return nullptr;
    }
    // The message whose bubble marks the current match, and that bubble is in full view.
    bool currentOnScreen() const
    {
        const Message* m = bar()->currentMessage();
        MessageBubble* b = m ? bubbleOf(m) : nullptr;
        if (!b || !b->textWidget() || b->textWidget()->findMarks().current < 0) return false;
        const QRect r = list()->itemRect(static_cast<int>(page()->conversation()->messages.indexOf(m)));
        return r.top() >= 0 && r.bottom() <= list()->height();
    }
};

Conversation* smallConversation()
{
    Conversation* c = test::conversations().findOrCreateContactBy(42, "Eve", std::nullopt);
    c->addOrUpdateMessage(msg("a", "Lunch at the Café tomorrow?", kNow - 50'000));
    c->addOrUpdateMessage(msg("b", "cafe or tea, either is fine", kNow - 40'000, false));
    c->addOrUpdateMessage(msg("c", "Hello hello HELLO", kNow - 30'000));
    auto file = msg("d", QString(), kNow - 20'000);
    file->isFile = true;
    file->fileData = std::make_shared<FileData>();
    file->fileData->fileName = QStringLiteral("menu.pdf");
    file->fileData->caption = QStringLiteral("Résumé for the CAFÉ");
    c->addOrUpdateMessage(file);
    c->addOrUpdateMessage(msg("e", "Straße und Strasse", kNow - 10'000, false));
    return c;
}

} // namespace

class TestFind : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { MasterController::destroyInstance(); }

    // Folding is table-tested without a window: case, accents, compatibility
    // forms, and offsets back into the text for the marks.
    void fold_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QList<FindHit>>("hits");
        QTest::newRow("ascii case") << "Hello hello"
                                    << "HELLO" << QList<FindHit>{{0, 5}, {6, 5}};
        QTest::newRow("accent in text") << "un café noir"
                                        << "cafe" << QList<FindHit>{{3, 4}};
        QTest::newRow("accent in query") << "un cafe noir"
                                         << "CAFÉ" << QList<FindHit>{{3, 4}};
        QTest::newRow("decomposed text") << QString("cafe\u0301!") << "café" << QList<FindHit>{{0, 4}};
        QTest::newRow("ligature") << QString("\uFB01ne") << "fine" << QList<FindHit>{{0, 3}};
        QTest::newRow("sharp s") << "Straße"
                                 << "strasse" << QList<FindHit>{{0, 6}};
        QTest::newRow("emoji before") << QString("\U0001F600 Ünïcode") << "unicode" << QList<FindHit>{{3, 7}};
        QTest::newRow("none") << "nothing here"
                              << "xyz" << QList<FindHit>{};
    }

    void fold()
    {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QFETCH(QList<FindHit>, hits);
        QCOMPARE(findHits(foldForFind(text), foldQuery(query)), hits);
    }

    // A text of any length is looked at only up to the bound.
    void foldIsBounded()
    {
        const QString longText = QString(kMaxFindChars, QChar('a')) + QStringLiteral("needle");
        QVERIFY(findHits(foldForFind(longText), foldQuery("needle")).isEmpty());
        const QString accented = QString(4 * static_cast<qsizetype>(kMaxFindChars), QChar(0xE9));
        QVERIFY(foldForFind(accented).folded.size() <= kMaxFindChars);
    }

    // Queries over a small conversation: the count reads as a person reads
    // it, the newest match is current, and its bubble marks it.
    void queries_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("currentUuid");
        QTest::addColumn<int>("hitsInCurrent");
        QTest::newRow("case") << "hello"
                              << "1 of 3"
                              << "c" << 3;
        QTest::newRow("accents both ways") << "cafe"
                                           << "1 of 3"
                                           << "d" << 1;
        QTest::newRow("caption") << "resume"
                                 << "1 of 1"
                                 << "d" << 1;
        QTest::newRow("sharp s") << "STRASSE"
                                 << "1 of 2"
                                 << "e" << 2;
        QTest::newRow("none") << "zebra"
                              << "No results"
                              << "" << 0;
    }

    void queries()
    {
        QFETCH(QString, query);
        QFETCH(QString, count);
        QFETCH(QString, currentUuid);
        QFETCH(int, hitsInCurrent);
        Shown s;
        Conversation* c = smallConversation();
        QVERIFY(s.show(c));
        QVERIFY(s.find(query));
        if (currentUuid.isEmpty()) {
            // Nothing held matches: the page before the oldest is asked for,
            // and the phone has nothing older.
            QCOMPARE(historyRequests(s.recorder), 1);
            QVERIFY(s.bar()->isFetching());
            QVERIFY(s.bar()->spinner()->isVisible());
            ++c->historyAnswers;
            c->notifyConversationChanged(0);
            settle(s.clock);
            QVERIFY(!s.bar()->isFetching());
            QVERIFY(!s.bar()->spinner()->isVisible());
            QCOMPARE(s.bar()->countLabel()->text(), count);
            return;
        }
        QCOMPARE(s.bar()->countLabel()->text(), count);
        QCOMPARE(historyRequests(s.recorder), 0);
        QCOMPARE(s.bar()->currentMessage()->uuid, currentUuid);
        MessageBubble* bubble = s.bubbleOf(s.bar()->currentMessage());
        QVERIFY(bubble);
        const FindMarks marks = bubble->textWidget()->findMarks();
        QCOMPARE(marks.hits.size(), hitsInCurrent);
        QVERIFY(marks.current >= 0);
        // The marks cover the query in the text as it stands.
        for (const FindHit& hit : marks.hits)
            QCOMPARE(foldQuery(bubble->textWidget()->text().mid(hit.start, hit.length)), foldQuery(query));
        if (QByteArray(QTest::currentDataTag()) == "case")
            QVERIFY(s.window.grab().save(test::outputDir() + "/find_bar_matches.png"));
    }

    // Enter goes up to older matches, Shift+Enter down; past the oldest the
    // history further back is asked for once, then the count wraps round.
    // Each current match is scrolled into full view.
    void enterAndShiftEnterWrap()
    {
        Shown s;
        Conversation* c = test::conversations().findOrCreateContactBy(42, "Eve", std::nullopt);
        for (int i = 0; i < 120; ++i) {
            const bool hit = i == 30 || i == 60 || i == 110;
            c->addOrUpdateMessage(
                msg(QStringLiteral("m%1").arg(i),
                    hit ? QStringLiteral("the Blue door %1").arg(i) : QStringLiteral("filler line %1").arg(i),
                    kNow - 60'000LL * (120 - i)));
        }
        QVERIFY(s.show(c));
        QVERIFY(s.find("blue"));
        QCOMPARE(s.bar()->countLabel()->text(), QString("1 of 3"));
        QCOMPARE(s.bar()->currentMessage()->uuid, QString("m110"));
        QVERIFY(s.currentOnScreen());
        QVERIFY(test::ui::pressKey(Qt::Key_Return));
        settle(s.clock);
        QCOMPARE(s.bar()->countLabel()->text(), QString("2 of 3"));
        QCOMPARE(s.bar()->currentMessage()->uuid, QString("m60"));
        QVERIFY(s.currentOnScreen());
        QVERIFY(test::ui::click(s.bar()->nextButton()));
        settle(s.clock);
        QCOMPARE(s.bar()->currentMessage()->uuid, QString("m30"));
        QVERIFY(s.currentOnScreen());
        // Past the oldest: one page is asked for; the phone has nothing older.
        QVERIFY(test::ui::pressKey(Qt::Key_Return));
        settle(s.clock);
        QCOMPARE(historyRequests(s.recorder), 1);
        QVERIFY(s.bar()->stopButton()->isVisible());
        ++c->historyAnswers; // the phone has nothing older
        c->notifyConversationChanged(0);
        settle(s.clock);
        QCOMPARE(s.bar()->countLabel()->text(), QString("1 of 3"));
        QVERIFY(s.currentOnScreen());
        // Now the end is known: Enter at the oldest wraps without asking.
        for (const char* expected : {"2 of 3", "3 of 3", "1 of 3"}) {
            QVERIFY(test::ui::pressKey(Qt::Key_Return));
            settle(s.clock);
            QCOMPARE(s.bar()->countLabel()->text(), QString(expected));
        }
        QCOMPARE(historyRequests(s.recorder), 1);
        // Shift+Enter from the newest wraps to the oldest.
        QVERIFY(test::ui::pressKey(Qt::Key_Return, Qt::ShiftModifier));
        settle(s.clock);
        QCOMPARE(s.bar()->countLabel()->text(), QString("3 of 3"));
        QVERIFY(s.currentOnScreen());
        QVERIFY(test::ui::click(s.bar()->previousButton()));
        settle(s.clock);
        QCOMPARE(s.bar()->countLabel()->text(), QString("2 of 3"));
        QVERIFY(s.currentOnScreen());
    }

    // The conversation's menu opens the bar too; Escape closes it, takes the
    // marks away and gives the keyboard back to the composer.
    void menuOpensEscapeCloses_data()
    {
        QTest::addColumn<bool>("withMenu");
        QTest::newRow("menu") << true;
        QTest::newRow("keys") << false;
    }

    void menuOpensEscapeCloses()
    {
        QFETCH(bool, withMenu);
        Shown s;
        Conversation* c = smallConversation();
        QVERIFY(s.show(c));
        if (withMenu) {
            QVERIFY(test::ui::chooseFromButtonMenu(s.page()->menuButton(), "Search in conversation"));
            QTRY_VERIFY(s.bar()->isVisible() && s.bar()->field()->hasFocus());
            QVERIFY(test::ui::type("hello"));
        } else {
            QVERIFY(s.find("hello"));
        }
        settle(s.clock);
        QCOMPARE(s.bar()->countLabel()->text(), QString("1 of 3"));
        MessageBubble* bubble = s.bubbleOf(s.bar()->currentMessage());
        QVERIFY(bubble);
        QVERIFY(test::ui::pressKey(Qt::Key_Escape));
        settle(s.clock);
        QVERIFY(!s.bar()->isVisible());
        QTRY_VERIFY(s.page()->editor()->field()->hasFocus());
        QVERIFY(bubble->textWidget()->findMarks().hits.isEmpty());
    }

    // A match three pages up: the pages are asked for one at a time, each
    // after the one before came, and the match ends on screen. A search with
    // no match at all stops at the history's end; Stop, and a switch to
    // another conversation, end the fetch: a page that comes later asks
    // nothing more.
    void olderPages_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("match three pages up") << "match";
        QTest::newRow("no match, history ends") << "end";
        QTest::newRow("stop") << "stop";
        QTest::newRow("switch conversation") << "switch";
        QTest::newRow("bounded") << "bounded";
        QTest::newRow("answered between keys") << "between";
    }

    void olderPages()
    {
        QFETCH(QString, ending);
        Shown s;
        Conversation* c = test::conversations().findOrCreateContactBy(42, "Eve", std::nullopt);
        for (int i = 0; i < 20; ++i)
            c->addOrUpdateMessage(
                msg(QStringLiteral("n%1").arg(i), QStringLiteral("recent %1").arg(i), kNow - 60'000LL * (20 - i)));
        QVERIFY(s.show(c));
        QVERIFY(s.find("anchor"));
        QCOMPARE(historyRequests(s.recorder), 1);
        QVERIFY(s.bar()->spinner()->isVisible());
        QVERIFY(s.bar()->stopButton()->isVisible());
        qint64 t = c->messages.last()->creationTime;
        const auto page = [&](bool withMatch, int n) {
            // Enough older messages above the match that the list's own
            // loading at its top stays out of it.
            for (int k = 0; k < 40; ++k) {
                const bool hit = withMatch && k == 4;
                c->addOrUpdateMessage(msg(QStringLiteral("p%1-%2").arg(n).arg(k),
                                          hit ? QStringLiteral("the ANCHOR is here") : QStringLiteral("old %1").arg(k),
                                          t -= 60'000));
            }
            ++c->historyAnswers;
            c->notifyConversationChanged(0);
            settle(s.clock);
        };
        if (ending == "match") {
            // A change that is no page (the read mark, a group's details) is no end of the history.
            c->notifyConversationChanged(0);
            settle(s.clock);
            QVERIFY(s.bar()->isFetching());
            QCOMPARE(historyRequests(s.recorder), 1);
            page(false, 0);
            QCOMPARE(historyRequests(s.recorder), 2);
            page(false, 1);
            QCOMPARE(historyRequests(s.recorder), 3);
            page(true, 2);
            QCOMPARE(historyRequests(s.recorder), 3);
            QVERIFY(!s.bar()->isFetching());
            QVERIFY(!s.bar()->spinner()->isVisible());
            QCOMPARE(s.bar()->countLabel()->text(), QString("1 of 1"));
            QVERIFY(s.currentOnScreen());
            return;
        }
        if (ending == "end") {
            page(false, 0);
            page(false, 1);
            QCOMPARE(historyRequests(s.recorder), 3);
            ++c->historyAnswers; // the phone has nothing older
            c->notifyConversationChanged(0);
            settle(s.clock);
            QVERIFY(!s.bar()->isFetching());
            QVERIFY(!s.bar()->spinner()->isVisible());
            QCOMPARE(s.bar()->countLabel()->text(), QString("No results"));
            QCOMPARE(historyRequests(s.recorder), 3);
            return;
        }
        if (ending == "between") {
            // The answer is counted at once and the page hears of it a turn
            // later: a key typed in between must not wait on the answered request.
            for (int k = 0; k < 40; ++k)
                c->addOrUpdateMessage(msg(QStringLiteral("b%1").arg(k), QStringLiteral("old %1").arg(k), t -= 60'000));
            ++c->historyAnswers;
            c->notifyConversationChanged(0);
            QTest::keyClick(s.bar()->field(), Qt::Key_S);
            settle(s.clock);
            QVERIFY(s.bar()->isFetching());
            QCOMPARE(historyRequests(s.recorder), 2);
            return;
        }
        if (ending == "bounded") {
            for (int n = 0; n < FindBar::kMaxPages + 5; ++n)
                page(false, n);
            QCOMPARE(historyRequests(s.recorder), FindBar::kMaxPages);
            QVERIFY(!s.bar()->isFetching());
            // Asking again goes on.
            QVERIFY(test::ui::click(s.bar()->nextButton()));
            settle(s.clock);
            QCOMPARE(historyRequests(s.recorder), FindBar::kMaxPages + 1);
            return;
        }
        if (ending == "stop") {
            page(false, 0);
            QCOMPARE(historyRequests(s.recorder), 2);
            QVERIFY(test::ui::click(s.bar()->stopButton()));
            settle(s.clock);
            QVERIFY(!s.bar()->spinner()->isVisible());
            QVERIFY(!s.bar()->stopButton()->isVisible());
            page(false, 1); // the page asked for comes after all
            QCOMPARE(historyRequests(s.recorder), 2);
            return;
        }
        // Another conversation opens in the pane while a page is on its way.
        Conversation* other = test::conversations().findOrCreateContactBy(43, "Bob", std::nullopt);
        other->addOrUpdateMessage(msg("o1", "hi", kNow));
        delete s.screen;
        s.screen = new ConversationScreen(other, test::sessionOf(s.window), &s.window);
        s.screen->setGeometry(s.window.rect());
        s.screen->show();
        settle(s.clock);
        const int before = historyRequests(s.recorder);
        page(false, 0);
        page(true, 1);
        QCOMPARE(historyRequests(s.recorder), before);
    }
};

QTEST_MAIN(TestFind)
#include "test_find.moc"
