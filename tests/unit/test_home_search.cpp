// The home's search over the held messages: the "Messages" section under the
// conversations it finds, its rows and their snippets, opening a conversation
// at a message, the cap, and hostile text.

#include "fake_platform.h"
#include "fake_time.h"
#include "input_actions.h"
#include "models/conversation.h"
#include "platform/interfaces.h"
#include "screen_session.h"
#include "session/master_controller.h"
#include "session_conversations.h"
#include "test_env.h"
#include "ui/detail_page.h"
#include "ui/find/home_search.h"
#include "ui/home_screen.h"
#include "ui/item_roles.h"
#include "ui/master_page.h"
#include "ui/routes.h"
#include "ui/widgets/scrollable_position/scrollable_positioned_list.h"

#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>

using namespace vx;

namespace {

// Fills the conversation store with messages of known ages, shows a real home window, types into
// its search field and compares the rows and matches that result. Test data comes first, then the
// window, then the typing, so the store is filled before the home is built. The helpers return
// bool for the steps that can fail, and the tests wrap them in QVERIFY, because that macro can
// only leave the function it stands in. Message times are offsets back from this fixed instant, so
// "newest first" has one right answer.
constexpr qint64 kNow = 1'700'000'000'000;

// The uuid doubles as the global ID, so each message in a test needs its own; the tests later
// recognise a match by it.
std::shared_ptr<Message> msg(const QString& uuid, const QString& text, qint64 t)
{
    auto m = std::make_shared<Message>(text, t);
    m->isReceived = true;
    m->uuid = uuid;
    m->globalID = uuid;
    return m;
}

// The messages go in first and the conversation's time is refreshed once after the loop. Callers
// use the returned pointer without deleting it.
Conversation* contact(qint64 pin, const QString& name, const QList<std::shared_ptr<Message>>& messages)
{
    Conversation* c = test::conversations().findOrCreateContactBy(pin, name, std::nullopt);
    for (const auto& m : messages)
        c->addOrUpdateMessage(m);
    c->_updateLastUpdateTime();
    return c;
}

// Anna, Bob and a group: names and texts that the queries of the table meet.
void fewConversations()
{
    // The ages fix the expected order: Anna's café message is 50 s old and Bob's 30 s, so a search
    // that finds both lists Bob first although Anna is added first.
    contact(1, QStringLiteral("Anna Berg"),
            {msg("a1", "See you at the Café at noon", kNow - 50'000), msg("a2", "hello", kNow - 40'000)});
    contact(2, QStringLiteral("Bob"),
            {msg("b1", "cafe tomorrow?", kNow - 30'000), msg("b2", "<b>bold</b> &amp; <i>x</i>", kNow - 20'000),
             msg("b3", "line one\n\nline two", kNow - 10'000)});
    // No query of the table matches this group's name or text, so it must stay out of every
    // expected list; "Coffee" is close to "café" but does not contain it.
    Conversation* g = test::conversations().findOrCreateGroupBy(QStringLiteral("g1"), QStringLiteral("Coffee club"));
    g->addOrUpdateMessage(msg("g1m", "nothing to see", kNow - 5'000));
    g->_updateLastUpdateTime();
}

// The empty route is registered before it is made the home route. The lambda keeps a reference to
// the session, so the session has to live as long as the navigator may build pages. The result is
// false if the window is not exposed in time.
bool showHome(Navigator& nav)
{
    Session& session = test::sessionOf(nav, &nav);
    nav.registerRoute(QString(), [&session] { return new HomeScreen(session); });
    nav.setHomeRoute(QString());
    nav.resize(1000, 700);
    nav.show();
    return QTest::qWaitForWindowExposed(&nav);
}

// Clicks into the home's field and types `text` in place of what it held.
bool search(MasterPage* page, const QString& text)
{
    // The && chain keeps the order: focus by the click, select all, delete, then type. An empty
    // text skips the typing and so just clears the field. The last comparison catches keys that
    // went elsewhere.
    return test::ui::click(page->searchField()) && test::ui::pressKey(Qt::Key_A, Qt::ControlModifier) &&
           test::ui::pressKey(Qt::Key_Backspace) && (text.isEmpty() || test::ui::type(text)) &&
           page->searchField()->text() == text;
}

QStringList rowTexts(QListView* list, int role)
{
    QStringList out;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        out << list->model()->index(row, 0).data(role).toString();
    return out;
}

} // namespace

// Qt Test runs init() before and cleanup() after each test function, and again for each data row,
// so no row sees the conversations of another. The temporary directory belongs to the object and
// is shared by them all.
class TestHomeSearch : public QObject {
    Q_OBJECT

    QTemporaryDir _temp;

private slots:
    void init()
    {
        // The old controller goes before the fakes are registered, so that the next one is created
        // with this test's paths and package info.
        MasterController::destroyInstance();
        auto& registry = platform::PluginRegistry::instance();
        registry.registerPlugin(platform::names::pathProvider, std::make_shared<test::FakePaths>(_temp.path()));
        registry.registerPlugin(platform::names::packageInfo,
                                std::make_shared<test::FakePackageInfo>(QStringLiteral("1.2.3")));
    }

    void cleanup()
    {
        // The controller is destroyed while the plugins are still registered; clearing the
        // registry first would take them away under a live controller.
        MasterController::destroyInstance();
        platform::PluginRegistry::instance().clear();
    }

    void snippets_data()
    {
        QTest::addColumn<QString>("text");
        // Start and length refer to the original text, not to the snippet.
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("snippet");
        QTest::addColumn<QString>("mark");
        QTest::newRow("short, whole") << "Lunch at the Café?" << 13 << 4 << "Lunch at the Café?"
                                      << "Café";
        // Folding shifts the mark: "two" starts at 7 in the text but at 4 in "one two three",
        // because each run of line breaks and spaces becomes one space.
        QTest::newRow("lines folded") << "one\n\n  two\r\nthree" << 7 << 3 << "one two three"
                                      << "two";
        QTest::newRow("tab and separator") << QStringLiteral(u"a\tb\u2028c") << 4 << 1 << "a b c"
                                           << "c";
        // The window holds 80 characters of text: 24 before the match, the 6 of "needle" and 50
        // after it. With an ellipsis at each cut end the snippet is 82 long.
        QTest::newRow("cut both ends") << (QString(200, u'x') + "needle" + QString(200, u'y')) << 200 << 6
                                       << (QString(QChar(0x2026)) + QString(24, u'x') + "needle" + QString(50, u'y') +
                                           QString(QChar(0x2026)))
                                       << "needle";
        // Only the 3 characters of the match are left at the end, so the window reaches further
        // back, 77 + 3 = 80, and no ellipsis follows.
        QTest::newRow("near the end") << (QString(200, u'x') + "end") << 200 << 3
                                      << (QString(QChar(0x2026)) + QString(77, u'x') + "end") << "end";
        QTest::newRow("markup stays characters") << "<b>bold</b>" << 3 << 4 << "<b>bold</b>"
                                                 << "bold";
    }

    void snippets()
    {
        QFETCH(QString, text);
        QFETCH(int, start);
        QFETCH(int, length);
        QFETCH(QString, snippet);
        QFETCH(QString, mark);
        const Snippet s = snippetAround(text, {start, length});
        QCOMPARE(s.text, snippet);
        // Cutting the mark out of the snippet proves that its range was moved along with the
        // folding and cutting, without spelling out the numbers.
        QCOMPARE(s.text.mid(s.markStart, s.markLength), mark);
    }

    void sections_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("names");    // the rows, top to bottom
        QTest::addColumn<QStringList>("snippets"); // the messages' rows, newest first
        // Without a matching message there is no "Messages" header either.
        QTest::newRow("names only") << "anna" << QStringList{"Anna Berg"} << QStringList{};
        QTest::newRow("messages only, accents and case")
            << "CAFÉ" << QStringList{"Messages", "Bob", "Anna Berg"}
            << QStringList{"cafe tomorrow?", "See you at the Café at noon"};
        // "bo" meets Bob's name and the "bold" in his message, so he appears twice: as a
        // conversation above the header and as a message row below it.
        QTest::newRow("both") << "bo" << QStringList{"Bob", "Messages", "Bob"}
                              << QStringList{"<b>bold</b> &amp; <i>x</i>"};
        QTest::newRow("lines in one") << "line two" << QStringList{"Messages", "Bob"}
                                      << QStringList{"line one line two"};
        QTest::newRow("nowhere") << "zebra" << QStringList{} << QStringList{};
    }

    void sections()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, names);
        QFETCH(QStringList, snippets);
        test::FakeTimeSource time(kNow);
        fewConversations();
        Navigator nav;
        QVERIFY(showHome(nav));
        auto* page = nav.home()->findChild<MasterPage*>();
        QVERIFY(page);
        time.advance(0);
        QVERIFY(search(page, query));
        QListView* list = page->listView();
        QStringList shown;
        QStringList shownSnippets;
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QModelIndex at = list->model()->index(row, 0);
            const int kind = at.data(item_role::rowKind).toInt();
            // A message row carries its conversation's name in its own role; conversation rows and
            // the header are read by their display text.
            shown << (kind == search_row::message ? at.data(item_role::matchName).toString()
                                                  : at.data(Qt::DisplayRole).toString());
            if (kind != search_row::message) continue;
            const auto snippet = at.data(item_role::matchSnippet).value<Snippet>();
            shownSnippets << snippet.text;
            // The row names the conversation, the line and the date to a screen reader.
            const QString spoken = at.data(Qt::AccessibleTextRole).toString();
            QVERIFY2(spoken.startsWith(at.data(item_role::matchName).toString() + ", " + snippet.text + ", "),
                     qPrintable(spoken));
            QVERIFY(!at.data(item_role::matchDate).toString().isEmpty());
            // The header is not a row to stop on.
            QVERIFY(list->model()->flags(at) & Qt::ItemIsEnabled);
        }
        QCOMPARE(shown, names);
        QCOMPARE(shownSnippets, snippets);
        // The position in the expected names serves as the row number, which holds because the
        // comparison above has already left the test if the two lists differ.
        if (names.contains("Messages"))
            QCOMPARE(list->model()->flags(list->model()->index(static_cast<int>(names.indexOf("Messages")), 0)),
                     Qt::NoItemFlags);
        if (QByteArray(QTest::currentDataTag()) == "messages only, accents and case")
            nav.grab().save(test::outputDir() + QStringLiteral("/home_search_messages.png"));

        // Clearing the field takes the section away.
        QVERIFY(search(page, QString()));
        QVERIFY(page->shownMatches().isEmpty());
        QVERIFY(!rowTexts(list, Qt::DisplayRole).contains("Messages"));
    }

    void messagesThatComeAndGoBetweenKeys()
    {
        test::FakeTimeSource time(kNow);
        fewConversations();
        Navigator nav;
        QVERIFY(showHome(nav));
        auto* page = nav.home()->findChild<MasterPage*>();
        time.advance(0);
        QVERIFY(search(page, QStringLiteral("caf")));
        // Both "cafe tomorrow?" and "Café at noon" match, and Bob's is the newer, so the first
        // match leads to his conversation.
        QCOMPARE(page->shownMatches().size(), 2);
        // A message arrives while the field holds text; the next key finds it too.
        Conversation* bob = test::conversations().findByUID(page->shownMatches().first().conversation->uid);
        bob->addOrUpdateMessage(msg("b4", "café again", kNow - 1'000));
        // One more key lengthens the query. Narrowing the two earlier matches alone would miss b4,
        // which was not among them, so the count of 3 shows that the new message was looked at.
        QVERIFY(test::ui::type(QStringLiteral("e")));
        QCOMPARE(page->shownMatches().size(), 3);
        QCOMPARE(page->shownMatches().first().message->uuid, QStringLiteral("b4"));
        // And one that goes is no longer listed.
        bob->remove(page->shownMatches().first().message.get());
        QVERIFY(test::ui::pressKey(Qt::Key_Backspace));
        QCOMPARE(page->shownMatches().size(), 2);
        QVERIFY(page->shownMatches().first().message->uuid != QStringLiteral("b4"));
    }

    void rowOpensConversationAtMessage_data()
    {
        QTest::addColumn<bool>("byKeys");
        QTest::newRow("click") << false;
        QTest::newRow("down and enter") << true;
    }

    void rowOpensConversationAtMessage()
    {
        QFETCH(bool, byKeys);
        test::FakeTimeSource time(kNow);
        fewConversations();
        // A long history: the match lies far above the newest messages.
        QList<std::shared_ptr<Message>> many;
        // The match is 900 s old and the fillers run from 800 s to 721 s, so all 80 of them are
        // newer.
        many << msg("old", "the needle lies here", kNow - 900'000);
        for (int i = 0; i < 80; ++i)
            many << msg(QStringLiteral("n%1").arg(i), QStringLiteral("filler %1").arg(i), kNow - 800'000 + i * 1000LL);
        Conversation* dana = contact(3, QStringLiteral("Dana"), many);
        Navigator nav;
        QVERIFY(showHome(nav));
        auto* page = nav.home()->findChild<MasterPage*>();
        time.advance(0);
        QVERIFY(search(page, QStringLiteral("needle")));
        QCOMPARE(page->shownMatches().size(), 1);
        QListView* list = page->listView();
        if (byKeys) {
            QVERIFY(test::ui::pressKey(Qt::Key_Down)); // past the header, onto the message
            QTRY_VERIFY(list->hasFocus());
            // Row 0 is the header, as no conversation name contains "needle"; the message is row
            // 1.
            QCOMPARE(list->currentIndex().row(), 1);
            QVERIFY(test::ui::pressKey(Qt::Key_Return));
        } else {
            // The rectangle is passed as a function so that it can be read afresh once scrolling
            // has moved the row.
            QVERIFY(test::ui::scrollAndClickAt(list->viewport(),
                                               [&] { return list->visualRect(list->model()->index(1, 0)); }));
        }
        ConversationScreen* screen = nullptr;
        // The assignment inside the condition keeps the page that ended the wait, so the lines
        // below use the same pointer.
        QTRY_VERIFY((screen = qobject_cast<ConversationScreen*>(nav.topPage())));
        QCOMPARE(screen->conversation(), dana);
        // The home's matches are still readable under the opened page. The guard avoids calling
        // first() on an empty list.
        const int index = static_cast<int>(dana->messages.indexOf(
            page->shownMatches().isEmpty() ? nullptr : page->shownMatches().first().message.get()));
        QVERIFY(index >= 0);
        ScrollablePositionedList* history = screen->page()->list();
        // Being opened is not enough: the item must lie wholly within the list's height. The check
        // is polled, as the position may settle only after further layouts.
        QTRY_VERIFY([&] {
            time.advance(0);
            const QRect r = history->itemRect(index);
            return r.isValid() && r.top() >= 0 && r.bottom() <= history->height();
        }());
        nav.grab().save(test::outputDir() + QStringLiteral("/home_search_opened.png"));
    }

    void capAndHostileText()
    {
        test::FakeTimeSource time(kNow);
        QList<std::shared_ptr<Message>> many;
        // 50 more than the cap, one second apart. The last must stay older than the 100 ms of
        // "huge" below, which holds for a cap of up to 450; beyond that the check of the first
        // match breaks.
        for (int i = 0; i < MessageSearch::kMaxRows + 50; ++i)
            many << msg(QStringLiteral("p%1").arg(i), QStringLiteral("ping %1").arg(i), kNow - 500'000 + i * 1000LL);
        contact(4, QStringLiteral("Eve"), many);
        // A very long text with markup and a match deep in its looked-at part.
        const QString huge = QString(3'000, u'a') + QStringLiteral(" <img src=x> ping\n\n") + QString(50'000, u'b');
        contact(5, QStringLiteral("Mallory"), {msg("huge", huge, kNow - 100)});
        Navigator nav;
        QVERIFY(showHome(nav));
        auto* page = nav.home()->findChild<MasterPage*>();
        time.advance(0);
        QVERIFY(search(page, QStringLiteral("ping")));
        // The newest first, cut at the cap, and a note that more matched.
        const auto& matches = page->shownMatches();
        QCOMPARE(matches.size(), MessageSearch::kMaxRows);
        QCOMPARE(matches.first().message->uuid, QStringLiteral("huge"));
        for (qsizetype i = 1; i < matches.size(); ++i)
            QVERIFY(matches.at(i - 1).message->creationTime >= matches.at(i).message->creationTime);
        QListView* list = page->listView();
        // The note is a row of its own after the capped matches, so it comes last.
        const int last = list->model()->rowCount() - 1;
        QCOMPARE(list->model()->index(last, 0).data(item_role::rowKind).toInt(), int(search_row::more));
        QVERIFY(list->model()->index(last, 0).data(Qt::DisplayRole).toString().startsWith("More results"));
        // The long text's row: one short line, the markup as characters.
        const auto snippet = list->model()->index(1, 0).data(item_role::matchSnippet).value<Snippet>();
        // 80 characters of text plus an ellipsis at both ends. The 24 characters kept before the
        // match are enough for the whole "<img src=x> ", which takes 12.
        QVERIFY(snippet.text.size() <= 82);
        QVERIFY(snippet.text.contains("<img src=x> ping"));
        QVERIFY(!snippet.text.contains('\n'));
        QCOMPARE(snippet.text.mid(snippet.markStart, snippet.markLength), QStringLiteral("ping"));
        nav.grab().save(test::outputDir() + QStringLiteral("/home_search_cap.png"));

        // A longer query narrows; a shorter one looks at everything again.
        QVERIFY(test::ui::type(QStringLiteral(" 14")));
        // "ping 14" itself is too old to have been among the capped rows, so filtering just the
        // rows on show would give 10.
        QCOMPARE(page->shownMatches().size(), 11); // 14, 140..149
        QVERIFY(test::ui::pressKey(Qt::Key_Backspace));
        QVERIFY(test::ui::pressKey(Qt::Key_Backspace));
        // Two keys back leave "ping ", which matches more messages than fit, so this 100 is the
        // cap again and has to change with kMaxRows.
        QCOMPARE(page->shownMatches().size(), 100);
    }
};

// Supplies main() with an application object and runs the private slots. The .moc include after it
// is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestHomeSearch)
#include "test_home_search.moc"
