// The composer: mention word tracking, filtering and insertion, and its keys.

#include "fake_time.h"
#include "input_actions.h"
#include "models/conversation.h"
#include "session_conversations.h"
#include "test_env.h"
#include "ui/widgets/editor_widget.h"
#include "ui/widgets/mention/mention_logic.h"
#include "util/emoji_catalog.h"
#include "util/emoji_runs.h"

#include <QDir>
#include <QTextBlock>
#include <QTextLayout>

#include <QTest>

using namespace vx;
using namespace vx::mention;

namespace {

// Builds one participant. The number goes into vxPin, which is what the "by number" row of the
// filter table matches on.
GroupParticipant person(const QString& name, const QString& number, bool inRoster = true)
{
    GroupParticipant p;
    p.name = name;
    p.vxPin = number;
    p.inRoster = inRoster;
    return p;
}

// The shared fixture, whose order matters because the expected lists follow it. Three names begin
// with "An", "Anna" is itself a prefix of "Annabel", and Annabel alone has a number outside 07 and
// is not in the roster. Changing an entry changes the expectations in filtering_data() and keys().
QList<GroupParticipant> people()
{
    return {person("Anna", "0711111111"), person("Andrew", "0722222222"), person("Annabel", "0833333333", false),
            person("Bob", "0744444444")};
}

// Reduces participants to their names in the same order, so that a comparison checks order as well
// as content.
QStringList names(const QList<GroupParticipant>& list)
{
    QStringList out;
    for (const auto& p : list)
        out << p.name;
    return out;
}

} // namespace

// QtTest runs the private slots as tests. A slot named with the suffix _data fills a table, and
// the slot without the suffix then runs once for each row, reading the columns by name with
// QFETCH.
class TestComposer : public QObject {
    Q_OBJECT

private slots:
    void wordTracking_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("word"); // empty: none
        QTest::addColumn<int>("start");
        // The word runs from the character after the last space up to the cursor: in "hello @an"
        // the space is at 5, so "@an" starts at 6 and ends at 9.
        QTest::newRow("typing a mention") << "hello @an" << 9 << "@an" << 6;
        // At 8 the cursor stands between "a" and "n". A word counts only when the cursor is at its
        // end, so none is reported.
        QTest::newRow("cursor in the middle") << "hello @an" << 8 << "" << 0;
        QTest::newRow("cursor after a space") << "hello @an " << 10 << "" << 0;
        // The trigger need not come first: a word with "@" inside it is returned whole, from 0.
        QTest::newRow("e-mail like word") << "user@host" << 9 << "user@host" << 0;
        // The spaces at 1 and 2 enclose an empty word, which still has to be counted for the start
        // of "@b" to come out as 3.
        QTest::newRow("two spaces give an empty word") << "a  @b" << 5 << "@b" << 3;
        QTest::newRow("no selection") << "@an" << -1 << "" << 0;
        QTest::newRow("word without trigger") << "hello" << 5 << "" << 0;
    }

    void wordTracking()
    {
        QFETCH(QString, text);
        QFETCH(int, cursor);
        QFETCH(QString, word);
        QFETCH(int, start);
        const auto w = selectedWord(text, cursor);
        // An empty word in the table stands for no result, in which case the start column is not
        // looked at.
        QCOMPARE(w.has_value(), !word.isEmpty());
        if (w) {
            QCOMPARE(w->str, word);
            QCOMPARE(w->start, start);
            // The end of the word is the cursor itself, since a word is tracked only up to there.
            QCOMPARE(w->end, cursor);
        }
    }

    void filtering_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QStringList>("offered");
        QTest::newRow("@an") << "@an" << QStringList{"Anna", "Andrew", "Annabel"};
        // "anna" equals Anna's whole name when case is ignored, so she is left out, while Annabel
        // only begins with it and stays.
        QTest::newRow("exact name is not offered again") << "@anna" << QStringList{"Annabel"};
        // Annabel's number starts with 08, so she drops out here although the roster flag has no
        // bearing on the other rows.
        QTest::newRow("by number") << "@07" << QStringList{"Anna", "Andrew", "Bob"};
        QTest::newRow("only the trigger") << "@" << QStringList{"Anna", "Andrew", "Annabel", "Bob"};
        QTest::newRow("double trigger asks for @") << "@@" << QStringList{};
        QTest::newRow("case does not matter") << "@BO" << QStringList{"Bob"};
        QTest::newRow("no match") << "@zed" << QStringList{};
    }

    void filtering()
    {
        QFETCH(QString, word);
        QFETCH(QStringList, offered);
        auto list = people();
        // This number also starts with 07, so the "@07" row can match it. The blank name it yields
        // is removed from the result below, which keeps the expected lists to named people.
        list << person("", "0799999999"); // no name: offered only by a typed number
        QStringList got = names(filter(list, queryFor(word)));
        got.removeAll(QString());
        QCOMPARE(got, offered);
        // Just the first trigger is stripped: "@@" searches for a literal "@", which no name or
        // number here contains, while "@" gives an empty query that offers everyone.
        QCOMPARE(queryFor("@@"), QStringLiteral("@"));
        QCOMPARE(queryFor("@"), QString());
    }

    void insertion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("resultCursor");
        // The word "@an" at 6 to 9 is replaced by "@Anna " with its trailing space, six
        // characters, so the cursor lands at 6 + 6 = 12.
        QTest::newRow("at the end") << "hello @an" << 9 << "Anna"
                                    << "hello @Anna " << 12;
        // The space is added even before punctuation, hence "@Andrew ,". The cursor goes after
        // that space and before the comma: 3 + 8 = 11.
        QTest::newRow("text after stays after") << "hi @an, see you" << 6 << "Andrew"
                                                << "hi @Andrew , see you" << 11;
        QTest::newRow("at the start") << "@b" << 2 << "Bob"
                                      << "@Bob " << 5;
    }

    void insertion()
    {
        QFETCH(QString, text);
        QFETCH(int, cursor);
        QFETCH(QString, name);
        QFETCH(QString, result);
        QFETCH(int, resultCursor);
        // A word ending at the cursor, even when punctuation follows it.
        const int start = static_cast<int>(text.lastIndexOf('@', cursor - 1));
        const auto r = insert(text, LengthMap{text.mid(start, cursor - start), start, cursor}, name);
        QCOMPARE(r.text, result);
        QCOMPARE(r.cursor, resultCursor);
    }

    // One session in a group's composer, where each step starts from the text and cursor the
    // previous one left. The order of the steps is therefore part of the test.
    void keys()
    {
        test::FakeTimeSource clock;
        // Must exist before the typing starts, as the log lines checked further down are written
        // while the word is being tracked.
        test::LogCapture log;
        auto group = test::conversations().byUIDAndName("g1", "Team");
        group->groupDetail = std::make_shared<GroupDetail>();
        group->groupDetail->setGroupParticipant(people());
        QWidget window;
        window.resize(1200, 700);
        auto* editor = new EditorWidget(*group, EmojiCatalog::shared(), nullptr, &window);
        // Placed at the bottom of the window, leaving 600 pixels above it for the suggestion list.
        editor->setGeometry(0, 600, 1200, 100);
        window.show();
        ComposerField* field = editor->field();
        field->setFocus();

        // Return on an empty field neither adds a line break nor creates a message.
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(field->toPlainText(), QString());
        QCOMPARE(group->messages.size(), 0);

        QTest::keyClicks(field, "line one");
        QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClick(field, Qt::Key_Return, Qt::AltModifier);
        // Return with Shift or with Alt breaks the line instead of sending, one "\n" for each of
        // the two presses.
        QCOMPARE(field->toPlainText(), QStringLiteral("line one\n\n"));
        field->clear();
        QVERIFY(!editor->canSend());
        // White space alone does not count as content, so send stays disabled and Return adds no
        // message.
        QTest::keyClicks(field, "   ");
        QVERIFY(!editor->canSend());
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(group->messages.size(), 0);
        field->clear();

        QTest::keyClicks(field, "hello @an");
        QVERIFY(editor->showSuggestions());
        QVERIFY(editor->optionList() && editor->optionList()->isVisible());
        // The extra parentheses keep the commas of the braced list from being read as separate
        // macro arguments.
        QCOMPARE(names(editor->optionList()->options()), (QStringList{"Anna", "Andrew", "Annabel"}));
        QVERIFY(editor->optionList()->width() <= window.width() - 350);
        QVERIFY(editor->optionList()->height() <= 300);
        // QRect::bottom() is top + height - 1, the last row inside the rectangle. Adding 1 gives
        // the edge, which has to meet the top of the editor without gap or overlap.
        QCOMPARE(editor->optionList()->geometry().bottom() + 1, editor->mapTo(&window, QPoint(0, 0)).y());
        // Typed text shows up in these lines only through logId(). The first line carries the
        // query without its trigger, "an", the second the tracked word with it, "@an".
        QVERIFY(log.lines().contains("show value " + logId(QStringLiteral("an")) + ": _pattern: @"));
        QVERIFY(log.lines().contains("Selection " + logId(QStringLiteral("@an"))));

        // Moving into the middle of the word hides the list.
        QTest::keyClick(field, Qt::Key_Left);
        QVERIFY(!editor->showSuggestions());
        QVERIFY(!editor->optionList()->isVisible());
        // End puts the cursor back at 9, behind the word, and the same word brings the list back.
        QTest::keyClick(field, Qt::Key_End);
        QVERIFY(editor->showSuggestions());

        // A click on the first suggestion.
        const auto rows = editor->optionList()->findChildren<MentionRowWidget*>();
        QVERIFY(!rows.isEmpty());
        QVERIFY(test::ui::click(rows.first()));
        QCOMPARE(field->toPlainText(), QStringLiteral("hello @Anna "));
        // Same arithmetic as the "at the end" row of insertion_data(). The inserted space also
        // ends the word, which is why the list closes.
        QCOMPARE(field->textCursor().position(), 12);
        QVERIFY(!editor->showSuggestions());

        // Enter with the list shown sends the text as typed.
        QTest::keyClicks(field, "and @bo");
        QVERIFY(editor->showSuggestions());
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(group->messages.size(), 1);
        // Return does not pick Bob from the list: "@bo" stays as typed. The trailing space of the
        // inserted mention is what separates "@Anna" from "and".
        QCOMPARE(group->messages.first()->text, QStringLiteral("hello @Anna and @bo"));
        QVERIFY(group->messages.first()->isPending);
        QCOMPARE(field->toPlainText(), QString());
        QVERIFY(!editor->canSend());

        // An emoji alone can be sent.
        editor->chooseEmoji(QStringLiteral("\U0001F600"));
        QVERIFY(editor->canSend());
        // Choosing an emoji appends a space after it, as inserting a mention does.
        QCOMPARE(field->toPlainText(), QStringLiteral("\U0001F600 "));
        clock.advance(60'000); // lets the pending send give up without a relay
    }

    // The reply target is set on the conversation, not on the editor. Sending moves it into the
    // new message as its quote and then clears it, so the next message would not quote it again.
    void sendingWhileReplyingQuotesAndClearsTheReply()
    {
        test::FakeTimeSource clock;
        auto contact = test::conversations().byVXPinAndName(5, "Eve", std::nullopt);
        auto original = std::make_shared<Message>("question?", 1000);
        contact->addOrUpdateMessage(original);
        contact->setReplyMessage(original);
        EditorWidget editor(*contact, EmojiCatalog::shared(), nullptr);
        editor.show();
        QTest::keyClicks(editor.field(), "answer");
        editor.send();
        // The newest message is first in the list: the original has no quote of its own, so this
        // holds only if the answer was put before it.
        QCOMPARE(contact->messages.first()->quotedMessage, original);
        QVERIFY(!contact->replyMessage);
        clock.advance(60'000);
    }

    // The stretches drawn from the colour font: one run per stretch of emoji,
    // sequences whole, symbols that are text by default left as text.
    void emojiRuns_data()
    {
        QTest::addColumn<QString>("text");
        // Positions and lengths count UTF-16 units, as QString does, so an emoji outside the basic
        // plane takes two.
        QTest::addColumn<QList<int>>("runs"); // start, length, ...
        QTest::newRow("plain text") << QString("see you at 8 -> ok (c)") << QList<int>{};
        QTest::newRow("one face") << QString::fromUtf8("hi \U0001F600!") << QList<int>{3, 2};
        // Neighbouring emoji share a run: two surrogate pairs make one run of 4, not two of 2.
        QTest::newRow("side by side") << QString::fromUtf8("\U0001F44D\U0001F44D x") << QList<int>{0, 4};
        QTest::newRow("skin tone") << QString::fromUtf8("a\U0001F44D\U0001F3FD") << QList<int>{1, 4};
        // Three people of two units each and two joiners of one unit: 3 * 2 + 2 = 8.
        QTest::newRow("joined family") << QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467 ok")
                                       << QList<int>{0, 8};
        QTest::newRow("flag") << QString::fromUtf8("\U0001F1E9\U0001F1EA") << QList<int>{0, 4};
        // The digit belongs to the run only as part of the keycap sequence. The later "1" stands
        // alone and remains text.
        QTest::newRow("keycap") << QString::fromUtf8("1\uFE0F\u20E3 and 1") << QList<int>{0, 3};
        QTest::newRow("heart with selector") << QString::fromUtf8("\u2764\uFE0F") << QList<int>{0, 2};
        QTest::newRow("text selector keeps text") << QString::fromUtf8("\u2764\uFE0E") << QList<int>{};
        QTest::newRow("arrow is text") << QString::fromUtf8("a \u2192 b") << QList<int>{};
        // Built from a QChar because half a surrogate pair cannot be written as valid UTF-8. It
        // must be skipped without taking the "x" for its other half.
        QTest::newRow("a lone surrogate") << QString(QChar(0xD83D)) + "x" << QList<int>{};
        // A joiner with nothing to join is left out of the run, which ends after the face's two
        // units.
        QTest::newRow("joiner at the end") << QString::fromUtf8("\U0001F600\u200D") << QList<int>{0, 2};
    }

    void emojiRuns()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, runs);
        QList<int> found;
        // The vx:: is needed: inside this class the plain name finds the test slot emojiRuns() and
        // hides the function under test.
        for (const EmojiRun& run : vx::emojiRuns(text))
            found << run.start << run.length;
        QCOMPARE(found, runs);
    }

    // Emoji typed into the composer are drawn from the colour emoji font, the
    // words around them from the text font.
    void emojiInColour()
    {
        test::FakeTimeSource clock;
        auto contact = test::conversations().byUIDAndName("c1", "Dana");
        QWidget window;
        window.resize(700, 120);
        auto* editor = new EditorWidget(*contact, EmojiCatalog::shared(), nullptr, &window);
        editor->setGeometry(0, 0, 700, 120);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ComposerField* field = editor->field();
        field->setFocus();
        QTest::keyClicks(field, "Great ");
        // An emoji comes as one key event with its text, as the desktop's emoji input sends it.
        for (const QString& emoji : {QString::fromUtf8("\U0001F600"), QString::fromUtf8("\u2764\uFE0F"),
                                     QString::fromUtf8("\U0001F44D\U0001F3FD")})
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, emoji, Qt::NoModifier);
        QTest::keyClicks(field, " see you");
        const QTextBlock block = field->document()->firstBlock();
        QCOMPARE(block.text(), QString::fromUtf8("Great \U0001F600\u2764\uFE0F\U0001F44D\U0001F3FD see you"));
        // The formats are those laid over the block by its layout and may arrive after the key
        // events, so the check waits for them.
        QTRY_VERIFY(!block.layout()->formats().isEmpty());
        bool emojiInColourFont = false, wordsInColourFont = false;
        for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
            const bool colour = range.format.fontFamilies().toStringList().contains("Noto Color Emoji");
            // "Great " fills 0 to 5. The face takes 2 units, the heart with its selector 2 and the
            // thumb with its skin tone 4, so a single colour range has to cover 6 to 14 exactly.
            if (colour && range.start == 6 && range.length == 8) emojiInColourFont = true;
            // Any colour range that reaches outside those bounds would draw letters or spaces from
            // the emoji font.
            if (colour && (range.start < 6 || range.start + range.length > 14)) wordsInColourFont = true;
        }
        QVERIFY(emojiInColourFont);
        QVERIFY(!wordsInColourFont);
        // QPixmap::save() does not create missing folders, so the directory has to be there first.
        QDir().mkpath(test::outputDir());
        QVERIFY(window.grab().save(test::outputDir() + "/composer_emoji.png"));
    }
};

QTEST_MAIN(TestComposer)
#include "test_composer.moc"
