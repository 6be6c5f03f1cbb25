// Bubble text: the text-and-time rule, the link pattern and link opening, and
// the long press that cancels a link tap.

#include "fake_time.h"
#include "models/message.h"
#include "test_env.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "ui/widgets/bubbles/selectable_auto_link_text.h"
#include "ui/widgets/bubbles/text_time_measure.h"
#include "util/auto_link/auto_link.h"

#include <QFontMetrics>
#include <QTest>

using namespace vx;
using auto_link::Run;

class TestMessageText : public QObject {
    Q_OBJECT

private slots:
    void textTimeRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("width");
        QTest::addColumn<QString>("expected"); // filler, newline
        QTest::newRow("short one line") << "Hi" << 300.0 << "filler";
        QTest::newRow("one line that fills the width") << QString(38, QLatin1Char('x')) << 300.0 << "filler";
        QTest::newRow("empty") << "" << 300.0 << "filler";
        QTest::newRow("three lines, short last")
            << "the first line of this message is long\nsecond\nok" << 300.0 << "filler";
        QTest::newRow("three lines, full last") << "a\nb\nthis last line of the message is long" << 300.0 << "newline";
        QTest::newRow("wrapped paragraph")
            << QString("lorem ipsum dolor sit amet ").repeated(6).trimmed() << 200.0 << "newline-or-filler";
    }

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
        QCOMPARE(r.below, r.textAlone.height() >= 20 && r.grows);
        QCOMPARE(r.shown, r.below ? text + "\n" : text + sentFiller());
        if (expected == "filler") QVERIFY(!r.below);
        if (expected == "newline") QVERIFY(r.below);
        if (r.textAlone.height() < 20) QVERIFY(!r.below); // one line never gets the break
    }

    void oneLineTooLongForTheFillerWrapsTheTimeUnder()
    {
        const auto r =
            layoutTextTime(QStringLiteral("this one line message is rather long"), sentFiller(), bubbleFont(14), 300);
        QVERIFY(r.textAlone.height() < 20);
        QVERIFY(r.withFiller.height() > r.textAlone.height());
        QVERIFY(!r.below);
        QVERIFY(r.shown.endsWith(QChar(0x202F)));
    }

    void fillers()
    {
        QCOMPARE(sentFiller(), QString(22, ' ') + QChar(0x202F));
        QCOMPARE(receivedFiller(), QString(19, ' ') + QChar(0x202F));
    }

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
        QTest::newRow("sentence punctuation after a path")
            << "read example.com/a/b, then (example.org/x)." << QStringList{"example.com/a/b", "example.org/x"}
            << "read |, then (|).";
        QTest::newRow("bracket the path opened stays")
            << "see example.org/wiki/Tree_(graph)" << QStringList{"example.org/wiki/Tree_(graph)"} << "see ";
        QTest::newRow("sentence ends after an address")
            << "visit example.com." << QStringList{"example.com"} << "visit |.";
        QTest::newRow("file name is one word") << "clip.mp4" << QStringList{} << "clip.mp4";
        QTest::newRow("file name among words")
            << "sent clip.mp4 and notes.v2 today" << QStringList{} << "sent clip.mp4 and notes.v2 today";
        QTest::newRow("top level name longer than five letters")
            << "example.museum!" << QStringList{"example.museum"} << "!";
        QTest::newRow("no link inside a word")
            << "m\u00fcnchen.de xexample.com_x" << QStringList{} << "m\u00fcnchen.de xexample.com_x";
        QTest::newRow("decimal and version numbers")
            << "pi is 3.14, v1.2.3 and 0.5" << QStringList{} << "pi is 3.14, v1.2.3 and 0.5";
        QTest::newRow("number goes on as a decimal") << "0123.5 kg" << QStringList{} << "0123.5 kg";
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
        QTest::newRow("host after a broken port") << "x.co:1m.og+@e.bp" << QStringList{"1m.og+@e.bp"} << "x.co:";
        QTest::newRow("at signs in a row") << "x@x@x@example.com" << QStringList{"x@example.com"} << "x@x@";
        QTest::newRow("mention is no address") << "@anna hi" << QStringList{} << "@anna hi";
        QTest::newRow("hostile: at signs then dashes and dots")
            << QString("x@").repeated(50) + QString("-.").repeated(22) << QStringList{}
            << QString("x@").repeated(50) + QString("-.").repeated(22);
        QTest::newRow("hostile: long dotted word")
            << QString("a.").repeated(3000) + "1" << QStringList{} << QString("a.").repeated(3000) + "1";
        QTest::newRow("hostile: long host then a valid one")
            << QString("ab-").repeated(2000) + "x.com" << QStringList{QString("ab-").repeated(2000) + "x.com"} << "";
        QTest::newRow("hostile: schemes without hosts")
            << QString("https://").repeated(500) + "example.com" << QStringList{"https://example.com"}
            << QString("https://").repeated(499);
        QTest::newRow("hostile: dashes between digits")
            << "+" + QString("0-").repeated(3000) + "x" << QStringList{} << "+" + QString("0-").repeated(3000) + "x";
        QTest::newRow("hostile: a path without spaces")
            << "example.com/" + QString("x@-.").repeated(2000)
            << QStringList{"example.com/" + QString("x@-.").repeated(2000).chopped(1)} << ".";
        QTest::newRow("no links") << "hello there" << QStringList{} << "hello there";
    }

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
            QCOMPARE(text.mid(r.start, r.text.size()), r.text);
            joined += r.text;
        }
        QCOMPARE(joined, text);
        QCOMPARE(gotLinks, links);
        QCOMPARE(gotPlain.join("|"), plain);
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
        auto_link::launcher() = previous;
        QCOMPARE(opened.size(), 1);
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
        QVERIFY(QFontMetrics(bubbleFont(14)).horizontalAdvance(line) <= preview.width() - 16);
        if (!cut) QCOMPARE(line, quoted);
    }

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

QTEST_MAIN(TestMessageText)
#include "test_message_text.moc"
