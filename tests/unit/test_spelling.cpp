// Spelling in the composer: which dictionary is chosen, which words are
// checked, the underline under misspelled words typed with keys, and a
// correction chosen from the field's context menu as a person does.

#include "input_actions.h"
#include "test_env.h"
#include "ui/widgets/editor_widget.h"
#include "ui/widgets/spelling_highlighter.h"
#include "util/spell_checker.h"

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

using namespace vx;

namespace {

// Tests that judge words against this folder need an en_US dictionary installed on the machine;
// the others write a small one into a temporary folder or go without.
const QString kSystemFolder = QStringLiteral("/usr/share/hunspell");

// A tiny dictionary: its words, in the encoding the affix file names.
void writeDictionary(const QString& folder, const QString& language, const QStringList& words,
                     const QByteArray& encoding = "UTF-8")
{
    // A QVERIFY that fails in here leaves only this helper: the failure is recorded, but the
    // calling test carries on. Both files are flushed when their QFile objects end, so the
    // dictionary is complete only after the return.
    QFile aff(folder + "/" + language + ".aff");
    QVERIFY(aff.open(QIODevice::WriteOnly));
    // This is the only line of the affix file. It defines no word forms, so a word has to be
    // listed exactly as a test expects it.
    aff.write("SET " + encoding + "\n");
    QFile dic(folder + "/" + language + ".dic");
    QVERIFY(dic.open(QIODevice::WriteOnly));
    // Hunspell reads the first line of a .dic file as the number of words, so {"Straße", "grün"}
    // starts with "2".
    dic.write(QByteArray::number(words.size()) + "\n");
    // An encoding other than "UTF-8" gets Latin-1 bytes, so a caller may only name one that agrees
    // with Latin-1 for its words. "ß" is then the single byte DF instead of the two bytes it takes
    // in UTF-8.
    for (const QString& w : words)
        dic.write((encoding == "UTF-8" ? w.toUtf8() : w.toLatin1()) + "\n");
}

QStringList checkedWords(const QString& text)
{
    // spellingWords() gives positions into the text; they are cut out as strings so that a failed
    // comparison shows the words themselves.
    QStringList out;
    for (const SpellingWord& w : spellingWords(text))
        out << text.mid(w.start, w.length);
    return out;
}

// The words of the field drawn with the misspelling format.
QStringList underlined(const QPlainTextEdit& field)
{
    // Highlighting lives in the extra formats of each block's layout and not in the document's own
    // character formats, so the layouts are read. The result follows the order of the paragraphs,
    // and r.start counts from the start of its block.
    QStringList out;
    for (QTextBlock b = field.document()->begin(); b.isValid(); b = b.next()) {
        for (const QTextLayout::FormatRange& r : b.layout()->formats()) {
            if (r.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline)
                out << b.text().mid(r.start, r.length);
        }
    }
    return out;
}

// The entries of the menu open now as they read ("Paste"), "|" for a separator.
QStringList entries()
{
    QStringList out;
    // "&Paste\tCtrl+V" comes out as "Paste": the mnemonic sign is removed and the text is cut at
    // the tab before the shortcut. With no popup open, or one that is not a QMenu, the list stays
    // empty.
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
        for (QAction* a : menu->actions())
            out << (a->isSeparator() ? QStringLiteral("|") : a->text().remove('&').section('\t', 0, 0));
    return out;
}

// What the menu that `open` brings up offers; the menu is closed unused.
QStringList entriesOfMenuOpenedBy(const std::function<bool()>& open)
{
    QStringList shown;
    // The callback is set up before `open` runs, so the entries are read while the menu is still
    // up.
    auto done = test::ui::whenMenuOpens([&shown] {
        shown = entries();
        QApplication::activePopupWidget()->close();
        return true;
    });
    // An empty list stands for a failed `open` as well as for a menu that did not come within 5
    // seconds.
    if (!open() || !QTest::qWaitFor([&] { return *done; }, 5000)) return {};
    return shown;
}

} // namespace

// The first tests call the parts directly: the choice of dictionary, the splitting into words, the
// checker by itself. The later ones type and click in a field on screen and read back its
// underlines and its menu.
class TestSpelling : public QObject {
    Q_OBJECT

    // A composer field on screen, checked with the system's English dictionary.
    struct Screen {
        QWidget window;
        // A child of the window, which deletes it.
        ComposerField* field;
        SpellChecker checker{{kSystemFolder}, QStringLiteral("en_US")};
        Screen()
        {
            window.resize(520, 120);
            field = new ComposerField(&window);
            field->setGeometry(10, 10, 500, 100);
            // Nothing here calls load(); ready() counts on the reading being started from the
            // field's side once it has a checker.
            field->spelling()->setChecker(&checker);
            window.show();
            window.activateWindow();
            field->setFocus();
        }
        // To be called before typing in tests that expect underlines: while the dictionary is not
        // read, every word counts as correct. The wait for the dictionary starts only after the
        // window has become active, since keys go to the focused field.
        bool ready()
        {
            return QTest::qWaitForWindowActive(&window) && QTest::qWaitFor([this] { return checker.isReady(); }, 20000);
        }
        QPoint at(int position) const
        {
            QTextCursor c(field->document());
            c.setPosition(position);
            return field->cursorRect(c).center() + QPoint(2, 0);
        }
    };

private slots:
    void theDictionaryFollowsTheLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("chosen"); // empty: none
        const QStringList all{"de_DE", "pt", "en_US"};
        QTest::newRow("the locale's own") << "de_DE" << all << "de_DE";
        // "pt_BR" has no file of its own here, so the part before the underscore is tried and
        // finds "pt".
        QTest::newRow("the language alone") << "pt_BR" << all << "pt";
        QTest::newRow("none for it: English") << "fr_FR" << all << "en_US";
        QTest::newRow("the C locale: English") << "C" << all << "en_US";
        // Joined to a folder, this locale would name a file outside it. The result is English even
        // though de_DE is present, so the name is not shortened to its last part either.
        QTest::newRow("a path as locale is not followed") << "../de_DE" << all << "en_US";
        QTest::newRow("no English either") << "fr_FR" << QStringList{"de_DE"} << "";
        QTest::newRow("no dictionary at all") << "de_DE" << QStringList{} << "";
    }

    void theDictionaryFollowsTheLocale()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, present);
        QFETCH(QString, chosen);
        // The empty folder is searched first, which shows that a folder without a match does not
        // end the search.
        QTemporaryDir empty;
        QTemporaryDir dir;
        for (const QString& language : present)
            writeDictionary(dir.path(), language, {"word"});
        const auto found = findDictionary(locale, {empty.path(), dir.path()});
        // Comparing presence first keeps the two "none" rows from reading a result that is not
        // there.
        QCOMPARE(found.has_value(), !chosen.isEmpty());
        if (found) {
            QCOMPARE(found->language, chosen);
            QCOMPARE(found->affPath, dir.path() + "/" + chosen + ".aff");
        }
    }

    void wordsThatAreNotChecked_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("checked");
        QTest::newRow("plain words") << "I havv a drem" << QStringList{"I", "havv", "a", "drem"};
        QTest::newRow("web address") << "see https://exmple.com/pth?q=wrd now" << QStringList{"see", "now"};
        // The host is recognised without a scheme, and the full stop that ends the sentence does
        // not bring it back as a word.
        QTest::newRow("bare host") << "on exmple.com." << QStringList{"on"};
        QTest::newRow("mention") << "hi @Annna and @Bobb," << QStringList{"hi", "and"};
        QTest::newRow("e-mail address") << "mail anna@exmple.org" << QStringList{"mail"};
        QTest::newRow("emoji") << "😀🙈 smiel 👍🏽" << QStringList{"smiel"};
        // A digit or an underscore takes out the whole token: "snake_case" gives neither "snake"
        // nor "case".
        QTest::newRow("digits and underscores") << "mp3 2nd snake_case 42" << QStringList{};
        // An apostrophe between letters belongs to the word, in both the straight and the curved
        // form; one at the edge is a quotation mark and is left off.
        QTest::newRow("apostrophes stay inside") << "don't 'quoted' it’s" << QStringList{"don't", "quoted", "it’s"};
        QTest::newRow("hyphens split") << "well-knwn -dash-" << QStringList{"well", "knwn", "dash"};
        QTest::newRow("other scripts") << "Straße Ünïcödé" << QStringList{"Straße", "Ünïcödé"};
        QTest::newRow("a word too long to judge") << QString(70, 'x') + " ok" << QStringList{"ok"};
        QTest::newRow("nothing") << "" << QStringList{};
    }

    void wordsThatAreNotChecked()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, checked);
        QCOMPARE(checkedWords(text), checked);
    }

    void theDictionaryJudgesAndSuggests()
    {
        SpellChecker checker({kSystemFolder}, QStringLiteral("en_US"));
        // Before it is read nothing is marked.
        QVERIFY(checker.isCorrect(u"helo"));
        QVERIFY(checker.suggestions(u"helo").isEmpty());
        checker.load();
        // Compared directly after load(), before the event loop runs again: load() returns while
        // the reading is still going on.
        QCOMPARE(checker.state(), SpellChecker::State::loading);
        QTRY_VERIFY_WITH_TIMEOUT(checker.isReady(), 20000);
        QCOMPARE(checker.language(), QStringLiteral("en_US"));
        QVERIFY(checker.isCorrect(u"hello"));
        QVERIFY(checker.isCorrect(u"Hello"));
        QVERIFY(!checker.isCorrect(u"helo"));
        QVERIFY(!checker.isCorrect(u"helo")); // the second answer comes from memory
        const QStringList offered = checker.suggestions(u"helo");
        QVERIFY(offered.contains("hello"));
        // The menu of the field shows these suggestions, so their number has to be bounded.
        QVERIFY(offered.size() <= SpellChecker::kMaxSuggestions);
        QVERIFY(checker.isCorrect(QString(500, 'q'))); // too long to judge
    }

    void aDictionaryInAnotherEncodingIsConverted()
    {
        QTemporaryDir dir;
        writeDictionary(dir.path(), "de_DE", {"Straße", "grün"}, "ISO8859-1");
        SpellChecker checker({dir.path()}, QStringLiteral("de_DE"));
        checker.load();
        QTRY_VERIFY_WITH_TIMEOUT(checker.isReady(), 20000);
        QVERIFY(checker.isCorrect(u"Straße"));
        QVERIFY(checker.isCorrect(u"grün"));
        // Without a word that is refused, the two checks above would also pass for a checker that
        // accepts everything.
        QVERIFY(!checker.isCorrect(u"grun"));
        // The suggestion has to come back converted from the dictionary's encoding, or its "ü"
        // would not match.
        QVERIFY(checker.suggestions(u"grun").contains("grün"));
        // A word the dictionary's encoding cannot hold is not judged.
        QVERIFY(checker.isCorrect(u"Ωmega"));
    }

    void withoutADictionaryNothingIsUnderlined()
    {
        QTemporaryDir nothing;
        // Made before any checker, so the message about the missing dictionary cannot be logged
        // ahead of the capture.
        test::LogCapture log;
        Screen screen;
        SpellChecker none({nothing.path()}, QStringLiteral("en_US"));
        screen.field->spelling()->setChecker(&none);
        // ready() would wait for the Screen's own checker, which the field no longer uses.
        QVERIFY(QTest::qWaitForWindowActive(&screen.window));
        QCOMPARE(none.state(), SpellChecker::State::unavailable);
        QVERIFY(log.contains("Spell checking is off: no dictionary was found"));
        QVERIFY(test::ui::type("I havv a drem "));
        QVERIFY(underlined(*screen.field).isEmpty());
    }

    void misspelledWordsTypedAreUnderlined()
    {
        test::LogCapture log;
        Screen screen;
        QVERIFY(screen.ready());
        // No space follows "drem", so it still counts as being typed, while "havv" was ended by
        // its space.
        QVERIFY(test::ui::type("I havv a drem"));
        // The word still being typed waits for its end.
        QCOMPARE(underlined(*screen.field), QStringList{"havv"});
        // The leading space ends "drem" and the comma ends "tomorow". "exmple" and "Annna" are
        // misspelled too, but they belong to an address and a mention.
        QVERIFY(test::ui::type(" tomorow, see www.exmple.com @Annna 😀"));
        QCOMPARE(underlined(*screen.field), (QStringList{"havv", "drem", "tomorow"}));
        // Moving away from a word being typed checks it.
        QVERIFY(test::ui::type(" wrng"));
        QCOMPARE(underlined(*screen.field).size(), 3);
        QVERIFY(test::ui::pressKey(Qt::Key_Home));
        QCOMPARE(underlined(*screen.field), (QStringList{"havv", "drem", "tomorow", "wrng"}));
        // A correction typed takes the line away.
        QVERIFY(test::ui::pressKey(Qt::Key_End));
        // Four presses remove "wrng" and leave the space before it, so "wrong " is typed as a word
        // of its own.
        for (int i = 0; i < 4; ++i)
            QVERIFY(test::ui::pressKey(Qt::Key_Backspace));
        QVERIFY(test::ui::type("wrong "));
        QCOMPARE(underlined(*screen.field), (QStringList{"havv", "drem", "tomorow"}));
        QVERIFY(screen.window.grab().save(test::outputDir() + "/spelling_underline.png"));
        // A paragraph longer than any message is left unchecked (a large paste).
        QString pasted;
        while (pasted.size() <= SpellingHighlighter::kMaxCheckedBlock)
            pasted += QStringLiteral("havv ");
        // The line break puts the paste into a block of its own. The limit counts per block, so
        // the underlines of the first paragraph have to stay.
        screen.field->insertPlainText(QStringLiteral("\n") + pasted);
        QCOMPARE(underlined(*screen.field), (QStringList{"havv", "drem", "tomorow"}));
        // Nothing typed reaches the log.
        for (const QString& line : log.lines())
            for (const char* word : {"havv", "drem", "tomorow", "wrong", "exmple"})
                QVERIFY2(!line.contains(QLatin1String(word)), qPrintable(line));
    }

    void aCorrectionIsChosenFromTheContextMenu()
    {
        Screen screen;
        QVERIFY(screen.ready());
        QVERIFY(test::ui::type("I havv a drem "));
        QStringList shown;
        // The choice is made inside the callback, while the menu is open; `shown` keeps what it
        // offered for the checks below.
        auto done = test::ui::whenMenuOpens([&shown] {
            shown = entries();
            QApplication::activePopupWidget()->grab().save(test::outputDir() + "/spelling_menu.png");
            return test::ui::chooseFromMenu("have");
        });
        QVERIFY(test::ui::click(screen.field->viewport(), screen.at(3), Qt::RightButton));
        QTRY_VERIFY(*done);
        // The corrections first, then the field's own entries.
        QCOMPARE(shown.first(), QStringLiteral("have"));
        // At most kMaxSuggestions corrections, one separator and ten entries of the field itself.
        QVERIFY(shown.size() <= SpellChecker::kMaxSuggestions + 1 + 10);
        // With the corrections on top, the index of the first separator is their number: "have"
        // followed by "|" gives 1.
        const qsizetype separator = shown.indexOf("|");
        QVERIFY(separator > 0 && separator <= SpellChecker::kMaxSuggestions);
        QVERIFY(shown.mid(separator).contains("Paste"));
        QCOMPARE(screen.field->toPlainText(), QStringLiteral("I have a drem "));
        QCOMPARE(underlined(*screen.field), QStringList{"drem"});
        // One step of Undo takes the correction back.
        QVERIFY(test::ui::pressKey(Qt::Key_Z, Qt::ControlModifier));
        QCOMPARE(screen.field->toPlainText(), QStringLiteral("I havv a drem "));

        // A correct word gets the field's menu alone.
        shown = entriesOfMenuOpenedBy(
            [&] { return test::ui::click(screen.field->viewport(), screen.at(1), Qt::RightButton); });
        // This also fails for an empty list, and so protects the call of first() below.
        QVERIFY(shown.contains("Paste"));
        QVERIFY(!shown.contains("have"));
        QVERIFY(shown.first() != QStringLiteral("No suggestions"));

        // Shift+F10 opens it for the word at the cursor.
        QVERIFY(test::ui::pressKey(Qt::Key_End));
        // The text has 14 characters and End puts the cursor behind the last space. Two steps left
        // give position 12, inside "drem" (9 to 13).
        QVERIFY(test::ui::pressKey(Qt::Key_Left));
        QVERIFY(test::ui::pressKey(Qt::Key_Left));
        done = test::ui::whenMenuOpens([] { return test::ui::chooseFromMenuWithKeys("dream"); });
        QVERIFY(test::ui::pressKey(Qt::Key_F10, Qt::ShiftModifier));
        QTRY_VERIFY(*done);
        // "havv" is still there because the undo above brought it back; only the word at the
        // cursor is replaced.
        QCOMPARE(screen.field->toPlainText(), QStringLiteral("I havv a dream "));
    }

    void aWordWithoutCorrectionsSaysSo()
    {
        Screen screen;
        QVERIFY(screen.ready());
        // The space ends the word, so it is judged as a finished one.
        QVERIFY(test::ui::type("qxqxqzzvq "));
        const QStringList shown = entriesOfMenuOpenedBy(
            [&] { return test::ui::click(screen.field->viewport(), screen.at(2), Qt::RightButton); });
        // mid() on a shorter list returns what there is, so a missing menu shows up as a failed
        // comparison and not as an access past the end.
        QCOMPARE(shown.mid(0, 2), (QStringList{"No suggestions", "|"}));
    }
};

QTEST_MAIN(TestSpelling)
#include "test_spelling.moc"
