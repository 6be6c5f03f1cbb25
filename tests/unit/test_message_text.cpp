// Bubble text: the text-and-time rule, the link pattern and link opening, and
// the long press that cancels a link tap.

#include "fake_time.h"
#include "input_actions.h"
#include "models/conversation.h"
#include "models/message.h"
#include "screen_session.h"
#include "session_conversations.h"
#include "test_env.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "ui/widgets/bubbles/selectable_auto_link_text.h"
#include "ui/widgets/bubbles/text_time_measure.h"
#include "util/auto_link/auto_link.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFontMetrics>
#include <QTest>

using namespace vx;
using auto_link::Run;

// Most tests here call the layout and link functions directly and compare plain values. The quote,
// hostile-text and long-press tests build the widgets, because what they check depends on
// painting, selection or mouse events.
class TestMessageText : public QObject {
    Q_OBJECT

private slots:
    void textTimeRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("width");
        QTest::addColumn<QString>("expected"); // filler, newline
        QTest::newRow("short one line") << "Hi" << 300.0 << "filler";
        // The filler may well push this text onto a second line, but it is a single line by
        // itself, and a single line never gets the newline.
        QTest::newRow("one line that fills the width") << QString(38, QLatin1Char('x')) << 300.0 << "filler";
        QTest::newRow("empty") << "" << 300.0 << "filler";
        // The last line, "ok", leaves enough room for the filler beside it, so the block does not
        // grow and no newline is added.
        QTest::newRow("three lines, short last")
            << "the first line of this message is long\nsecond\nok" << 300.0 << "filler";
        // The last line nearly fills the 300 pixels. The filler no longer fits beside it, the
        // block grows, and the newline is chosen.
        QTest::newRow("three lines, full last") << "a\nb\nthis last line of the message is long" << 300.0 << "newline";
        // Where this paragraph wraps depends on the font. The expected value matches neither
        // comparison in textTimeRule(), so only the rule itself is checked for this row.
        QTest::newRow("wrapped paragraph")
            << QString("lorem ipsum dolor sit amet ").repeated(6).trimmed() << 200.0 << "newline-or-filler";
    }

    // Recomputes the decision from the sizes that layoutTextTime() reports, so the rule is tested
    // whatever font is installed, and then compares with what the row expects.
    void textTimeRule()
    {
        QFETCH(QString, text);
        QFETCH(double, width);
        QFETCH(QString, expected);
        const QFont font = bubbleFont(14);
        const auto r = layoutTextTime(text, sentFiller(), font, width);
        // The rule itself, on the measured values.
        QCOMPARE(r.grows, r.withFiller.width() - r.textAlone.width() > 0.001 ||
                              r.withFiller.height() - r.textAlone.height() > 0.001);
        // At this font size a height under 20 means one line. Both conditions are needed: a text
        // of several lines that does not grow keeps the filler, and so does a single line that
        // grows.
        QCOMPARE(r.below, r.textAlone.height() >= 20 && r.grows);
        // Exactly one of the two is appended: the newline opens a line for the time, and the
        // filler reserves room for it at the end of the text.
        QCOMPARE(r.shown, r.below ? text + "\n" : text + sentFiller());
        if (expected == "filler") QVERIFY(!r.below);
        if (expected == "newline") QVERIFY(r.below);
        if (r.textAlone.height() < 20) QVERIFY(!r.below); // one line never gets the break
    }

    // The case in which growing and the newline part ways: the filler makes the block higher, yet
    // the text alone is one line, so the filler stays and wraps by itself.
    void oneLineTooLongForTheFillerWrapsTheTimeUnder()
    {
        const auto r =
            layoutTextTime(QStringLiteral("this one line message is rather long"), sentFiller(), bubbleFont(14), 300);
        QVERIFY(r.textAlone.height() < 20);
        QVERIFY(r.withFiller.height() > r.textAlone.height());
        QVERIFY(!r.below);
        // The narrow no-break space is the last character of the filler, so this shows that the
        // filler was appended and not a newline.
        QVERIFY(r.shown.endsWith(QChar(0x202F)));
    }

    void fillers()
    {
        QCOMPARE(sentFiller(), QString(22, ' ') + QChar(0x202F));
        QCOMPARE(receivedFiller(), QString(19, ' ') + QChar(0x202F));
    }

    // The plain column joins the runs between links with "|": "see example.com now" splits into
    // "see ", the link and " now", which gives "see | now".
    void linkRuns_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QString>("plain"); // the plain runs joined by "|"
        QTest::newRow("address without scheme") << "see example.com now" << QStringList{"example.com"} << "see | now";
        QTest::newRow("with scheme and port")
            << "https://www.example.org:8080" << QStringList{"https://www.example.org:8080"} << "";
        QTest::newRow("path ends at white space") << "go to example.com/a/b and more\nnext line"
                                                  << QStringList{"example.com/a/b"} << "go to | and more\nnext line";
        QTest::newRow("url followed by text")
            << "https://example.com/t/42 \u2014 meet at the car park at 8" << QStringList{"https://example.com/t/42"}
            << " \u2014 meet at the car park at 8";
        // The comma, the closing bracket and the full stop stay plain. The bracket was opened
        // before the address and not in its path, so it does not belong to the link.
        QTest::newRow("sentence punctuation after a path")
            << "read example.com/a/b, then (example.org/x)." << QStringList{"example.com/a/b", "example.org/x"}
            << "read |, then (|).";
        // Here the path itself holds the opening bracket, so the closing one is kept even though
        // it ends the text.
        QTest::newRow("bracket the path opened stays")
            << "see example.org/wiki/Tree_(graph)" << QStringList{"example.org/wiki/Tree_(graph)"} << "see ";
        QTest::newRow("sentence ends after an address")
            << "visit example.com." << QStringList{"example.com"} << "visit |.";
        QTest::newRow("file name is one word") << "clip.mp4" << QStringList{} << "clip.mp4";
        QTest::newRow("file name among words")
            << "sent clip.mp4 and notes.v2 today" << QStringList{} << "sent clip.mp4 and notes.v2 today";
        QTest::newRow("top level name longer than five letters")
            << "example.museum!" << QStringList{"example.museum"} << "!";
        // Part of each word would pass as an address by itself, such as "nchen.de" after the
        // umlaut. The characters next to it, on either side, have to be looked at before a link is
        // accepted.
        QTest::newRow("no link inside a word")
            << "m\u00fcnchen.de xexample.com_x" << QStringList{} << "m\u00fcnchen.de xexample.com_x";
        QTest::newRow("decimal and version numbers")
            << "pi is 3.14, v1.2.3 and 0.5" << QStringList{} << "pi is 3.14, v1.2.3 and 0.5";
        QTest::newRow("number goes on as a decimal") << "0123.5 kg" << QStringList{} << "0123.5 kg";
        // The six digits do not just lose the port: the host in front of them is not linked
        // either.
        QTest::newRow("port that is too long is no port")
            << "example.com:123456" << QStringList{} << "example.com:123456";
        QTest::newRow("address after dashes") << "--example.com" << QStringList{"example.com"} << "--";
        QTest::newRow("telephone with plus")
            << "call +12345-678 please" << QStringList{"+12345-678"} << "call | please";
        QTest::newRow("ten digits from 0") << "0123456789" << QStringList{"0123456789"} << "";
        QTest::newRow("spaced number is no link") << "+12 345-678" << QStringList{} << "+12 345-678";
        QTest::newRow("e-mail") << "write anna@example.com" << QStringList{"anna@example.com"} << "write ";
        QTest::newRow("e-mail with dots and plus")
            << "to a.b+c@mail.example.org, thanks" << QStringList{"a.b+c@mail.example.org"} << "to |, thanks";
        QTest::newRow("e-mail and address side by side")
            << "anna@example.com example.com" << QStringList{"anna@example.com", "example.com"} << " ";
        QTest::newRow("e-mail whose name looks like a host")
            << "anna.smith+news@example.com" << QStringList{"anna.smith+news@example.com"} << "";
        // "x.co" is refused because what follows its colon is no port. The search then has to go
        // on right after the colon to find the e-mail address there.
        QTest::newRow("host after a broken port") << "x.co:1m.og+@e.bp" << QStringList{"1m.og+@e.bp"} << "x.co:";
        // Only the last name before the host makes an address; the two earlier "x@" stay plain.
        QTest::newRow("at signs in a row") << "x@x@x@example.com" << QStringList{"x@example.com"} << "x@x@";
        QTest::newRow("mention is no address") << "@anna hi" << QStringList{} << "@anna hi";
        // The rows marked hostile repeat a short piece that almost matches. A pattern that starts
        // over at each position and backtracks gets far slower than the text gets longer, so a
        // change to the matching should be tried against these rows.
        QTest::newRow("hostile: at signs then dashes and dots")
            << QString("x@").repeated(50) + QString("-.").repeated(22) << QStringList{}
            << QString("x@").repeated(50) + QString("-.").repeated(22);
        QTest::newRow("hostile: long dotted word")
            << QString("a.").repeated(3000) + "1" << QStringList{} << QString("a.").repeated(3000) + "1";
        QTest::newRow("hostile: long host then a valid one")
            << QString("ab-").repeated(2000) + "x.com" << QStringList{QString("ab-").repeated(2000) + "x.com"} << "";
        // Of the 500 schemes only the last one has a host behind it; the other 499 are plain text.
        QTest::newRow("hostile: schemes without hosts")
            << QString("https://").repeated(500) + "example.com" << QStringList{"https://example.com"}
            << QString("https://").repeated(499);
        QTest::newRow("hostile: dashes between digits")
            << "+" + QString("0-").repeated(3000) + "x" << QStringList{} << "+" + QString("0-").repeated(3000) + "x";
        // The path is 8000 characters without a space. All of it belongs to the link except the
        // final dot, which is dropped like the full stop of a sentence.
        QTest::newRow("hostile: a path without spaces")
            << "example.com/" + QString("x@-.").repeated(2000)
            << QStringList{"example.com/" + QString("x@-.").repeated(2000).chopped(1)} << ".";
        QTest::newRow("no links") << "hello there" << QStringList{} << "hello there";
    }

    // Besides the expected links, this checks what a caller of splitRuns() can build on: the runs
    // follow each other without gap or overlap, and joined they give the text back.
    void linkRuns()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, links);
        QFETCH(QString, plain);
        const auto runs = auto_link::splitRuns(text);
        QStringList gotLinks, gotPlain;
        QString joined;
        for (const auto& r : runs) {
            (r.isLink ? gotLinks : gotPlain) << r.text;
            // start is an offset into the original text, so a run can be located there without
            // searching for its content.
            QCOMPARE(text.mid(r.start, r.text.size()), r.text);
            joined += r.text;
        }
        QCOMPARE(joined, text);
        QCOMPARE(gotLinks, links);
        QCOMPARE(gotPlain.join("|"), plain);
        // An empty text gives no runs, not a single empty one.
        QVERIFY(auto_link::splitRuns(QString()).isEmpty());
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("address"); // empty: refused
        QTest::newRow("no scheme") << "example.com/x"
                                   << "https://example.com/x";
        QTest::newRow("http kept") << "http://example.com"
                                   << "http://example.com";
        QTest::newRow("https kept") << "https://www.example.com"
                                    << "https://www.example.com";
        QTest::newRow("http in the path") << "example.com/http-notes"
                                          << "https://example.com/http-notes";
        QTest::newRow("e-mail") << "anna@example.com"
                                << "mailto:anna@example.com";
        QTest::newRow("telephone") << "+12345-678"
                                   << "tel:+12345-678";
        QTest::newRow("ten digits") << "0123456789"
                                    << "tel:0123456789";
    }

    void addresses()
    {
        QFETCH(QString, link);
        QFETCH(QString, address);
        QCOMPARE(auto_link::addressFor(link).toString(), address);
    }

    // Replaces the launcher with one that notes the url and reports failure, so no browser is
    // started and the path that logs a failed launch is taken.
    void refusedLinksAreLogged()
    {
        test::LogCapture log;
        QList<QUrl> opened;
        auto previous = auto_link::launcher();
        auto_link::launcher() = [&](const QUrl& url) {
            opened << url;
            return false;
        };
        auto_link::openLink(QStringLiteral("example.com"));
        // launcher() gives access to one function shared by the whole program, and the lambda
        // refers to a local list. It is put back before the checks, because a failed check leaves
        // the function at once.
        auto_link::launcher() = previous;
        QCOMPARE(opened.size(), 1);
        // The line contains logId() of the link and not the link as written.
        QVERIFY(log.lines().contains(QStringLiteral("Could not launch ") + logId(QStringLiteral("example.com"))));
    }

    // A quote shows one line that ends in an ellipsis where the preview ends,
    // not a word cut through by its edge; a quote that fits shows whole.
    void quoteEndsInAnEllipsis_data()
    {
        QTest::addColumn<QString>("quoted");
        QTest::addColumn<bool>("cut");
        QTest::newRow("500 characters") << QString("word ").repeated(100) << true;
        QTest::newRow("lines of a list") << QString("milk\neggs\nbread\n").repeated(20) << true;
        QTest::newRow("short") << QString("See you at eight") << false;
    }

    // Builds the preview from a quoted message and a reply and looks at the single line it shows:
    // no line breaks, no wider than the widget allows, and an ellipsis exactly when something was
    // left out.
    void quoteEndsInAnEllipsis()
    {
        QFETCH(QString, quoted);
        QFETCH(bool, cut);
        auto q = std::make_shared<Message>(quoted, 1000);
        q->senderName = QStringLiteral("Anna");
        Message reply(QStringLiteral("Noted"), 2000);
        QuotedMessageWidget preview(q, reply, {}, 400);
        preview.resize(preview.sizeHint());
        preview.show();
        const QString line = preview.shownLine();
        QVERIFY(!line.contains(QLatin1Char('\n')));
        QCOMPARE(line.endsWith(QChar(0x2026)), cut);
        // Measured with the bubble font, the line with its ellipsis has to end at least 16 pixels
        // short of the widget's full width.
        QVERIFY(QFontMetrics(bubbleFont(14)).horizontalAdvance(line) <= preview.width() - 16);
        if (!cut) QCOMPARE(line, quoted);
    }

    // Ordinary texts, a long address among them, are laid out as they are.
    void ordinaryTextsAreLaidOutAsTheyCame_data()
    {
        // The address is 20 + 13 x 13 + 3 = 192 characters without a space, and the emoji are 90
        // surrogate pairs, 180 UTF-16 units. Both must still be short enough to get no extra
        // breaks.
        QTest::addColumn<QString>("text");
        QTest::newRow("sentence") << QStringLiteral("Are we still on for tomorrow?\nSee you at 9.");
        QTest::newRow("long address") << QStringLiteral("https://example.com/") +
                                             QStringLiteral("path/segment-").repeated(13) + QStringLiteral("end");
        QTest::newRow("emoji") << QStringLiteral("\U0001F600").repeated(90);
    }

    // A newline becomes a line separator, one character for one, so the length stays the same and
    // a position in the text is also the position in the layout.
    void ordinaryTextsAreLaidOutAsTheyCame()
    {
        QFETCH(QString, text);
        const LaidOutText laidOut = laidOutText(text);
        QVERIFY(laidOut.breaks.isEmpty());
        QString expected = text;
        expected.replace(QLatin1Char('\n'), QChar::LineSeparator);
        QCOMPARE(laidOut.text, expected);
        QCOMPARE(laidOut.toLayout(static_cast<int>(text.size())), static_cast<int>(text.size()));
    }

    // What a sender can make costly in a text: one word that never breaks,
    // thousands of links, right-to-left words, hundreds of lines. Each bubble
    // breaks its text into lines once, styles a bounded number of links and
    // wraps no run longer than the bound, and still shows, selects and copies
    // the whole text.
    void hostileTextsAreBounded_data()
    {
        // The last row has no space in 7800 UTF-16 units, made of letters with a combining accent
        // and of surrogate pairs, so its breaks have to be placed between whole characters.
        QTest::addColumn<QString>("text");
        QString lines;
        for (int k = 0; k < 400; ++k)
            lines += QStringLiteral("line %1\n").arg(k);
        QTest::newRow("one long word") << QString(10'000, QChar(u'x'));
        QTest::newRow("many links") << QStringLiteral("\u202Eevil.example/\u202D ") +
                                           QStringLiteral("a.bc ").repeated(2000);
        QTest::newRow("right-to-left words")
            << QStringLiteral("\u200F\u0627\u0644\u0639\u0631\u0628\u064A\u0629 ").repeated(1200);
        QTest::newRow("many lines") << lines;
        QTest::newRow("long words with marks")
            << QStringLiteral("e\u0301").repeated(3000) + QStringLiteral("\U0001F600").repeated(900);
    }

    // Checks the laid-out text first, then a real bubble made from the same message: how often it
    // is broken into lines, how many links it styles, and what a drag and a copy return.
    void hostileTextsAreBounded()
    {
        QFETCH(QString, text);
        const LaidOutText laidOut = laidOutText(text);
        int run = 0, longest = 0;
        QString back;
        for (const QChar c : laidOut.text) {
            // U+200B is the zero-width space laid in as a place to break. It ends the current run
            // and is left out of the text collected for the comparison.
            if (c == QChar(0x200B)) {
                run = 0;
                continue;
            }
            back += c;
            // Counts the UTF-16 units since the last space or break.
            run = c.isSpace() ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        QVERIFY(longest <= LaidOutText::kLongestUnbroken + 1);
        QString expected = text;
        expected.replace(QLatin1Char('\n'), QChar::LineSeparator);
        // Apart from the breaks and the line separators, laying out must not add, drop or change
        // anything.
        QCOMPARE(back, expected);
        for (int k = 0; k < laidOut.breaks.size(); ++k) {
            // A break is stored as an offset in the original text. If the first one is at 100, the
            // zero-width space has layout index 100 and toLayout(100) is 101; fromLayout() must
            // turn both 101 and 100 back into 100.
            const int at = laidOut.breaks[k];
            QCOMPARE(laidOut.text.at(laidOut.toLayout(at) - 1), QChar(0x200B));
            QCOMPARE(laidOut.fromLayout(laidOut.toLayout(at)), at);
            QCOMPARE(laidOut.fromLayout(laidOut.toLayout(at) - 1), at);
            // No break parts a surrogate pair or a letter from its mark.
            QVERIFY(!text.at(at).isLowSurrogate() && !text.at(at).isMark());
        }

        test::FakeTimeSource clock;
        Conversation* c = test::conversations().findOrCreateContactBy(42, "Eve", std::nullopt);
        auto m = std::make_shared<Message>(text, nowMs());
        m->isReceived = true;
        QWidget host;
        host.resize(1200, 900);
        auto* bubble = new ReceivedMessagesWidget(m, *c, 0, {}, nullptr, test::bubbleServicesOf(host), &host);
        bubble->setGeometry(0, 0, 1200, bubble->heightForWidth(1200));
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // The sizes are asked for again on purpose, as a layout pass might do. With the count
        // checked below, this shows that repeated measuring does not break the text into lines
        // again.
        bubble->heightForWidth(1200);
        bubble->sizeHint();
        // At most 900 pixels of the height are grabbed, because these bubbles can be far taller
        // than that.
        const QImage shot = bubble->grab(QRect(0, 0, 1200, std::min(bubble->height(), 900))).toImage();
        QVERIFY(shot.save(QDir(test::outputDir())
                              .filePath(QStringLiteral("hostile_text_%1.png")
                                            .arg(QString::fromLatin1(QTest::currentDataTag())
                                                     .replace(QLatin1Char(' '), QLatin1Char('_'))))));
        SelectableAutoLinkText* shown = bubble->textWidget();
        QVERIFY(shown);
        // Measured, placed and painted from one breaking into lines.
        QCOMPARE(shown->layoutCount(), 1);
        const auto links =
            std::count_if(shown->runs().begin(), shown->runs().end(), [](const Run& r) { return r.isLink; });
        QVERIFY(links <= SelectableAutoLinkText::kMaxLinks);
        // Only the beginning is compared, since the shown text goes on with the filler or newline
        // for the time.
        QCOMPARE(shown->text().left(text.size()), text);

        // A drag selects the characters of the text, never the breaks laid in.
        QVERIFY(test::ui::drag(shown, QPoint(2, 4), QPoint(shown->width() - 2, std::min(shown->height(), 300) - 4)));
        const QString dragged = shown->selectedText();
        QVERIFY(!dragged.isEmpty());
        QVERIFY(!dragged.contains(QChar(0x200B)));
        QVERIFY(dragged.size() > 100);
        // The selection must be a piece of the original text, which means that line separators
        // come back as newlines too.
        QVERIFY(text.contains(dragged));
        // Select all and copy from the keyboard: the whole text, as it came.
        QVERIFY(test::ui::pressKey(Qt::Key_A, Qt::ControlModifier));
        QVERIFY(test::ui::pressKey(Qt::Key_C, Qt::ControlModifier));
        // The exact match also rules out that the filler or newline for the time is copied along.
        QCOMPARE(QApplication::clipboard()->text(), text);
    }

    // Presses on the same link three times: a short press taps it, a press as long as kLongPressMs
    // does not, and the right button does not either.
    void longPressCancelsTheTap()
    {
        test::FakeTimeSource clock;
        QStringList tapped;
        SelectableAutoLinkText text(
            QStringLiteral("example.com"), [&](const QString& s) { tapped << s; }, bubbleFont(14), Qt::black);
        text.resize(300, 40);
        text.show();
        const QPoint onLink(10, 8);
        QTest::mousePress(&text, Qt::LeftButton, {}, onLink);
        clock.advance(200);
        QTest::mouseRelease(&text, Qt::LeftButton, {}, onLink);
        QCOMPARE(tapped, QStringList{"example.com"});
        QTest::mousePress(&text, Qt::LeftButton, {}, onLink);
        // The time passes on the fake clock between press and release, so the release comes when
        // the press already counts as long. The count then stays at 1 from the first tap.
        clock.advance(SelectableAutoLinkText::kLongPressMs);
        QTest::mouseRelease(&text, Qt::LeftButton, {}, onLink);
        QCOMPARE(tapped.size(), 1);
        QTest::mousePress(&text, Qt::RightButton, {}, onLink);
        QTest::mouseRelease(&text, Qt::RightButton, {}, onLink);
        QCOMPARE(tapped.size(), 1);
        // The text selects and copies but is not editable.
        text.selectAll();
        QCOMPARE(text.selectedText(), QStringLiteral("example.com"));
    }
};

// This file has its own main() and so builds into a test program separate from the menu tests.
QTEST_MAIN(TestMessageText)
#include "test_message_text.moc"
