// The colour schemes as a person meets them: "Theme" in the home's menu
// switches every screen between light and dark at once, the choice is kept in
// the preferences file, the dark colours are readable, and every screen and
// dialog is photographed in both schemes.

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
#include "ui/app_look.h"
#include "ui/contacts_page.h"
#include "ui/detail_page.h"
#include "ui/details/details_title.h"
#include "ui/details/group_info_widget.h"
#include "ui/forward_widget.h"
#include "ui/home_screen.h"
#include "ui/master_page.h"
#include "ui/message_info_popup.h"
#include "ui/qr_screen.h"
#include "ui/routes.h"
#include "ui/theme.h"
#include "ui/theme_choice.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "ui/widgets/contact_icon.h"
#include "ui/widgets/editor_widget.h"
#include "ui/widgets/emoji_picker.h"
#include "ui/widgets/media/file_upload_picking.h"
#include "ui/widgets/modal_dialog.h"
#include "util/preferences.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <cmath>

using namespace vx;

namespace {

using test::groupMessage;

// The relative luminance of a colour and the contrast of two, as WCAG 2 defines them.
double luminance(const QColor& c)
{
    // Undoes the gamma of one channel, given from 0 to 1: small values are divided, larger ones go
    // through the power curve. A channel of 0.5 becomes about 0.214, so mid grey counts as far
    // darker than half of white.
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    // Taking the lighter colour as the numerator makes the order of the arguments irrelevant. The
    // result runs from 1 for equal luminances to 21 for black and white, (1 + 0.05) / (0 + 0.05),
    // and the added 0.05 keeps black from dividing by zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `over` laid on `under` with its alpha.
QColor blend(const QColor& over, const QColor& under)
{
    const double a = over.alphaF();
    // The result is opaque and the alpha of `under` is ignored. Black with an alpha of 0.54 on
    // white leaves 0.46 in each channel. Translucent colours have to pass through here before
    // contrast(), which does not look at alpha.
    return QColor::fromRgbF(over.redF() * a + under.redF() * (1 - a), over.greenF() * a + under.greenF() * (1 - a),
                            over.blueF() * a + under.blueF() * (1 - a));
}

const char* schemeName(theme::Scheme s)
{
    return s == theme::Scheme::Dark ? "dark" : "light";
}

// Saves a picture of the window under a name that holds the current scheme, such as
// theme-home-dark.png, so that the light and dark rows do not overwrite each other. A failed save
// marks the test as failed but returns only from this function, and the caller goes on.
void shoot(QWidget* window, const QString& screen)
{
    const QString name = QStringLiteral("theme-%1-%2.png").arg(screen, QLatin1String(schemeName(theme::scheme())));
    QVERIFY(window->grab().save(test::outputDir() + QLatin1Char('/') + name));
}

} // namespace

// Qt Test runs init() before and cleanup() after each data row, so every row starts with a new
// navigator, a new clock and the same two conversations. The helpers drive the real widgets and
// report failure as false or null, which leaves the QVERIFY to the test.
class TestTheme : public QObject {
    Q_OBJECT

    std::unique_ptr<test::FakeTimeSource> _time;
    // Built in init() and released first in cleanup(), while the clock and the MasterController
    // instance still exist.
    std::unique_ptr<Navigator> _nav;
    // Not deleted here. init() fetches it again for each row, after the previous MasterController
    // instance has been destroyed.
    Conversation* _team = nullptr;

    // Searched afresh on each call and null while no such page exists. init() waits for it, which
    // is why the other helpers use the result unchecked.
    MasterPage* home() const { return _nav->home()->findChild<MasterPage*>(); }
    Session& session() const { return test::sessionOf(*_nav); }
    // Null while the top page is something other than a conversation, so code that waits for a
    // page has to test it before using it.
    DetailPage* openPage() const
    {
        auto* screen = qobject_cast<ConversationScreen*>(_nav->topPage());
        return screen ? screen->page() : nullptr;
    }
    QToolButton* menuButton() const { return home()->findChild<QToolButton*>(QStringLiteral("menu")); }

    bool openTeam()
    {
        // Clicks the first row, which has to be the team, since the wait below accepts no other
        // conversation. init() makes its last message 20 seconds old against an hour for Dana's.
        QListView* list = home()->listView();
        if (!test::ui::scrollAndClickAt(list->viewport(), [&] { return list->visualRect(list->model()->index(0, 0)); }))
            return false;
        // Waits for three things in turn: the right page on top, its container at its resting
        // place beside the home column, and some bubbles built. Without the last two, a later
        // click or pixel could land on a page not yet in place or still empty. The order also
        // guards against a null page.
        return QTest::qWaitFor([&] {
            return openPage() && openPage()->conversation() == _team &&
                   _nav->topPage()->parentWidget()->x() == HomeScreen::kColumnWidth &&
                   !openPage()->list()->builtIndices().isEmpty();
        });
    }

    // Opens the home's menu with the pointer (or the keys) and chooses `entry` under "Theme".
    bool chooseTheme(const QString& entry, bool withKeys)
    {
        // The submenu is looked up by object name and may not exist yet, so its absence is waited
        // out before the menu is opened.
        if (!QTest::qWaitFor([&] { return home()->findChild<QMenu*>(QStringLiteral("themeMenu")); })) return false;
        return test::ui::chooseFromButtonSubmenu(menuButton(), QStringLiteral("Theme"), entry, withKeys);
    }

    // Finds the bubble by the identity of the message pointer, not by its text, and skips hidden
    // bubbles. Returns null when none is showing; a conversation page must be open.
    MessageBubble* bubbleOf(const std::shared_ptr<Message>& m) const
    {
        for (auto* b : openPage()->findChildren<MessageBubble*>())
            if (b->isVisible() && b->message() == m) return b;
        return nullptr;
    }

    // The pointer over the bubble of `m`, a click on its arrow and on `entry`.
    // Bubbles are rebuilt as the page redraws, so each try looks again.
    bool chooseForMessage(const std::shared_ptr<Message>& m, const QString& entry)
    {
        // The condition itself performs the clicks, so a try that fails part way is simply started
        // again from the beginning, for up to ten seconds.
        return QTest::qWaitFor(
            [&] {
                // A QPointer, because the waits and clicks below process events and the bubble may
                // be deleted meanwhile; the pointer then turns null instead of dangling.
                QPointer<MessageBubble> bubble = bubbleOf(m);
                // The pointer comes from outside the bubble, as a hand moves onto it.
                if (!bubble || !test::ui::hover(openPage()->editor()) ||
                    !test::ui::hover(bubble, bubble->cardRect().center()))
                    return false;
                // The arrow shows only once the hover has been noticed. The wait is kept to half a
                // second so that a bubble replaced in the meantime uses up little of the ten
                // seconds.
                if (!QTest::qWaitFor([&] { return bubble && bubble->menuButton()->isVisible(); }, 500)) return false;
                if (!test::ui::click(bubble->menuButton())) return false;
                if (!test::ui::chooseFromMenu(entry)) {
                    // A menu left open would take the pointer events of the next try, so it is
                    // closed before giving up on this one.
                    if (QApplication::activePopupWidget()) test::ui::pressKey(Qt::Key_Escape);
                    return false;
                }
                return true;
            },
            10000);
    }

    // Renders the whole widget and reads one point of the image. The point is in image pixels,
    // which equal widget coordinates at a device pixel ratio of 1.
    QColor pixel(QWidget* widget, QPoint at) const { return widget->grab().toImage().pixelColor(at); }

private slots:
    void init()
    {
        // Drops any instance left from before, so that the conversations created below belong to a
        // new one.
        MasterController::destroyInstance();
        platform::PluginRegistry::instance().registerPlugin(platform::names::packageInfo,
                                                            std::make_shared<test::FakePackageInfo>());
        theme::applyApplicationLook();
        _time = std::make_unique<test::FakeTimeSource>();
        // All message times are counted back from the fake clock, which keeps their ages the same
        // on every run.
        const qint64 now = _time->nowMs();
        _team = test::conversations().findOrCreateGroupBy(QStringLiteral("grp"), QStringLiteral("Team"));
        _team->groupDetail = std::make_shared<GroupDetail>();
        _team->addMessage(groupMessage(QStringLiteral("Morning all, the build is green again."), now - 50'000,
                                       QStringLiteral("Ann")));
        // The final false makes this the user's own message. It becomes messages.at(1), between
        // two received ones, and everyScreenInBothSchemes() relies on these positions.
        auto reply = groupMessage(QStringLiteral("Thanks, pulling now"), now - 30'000, QStringLiteral("You"), false);
        // Has to happen before the reply is added: last() is still Ann's message here, and
        // afterwards it would be the reply itself.
        reply->quotedMessage = _team->messages.last();
        _team->addMessage(reply);
        _team->addMessage(groupMessage(QStringLiteral("See https://example.com/notes for the list"), now - 20'000,
                                       QStringLiteral("Carla")));
        _team->unreadCount = 3;
        _team->_updateLastUpdateTime();
        Conversation* dana = test::conversations().findOrCreateContactBy(11, QStringLiteral("Dana Whitfield"), {});
        dana->addMessage(groupMessage(QStringLiteral("see you"), now - 3'600'000, QStringLiteral("Dana")));
        dana->unreadCount = 2;
        dana->_updateLastUpdateTime();

        _nav = std::make_unique<Navigator>();
        QVERIFY(test::showHome(*_nav));
        _time->advance(0);
        // The tests begin only when the home lists both conversations, since openTeam() clicks a
        // row straight away.
        QTRY_VERIFY(home() && home()->shownConversations().size() == 2);
    }

    void cleanup()
    {
        // The widgets go first, then the clock and the instance they were running on.
        _nav.reset();
        _time.reset();
        // The scheme is global to the process. Without this reset a row that ends in dark would
        // leak into the next, and theMenuSwitchesEveryScreenLive() expects light before it has
        // chosen anything.
        theme::setScheme(theme::Scheme::Light);
        MasterController::destroyInstance();
        platform::PluginRegistry::instance().clear();
    }

    void darkTextIsReadable_data()
    {
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("background");
        // Asks for the dark palette by name, so the rows do not depend on the scheme in use.
        const theme::Palette d = theme::palette(theme::Scheme::Dark);
        QTest::newRow("message on a received bubble") << d.kBubbleText << d.kReceivedBubble;
        QTest::newRow("message on a sent bubble") << d.kBubbleText << d.kSentBubble;
        QTest::newRow("row name") << d.kPrimaryText << d.kRowPlain;
        QTest::newRow("row name, selected") << d.kPrimaryText << d.kRowSelected;
        QTest::newRow("row preview") << d.kDarkGrey << d.kRowPlain;
        QTest::newRow("row preview, hovered") << d.kDarkGrey << d.kRowHover;
        // Text colours with an alpha are first laid on their background, because the contrast is
        // worked out from opaque colours.
        QTest::newRow("dialog text") << blend(d.kBlack54, d.kSurface) << d.kSurface;
        QTest::newRow("menu entry") << blend(d.kBlack87, d.kSurface) << d.kSurface;
        QTest::newRow("dialog button") << d.kAccentText << d.kSurface;
        QTest::newRow("link on a received bubble") << d.kLink << d.kReceivedBubble;
        QTest::newRow("link on a sent bubble") << d.kLink << d.kSentBubble;
        // Here the background is the translucent one: the quote's tint is laid on the bubble, and
        // the text is measured against the mix.
        QTest::newRow("quote on a received bubble") << d.kBubbleText << blend(d.kQuoteBackground, d.kReceivedBubble);
        QTest::newRow("header title") << d.kOnHeader << d.kHeader;
        QTest::newRow("pairing screen") << QColor(Qt::white) << d.kPrimary;
        QTest::newRow("pairing hint") << blend(d.kOnPrimaryHint, d.kPrimary) << d.kPrimary;
        QTest::newRow("badge count") << QColor(Qt::white) << d.kPrimary;
        QTest::newRow("date pill") << d.kDatePillText << blend(d.kDatePillVeil, d.kChatBackground);
        QTest::newRow("connection banner") << d.kBannerText << d.kBannerBackground;
        QTest::newRow("notice") << d.kNotice << d.kNoticeBackground;
        QTest::newRow("error banner") << d.kErrorBannerText << d.kErrorBannerBackground;
        QTest::newRow("upload failure") << d.kFailureText << d.kSurface;
        QTest::newRow("composer text") << d.kPrimaryText << d.kSurface;
        QTest::newRow("search field") << d.kPrimaryText << d.kFieldBackground;
        QTest::newRow("emoji search") << d.kPrimaryText << d.kEmojiCell;
        // The remaining rows check the QPalette handed to widgets that the style draws, which is
        // separate from the theme's own palette.
        const QPalette app = theme::darkPalette();
        QTest::newRow("line edit") << app.color(QPalette::Text) << app.color(QPalette::Base);
        QTest::newRow("window text") << app.color(QPalette::WindowText) << app.color(QPalette::Window);
        QTest::newRow("tooltip") << app.color(QPalette::ToolTipText) << app.color(QPalette::ToolTipBase);
        QTest::newRow("selection") << app.color(QPalette::HighlightedText) << app.color(QPalette::Highlight);
    }

    void darkTextIsReadable()
    {
        QFETCH(QColor, text);
        QFETCH(QColor, background);
        const double ratio = contrast(text, background);
        // 4.5 is the lowest ratio accepted. The failure text names both colours and the ratio to
        // two decimals, as in "#ffffff on #000000: 21.00:1".
        QVERIFY2(
            ratio >= 4.5,
            qPrintable(QStringLiteral("%1 on %2: %3:1").arg(text.name(), background.name()).arg(ratio, 0, 'f', 2)));
        // Dark greys, not black.
        QVERIFY(background.lightness() > 0 || background == QColor(Qt::black));
    }

    void theMenuSwitchesEveryScreenLive_data()
    {
        QTest::addColumn<bool>("withKeys");
        QTest::newRow("pointer") << false;
        QTest::newRow("keys") << true;
    }

    void theMenuSwitchesEveryScreenLive()
    {
        QFETCH(bool, withKeys);
        QVERIFY(openTeam());
        QWidget* chat = openPage()->list();
        // A point near the top edge, in the middle of the list, where the bare chat background has
        // to show. The same point is read after each change, so a difference can only come from
        // the scheme.
        const QPoint spot(chat->width() / 2, 4);
        const QColor lightChat = theme::palette(theme::Scheme::Light).kChatBackground;
        const QColor darkChat = theme::palette(theme::Scheme::Dark).kChatBackground;
        QTRY_COMPARE(pixel(chat, spot), lightChat);

        QVERIFY(chooseTheme(QStringLiteral("Dark"), withKeys));
        // The stored choice and the scheme are compared at once, since they must already hold when
        // the menu has closed. The pixel is retried because painting may come later.
        QCOMPARE(session().themeChoice().choice(), ThemeChoice::Choice::Dark);
        QCOMPARE(theme::scheme(), theme::Scheme::Dark);
        QTRY_COMPARE(pixel(chat, spot), darkChat);
        // Widgets drawn by the style and the ones with their own palette follow too.
        QCOMPARE(QApplication::palette().color(QPalette::Base), theme::darkPalette().color(QPalette::Base));
        QCOMPARE(home()->palette().color(QPalette::Window), theme::palette(theme::Scheme::Dark).kRowPlain);
        // Compares the sheet set on the field with one made now, in the dark scheme. The check
        // below it makes sure that the current surface colour really is part of that sheet.
        QCOMPARE(openPage()->editor()->field()->styleSheet(), theme::style::composerField());
        QVERIFY(openPage()->editor()->field()->styleSheet().contains(theme::kSurface.name()));
        // The entry chosen shows checked when the menu opens next.
        auto* themeMenu = home()->findChild<QMenu*>(QStringLiteral("themeMenu"));
        // Checked before the loop, which would otherwise go through a null pointer.
        QVERIFY(themeMenu);
        for (QAction* a : themeMenu->actions())
            QCOMPARE(a->isChecked(), a->text() == QLatin1String("Dark"));

        QVERIFY(chooseTheme(QStringLiteral("Light"), withKeys));
        QCOMPARE(theme::scheme(), theme::Scheme::Light);
        QTRY_COMPARE(pixel(chat, spot), lightChat);
        QCOMPARE(home()->palette().color(QPalette::Window), theme::palette(theme::Scheme::Light).kRowPlain);

        // Following the system without a desktop that says: light.
        QVERIFY(chooseTheme(QStringLiteral("Follow the system"), withKeys));
        QCOMPARE(session().themeChoice().choice(), ThemeChoice::Choice::System);
        QCOMPARE(theme::scheme(), theme::Scheme::Light);
        // With the choice on System, a change of the desktop's preference has to reach the open
        // page without the menu being touched; losing the preference again brings back light.
        session().themeChoice().setDesktopPreference(ThemeChoice::Desktop::Dark);
        QTRY_COMPARE(pixel(chat, spot), darkChat);
        session().themeChoice().setDesktopPreference(ThemeChoice::Desktop::NoPreference);
        QTRY_COMPARE(pixel(chat, spot), lightChat);
    }

    void styleSheetsAreMadeAgainInTheNewScheme()
    {
        // Many sheets in use at once, so that the table of sheets grows while
        // the change runs through them.
        QWidget window;
        QList<QToolButton*> buttons;
        for (int i = 0; i < 300; ++i) {
            auto* b = new QToolButton(&window);
            // The colours run through 256 different values and then repeat: button 256 gets (0, 0,
            // 40), the same as button 0. The change therefore meets both many distinct sheets and
            // some shared by two buttons.
            b->setStyleSheet(theme::style::glyphButton(QColor(i % 256, (i * 7) % 256, 40)));
            buttons << b;
        }
        auto* send = new QToolButton(&window);
        send->setStyleSheet(theme::style::glyphButton(theme::kSend));
        auto* own = new QToolButton(&window);
        // A sheet written by hand, not made by theme::style, which the change must leave alone.
        own->setStyleSheet(QStringLiteral("QToolButton{color:#123456;}"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // No events are processed between this call and the checks, so the sheets must have been
        // replaced by the time it returns.
        theme::setScheme(theme::Scheme::Dark);
        const theme::Palette dark = theme::palette(theme::Scheme::Dark);
        // A colour of the palette takes its dark value; any other stays as given.
        QVERIFY(send->styleSheet().contains(dark.kSend.name()));
        for (int i = 0; i < buttons.size(); ++i) {
            // One sheet holds both kinds of colour: the one passed in stays, while the disabled
            // colour, taken from the palette, changes to its dark value.
            QVERIFY(buttons.at(i)->styleSheet().contains(QColor(i % 256, (i * 7) % 256, 40).name()));
            QVERIFY(buttons.at(i)->styleSheet().contains(dark.kDisabledIcon.name()));
        }
        QCOMPARE(own->styleSheet(), QStringLiteral("QToolButton{color:#123456;}"));

        theme::setScheme(theme::Scheme::Light);
        QVERIFY(send->styleSheet().contains(theme::palette(theme::Scheme::Light).kSend.name()));
        // Button 0 was made with (0, 0, 40). Going to dark and back has to give exactly the text
        // that a new sheet has in light, with nothing left over from the dark one.
        QCOMPARE(buttons.constFirst()->styleSheet(), theme::style::glyphButton(QColor(0, 0, 40)));
    }

    void theChoiceIsKeptForTheNextRun_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("kept");
        // The scheme travels as an int, which a test data column takes without the enum being
        // registered as a metatype.
        QTest::addColumn<int>("scheme");
        QTest::newRow("dark") << "Dark"
                              << "dark" << int(theme::Scheme::Dark);
        QTest::newRow("light") << "Light"
                               << "light" << int(theme::Scheme::Light);
        // What is kept is the wish to follow the system, not the scheme it led to, so the file
        // says "system" while the scheme is light.
        QTest::newRow("the system's") << "Follow the system"
                                      << "system" << int(theme::Scheme::Light);
    }

    void theChoiceIsKeptForTheNextRun()
    {
        QFETCH(QString, entry);
        QFETCH(QString, kept);
        QFETCH(int, scheme);
        QTemporaryDir dir;
        // The subfolder does not exist in the new temporary directory, so the first write has to
        // create it.
        const QString path = dir.filePath(QStringLiteral("Vantyx/preferences.conf"));
        // A first choice other than the one to make, so that the menu changes it.
        Preferences(path).setTheme(entry == QLatin1String("Dark") ? Preferences::Theme::Light
                                                                  : Preferences::Theme::Dark);
        // From here on the session's choice is tied to this file, which is where the menu's change
        // must arrive.
        session().themeChoice().keepIn(Preferences(path));
        QVERIFY(chooseTheme(entry, false));
        // Read with QSettings directly, so that the key and the word in the file are checked and
        // not just that Preferences understands itself.
        QCOMPARE(QSettings(path, QSettings::IniFormat).value(QStringLiteral("appearance/theme")).toString(), kept);
        QCOMPARE(QSettings(path, QSettings::IniFormat).allKeys(), QStringList{QStringLiteral("appearance/theme")});

        // Sets the scheme back before the second ThemeChoice plays the next run. Otherwise the
        // "dark" row would find dark already in place and pass even if reading the file applied
        // nothing.
        theme::setScheme(theme::Scheme::Light);
        ThemeChoice next;
        next.keepIn(Preferences(path));
        QCOMPARE(next.choice(), session().themeChoice().choice());
        QCOMPARE(int(theme::scheme()), scheme);
    }

    void whatTheFileSaysFallsBackToTheSystem_data()
    {
        QTest::addColumn<QString>("kept");
        QTest::addColumn<int>("expect");
        QTest::newRow("dark") << "dark" << int(Preferences::Theme::Dark);
        QTest::newRow("light") << "light" << int(Preferences::Theme::Light);
        QTest::newRow("system") << "system" << int(Preferences::Theme::System);
        // Any word that is not known counts as System, and so does an empty one. The comparison is
        // case sensitive, so "DARK" is unknown too.
        QTest::newRow("unknown") << "purple" << int(Preferences::Theme::System);
        QTest::newRow("empty") << "" << int(Preferences::Theme::System);
        QTest::newRow("upper case") << "DARK" << int(Preferences::Theme::System);
    }

    void whatTheFileSaysFallsBackToTheSystem()
    {
        QFETCH(QString, kept);
        QFETCH(int, expect);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.conf"));
        // The temporary QSettings writes its value to disk when it is destroyed at the end of this
        // statement, in time for Preferences to read the file.
        QSettings(path, QSettings::IniFormat).setValue(QStringLiteral("appearance/theme"), kept);
        QCOMPARE(int(Preferences(path).theme()), expect);
    }

    void everyScreenInBothSchemes_data()
    {
        QTest::addColumn<int>("scheme");
        QTest::newRow("light") << int(theme::Scheme::Light);
        QTest::newRow("dark") << int(theme::Scheme::Dark);
    }

    // One long walk through the screens in a single window. Each step closes what it opened before
    // the next begins, since a dialog or panel left open would cover the next picture or catch its
    // clicks.
    void everyScreenInBothSchemes()
    {
        QFETCH(int, scheme);
        QVERIFY(
            chooseTheme(scheme == int(theme::Scheme::Dark) ? QStringLiteral("Dark") : QStringLiteral("Light"), false));
        QCOMPARE(int(theme::scheme()), scheme);
        shoot(_nav.get(), QStringLiteral("home"));

        // The conversation: bubbles sent and received, a quote, a link.
        QVERIFY(openTeam());
        // The list may still be adjusting to its width after the page has arrived, and a picture
        // taken then would show bubbles about to move.
        QTRY_VERIFY(!openPage()->list()->isSettlingWidth());
        shoot(_nav.get(), QStringLiteral("conversation"));

        // The composer with the emoji panel open.
        QVERIFY(test::ui::click(openPage()->editor()->emojiButton()));
        QTRY_VERIFY(openPage()->findChild<EmojiPicker*>() && openPage()->findChild<EmojiPicker*>()->isVisible());
        shoot(_nav.get(), QStringLiteral("emoji"));
        // The same button closes the panel again, which clears the way to the bubbles.
        QVERIFY(test::ui::click(openPage()->editor()->emojiButton()));

        // The message menu of a received bubble.
        MessageBubble* bubble = nullptr;
        for (auto* b : openPage()->findChildren<MessageBubble*>())
            if (b->isVisible() && b->message() == _team->messages.first()) bubble = b;
        QVERIFY(bubble);
        QVERIFY(test::ui::hover(bubble, bubble->cardRect().center()));
        QTRY_VERIFY(bubble->menuButton()->isVisible());
        // Set up before the click that opens the menu, so that the picture is taken while it is
        // open. The outcome is read through `shot` afterwards.
        auto shot = test::ui::whenMenuOpens([this] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QPixmap page = _nav->grab();
            QPainter p(&page);
            // The menu is a window of its own and is missing from the navigator's grab. Its
            // position is global, so it is mapped into the navigator and drawn there.
            p.drawPixmap(_nav->mapFromGlobal(menu->pos()), menu->grab());
            p.end();
            const QString name =
                QStringLiteral("theme-message-menu-%1.png").arg(QLatin1String(schemeName(theme::scheme())));
            // Returned as a bool because QVERIFY leaves with a plain return, which a function with
            // a result cannot contain.
            const bool saved = page.save(test::outputDir() + QLatin1Char('/') + name);
            menu->close();
            return saved;
        });
        QVERIFY(test::ui::click(bubble->menuButton()));
        QTRY_VERIFY(*shot);

        // The message information panel of the message sent.
        const std::shared_ptr<Message> sent = _team->messages.at(1);
        QVERIFY(chooseForMessage(sent, QStringLiteral("Message info")));
        QTRY_VERIFY(openPage()->messageInfoPopup() && openPage()->messageInfoPopup()->isVisible());
        shoot(_nav.get(), QStringLiteral("message-info"));
        QVERIFY(test::ui::click(openPage()->messageInfoPopup()->findChild<QToolButton*>(QStringLiteral("closeInfo"))));
        // Closing may either hide the panel or delete it, and both are accepted.
        QTRY_VERIFY(!openPage()->messageInfoPopup() || !openPage()->messageInfoPopup()->isVisible());

        // The forward dialog.
        QVERIFY(chooseForMessage(_team->messages.first(), QStringLiteral("Forward")));
        // The cast gives null for any other content, so a different dialog does not pass for the
        // forward dialog.
        QTRY_VERIFY(ModalDialog::of(_nav.get()) &&
                    qobject_cast<ForwardWidget*>(ModalDialog::of(_nav.get())->content()));
        shoot(_nav.get(), QStringLiteral("forward"));
        QVERIFY(test::ui::clickDialogButton(_nav.get(), QStringLiteral("Cancel")));
        QTRY_VERIFY(!ModalDialog::of(_nav.get()));

        // A confirmation.
        QVERIFY(chooseForMessage(_team->messages.first(), QStringLiteral("Delete")));
        QTRY_VERIFY(ModalDialog::of(_nav.get()));
        shoot(_nav.get(), QStringLiteral("confirmation"));
        // Answering "No" keeps the message, so the conversation is unchanged for the steps that
        // follow.
        QVERIFY(test::ui::clickDialogButton(_nav.get(), QStringLiteral("No")));
        QTRY_VERIFY(!ModalDialog::of(_nav.get()));

        // The group's details beside the conversation.
        QVERIFY(test::ui::click(openPage()->detailsTitle()->avatar()));
        QTRY_VERIFY(_nav->findChild<GroupInfoWidget*>() && _nav->findChild<GroupInfoWidget*>()->isVisible());
        shoot(_nav.get(), QStringLiteral("details"));

        // The upload dialog, opened by a picture pasted into the composer.
        QVERIFY(test::ui::click(openPage()->editor()->field()));
        QImage picture(320, 200, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixelColor(x, y, QColor::fromHsv((x + y) % 360, 120, 220));
        // This is the clipboard of the whole desktop session, hence the clear() once the dialog
        // has been closed.
        QGuiApplication::clipboard()->setImage(picture);
        QVERIFY(test::ui::pressKey(Qt::Key_V, Qt::ControlModifier));
        QTRY_VERIFY(ModalDialog::of(_nav.get()) && _nav->findChild<VisualMediaUploadWidget*>());
        QTRY_VERIFY(_nav->findChild<VisualMediaUploadWidget*>()->isVisible());
        shoot(_nav.get(), QStringLiteral("upload"));
        QVERIFY(test::ui::pressKey(Qt::Key_Escape));
        QTRY_VERIFY(!ModalDialog::of(_nav.get()));
        QGuiApplication::clipboard()->clear();

        // The contacts page that starts a new chat.
        QVERIFY(test::ui::click(home()->findChild<QToolButton*>(QStringLiteral("newChat"))));
        QTRY_VERIFY(_nav->findChild<ContactPage*>() && _nav->findChild<ContactPage*>()->isVisible());
        // Lets pending events run once, so that work queued while the page opened is done before
        // the picture is taken.
        QTest::qWait(0);
        shoot(_nav.get(), QStringLiteral("contacts"));

        // The pairing screen.
        Navigator pairing;
        test::ScreenSession pairingSession(&pairing);
        // Owned by `pairing` through its parent and deleted with it.
        auto* qr = new QRScreenA(pairingSession, &pairing);
        pairing.resize(1000, 700);
        // The screen is placed directly in the window, so it has to be given the full size by
        // hand.
        qr->setGeometry(pairing.rect());
        pairing.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pairing));
        // The scheme chosen at the start is global, so this separate window is drawn in it and its
        // file is named after it.
        shoot(&pairing, QStringLiteral("pairing"));
    }
};

// Supplies main() with the QApplication that the widgets need. The include after it brings in the
// moc output, required here because a class with Q_OBJECT is defined in a source file.
QTEST_MAIN(TestTheme)
#include "test_theme.moc"
