// The emoji picker: the Unicode set read from the system, groups, search,
// recently used, skin tones, and choosing with the pointer and the keys.

#include "fake_time.h"
#include "input_actions.h"
#include "models/conversation.h"
#include "session_conversations.h"
#include "test_env.h"
#include "ui/widgets/editor_widget.h"
#include "ui/widgets/emoji_picker.h"
#include "util/emoji_catalog.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace vx;

namespace {

// A few lines in the file's own format, with what a reader must leave out.
const char kFixture[] = R"(# emoji-test.txt
# group: Smileys & Emotion

# subgroup: face-smiling
1F600                                  ; fully-qualified     # 😀 E1.0 grinning face
263A FE0F                              ; fully-qualified     # ☺️ E0.6 smiling face
263A                                   ; unqualified         # ☺ E0.6 smiling face

# group: People & Body

# subgroup: hand-fingers-partial
270C FE0F                              ; fully-qualified     # ✌️ E0.6 victory hand
270C                                   ; unqualified         # ✌ E0.6 victory hand
270C 1F3FB                             ; fully-qualified     # ✌🏻 E1.0 victory hand: light skin tone
270C 1F3FF                             ; fully-qualified     # ✌🏿 E1.0 victory hand: dark skin tone
1F9D1 200D 1F4BB                       ; fully-qualified     # 🧑‍💻 E12.1 technologist
1F9D1 1F3FD 200D 1F4BB                 ; fully-qualified     # 🧑🏽‍💻 E12.1 technologist: medium skin tone
1F9D1 200D 1F91D 200D 1F9D1            ; fully-qualified     # 🧑‍🤝‍🧑 E12.0 people holding hands
1F9D1 1F3FB 200D 1F91D 200D 1F9D1 1F3FF ; fully-qualified    # 🧑🏻‍🤝‍🧑🏿 E12.1 people holding hands: light skin tone, dark skin tone
1F46E 1F3FC 200D 2642                  ; minimally-qualified # 👮🏼‍♂ E4.0 man police officer: medium-light skin tone
1F590 1F3FE                            ; fully-qualified     # 🖐🏾 E1.0 hand with fingers splayed: medium-dark skin tone
not a line of the format
ZZZZ                                   ; fully-qualified     # ? E1.0 broken code point

# group: Component
1F3FB                                  ; component           # 🏻 E1.0 light skin tone
)";

QStringList texts(const QList<Emoji>& list)
{
    QStringList out;
    for (const Emoji& e : list)
        out << e.text;
    return out;
}

int rowOf(EmojiListModel* model, const QString& text)
{
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->at(row).text == text) return row;
    return -1;
}

// A composer in a window, as the conversation page shows it.
struct Screen {
    test::FakeTimeSource clock;
    std::shared_ptr<Conversation> conversation = test::conversations().byVXPinAndName(7, "Eve", std::nullopt);
    QWidget window;
    EditorWidget* editor = nullptr;

    Screen()
    {
        window.resize(760, 420);
        editor = new EditorWidget(*conversation, EmojiCatalog::shared(), nullptr, &window);
        editor->setGeometry(0, 0, 760, 420);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    ~Screen() { clock.advance(60'000); }

    EmojiPicker* picker() const { return editor->findChild<EmojiPicker*>(); }

    bool openPanel()
    {
        if (!test::ui::click(editor->emojiButton())) return false;
        return QTest::qWaitFor([this] { return picker() && picker()->isVisible(); });
    }

    bool clickEmoji(const QString& text, Qt::MouseButton button = Qt::LeftButton)
    {
        const int row = rowOf(picker()->model(), text);
        if (row < 0) return false;
        QListView* grid = picker()->grid();
        const QModelIndex index = picker()->model()->index(row);
        if (button != Qt::LeftButton)
            return test::ui::click(grid->viewport(), grid->visualRect(index).center(), button);
        return test::ui::scrollAndClickAt(grid->viewport(), [grid, index] { return grid->visualRect(index); });
    }

    // Runs `inMenu` once the skin-tone menu shows (it runs inside the click or
    // the key that opened it).
    static std::shared_ptr<bool> whenMenuOpens(std::function<bool()> inMenu)
    {
        return test::ui::whenMenuOpens(std::move(inMenu));
    }

    void shoot(const QString& name) { QVERIFY(window.grab().save(test::outputDir() + "/" + name + ".png")); }
};

} // namespace

class TestEmojiPicker : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QDir().mkpath(test::outputDir()); }
    void init() { EmojiCatalog::shared().clearRecent(); }

    void readsFullyQualifiedEmojiAndFoldsSkinTones()
    {
        const QList<EmojiGroup> groups = parseEmojiTest(QByteArray(kFixture));
        QCOMPARE(groups.size(), 2); // the components are no group of their own
        QCOMPARE(groups[0].name, QStringLiteral("Smileys & Emotion"));
        QCOMPARE(texts(groups[0].emojis), (QStringList{"😀", "☺️"}));
        QCOMPARE(groups[0].emojis[1].name, QStringLiteral("smiling face"));

        const QList<Emoji>& people = groups[1].emojis;
        QCOMPARE(texts(people), (QStringList{"✌️", "🧑‍💻", "🧑‍🤝‍🧑", "🖐🏾"}));
        // A toned form drops the presentation selector of its base.
        QCOMPARE(people[0].tones, (QStringList{"✌🏻", "✌🏿"}));
        QCOMPARE(people[0].toneNames[1], QStringLiteral("victory hand: dark skin tone"));
        QCOMPARE(people[1].tones, (QStringList{"🧑🏽‍💻"}));
        QCOMPARE(people[2].tones, (QStringList{"🧑🏻‍🤝‍🧑🏿"}));
        // A toned emoji without its plain form in the file still shows.
        QCOMPARE(people[3].name, QStringLiteral("hand with fingers splayed: medium-dark skin tone"));
        QVERIFY(people[3].tones.isEmpty());
        QCOMPARE(groups[1].icon, QStringLiteral("👋"));
    }

    void offersEveryEmojiOfTheSystemSet()
    {
        QFile file(EmojiCatalog::systemFile());
        QVERIFY2(file.open(QIODevice::ReadOnly), "the Unicode emoji list is installed by scripts/setup");
        const QByteArray text = file.readAll();
        int fullyQualified = 0;
        QStringList groupNames;
        for (const QByteArray& line : text.split('\n')) {
            if (line.contains("; fully-qualified")) ++fullyQualified;
            if (line.startsWith("# group: ") && !line.endsWith("Component"))
                groupNames << QString::fromUtf8(line.mid(9));
        }

        EmojiCatalog catalog;
        test::LogCapture log;
        QStringList shownGroups;
        QSet<QString> seen;
        int offered = 0;
        for (const EmojiGroup& g : catalog.groups()) {
            shownGroups << g.name;
            QVERIFY(!g.icon.isEmpty());
            for (const Emoji& e : g.emojis) {
                QVERIFY2(!e.name.isEmpty(), qPrintable(e.text));
                offered += 1 + static_cast<int>(e.tones.size());
                seen.insert(e.text);
                for (const QString& t : e.tones)
                    seen.insert(t);
            }
        }
        QVERIFY(!catalog.isBuiltIn());
        QCOMPARE(shownGroups, groupNames);
        QCOMPARE(offered, fullyQualified);
        QCOMPARE(int(seen.size()), fullyQualified);
        QVERIFY(log.lines().isEmpty());
    }

    void aMissingListFallsBackToABuiltInSetAndSaysSo()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("emoji-test.txt");
        test::LogCapture log;
        EmojiCatalog catalog(path);
        QVERIFY(log.lines().isEmpty()); // nothing is read before the picker asks
        QVERIFY(!catalog.groups().isEmpty());
        QVERIFY(catalog.isBuiltIn());
        QVERIFY(log.contains("Emoji list not found at " + path));
        QCOMPARE(catalog.search("thumbs").value(0).text, QStringLiteral("👍"));
    }

    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("first");   // the results begin with these
        QTest::addColumn<QString>("contains");    // and hold this one (empty: no check)
        QTest::addColumn<QString>("notContains"); // but not this one
        QTest::newRow("a whole name") << "thumbs up" << QStringList{"👍"} << ""
                                      << "👎";
        QTest::newRow("word starts, any case") << "GRINNING SQU" << QStringList{"😆"} << ""
                                               << "";
        QTest::newRow("a word inside a hyphenated one") << "eyes" << QStringList{} << "😍"
                                                        << "";
        QTest::newRow("prefix of a word, not inside one") << "cat" << QStringList{} << "🐱"
                                                          << "🦎";
        QTest::newRow("flags by country") << "flag germany" << QStringList{"🇩🇪"} << ""
                                          << "";
        QTest::newRow("nothing") << "zzqqxx" << QStringList{} << ""
                                 << "😀";
    }

    void search()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, first);
        QFETCH(QString, contains);
        QFETCH(QString, notContains);
        EmojiCatalog catalog;
        const QStringList found = texts(catalog.search(query));
        QCOMPARE(found.mid(0, first.size()), first);
        if (!contains.isEmpty()) QVERIFY(found.contains(contains));
        if (!notContains.isEmpty()) QVERIFY(!found.contains(notContains));
        if (query == "zzqqxx") QVERIFY(found.isEmpty());
    }

    void recentlyUsedComesFirstAndStaysBounded()
    {
        EmojiCatalog catalog;
        catalog.noteUsed("😺");
        catalog.noteUsed("👋🏽");
        catalog.noteUsed("😺");
        QCOMPARE(texts(catalog.recent()), (QStringList{"😺", "👋🏽"}));
        QCOMPARE(catalog.recent()[1].name, QStringLiteral("waving hand: medium skin tone"));
        // In a search, what was used lately leads.
        QCOMPARE(catalog.search("cat").value(0).text, QStringLiteral("😺"));
        QVERIFY(catalog.search("cat").value(1).text != QStringLiteral("😺"));
        for (const EmojiGroup& g : catalog.groups())
            for (const Emoji& e : g.emojis)
                catalog.noteUsed(e.text);
        QCOMPARE(int(catalog.recent().size()), EmojiCatalog::kMaxRecent);
        catalog.clearRecent();
        QVERIFY(catalog.recent().isEmpty());
    }

    void pickerShowsAGroupAndASearch()
    {
        Screen screen;
        QVERIFY(screen.openPanel());
        EmojiPicker* picker = screen.picker();
        QCOMPARE(picker->shownName(), QStringLiteral("Smileys & Emotion"));
        QVERIFY(picker->model()->rowCount() > 100);
        QCOMPARE(picker->model()->at(0).text, QStringLiteral("😀"));
        QCOMPARE(picker->tabs()->count(), int(EmojiCatalog::shared().groups().size()));
        QVERIFY(picker->searchField()->hasFocus());
        screen.shoot("emoji_picker_group");

        // Another group by its tab.
        QVERIFY(test::ui::click(picker->tabs(), picker->tabs()->tabRect(3).center()));
        QCOMPARE(picker->shownName(), QStringLiteral("Food & Drink"));

        QVERIFY(test::ui::click(picker->searchField()));
        QVERIFY(test::ui::type("cat"));
        QCOMPARE(picker->shownName(), QStringLiteral("Search"));
        const QStringList found = texts(EmojiCatalog::shared().search("cat"));
        QCOMPARE(picker->model()->rowCount(), int(found.size()));
        QVERIFY(rowOf(picker->model(), "🐈") >= 0);
        screen.shoot("emoji_picker_search");

        QVERIFY(test::ui::type("zzqq"));
        QVERIFY(!picker->grid()->isVisible());
        QVERIFY(picker->findChild<QLabel*>()->isVisible());
    }

    void choosingByClickInsertsAndComesFirstNextTime()
    {
        Screen screen;
        QVERIFY(screen.openPanel());
        QVERIFY(screen.clickEmoji("😂"));
        QCOMPARE(screen.editor->field()->toPlainText(), QStringLiteral("😂 "));
        QVERIFY(screen.editor->sendButton()->isEnabled());
        QVERIFY(screen.clickEmoji("😉"));
        QCOMPARE(screen.editor->field()->toPlainText(), QStringLiteral("😂 😉 "));

        // Closed and opened again: recently used first, the newest first.
        QVERIFY(test::ui::click(screen.editor->emojiButton()));
        QVERIFY(!screen.picker()->isVisible());
        QVERIFY(screen.openPanel());
        EmojiPicker* picker = screen.picker();
        QCOMPARE(picker->tabs()->currentIndex(), 0);
        QCOMPARE(picker->shownName(), QStringLiteral("Recently used"));
        QCOMPARE(texts({picker->model()->at(0), picker->model()->at(1)}), (QStringList{"😉", "😂"}));
        screen.shoot("emoji_picker_recent");

        // Enter in the search field chooses the first match.
        QVERIFY(test::ui::type("thumbs up"));
        QVERIFY(test::ui::pressKey(Qt::Key_Return));
        QCOMPARE(screen.editor->field()->toPlainText(), QStringLiteral("😂 😉 👍 "));
    }

    void aSkinToneCanBeChosenWithThePointerOrTheKeys()
    {
        Screen screen;
        QVERIFY(screen.openPanel());
        EmojiPicker* picker = screen.picker();
        QVERIFY(test::ui::type("waving hand"));
        QCOMPARE(picker->model()->at(0).text, QStringLiteral("👋"));
        QCOMPARE(int(picker->model()->at(0).tones.size()), 5);

        // A right click offers the tones.
        auto done = Screen::whenMenuOpens([] {
            QMenu* menu = test::ui::openMenu();
            if (!menu || menu->actions().size() != 6) return false;
            return test::ui::chooseFromMenu("👋🏽");
        });
        QVERIFY(screen.clickEmoji("👋", Qt::RightButton));
        QTRY_VERIFY(*done);
        QCOMPARE(screen.editor->field()->toPlainText(), QStringLiteral("👋🏽 "));

        // From the keyboard: down into the grid, the Menu key, arrows and Enter.
        QVERIFY(test::ui::click(picker->searchField()));
        QVERIFY(test::ui::pressKey(Qt::Key_Down));
        QVERIFY(picker->grid()->hasFocus());
        done = Screen::whenMenuOpens([] { return test::ui::chooseFromMenuWithKeys("👋🏿"); });
        QVERIFY(test::ui::pressKey(Qt::Key_Menu));
        QTRY_VERIFY(*done);
        QCOMPARE(screen.editor->field()->toPlainText(), QStringLiteral("👋🏽 👋🏿 "));
        // Enter on the grid chooses the plain form.
        QVERIFY(test::ui::pressKey(Qt::Key_Return));
        QCOMPARE(screen.editor->field()->toPlainText(), QStringLiteral("👋🏽 👋🏿 👋 "));
        QCOMPARE(texts(EmojiCatalog::shared().recent()).mid(0, 3), (QStringList{"👋", "👋🏿", "👋🏽"}));
    }
};

QTEST_MAIN(TestEmojiPicker)
#include "test_emoji_picker.moc"
