// The text size as a person changes it: Ctrl+=, Ctrl+- and Ctrl+0 typed on the
// window step the conversation's text and the list's rows between 80 % and
// 200 %, bubbles and rows take the new size without overlapping, and the
// choice is kept in the preferences file for the next run.

#include "fake_platform.h"
#include "fake_time.h"
#include "home_window.h"
#include "input_actions.h"
#include "models/conversation.h"
#include "models/file_data.h"
#include "models/group_detail.h"
#include "models/message.h"
#include "platform/interfaces.h"
#include "screen_session.h"
#include "session/master_controller.h"
#include "session_conversations.h"
#include "test_env.h"
#include "ui/contacts_page.h"
#include "ui/detail_page.h"
#include "ui/details/details_title.h"
#include "ui/forward_widget.h"
#include "ui/home_screen.h"
#include "ui/master_page.h"
#include "ui/routes.h"
#include "ui/shortcuts.h"
#include "ui/text_scale.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "ui/widgets/bubbles/selectable_auto_link_text.h"
#include "ui/widgets/conversation_row.h"
#include "ui/widgets/editor_widget.h"
#include "ui/widgets/media/multi_media_widget.h"
#include "ui/widgets/message_info.h"
#include "util/preferences.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace vx;

namespace {

using test::groupMessage;

// The sizes a screen is tried at: the smallest, the normal and the largest.
void sizeRows()
{
    // The column's name has to match the QFETCH(int, percent) of the tests that share these rows.
    // 80 and 200 are the ends of the range, where minimum heights and growth show; 100 is the case
    // without scaling.
    QTest::addColumn<int>("percent");
    QTest::newRow("80 %") << 80;
    QTest::newRow("100 %") << 100;
    QTest::newRow("200 %") << 200;
}

// The pictures are for looking at: the result of save() is not checked, so a picture that cannot
// be written fails no test. Tests run at several sizes put the percentage into the name, or each
// row would overwrite the one before.
void shoot(QWidget* window, const QString& name)
{
    window->grab().save(test::outputDir() + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace

// Each test function and each data row gets a fresh window from init(), with the group "Team" in
// the first row of the list and the contact "Dana Whitfield" in the second. Most tests open one of
// them, change the size with keys and then measure the widgets, waiting wherever the layout
// follows on a later turn of the event loop.
class TestTextSize : public QObject {
    Q_OBJECT

    std::unique_ptr<test::FakeTimeSource> _time;
    std::unique_ptr<Navigator> _nav;
    // Taken from the shared conversations by init() for each test; this class does not delete it.
    Conversation* _team = nullptr;

    // Looked up anew on each call and null as long as the page does not exist, which is why init()
    // waits for it before a test runs.
    MasterPage* home() const { return _nav->home()->findChild<MasterPage*>(); }
    Session& session() const { return test::sessionOf(*_nav); }
    // Null while the top page is not a conversation, for example with only the home screen open.
    // Code that waits for a page has to test this before using it.
    DetailPage* openPage() const
    {
        auto* screen = qobject_cast<ConversationScreen*>(_nav->topPage());
        return screen ? screen->page() : nullptr;
    }

    // Row 0 is the team because its newest message is later than Dana's.
    bool openTeam() { return openRow(0, _team); }

    // Opens the conversation of the list's `row` by a click on it.
    bool openRow(int row, Conversation* expected)
    {
        // The row's rectangle is handed over as a function, so it can be worked out again after
        // the list has scrolled.
        QListView* list = home()->listView();
        if (!test::ui::scrollAndClickAt(list->viewport(),
                                        [&] { return list->visualRect(list->model()->index(row, 0)); }))
            return false;
        // All of this has to hold before a test goes on: the right conversation, the page at its
        // place beside the list column, the keyboard in the composer and at least one message
        // built. Keys sent earlier could reach another widget, and measurements could find no
        // items. The test of openPage() comes first because it may still be null.
        return QTest::qWaitFor([&] {
            return openPage() && openPage()->conversation() == expected &&
                   _nav->topPage()->parentWidget()->x() == HomeScreen::kColumnWidth &&
                   QApplication::focusWidget() == openPage()->editor()->field() &&
                   !openPage()->list()->builtIndices().isEmpty();
        });
    }

    QList<MessageBubble*> bubbles() const
    {
        // Holds only the bubbles that exist as widgets at the moment, in the order of
        // builtIndices(); items of another kind are passed over. The pointers are good for
        // immediate use, as the list may build its items again.
        QList<MessageBubble*> out;
        ScrollablePositionedList* list = openPage()->list();
        for (int i : list->builtIndices())
            if (auto* b = qobject_cast<MessageBubble*>(list->builtItem(i))) out << b;
        return out;
    }

    // The heights of the bubbles of the first messages, by index, once built at the current size.
    QList<int> bubbleHeights() const
    {
        // -1 stands for an item that is not built. Callers wait until no -1 is left before they
        // compare, or a missing item would pass for a very small one.
        QList<int> out;
        for (int i = 0; i < 4; ++i) {
            QWidget* item = openPage()->list()->builtItem(i);
            out << (item ? item->height() : -1);
        }
        return out;
    }

    // Types Ctrl+= or Ctrl+- into the widget with the keyboard until the text size is `percent`.
    bool typeSizeUntil(int percent) const
    {
        // The direction is chosen anew before each press, so from 100 to 80 it presses Ctrl+-
        // twice, by way of 90. The number of steps bounds the loop: if a key has no effect, or
        // `percent` is not one of the steps, it ends and returns false. At the wanted size
        // already, no key is pressed.
        TextScale& scale = session().textScale();
        for (int i = 0; i < int(TextScale::kSteps.size()) && scale.percent() != percent; ++i)
            if (!test::ui::pressKey(scale.percent() < percent ? Qt::Key_Equal : Qt::Key_Minus, Qt::ControlModifier))
                return false;
        return scale.percent() == percent;
    }

    // One pixel more than the painter's height for a row, so comparisons with
    // ConversationRowPainter add 1.
    int rowHeight() const
    {
        QListView* list = home()->listView();
        return list->visualRect(list->model()->index(0, 0)).height();
    }

    // Nothing of a bubble lies outside its card or over another part of it,
    // and no two items of the list overlap.
    void checkLayout() const
    {
        // A failed check returns from this helper only; the test that called it goes on with the
        // failure recorded.
        ScrollablePositionedList* list = openPage()->list();
        const QList<int> built = list->builtIndices();
        for (qsizetype k = 1; k < built.size(); ++k) {
            // Indices count from the newest message at the bottom, so the item with the higher
            // index stands above. QRect::bottom() is the last row of pixels inside: an item at 0
            // with height 10 ends at 9, and its neighbour may start at 10. Empty items take no
            // room and are let through.
            const QRect newer = list->itemRect(built.at(k - 1)), older = list->itemRect(built.at(k));
            QVERIFY2(older.bottom() < newer.top() || older.isEmpty() || newer.isEmpty(),
                     qPrintable(QStringLiteral("items %1 and %2 overlap").arg(built.at(k)).arg(built.at(k - 1))));
        }
        for (MessageBubble* b : bubbles()) {
            const QRect card = b->cardRect();
            QVERIFY(b->rect().contains(card));
            const QRect text = b->textWidget()->geometry();
            QVERIFY2(card.contains(text), qPrintable(b->message()->text));
            // The text wraps within its box: all of it is shown.
            QVERIFY(b->textWidget()->heightForWidth(text.width()) <= text.height());
            // The time has to lie inside the card and be at least as wide as its size hint, so
            // that a larger font does not cut it off.
            const QRect time = b->infoWidget()->geometry();
            QVERIFY2(card.contains(time), qPrintable(b->message()->text));
            QVERIFY(b->infoWidget()->sizeHint().width() <= time.width());
            // The sender's line stands above the quote or the text.
            const QFontMetrics name(bubbleFont(TextScale::scaled(12, session().textScale().factor())));
            // Null for a bubble that quotes nothing; the text is then what follows the sender's
            // line.
            auto* quote = b->findChild<QuotedMessageWidget*>();
            const int contentTop = quote ? quote->geometry().top() : text.top();
            // The name's line starts 4 pixels below the card's top and may reach at most 2 pixels
            // into what follows, which leaves room for the empty edge of the font's line height.
            QVERIFY2(card.top() + 4 + name.height() <= contentTop + 2, qPrintable(b->message()->text));
            if (quote) {
                QVERIFY(card.contains(quote->geometry()));
                QVERIFY(quote->geometry().bottom() < text.top());
            }
        }
    }

private slots:
    void init()
    {
        // The clock is a fake one, and all message times are set back from its present time, so
        // their order does not depend on how fast the test runs.
        _time = test::startHomeTest();
        const qint64 now = _time->nowMs();
        _team = test::conversations().findOrCreateGroupBy(QStringLiteral("grp"), QStringLiteral("Team"));
        _team->groupDetail = std::make_shared<GroupDetail>();
        _team->groupDetail->setGroupParticipant({{QStringLiteral("Anna"), QStringLiteral("0711"), true, {}, false},
                                                 {QStringLiteral("Andrew"), QStringLiteral("0712"), true, {}, false}});
        // Long enough to wrap over several lines, so a new size changes the number of lines as
        // well as their height. The "ok" that follows is the opposite case.
        _team->addMessage(groupMessage(QStringLiteral("Morning all, the build is green again after the fix to the "
                                                      "signing step; please pull before you push anything new."),
                                       now - 50'000, QStringLiteral("0123456789 ~Ann")));
        _team->addMessage(groupMessage(QStringLiteral("ok"), now - 40'000, QStringLiteral("Bob")));
        auto reply = groupMessage(QStringLiteral("Thanks, pulling now"), now - 30'000, QStringLiteral("You"), false);
        // Set before the reply is added: messages.last() is still "ok" here, and afterwards it
        // would be the reply itself.
        reply->quotedMessage = _team->messages.last();
        _team->addMessage(reply);
        _team->addMessage(groupMessage(QStringLiteral("See https://example.com/notes for the list"), now - 20'000,
                                       QStringLiteral("Carla")));
        _team->unreadCount = 3;
        // The team's newest message is 20 seconds old and Dana's almost 57 minutes, which gives
        // the rows that the tests click: 0 for the team, 1 for Dana.
        _team->_updateLastUpdateTime();
        Conversation* dana = test::conversations().findOrCreateContactBy(11, QStringLiteral("Dana Whitfield"), {});
        dana->addMessage(groupMessage(QStringLiteral("see you"), now - 3'600'000, QStringLiteral("Dana")));
        dana->addMessage(groupMessage(QStringLiteral("bye"), now - 3'500'000, QStringLiteral("Dana")));
        auto report = groupMessage(QString(), now - 3'400'000, QStringLiteral("Dana"));
        // The helper builds messages of a group; this one belongs to a single contact and carries
        // a file instead of text. It is Dana's newest, so it stands at the end of the
        // conversation.
        report->isGroupMessage = false;
        report->isFile = true;
        report->fileData = std::make_shared<FileData>();
        report->fileData->fileType = file_type::document;
        report->fileData->fileName = QStringLiteral("Quarterly report.pdf");
        report->fileData->fileTotalSize = 2'400'000;
        dana->addMessage(report);
        dana->unreadCount = 2;
        dana->_updateLastUpdateTime();

        _nav = test::showHomeWindow();
        QVERIFY(_nav);
        _time->advance(0);
        // home() is tested first because it may be null. Both rows have to be there, since the
        // tests click them by number.
        QTRY_VERIFY(home() && home()->shownConversations().size() == 2);
    }

    // Qt Test calls this after a failed test too, so the next one does not inherit its window or
    // clock.
    void cleanup() { test::endHomeTest(_nav, _time); }

    void keysStepTheSize_data()
    {
        QTest::addColumn<QString>("where"); // the widget with the keyboard: "search" or "composer"
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("expect");
        // The table holds keys and modifiers as plain numbers; the test turns them back into Qt's
        // types before it sends the key.
        const int ctrl = Qt::ControlModifier;
        const int ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
        const int keypad = Qt::ControlModifier | Qt::KeypadModifier;
        QTest::newRow("Ctrl+= larger") << "composer" << 100 << int(Qt::Key_Equal) << ctrl << 110;
        // The steps are not equal: 100 goes to 110, 110 to 125 and 150 to 175. Shift is part of
        // this row because many keyboards need it to type a plus.
        QTest::newRow("Ctrl++ larger") << "search" << 110 << int(Qt::Key_Plus) << ctrlShift << 125;
        // Keys of the number pad carry an additional modifier flag, so a shortcut that compares
        // the modifiers exactly would miss them.
        QTest::newRow("keypad plus larger") << "composer" << 150 << int(Qt::Key_Plus) << keypad << 175;
        QTest::newRow("no step past 200") << "composer" << 200 << int(Qt::Key_Equal) << ctrl << 200;
        QTest::newRow("Ctrl+- smaller") << "search" << 100 << int(Qt::Key_Minus) << ctrl << 90;
        QTest::newRow("keypad minus smaller") << "composer" << 90 << int(Qt::Key_Minus) << keypad << 80;
        QTest::newRow("no step below 80") << "composer" << 80 << int(Qt::Key_Minus) << ctrl << 80;
        // From above and, in the next row, from below: the key sets 100 directly and does not go
        // step by step.
        QTest::newRow("Ctrl+0 back to normal") << "composer" << 175 << int(Qt::Key_0) << ctrl << 100;
        QTest::newRow("Ctrl+0 from small") << "search" << 80 << int(Qt::Key_0) << ctrl << 100;
    }

    void keysStepTheSize()
    {
        QFETCH(QString, where);
        QFETCH(int, start);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, expect);
        TextScale& scale = session().textScale();
        scale.setPercent(start);
        // Makes sure that the start value is itself a step and was taken as it is, or the expected
        // result would rest on another size.
        QCOMPARE(scale.percent(), start);
        // Both places are text fields that could take the key for themselves, so the shortcut has
        // to work with the keyboard in either.
        if (where == QLatin1String("composer")) {
            QVERIFY(openTeam());
            // With text in the field, a character inserted or deleted by the key would show in the
            // comparison at the end.
            QVERIFY(test::ui::type(QStringLiteral("draft")));
        } else {
            QVERIFY(test::ui::click(home()->searchField()));
        }
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused);
        // Sent straight to the focused widget with the modifiers of the row, so that the keypad
        // flag arrives as well.
        QTest::keyClick(focused, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(scale.percent(), expect);
        // The keys changed the size, not the text being typed.
        if (where == QLatin1String("composer"))
            QCOMPARE(openPage()->editor()->field()->toPlainText(), QStringLiteral("draft"));
        else
            QCOMPARE(home()->searchField()->text(), QString());
    }

    void bubblesAndRowsFollowTheSize()
    {
        QVERIFY(openTeam());
        TextScale& scale = session().textScale();
        // While the list is still settling its width, the text may wrap differently and the
        // heights would be no basis for comparison.
        QTRY_VERIFY(!openPage()->list()->isSettlingWidth());
        const QList<int> normal = bubbleHeights();
        QVERIFY(!normal.contains(-1));
        const int normalRow = rowHeight();
        // Fixes the row at 100 % to the painter's constant, so that scaling leaves the normal
        // layout as it is.
        QCOMPARE(normalRow, ConversationRowPainter::kHeight + 1);
        const int normalField = openPage()->editor()->field()->height();
        checkLayout();
        shoot(_nav.get(), QStringLiteral("text_size_100"));

        // Up to the largest by the keys, from the composer.
        for (int i = 0; i < 8; ++i)
            QVERIFY(test::ui::pressKey(Qt::Key_Equal, Qt::ControlModifier));
        // The size ends at exactly 200 after eight presses, and eight more take it down to 80
        // below; a press beyond the last step changes nothing.
        QCOMPARE(scale.percent(), 200);
        // The bubbles are laid out again after the key, so this waits until the heights differ and
        // each of the four is built. Only then are they compared one by one.
        QTRY_VERIFY(bubbleHeights() != normal && !bubbleHeights().contains(-1));
        // Kept in a list, so that all comparisons in the loop use the same measurement.
        const QList<int> large = bubbleHeights();
        for (int i = 0; i < normal.size(); ++i)
            QVERIFY2(large.at(i) > normal.at(i), qPrintable(QString::number(i)));
        QTRY_COMPARE(rowHeight(), ConversationRowPainter::height(2.0) + 1);
        QVERIFY(rowHeight() > normalRow);
        // The factor is 2 at 200 %, so 30 pixels correspond to a font of 15.
        QCOMPARE(openPage()->editor()->field()->font().pixelSize(), 30);
        QTRY_VERIFY(openPage()->editor()->field()->height() > normalField);
        checkLayout();
        // The list stays at the newest message.
        QVERIFY(openPage()->newestInView());
        // Checks the first two rows against each other, since a taller row must also push the next
        // one down.
        QListView* rows = home()->listView();
        QVERIFY(rows->visualRect(rows->model()->index(0, 0)).bottom() <
                rows->visualRect(rows->model()->index(1, 0)).top());
        shoot(_nav.get(), QStringLiteral("text_size_200"));

        // Down to the smallest.
        for (int i = 0; i < 8; ++i)
            QVERIFY(test::ui::pressKey(Qt::Key_Minus, Qt::ControlModifier));
        QCOMPARE(scale.percent(), 80);
        // The heights read just before belong to 200 %, so the wait is for the first bubble to
        // fall below its height at 100 %, not merely to change.
        QTRY_VERIFY(!bubbleHeights().contains(-1) && bubbleHeights().at(0) < normal.at(0));
        const QList<int> small = bubbleHeights();
        for (int i = 0; i < normal.size(); ++i)
            QVERIFY2(small.at(i) < normal.at(i), qPrintable(QString::number(i)));
        QTRY_COMPARE(rowHeight(), ConversationRowPainter::height(0.8) + 1);
        checkLayout();
        shoot(_nav.get(), QStringLiteral("text_size_80"));

        // Ctrl+0 gives the normal layout back.
        QVERIFY(test::ui::pressKey(Qt::Key_0, Qt::ControlModifier));
        // The way went up to 200 and down to 80. Equal heights at the end show that sizes are
        // worked out from the normal values and that no rounding adds up from step to step.
        QTRY_COMPARE(bubbleHeights(), normal);
        QTRY_COMPARE(rowHeight(), normalRow);
    }

    // The reply bar above the composer, the mention list and the name in the
    // page's header take the size too: their text grows and shrinks with it,
    // their height follows, and nothing of them is cut off or stands over
    // another part.
    void composerBarsFollowTheSize_data() { sizeRows(); }

    void composerBarsFollowTheSize()
    {
        QFETCH(int, percent);
        QVERIFY(openTeam());
        // Replies to "ok", the team's second message. The reply is set on the conversation, and
        // the page has to pick it up from there.
        _team->setReplyMessage(_team->messages.at(1));
        // The page hears of the reply on the next turn of the loop.
        ReplyWidget* bar = nullptr;
        // The assignment inside the condition is repeated on each try, until the bar exists.
        QTRY_VERIFY((bar = openPage()->findChild<ReplyWidget*>()));
        const int normalBar = bar->height();
        QCOMPARE(normalBar, 50);
        TextScale& scale = session().textScale();
        // To the size by the keys, typed in the composer with the reply bar open.
        QVERIFY(typeSizeUntil(percent));
        const double factor = scale.factor();
        // The bar has room for both of its lines at their new size.
        const QFontMetrics name(bubbleFont(TextScale::scaled(12, factor)));
        const QFontMetrics preview(bubbleFont(TextScale::scaled(14, factor), true));
        // 6 pixels above, the name's line, 2 between and the preview's line: less than this would
        // cut one of them off.
        QTRY_VERIFY(bar->height() >= 6 + name.height() + 2 + preview.height());
        if (percent > 100) QVERIFY(bar->height() > normalBar);
        // The normal height is also the lowest: at 80 % the text shrinks, but the bar keeps its 50
        // pixels.
        if (percent < 100) QCOMPARE(bar->height(), normalBar);
        // The bar's last row of pixels may share one row with the editor's top but go no further:
        // a bottom of 400 passes for a top of 400, and 401 does not.
        QVERIFY(bar->geometry().bottom() < openPage()->editor()->geometry().top() + 1);
        // The conversation's name in the header.
        QLabel* title = openPage()->detailsTitle()->title();
        QCOMPARE(title->font().pixelSize(), TextScale::scaled(16, factor));
        QWidget* header = openPage()->detailsTitle()->parentWidget();
        QVERIFY(header->height() >= title->fontMetrics().height() + 16);
        // The label need not be a direct child of the header, so its corners are converted into
        // the header's coordinates before the comparison.
        QVERIFY(header->rect().contains(title->mapTo(header, title->rect().topLeft())));
        QVERIFY(header->rect().contains(title->mapTo(header, title->rect().bottomRight())));
        QVERIFY(title->height() >= title->fontMetrics().height());

        shoot(_nav.get(), QStringLiteral("text_size_reply_bar_%1").arg(percent));

        // The mention list, offered while typing a name.
        QVERIFY(test::ui::type(QStringLiteral(" @")));
        QTRY_VERIFY(openPage()->editor()->showSuggestions());
        OptionList* options = openPage()->editor()->optionList();
        QTRY_VERIFY(options->isVisible() && options->rowCount() > 0);
        const auto rows = options->findChildren<MentionRowWidget*>();
        // One widget for each row on offer; leftovers of an earlier list would make the numbers
        // differ.
        QCOMPARE(rows.size(), options->rowCount());
        // Each of a row's two lines counts with at least 18 pixels, so with a small font a row
        // still needs 2 * 18 + 4 = 40.
        const int line = std::max(18, name.height());
        for (MentionRowWidget* row : rows) {
            QVERIFY(row->height() >= 2 * line + 4);
            QCOMPARE(row->height(), MentionRowWidget::rowHeight(factor));
        }
        // findChildren() returns the rows in the order they were created, and this has to be the
        // order from top to bottom.
        for (qsizetype i = 1; i < rows.size(); ++i)
            QVERIFY(rows.at(i - 1)->geometry().bottom() < rows.at(i)->geometry().top());
        if (percent > 100) QVERIFY(rows.first()->height() > 48);
        shoot(_nav.get(), QStringLiteral("text_size_mention_list_%1").arg(percent));
    }

    // A file's name and size in its bubble take the size; the file row grows
    // to hold both lines, inside the bubble's card.
    void fileDetailsFollowTheSize_data() { sizeRows(); }

    void fileDetailsFollowTheSize()
    {
        QFETCH(int, percent);
        // Finds the contact that init() created under the same number, so no second one is added.
        Conversation* dana = test::conversations().findOrCreateContactBy(11, QStringLiteral("Dana Whitfield"), {});
        QVERIFY(openRow(1, dana));
        TextScale& scale = session().textScale();
        QVERIFY(typeSizeUntil(percent));
        const double factor = scale.factor();
        MultiMediaWidget* file = nullptr;
        // The widget is looked up again on each try, since the list may replace a bubble when the
        // size changes. The height is 6 pixels, the name's line, 2, the size's line and 6 again,
        // but not less than kRowHeight.
        QTRY_VERIFY((file = openPage()->findChild<MultiMediaWidget*>()) &&
                    file->rowHeight() ==
                        std::max(int(MultiMediaWidget::kRowHeight),
                                 6 + QFontMetrics(bubbleFont(TextScale::scaled(14, factor))).height() + 2 +
                                     QFontMetrics(bubbleFont(TextScale::scaled(12, factor))).height() + 6));
        // The file's geometry is relative to its parent. It can be compared with the card only if
        // that parent is the bubble.
        auto* bubble = qobject_cast<MessageBubble*>(file->parentWidget());
        QVERIFY(bubble);
        // rowHeight() is the height asked for; the widget gets it with the next layout, hence the
        // wait.
        QTRY_COMPARE(file->height(), file->rowHeight());
        QVERIFY(bubble->cardRect().contains(file->geometry()));
        if (percent > 100) QVERIFY(file->height() > MultiMediaWidget::kRowHeight);
        // At 80 % the two lines need less room, but the row stays at kRowHeight.
        if (percent <= 100) QCOMPARE(file->height(), int(MultiMediaWidget::kRowHeight));
        shoot(_nav.get(), QStringLiteral("text_size_file_%1").arg(percent));
    }

    // The forward dialog's rows, opened from a bubble's menu at the size:
    // each row as tall as the list's rows, none over another.
    void forwardRowsFollowTheSize_data() { sizeRows(); }

    void forwardRowsFollowTheSize()
    {
        QFETCH(int, percent);
        QVERIFY(openTeam());
        // The size is set before the dialog exists, so this covers rows created at a size and not
        // rows that adapt to a new one.
        QVERIFY(typeSizeUntil(percent));
        const double factor = session().textScale().factor();
        // The pointer is placed by the card's position, which could still move while the list is
        // settling.
        QTRY_VERIFY(!openPage()->list()->isSettlingWidth() && !bubbles().isEmpty());
        MessageBubble* bubble = bubbles().first();
        // The menu button is waited for after this: it shows while the pointer is over the bubble
        // and cannot be clicked before.
        QVERIFY(test::ui::hover(bubble, bubble->cardRect().center()));
        QTRY_VERIFY(bubble->menuButton()->isVisible());
        QVERIFY(test::ui::click(bubble->menuButton()));
        QVERIFY(test::ui::chooseFromMenu("Forward"));
        ForwardWidget* forward = nullptr;
        QTRY_VERIFY((forward = _nav->findChild<ForwardWidget*>()));
        QList<ConversationRowWidget*> rows;
        // Both conversations are offered, the team included, although the message comes from it.
        QTRY_VERIFY((rows = forward->findChildren<ConversationRowWidget*>()).size() == 2);
        for (ConversationRowWidget* row : rows)
            QCOMPARE(row->height(), ConversationRowPainter::height(factor));
        // The order of the two rows is left open: either may be the upper one, as long as it ends
        // where the other begins or above. Both are measured in the dialog's coordinates.
        QVERIFY(rows.at(0)->mapTo(forward, QPoint(0, rows.at(0)->height())).y() <=
                    rows.at(1)->mapTo(forward, QPoint(0, 0)).y() ||
                rows.at(1)->mapTo(forward, QPoint(0, rows.at(1)->height())).y() <=
                    rows.at(0)->mapTo(forward, QPoint(0, 0)).y());
        shoot(_nav.get(), QStringLiteral("text_size_forward_%1").arg(percent));
    }

    // The contacts page's rows: the name and the number at the size, each row
    // tall enough for both, no two rows over each other.
    void contactRowsFollowTheSize_data() { sizeRows(); }

    void contactRowsFollowTheSize()
    {
        QFETCH(int, percent);
        // Put in place before the page is opened. The last number is beyond 32 bits (at most
        // 4,294,967,295), so it has to pass through the page as a 64-bit value.
        MasterController::instance().contacts = {Contact{42, QStringLiteral("Dana Whitfield"), {}},
                                                 Contact{7, QStringLiteral("Bob"), {}},
                                                 Contact{123456789012, QStringLiteral("Anna"), {}}};
        QVERIFY(test::ui::click(_nav->home()->findChild<QToolButton*>(QStringLiteral("newChat"))));
        ContactPage* page = nullptr;
        QTRY_VERIFY((page = qobject_cast<ContactPage*>(_nav->topPage())));
        // The keys that follow go to the focused widget, so the page has to have taken the
        // keyboard first.
        QTRY_VERIFY(page->searchField()->hasFocus());
        TextScale& scale = session().textScale();
        QVERIFY(typeSizeUntil(percent));
        const double factor = scale.factor();
        QListView* list = page->listView();
        QAbstractItemModel* model = list->model();
        QCOMPARE(model->rowCount(), 3);
        const int expected = ContactRowDelegate::height(factor);
        // Unlike the rows of the conversation list, these have exactly the delegate's height,
        // without an additional pixel.
        QTRY_COMPARE(list->visualRect(model->index(0, 0)).height(), expected);
        QFont name;
        name.setPixelSize(TextScale::scaled(14, factor));
        QFont number;
        number.setPixelSize(TextScale::scaled(12, factor));
        // Both lines at the new size and 4 pixels of space have to fit, worked out here from the
        // fonts and not from the delegate's own sum.
        QVERIFY(expected >= QFontMetrics(name).height() + QFontMetrics(number).height() + 4);
        if (percent > 100) QVERIFY(expected > ContactRowDelegate::kHeight);
        // As with the file row, the normal height is the lowest, so 80 % gives the same height as
        // 100 %.
        if (percent <= 100) QCOMPARE(expected, ContactRowDelegate::kHeight);
        for (int i = 1; i < model->rowCount(); ++i)
            QVERIFY(list->visualRect(model->index(i - 1, 0)).bottom() < list->visualRect(model->index(i, 0)).top());
        shoot(_nav.get(), QStringLiteral("text_size_contacts_%1").arg(percent));
    }

    void theChoiceIsKeptForTheNextRun()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Vantyx/preferences.conf"));
        // Neither the file nor its folder exists yet. Reading has to give the normal size, and the
        // first change has to create both.
        session().textScale().keepIn(Preferences(path));
        QCOMPARE(session().textScale().percent(), 100);
        QVERIFY(test::ui::click(home()->searchField()));
        QVERIFY(test::ui::pressKey(Qt::Key_Equal, Qt::ControlModifier));
        QVERIFY(test::ui::pressKey(Qt::Key_Equal, Qt::ControlModifier));
        // Two presses: 100 to 110, then 110 to 125.
        QCOMPARE(session().textScale().percent(), 125);
        // Read through a new QSettings object on the same path, to see the file's content and not
        // what the scale remembers.
        QCOMPARE(QSettings(path, QSettings::IniFormat).value(QStringLiteral("appearance/textSize")).toInt(), 125);
        // The key for the size is the only one written; nothing else ends up in the file.
        QCOMPARE(QSettings(path, QSettings::IniFormat).allKeys(), QStringList{QStringLiteral("appearance/textSize")});

        // The next run starts at the kept size.
        TextScale next;
        // Connected before keepIn(), which already reports the change while it takes over the kept
        // size.
        QSignalSpy changed(&next, &TextScale::changed);
        next.keepIn(Preferences(path));
        QCOMPARE(next.percent(), 125);
        // One signal for the way from 100 to 125, without a stop at 110 in between.
        QCOMPARE(changed.size(), 1);
    }

    void whatTheFileSaysIsBounded_data()
    {
        QTest::addColumn<QString>("kept");
        QTest::addColumn<int>("expect");
        QTest::newRow("a step") << "150" << 150;
        // A value between two steps goes to a neighbouring one: 130 is only 5 away from 125.
        QTest::newRow("between steps") << "130" << 125;
        QTest::newRow("far too large") << "100000" << 200;
        QTest::newRow("negative") << "-5" << 80;
        // Text that is no number counts as no choice and gives 100. Taken as 0, it would end at
        // the lower limit of 80, as the negative number does.
        QTest::newRow("not a number") << "huge" << 100;
        QTest::newRow("empty") << "" << 100;
    }

    void whatTheFileSaysIsBounded()
    {
        QFETCH(QString, kept);
        QFETCH(int, expect);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.conf"));
        {
            // The inner block ends the QSettings object, which writes the file, before the scale
            // reads it.
            QSettings file(path, QSettings::IniFormat);
            file.setValue(QStringLiteral("appearance/textSize"), kept);
        }
        TextScale scale;
        scale.keepIn(Preferences(path));
        QCOMPARE(scale.percent(), expect);
    }

    void aMissingFileIsTheNormalSize()
    {
        // The configuration folder of a first run (XDG_CONFIG_HOME) holds no file yet.
        QTemporaryDir dir;
        qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
        // Checked before anything is written: if the default path lay elsewhere, the test would
        // end here and not change the preferences of the person running it.
        QVERIFY(Preferences::defaultPath().startsWith(dir.path()));
        TextScale scale;
        scale.keepIn(Preferences());
        QCOMPARE(scale.percent(), 100);
        QVERIFY(scale.larger());
        // 0 is the value to return if nothing is kept, so 110 shows that larger() has written its
        // step to the default file.
        QCOMPARE(Preferences().textSize(0), 110);
        qunsetenv("XDG_CONFIG_HOME");
    }
};

QTEST_MAIN(TestTextSize)
#include "test_text_size.moc"
