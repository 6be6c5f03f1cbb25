// The keyboard on its own: the shortcuts typed on the window and what each
// does, the list of shortcuts from the menu, and the ring that shows where the
// keyboard is.

#include "fake_platform.h"
#include "fake_time.h"
#include "home_window.h"
#include "input_actions.h"
#include "models/conversation.h"
#include "models/group_detail.h"
#include "models/message.h"
#include "platform/interfaces.h"
#include "screen_session.h"
#include "session/master_controller.h"
#include "session_conversations.h"
#include "test_env.h"
#include "ui/contacts_page.h"
#include "ui/detail_page.h"
#include "ui/focus_ring.h"
#include "ui/home_screen.h"
#include "ui/master_page.h"
#include "ui/routes.h"
#include "ui/shortcuts.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "ui/widgets/editor_widget.h"
#include "ui/widgets/media/attachment.h"
#include "ui/widgets/modal_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QTest>
#include <QToolButton>

using namespace vx;

namespace {

// Builds a message whose globalID and uuid are the same string, made of the first eight characters
// of the text and the time. "first from Omar Haddad" gives "g-first fr-" plus the time, so
// messages with a common beginning need different times.
std::shared_ptr<Message> message(const QString& text, qint64 t, bool received = true)
{
    auto m = std::make_shared<Message>();
    m->text = text;
    m->creationTime = t;
    m->isReceived = received;
    m->senderName = received ? QStringLiteral("Dana") : QStringLiteral("You");
    m->globalID = QStringLiteral("g-%1-%2").arg(text.left(8)).arg(t);
    m->uuid = m->globalID;
    m->type = 0;
    m->status = received ? 0 : message_status::read;
    return m;
}

// Adds three messages one second apart, with the user's own answer in the middle. The newest one
// is therefore a received one, "last from ...", which the reply test relies on. The last update
// time is refreshed once the messages are in place.
Conversation* contactWith(qint64 pin, const QString& name, qint64 t0)
{
    Conversation* c = test::conversations().findOrCreateContactBy(pin, name, std::nullopt);
    c->addMessage(message(QStringLiteral("first from %1").arg(name), t0));
    c->addMessage(message(QStringLiteral("my answer to %1").arg(name), t0 + 1000, false));
    c->addMessage(message(QStringLiteral("last from %1").arg(name), t0 + 2000));
    c->_updateLastUpdateTime();
    return c;
}

// Saves a picture of the window for people to look at. No check in these tests depends on it.
void shoot(QWidget* window, const QString& name)
{
    window->grab().save(test::outputDir() + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace

// Drives the real home window with typed keys and clicks and checks where the keyboard, the
// selection and the open page end up. Before each row a fresh window with four contacts and a
// group is set up, and its list order is remembered so that a row number in the table stands for a
// conversation. Most checks wait, since pages slide in and focus moves through the event loop.
class TestShortcuts : public QObject {
    Q_OBJECT

    std::unique_ptr<test::FakeTimeSource> _time;
    // Declared after the time source, so if both are still held when the object goes away, the
    // window is destroyed first.
    std::unique_ptr<Navigator> _nav;
    // The order of the list as init() found it. It is kept apart from the page because a search
    // shortens the page's own list, while "open 2" must keep meaning the same conversation.
    QList<Conversation*> _shown;

    MasterPage* home() const { return _nav->home()->findChild<MasterPage*>(); }
    // Null while the top page is something else, such as the contacts pane or nothing opened yet.
    // Waiting checks therefore test the pointer before they use it.
    DetailPage* openPage() const
    {
        auto* screen = qobject_cast<ConversationScreen*>(_nav->topPage());
        return screen ? screen->page() : nullptr;
    }
    Conversation* selected() const { return test::conversations().selectedConversation(); }

    // The row's rectangle is passed as a function instead of a fixed value, because it changes
    // when the list scrolls.
    bool clickRow(int row)
    {
        QListView* list = home()->listView();
        return test::ui::scrollAndClickAt(list->viewport(),
                                          [&] { return list->visualRect(list->model()->index(row, 0)); });
    }

    // Opens conversation `row` with a click and waits until its composer has the keyboard.
    bool openRow(int row)
    {
        if (!clickRow(row)) return false;
        // The pane has slid into place and the composer has the keyboard.
        return QTest::qWaitFor([&] {
            // The order of the terms matters: the page is tested for null before it is used. A
            // conversation counts as open only when its page has stopped beside the list and the
            // composer has the focus; a key typed earlier could land in another widget.
            return openPage() && openPage()->conversation() == _shown.at(row) &&
                   _nav->topPage()->parentWidget()->x() == HomeScreen::kColumnWidth &&
                   QApplication::focusWidget() == openPage()->editor()->field();
        });
    }

private slots:
    // QTest runs this before each row, so no row sees a selection, draft or reply left by an
    // earlier one. If a check in here fails, the test function itself is not run.
    void init()
    {
        _time = test::startHomeTest();
        const qint64 now = _time->nowMs();
        // The ages of 3, 5, 7, 9 and 11 hours fix the list from newest to oldest: Dana is row 0,
        // Omar 1, Lena 2, Kofi 3 and the group Team 4. Changing them would shift the row numbers
        // used in the table.
        contactWith(11, QStringLiteral("Dana Whitfield"), now - 3LL * 3'600'000);
        contactWith(12, QStringLiteral("Omar Haddad"), now - 5LL * 3'600'000);
        contactWith(13, QStringLiteral("Lena Fischer"), now - 7LL * 3'600'000);
        contactWith(14, QStringLiteral("Kofi Mensah"), now - 9LL * 3'600'000);
        Conversation* team = test::conversations().findOrCreateGroupBy(QStringLiteral("grp"), QStringLiteral("Team"));
        team->addMessage(message(QStringLiteral("welcome"), now - 11LL * 3'600'000));
        team->_updateLastUpdateTime();
        team->groupDetail = std::make_shared<GroupDetail>();
        // Both names begin with "An", so typing "@an" offers exactly two suggestions, Anna before
        // Andrew.
        team->groupDetail->setGroupParticipant({{QStringLiteral("Anna"), QStringLiteral("0711"), true, {}, false},
                                                {QStringLiteral("Andrew"), QStringLiteral("0712"), true, {}, false}});

        _nav = test::showHomeWindow();
        QVERIFY(_nav);
        _time->advance(0);
        // The list fills on the event loop. Taking the snapshot before all five conversations are
        // shown would leave _shown too short for rows such as "open 4".
        QTRY_VERIFY(home() && home()->shownConversations().size() == 5);
        _shown = home()->shownConversations();
    }

    void cleanup() { test::endHomeTest(_nav, _time); }

    // A row names a starting state, the key to type and the expected outcome. The words are
    // matched by the two if chains in the test function, so a new word needs a branch there. Keys
    // and modifiers are stored as int and cast back before typing.
    void shortcutsTypedOnTheWindow_data()
    {
        QTest::addColumn<QString>("start"); // "home", "open N", "search", "details", "contacts", "typed"
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("expect");
        const int none = Qt::NoModifier;
        const int ctrl = Qt::ControlModifier;
        const int alt = Qt::AltModifier;
        const int ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
        QTest::newRow("Ctrl+F searches") << "home" << int(Qt::Key_F) << ctrl << "search focused";
        QTest::newRow("Ctrl+K searches from the composer") << "open 1" << int(Qt::Key_K) << ctrl << "search focused";
        QTest::newRow("Alt+Down opens the next") << "open 0" << int(Qt::Key_Down) << alt << "selected 1";
        QTest::newRow("Alt+Up opens the previous") << "open 2" << int(Qt::Key_Up) << alt << "selected 1";
        // This row and the next fix that the walk stops at both ends of the list instead of
        // wrapping around to the other one.
        QTest::newRow("Alt+Up at the top stays") << "open 0" << int(Qt::Key_Up) << alt << "selected 0";
        QTest::newRow("Alt+Down at the end stays") << "open 4" << int(Qt::Key_Down) << alt << "selected 4";
        QTest::newRow("Alt+Down with none open opens the first") << "home" << int(Qt::Key_Down) << alt << "selected 0";
        QTest::newRow("Ctrl+Tab opens the next") << "open 1" << int(Qt::Key_Tab) << ctrl << "selected 2";
        // Qt reports Shift+Tab as Key_Backtab, so the key typed here is Backtab with Shift still
        // among the modifiers.
        QTest::newRow("Ctrl+Shift+Tab opens the previous")
            << "open 1" << int(Qt::Key_Backtab) << ctrlShift << "selected 0";
        QTest::newRow("Escape clears the search") << "search" << int(Qt::Key_Escape) << none << "search empty";
        QTest::newRow("Escape closes the contact panel") << "details" << int(Qt::Key_Escape) << none << "no details";
        QTest::newRow("Escape closes the contacts pane")
            << "contacts" << int(Qt::Key_Escape) << none << "no contacts pane";
        QTest::newRow("Up in an empty composer replies to the last")
            << "open 0" << int(Qt::Key_Up) << none << "replying to last";
        // Counterpart of the row above: once the composer holds text, Up belongs to the cursor and
        // must not start a reply.
        QTest::newRow("Up in a composer with text only moves") << "typed" << int(Qt::Key_Up) << none << "no reply";
        QTest::newRow("Ctrl+Shift+A opens the attachments")
            << "open 0" << int(Qt::Key_A) << ctrlShift << "attachments focused";
        QTest::newRow("Down walks into the offered names") << "mention" << int(Qt::Key_Down) << none << "mentioned";
        QTest::newRow("F1 lists the shortcuts") << "home" << int(Qt::Key_F1) << none << "shortcuts list";
        QTest::newRow("Ctrl+/ lists the shortcuts") << "open 0" << int(Qt::Key_Slash) << ctrl << "shortcuts list";
    }

    // Brings the window into the starting state, types one key and then checks the outcome. The
    // start "home" has no branch because init() already leaves the window that way.
    void shortcutsTypedOnTheWindow()
    {
        QFETCH(QString, start);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, expect);

        MasterPage* page = home();
        if (start.startsWith(QLatin1String("open"))) {
            // The part after the space is the row number, so "open 2" clicks the third
            // conversation.
            QVERIFY(openRow(start.section(QLatin1Char(' '), 1).toInt()));
        } else if (start == QLatin1String("typed")) {
            QVERIFY(openRow(0));
            QVERIFY(test::ui::type(QStringLiteral("draft")));
        } else if (start == QLatin1String("mention")) {
            // Row 4 is the group, the only conversation here with participants to mention.
            QVERIFY(openRow(4));
            QVERIFY(test::ui::type(QStringLiteral("hi @an")));
            QTRY_VERIFY(openPage()->editor()->showSuggestions());
            // Waits until both names are offered; pressing Down before that could find no row to
            // walk into.
            QTRY_COMPARE(openPage()->editor()->optionList()->rowCount(), 2);
        } else if (start == QLatin1String("search")) {
            QVERIFY(test::ui::click(page->searchField()));
            QVERIFY(test::ui::type(QStringLiteral("Le")));
            // Among the five conversations "Le" leaves only Lena Fischer. This proves that the
            // filter is active before Escape is asked to clear it.
            QCOMPARE(page->shownConversations().size(), 1);
        } else if (start == QLatin1String("details")) {
            QVERIFY(openRow(0));
            auto* menu = openPage()->findChild<QToolButton*>(QStringLiteral("conversationMenu"));
            QVERIFY(test::ui::chooseFromButtonMenu(menu, QStringLiteral("Contact Info")));
            QTRY_VERIFY(openPage()->showDetails());
        } else if (start == QLatin1String("contacts")) {
            QVERIFY(test::ui::click(page->findChild<QToolButton*>(QStringLiteral("newChat"))));
            QTRY_VERIFY(qobject_cast<ContactPage*>(_nav->topPage()));
        }

        // One key press for all rows, sent to the window rather than to a chosen widget, so it
        // goes wherever the keyboard is at that moment.
        QVERIFY(test::ui::pressKey(Qt::Key(key), Qt::KeyboardModifiers(modifiers)));

        if (expect == QLatin1String("search focused")) {
            QTRY_COMPARE(QApplication::focusWidget(), page->searchField());
        } else if (expect.startsWith(QLatin1String("selected"))) {
            // "selected 1" means the second entry of the remembered order. The selection is
            // compared first and the visible page after it, as the page follows the selection.
            Conversation* wanted = _shown.at(expect.section(QLatin1Char(' '), 1).toInt());
            QTRY_COMPARE(selected(), wanted);
            QTRY_VERIFY(openPage() && openPage()->conversation() == wanted);
            // The new page's composer takes the keyboard, so the next step goes on from there.
            QTRY_COMPARE(QApplication::focusWidget(), openPage()->editor()->field());
        } else if (expect == QLatin1String("search empty")) {
            QCOMPARE(page->searchField()->text(), QString());
            // All five rows are back, so Escape has undone the filter as well as the text.
            QCOMPARE(page->shownConversations().size(), 5);
        } else if (expect == QLatin1String("no details")) {
            QTRY_VERIFY(!openPage()->showDetails());
            // The panel has to be gone, not just hidden behind the page, and the composer gets the
            // keyboard back.
            QVERIFY(!openPage()->detailsPanel());
            QTRY_COMPARE(QApplication::focusWidget(), openPage()->editor()->field());
        } else if (expect == QLatin1String("no contacts pane")) {
            QTRY_VERIFY(!qobject_cast<ContactPage*>(_nav->topPage()));
        } else if (expect == QLatin1String("replying to last")) {
            Conversation* c = openPage()->conversation();
            QTRY_VERIFY(openPage()->replyBar());
            // The newest message stands first in the list. The text check below makes sure that
            // this is the contact's last message and not the user's own answer.
            QCOMPARE(c->replyMessage, c->messages.first());
            QCOMPARE(c->replyMessage->text, QStringLiteral("last from ") + c->name);
            QCOMPARE(QApplication::focusWidget(), openPage()->editor()->field());
        } else if (expect == QLatin1String("no reply")) {
            // Checked directly after the key press, together with the draft, which must come
            // through unchanged.
            QVERIFY(!openPage()->conversation()->replyMessage);
            QVERIFY(!openPage()->replyBar());
            QCOMPARE(openPage()->editor()->field()->toPlainText(), QStringLiteral("draft"));
        } else if (expect == QLatin1String("attachments focused")) {
            Attachment* menu = openPage()->attachmentMenu();
            QTRY_VERIFY(menu->isVisible() && menu->hasFocus());
            // The menu opens on its first entry, and one Down moves to the second. The accessible
            // name follows the current row, so a screen reader hears "Attach: Video" there.
            QCOMPARE(menu->currentRow(), 0);
            QVERIFY(test::ui::pressKey(Qt::Key_Down));
            QCOMPARE(menu->currentRow(), 1);
            QCOMPARE(menu->accessibleName(), QStringLiteral("Attach: Video"));
            // Escape closes it and gives the keyboard back to the composer.
            QVERIFY(test::ui::pressKey(Qt::Key_Escape));
            QTRY_VERIFY(!menu->isVisible());
            QCOMPARE(QApplication::focusWidget(), openPage()->editor()->field());
        } else if (expect == QLatin1String("mentioned")) {
            // Down again to the second name, Enter takes it and the field has the keyboard back.
            QTRY_VERIFY(qobject_cast<MentionRowWidget*>(QApplication::focusWidget()));
            QCOMPARE(QApplication::focusWidget()->accessibleName(), QStringLiteral("Anna"));
            QVERIFY(test::ui::pressKey(Qt::Key_Down));
            QCOMPARE(QApplication::focusWidget()->accessibleName(), QStringLiteral("Andrew"));
            QVERIFY(test::ui::pressKey(Qt::Key_Return));
            QTRY_COMPARE(QApplication::focusWidget(), openPage()->editor()->field());
            // The typed "@an" is replaced as a whole by the chosen name, and a space is added so
            // that typing can go on.
            QCOMPARE(openPage()->editor()->field()->toPlainText(), QStringLiteral("hi @Andrew "));
            // A message just sent would stand first and be pending. Enter on a name must therefore
            // not also act as the composer's send key.
            QVERIFY(!openPage()->conversation()->messages.first()->isPending); // nothing was sent
        } else if (expect == QLatin1String("shortcuts list")) {
            QTRY_VERIFY(ModalDialog::of(_nav.get()));
            // The dialog keeps the keyboard: a shortcut typed now does nothing behind it.
            Conversation* before = selected();
            QVERIFY(test::ui::pressKey(Qt::Key_Down, Qt::AltModifier));
            QCOMPARE(selected(), before);
            QVERIFY(test::ui::pressKey(Qt::Key_Escape));
            QTRY_VERIFY(!ModalDialog::of(_nav.get()));
        } else {
            // A misspelt outcome in the table fails here instead of passing without a single
            // check.
            QFAIL(qPrintable(QStringLiteral("unknown expectation ") + expect));
        }
    }

    // Compares the dialog with keyboardShortcuts() itself, so an entry added there is covered
    // without a change to this test.
    void shortcutsListFromTheMenu()
    {
        auto* menu = home()->findChild<QToolButton*>(QStringLiteral("menu"));
        QVERIFY(menu);
        QTRY_VERIFY(!home()->menuEntries().isEmpty());
        QVERIFY(test::ui::chooseFromButtonMenu(menu, QStringLiteral("Keyboard shortcuts"), true));
        ModalDialog* dialog = nullptr;
        // The assignment is repeated on each retry, so the pointer is set as soon as the dialog
        // exists and can be used afterwards.
        QTRY_VERIFY((dialog = ModalDialog::of(_nav.get())) != nullptr);
        auto* list = dialog->findChild<QWidget*>(QStringLiteral("shortcutsList"));
        QVERIFY(list);
        QStringList shown;
        for (auto* label : list->findChildren<QLabel*>())
            shown << label->text();
        // The lookup compares whole strings: the keys and the action each need a label with
        // exactly that text, not one that merely includes it.
        for (const ShortcutEntry& entry : keyboardShortcuts()) {
            QVERIFY2(shown.contains(entry.keys), qPrintable(entry.keys));
            QVERIFY2(shown.contains(entry.action), qPrintable(entry.action));
        }
        // A fixed entry on top of the loop, which would also pass if keyboardShortcuts() were
        // empty.
        QVERIFY(shown.contains(QStringLiteral("Ctrl+Shift+A")));
        QTest::qWait(50); // the card settles before the picture
        shoot(_nav.get(), QStringLiteral("shortcuts_list"));
        QVERIFY(test::ui::clickDialogButton(_nav.get(), QStringLiteral("Close")));
        QTRY_VERIFY(!ModalDialog::of(_nav.get()));
    }

    // One continuous walk without the mouse, from the search field to the list, the composer and
    // the messages, until a click at the end hides the ring. Each step starts from the focus the
    // previous one left, so the order cannot be changed.
    void focusRingFollowsTheKeyboard()
    {
        // From the search field into the list: the ring stands around the current row.
        QVERIFY(test::ui::pressKey(Qt::Key_F, Qt::ControlModifier));
        QTRY_COMPARE(QApplication::focusWidget(), home()->searchField());
        QVERIFY(test::ui::pressKey(Qt::Key_Tab));
        QListView* list = home()->listView();
        QTRY_COMPARE(QApplication::focusWidget(), list);
        // Moves the current row from the first to the second, which is why Enter further down
        // opens _shown.at(1).
        QVERIFY(test::ui::pressKey(Qt::Key_Down));
        auto* ring = _nav->findChild<FocusRing*>(QStringLiteral("focusRing"));
        QVERIFY(ring);
        // Calculated anew on each call, as the row may still move while the check is waiting. The
        // list gives the rectangle in viewport coordinates, so it is mapped to the window to be
        // compared with the ring.
        const auto rowOnScreen = [&] {
            const QRect row = list->visualRect(list->currentIndex());
            return QRect(list->viewport()->mapTo(_nav.get(), row.topLeft()), row.size());
        };
        QTRY_VERIFY(ring->isVisible() && ring->geometry().contains(rowOnScreen()));
        // Containing the row is not enough, since a ring around the whole list would contain it
        // too. The ring may be less than 12 pixels taller than the row.
        QVERIFY(ring->geometry().height() < rowOnScreen().height() + 12);
        shoot(_nav.get(), QStringLiteral("focus_ring_row"));

        // Enter opens the row; Tab walks on from the composer to the messages.
        QVERIFY(test::ui::pressKey(Qt::Key_Return));
        QTRY_VERIFY(openPage() && openPage()->conversation() == _shown.at(1));
        QTRY_COMPARE(_nav->topPage()->parentWidget()->x(), HomeScreen::kColumnWidth);
        QTRY_COMPARE(QApplication::focusWidget(), openPage()->editor()->field());
        MessageBubble* bubble = nullptr;
        // The number of controls between the composer and the messages is left open. The loop
        // stops at the first bubble that gets the focus, and the limit of 40 turns a Tab chain
        // that misses the messages into a failure instead of an endless loop.
        for (int i = 0; i < 40 && !bubble; ++i) {
            QVERIFY(test::ui::pressKey(Qt::Key_Tab));
            bubble = qobject_cast<MessageBubble*>(QApplication::focusWidget());
        }
        QVERIFY2(bubble, "Tab reaches the messages");
        // The card is only a part of the bubble widget and is given in the bubble's own
        // coordinates, so it is mapped to the window like the row before it.
        const QRect card(bubble->mapTo(_nav.get(), bubble->cardRect().topLeft()), bubble->cardRect().size());
        QTRY_VERIFY(ring->isVisible() && ring->geometry().contains(card));
        shoot(_nav.get(), QStringLiteral("focus_ring_bubble"));

        // The Menu key opens the message's menu; Escape closes it.
        QVERIFY(test::ui::pressKey(Qt::Key_Menu));
        QMenu* menu = test::ui::openMenu();
        QVERIFY(menu);
        QStringList entries;
        for (QAction* a : menu->actions())
            entries << a->text();
        // On failure the message lists the entries that were found, which tells a missing "Reply"
        // from an empty menu.
        QVERIFY2(entries.contains(QStringLiteral("Reply")), qPrintable(entries.join(", ")));
        QVERIFY(test::ui::pressKey(Qt::Key_Escape));
        // Waits until the popup is really gone. An open popup would take the click that follows,
        // and the composer would not receive it.
        QTRY_VERIFY(!QApplication::activePopupWidget());

        // A click with the pointer hides the ring.
        QVERIFY(test::ui::click(openPage()->editor()->field()));
        QTRY_VERIFY(!ring->isVisible());
    }
};

// These tests use real widgets, so a full QApplication is needed here.
QTEST_MAIN(TestShortcuts)
#include "test_shortcuts.moc"
