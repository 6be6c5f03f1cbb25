// The paired home: conversation rows, the main page with search, opening,
// the peer indicator, the menu and logout, and the contacts page.

#include "fake_platform.h"
#include "fake_time.h"
#include "input_actions.h"
#include "models/conversation.h"
#include "platform/interfaces.h"
#include "protocol/phone_contract.h"
#include "recording_relay.h"
#include "screen_session.h"
#include "session/master_controller.h"
#include "session_conversations.h"
#include "test_env.h"
#include "ui/contacts_page.h"
#include "ui/detail_page.h"
#include "ui/home_screen.h"
#include "ui/initial_conversation_widget.h"
#include "ui/item_roles.h"
#include "ui/master_page.h"
#include "ui/qr_screen.h"
#include "ui/routes.h"
#include "ui/widgets/conversation_row.h"
#include "ui/widgets/modal_dialog.h"
#include "util/data_folder.h"
#include "util/image_decoder.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace vx;

namespace {

// Builds a text message whose two ids are derived from its text and time, so "hello 1" at 2000
// gets "g-hello 1-2000". Texts that share their first eight characters and their time would get
// the same id, so tests give each message its own time. It counts as received unless the caller
// passes false.
std::shared_ptr<Message> message(const QString& text, qint64 t, bool received = true)
{
    auto m = std::make_shared<Message>();
    m->text = text;
    m->creationTime = t;
    m->isReceived = received;
    m->globalID = QStringLiteral("g-%1-%2").arg(text.left(8)).arg(t);
    m->uuid = m->globalID;
    m->type = 0;
    return m;
}

// Finds or creates the contact and fills it with messages one second apart, so three messages from
// t0 = 1000 lie at 1000, 2000 and 3000. Passing 0 gives a conversation without messages, which the
// home list and the search treat differently. The pointer comes from the shared conversation
// store, and callers never delete it.
Conversation* contactWith(qint64 pin, const QString& name, int messages, qint64 t0)
{
    Conversation* c = test::conversations().findOrCreateContactBy(pin, name, std::nullopt);
    for (int i = 0; i < messages; ++i)
        c->addMessage(message(QStringLiteral("hello %1").arg(i), t0 + i * 1000LL));
    // Runs after the loop, so that the update time is worked out with the new messages already in
    // place.
    c->_updateLastUpdateTime();
    return c;
}

// Searches the whole widget tree below root, not just its direct children, and returns the first
// button whose text matches exactly. Without a match it returns null, which the caller has to
// check.
QPushButton* buttonIn(QWidget* root, const QString& text)
{
    for (auto* b : root->findChildren<QPushButton*>()) {
        if (b->text() == text) return b;
    }
    return nullptr;
}

// Clicks the row of `c` in the main page's list, as a person does.
void clickRow(MasterPage* page, Conversation* c)
{
    const int row = static_cast<int>(page->shownConversations().indexOf(c));
    // A failed QVERIFY in a helper records the failure but returns from this helper alone, and the
    // calling test runs on. It fails when the conversation has no row, for then indexOf gives -1.
    QVERIFY(row >= 0);
    QListView* list = page->listView();
    // visualRect answers in viewport coordinates, so the click below has to go to the viewport and
    // not to the list itself.
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

// Opens "Clear Messages" from the open conversation's title bar menu; returns the confirmation.
ModalDialog* openClearConfirmation(Navigator& nav)
{
    // Each step that finds nothing ends the helper with a null pointer, so the caller's one check
    // on the result covers a wrong top page, an absent button and a menu that did not open.
    auto* screen = qobject_cast<ConversationScreen*>(nav.topPage());
    if (!screen) return nullptr;
    auto* menuButton = screen->findChild<QToolButton*>(QStringLiteral("conversationMenu"));
    if (!menuButton) return nullptr;
    QTest::mouseClick(menuButton, Qt::LeftButton);
    QMenu* menu = nullptr;
    // The popup may not exist right after the click, so the loop lets events run up to 50 times
    // and stops as soon as the menu is found.
    for (int i = 0; i < 50 && !menu; ++i) {
        QCoreApplication::processEvents();
        menu = menuButton->findChild<QMenu*>(QStringLiteral("conversationMenuPopup"));
    }
    if (!menu) return nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == QLatin1String("Clear Messages")) {
            // The entry is clicked at its place in the popup instead of being triggered directly,
            // so the menu's own mouse handling is part of the test.
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            break;
        }
    }
    // Events that the menu choice has queued get their turn before the dialog is looked up.
    QCoreApplication::processEvents();
    return ModalDialog::of(screen);
}

// Shows the home in `nav`, with the further pages a test reaches from it, and
// waits until the window is on screen.
enum HomeRoutes { homeOnly = 0, withQr = 1, withContacts = 2 };
// The values of HomeRoutes are bits that can be joined: withQr | withContacts is 3 and registers
// both further pages. The parameter is an int because joining two enum values yields one. The
// result is false when the window is not exposed within Qt's time limit, so callers wrap the call
// in QVERIFY.
bool showHome(Navigator& nav, int routes = homeOnly)
{
    // The route factories keep a reference to this session and run after this function has
    // returned, so the session object has to live as long as the navigator can build pages.
    Session& session = test::sessionOf(nav, &nav);
    nav.registerRoute(QString(), [&session] { return new HomeScreen(session); });
    if (routes & withQr) nav.registerRoute(QStringLiteral("/QRScreenA"), [&session] { return new QRScreenA(session); });
    if (routes & withContacts)
        nav.registerRoute(QStringLiteral("/ContactPage"), [&session] { return new ContactPage(session); });
    // The home route has the empty name under which the HomeScreen factory was registered above,
    // so the registration comes first.
    nav.setHomeRoute(QString());
    nav.resize(1000, 700);
    nav.show();
    return QTest::qWaitForWindowExposed(&nav);
}

// How many conversation actions (such as clearing the history) the desktop sent.
int actionPackets(const test::PacketRecorder& recorder)
{
    return static_cast<int>(recorder.messagesOfType(phone::out::actionFromDesktop).size());
}

// Tells what the stacked layout of the screen shows now: the text of its progress label if the
// current page has one, otherwise the page's object name. Tests thus compare "Reconnecting..."
// with "HomeScreen" through one call. A screen without a stacked layout or a current page gives an
// empty string.
QString shownText(QRScreenA& screen)
{
    auto* stack = qobject_cast<QStackedLayout*>(screen.layout());
    QWidget* current = stack ? stack->currentWidget() : nullptr;
    if (!current) return {};
    if (auto* label = current->findChild<QLabel*>(QStringLiteral("progressText"))) return label->text();
    return current->objectName();
}

} // namespace

// Qt Test runs init before and cleanup after each test slot, and again for each row of a slot that
// has a _data partner. Tests therefore start without a controller or plugins from the one before.
// The temporary folder is shared by the whole run, so files left in it by one test are still there
// for the next.
class TestMasterPage : public QObject {
    Q_OBJECT

    QTemporaryDir _temp;

private slots:
    // Drops a controller that may still exist before the fakes are registered, so that a
    // controller created later in the test meets the fake paths and version. The version "1.2.3"
    // comes back in the page's menu as "v1.2.3".
    void init()
    {
        MasterController::destroyInstance();
        auto& registry = platform::PluginRegistry::instance();
        registry.registerPlugin(platform::names::pathProvider, std::make_shared<test::FakePaths>(_temp.path()));
        registry.registerPlugin(platform::names::packageInfo,
                                std::make_shared<test::FakePackageInfo>(QStringLiteral("1.2.3")));
    }

    // The controller goes first, while the plugins are still registered, so its teardown can still
    // reach them; then the registry is emptied.
    void cleanup()
    {
        MasterController::destroyInstance();
        platform::PluginRegistry::instance().clear();
    }

    // The rows fix the precedence of the icons. Failed wins over pending, and pending over the
    // status, which is why those rows carry status 9, the one that gives Read by itself. A status
    // of 0 gives Sent in a group and None for a contact. A received message and one of type -14
    // get no icon even with status 9.
    void deliveryIcons_data()
    {
        QTest::addColumn<bool>("received");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("group");
        QTest::addColumn<int>("icon");
        QTest::newRow("failed beats read") << false << true << true << 9 << 0 << false << int(DeliveryIcon::Failed);
        QTest::newRow("pending") << false << true << false << 9 << 0 << false << int(DeliveryIcon::Pending);
        QTest::newRow("sent") << false << false << false << 10 << 0 << false << int(DeliveryIcon::Sent);
        QTest::newRow("read") << false << false << false << 9 << 0 << false << int(DeliveryIcon::Read);
        QTest::newRow("delivered") << false << false << false << 8 << 0 << false << int(DeliveryIcon::Delivered);
        QTest::newRow("group, unknown status") << false << false << false << 0 << 0 << true << int(DeliveryIcon::Sent);
        QTest::newRow("contact, unknown status")
            << false << false << false << 0 << 0 << false << int(DeliveryIcon::None);
        QTest::newRow("received") << true << false << false << 9 << 0 << false << int(DeliveryIcon::None);
        QTest::newRow("placeholder") << false << false << false << 9 << -14 << false << int(DeliveryIcon::None);
    }

    // Builds a bare message from the row's columns, without a conversation, so the icon depends on
    // these six fields alone. Both sides are compared as int because the table stores the icons
    // that way.
    void deliveryIcons()
    {
        QFETCH(bool, received);
        QFETCH(bool, pending);
        QFETCH(bool, failed);
        QFETCH(int, status);
        QFETCH(int, type);
        QFETCH(bool, group);
        QFETCH(int, icon);
        Message m;
        m.isReceived = received;
        m.isPending = pending;
        m.isFailed = failed;
        m.status = status;
        m.type = type;
        m.isGroupMessage = group;
        QCOMPARE(int(getColorForMessage(m)), icon);
    }

    // Lets one conversation grow and looks at the subtitle after each step, so each check concerns
    // the message added last. The times rise from 2000 to 6000 to keep that message the newest.
    void subtitles()
    {
        Conversation* c = contactWith(42, QStringLiteral("Dana"), 0, 1000);
        QCOMPARE(generateSubtitle(*c).kind, RowSubtitle::Kind::Empty);

        // The length limit is tested on both sides: 64 characters are kept whole, while 65 are cut
        // to the first 30, not to 64.
        c->addMessage(message(QString(64, QLatin1Char('a')), 2000));
        QCOMPARE(generateSubtitle(*c).text.size(), 64);
        c->addMessage(message(QString(65, QLatin1Char('b')), 3000));
        QCOMPARE(generateSubtitle(*c).text, QString(30, QLatin1Char('b')));

        auto sent = message(QStringLiteral("mine"), 4000, false);
        sent->status = message_status::read;
        // Read, pending and failed are set together, so the expected Failed icon shows that the
        // precedence also holds when the icon is asked for through the subtitle.
        sent->isPending = true;
        sent->isFailed = true;
        c->addMessage(sent);
        QCOMPARE(generateSubtitle(*c).icon, DeliveryIcon::Failed);

        auto file = message(QString(), 5000);
        file->isFile = true;
        file->fileData = std::make_shared<FileData>();
        file->fileData->fileType = file_type::video;
        c->addMessage(file);
        QCOMPARE(generateSubtitle(*c).text, QStringLiteral("Video"));
        QCOMPARE(generateSubtitle(*c).icon, DeliveryIcon::None); // received
        // The conversation shares this message object, so dropping its file data here changes the
        // next subtitle. A message still marked as a file but without data falls back to "other".
        file->fileData.reset();
        QCOMPARE(generateSubtitle(*c).text, QStringLiteral("other"));

        auto placeholder = message(QStringLiteral("This message was deleted"), 6000);
        placeholder->type = message_type::placeholder;
        c->addMessage(placeholder);
        QVERIFY(generateSubtitle(*c).italic);
    }

    // Gives a contact and a group the same unread marker as their newest entry and shows that the
    // two are treated differently: the contact's subtitle is empty, while the group shows the
    // marker's text.
    void unreadMarkerAndBadge()
    {
        Conversation* contact = contactWith(7, QStringLiteral("Bob"), 3, 1000);
        Conversation* group = test::conversations().findOrCreateGroupBy(QStringLiteral("grp"), QStringLiteral("Team"));
        group->addMessage(message(QStringLiteral("hi"), 1000));
        // Markers placed while nothing was unread become the newest entries.
        for (Conversation* c : {contact, group}) {
            c->addOrUpdateMessageUnreadCount(Message::createStatusMessage(c->uid, Conversation::getUnreadText(2)), *c);
            // The count is set after the marker has been added, so the marker goes in while the
            // conversation still has nothing unread.
            c->unreadCount = 2;
        }
        // The messages are kept newest first, so the marker just added is at the front of the
        // list.
        QVERIFY(contact->messages.first()->isStatus);
        QCOMPARE(generateSubtitle(*contact).kind, RowSubtitle::Kind::Empty); // and so no badge is drawn
        QCOMPARE(generateSubtitle(*group).text, QStringLiteral("2 UNREAD MESSAGES"));
        // The row says whether it draws the selected conversation.
        auto selected = [](const Conversation* c) { return test::conversations().selectedConversation() == c; };
        QVERIFY(unreadCount(*group, selected(group)).badge);
        test::conversations().select(group);
        // Selecting the group hides its badge although unreadCount is still 2: the badge depends
        // on the selection as well as on the number.
        QVERIFY(!unreadCount(*group, selected(group)).badge);
        group->isMute = true;
        QVERIFY(unreadCount(*group, selected(group)).muted);
    }

    // Walks through one home window from the full list through search to opening a row. The steps
    // build on each other: the text left by the last search is needed for the list change, and the
    // full list which that brings back is needed for the clicks.
    void searchOpenAndListChanges()
    {
        test::FakeTimeSource time;
        test::LogCapture log;
        const QStringList names = {"Dana Whitfield", "Omar Haddad", "Lena Fischer", "Kofi Mensah", "Priya Raman",
                                   "Tomás Ibarra",   "Mei Lin",     "Sven Olsen",   "Aisha Bello", "Jonas Berg"};
        for (int i = 0; i < 25; ++i) {
            // The ten names repeat for 25 contacts, and from the eleventh on a number keeps them
            // apart: i = 10 gives "Dana Whitfield 10".
            const QString name = names.at(i % names.size()) + (i >= 10 ? QStringLiteral(" %1").arg(i) : QString());
            // Each contact is five hours older than the one before, so the list has a definite
            // order. For i = 3 the first message lies 15 hours and one minute before now, and the
            // other two follow at one-second steps.
            Conversation* c = contactWith(100 + i, name, 3, time.nowMs() - qint64(i) * 5 * 3'600'000 - 60'000);
            // One contact in four has unread messages, with varied counts: i = 0 gives 1, i = 4
            // gives 5 and i = 8 gives 2. The others have none.
            c->unreadCount = i % 4 == 0 ? i % 7 + 1 : 0;
            c->isMute = i % 5 == 1;
        }
        // This contact has no message and a name with two leading spaces. The first keeps it out
        // of the plain list, the second is needed for the search with spaces further down.
        Conversation* lonely = contactWith(999, QStringLiteral("  Lonely Anna"), 0, 500);
        test::conversations().findOrCreateGroupBy(QStringLiteral("g1"), QStringLiteral("Annual Team"));

        Navigator nav;
        QVERIFY(showHome(nav, withQr | withContacts));
        auto* page = nav.home()->findChild<MasterPage*>();
        QVERIFY(page);
        // An advance of 0 moves no time. The tests make one before they look at a page, so that
        // work due now on the fake clock is done, and processEvents then does the same for Qt's
        // own queue.
        time.advance(0);
        QCoreApplication::processEvents();
        // 25 contacts with messages and the group make 26. The group has no message either, but
        // unlike a contact it is listed all the same.
        QCOMPARE(page->shownConversations().size(), 26); // the contact without a message is left out
        QVERIFY(qobject_cast<InitialConversationWidget*>(nav.topPage()));
        QCOMPARE(page->menuEntries(), (QStringList{"v1.2.3", "Logout"}));
        nav.grab().save(test::outputDir() + QStringLiteral("/home_list.png"));

        // A person clicks into the field and types; each new search replaces the text before it.
        auto search = [&](const QString& text) {
            // Select all and Backspace clear the field before the new text is typed, and the final
            // comparison catches lost keys. The chain stops at the first step that fails and the
            // search then counts as failed.
            return test::ui::click(page->searchField()) && test::ui::pressKey(Qt::Key_A, Qt::ControlModifier) &&
                   test::ui::pressKey(Qt::Key_Backspace) && test::ui::type(text) && page->searchField()->text() == text;
        };
        // A search of nothing but spaces is no filter: the list stays at 26 rows.
        QVERIFY(search(QStringLiteral("   ")));
        QCOMPARE(page->shownConversations().size(), 26);
        QVERIFY(search(QStringLiteral("ann")));
        // The search ignores case and also finds the contact without messages, which the plain
        // list leaves out. "ann" matches "Anna" and "Annual".
        QCOMPARE(page->shownConversations(), (QList<Conversation*>{lonely, test::conversations().findByUID("g1")}));
        QVERIFY(search(QStringLiteral("  Lo")));
        // "Aisha Bello" contains "lo" as well but must not appear, so the two typed spaces cannot
        // simply be dropped from a match anywhere in the name.
        QCOMPARE(page->shownConversations(), (QList<Conversation*>{lonely}));
        nav.grab().save(test::outputDir() + QStringLiteral("/home_search.png"));

        // A list change shows the whole list while the field keeps its text.
        test::conversations().notifyConversationListChanged();
        time.advance(0);
        QCOMPARE(page->shownConversations().size(), 26);
        QCOMPARE(page->searchField()->text(), QStringLiteral("  Lo"));

        // A click on the third row of the list.
        QListView* list = page->listView();
        // The rectangle is handed over as a function, so it can be worked out again once scrolling
        // has moved the row. Inside this test the lambda hides the helper of the same name and
        // takes a row number instead of a conversation.
        auto clickRow = [&](int row) {
            return test::ui::scrollAndClickAt(list->viewport(),
                                              [&] { return list->visualRect(list->model()->index(row, 0)); });
        };
        // The expected conversation is read before the click, since opening one could change the
        // list.
        Conversation* opened = page->shownConversations().at(2);
        QVERIFY(clickRow(2));
        QCOMPARE(test::conversations().selectedConversation(), opened);
        auto* screen = qobject_cast<ConversationScreen*>(nav.topPage());
        QVERIFY(screen);
        QCOMPARE(screen->conversation(), opened);
        QCOMPARE(nav.panes().size(), 1);
        // The pane slides in, so its position is polled until it rests at x = 350 instead of being
        // compared once.
        QTRY_COMPARE(screen->parentWidget()->x(), 350); // after the 100 ms slide
        QVERIFY(log.contains(QStringLiteral("Selected conversation ") + logId(opened->uid)));
        QVERIFY(clickRow(2)); // reopening starts a fresh page
        QCOMPARE(nav.panes().size(), 1);
        // The old page may already be deleted, so its pointer is compared but not followed.
        QVERIFY(nav.topPage() != screen);
        QTRY_COMPARE(nav.topPage()->parentWidget()->x(), 350);
        nav.grab().save(test::outputDir() + QStringLiteral("/home_open.png"));
    }

    // Uses one home for two matters: the indicator's alarm, which goes on with a check and off
    // with an answer, and the logout, which has to remove conversations, files and cached pictures
    // and lead back to the QR screen.
    void peerIndicatorAndLogout()
    {
        test::FakeTimeSource time;
        test::LogCapture log;
        contactWith(1, QStringLiteral("Dana"), 2, 1000);
        // A folder inside the data folder makes sure that logout has to remove the folder with its
        // contents, not just an empty one.
        QDir().mkpath(dataFolderPath() + QStringLiteral("/sub"));
        QVERIFY(QDir(dataFolderPath()).exists());
        // A picture of the session, decoded and kept.
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImage(8, 8, QImage::Format_RGB32).save(&buffer, "PNG");
        const ImageDecoder::Job picture{png, {}, QSize(8, 8)};
        const QByteArray pictureKey = ImageDecoder::keyOf(picture);
        ImageDecoder::shared().request(pictureKey, picture);
        // Decoding can finish later, so the test waits for it. It also proves that the picture was
        // in the cache, without which the check after logout would mean nothing.
        QTRY_VERIFY(ImageDecoder::shared().cached(pictureKey));

        Navigator nav;
        QVERIFY(showHome(nav, withQr));
        auto* page = nav.home()->findChild<MasterPage*>();
        time.advance(0);

        QVERIFY(!page->peerIndicator()->isAlarmed());
        QTest::mouseClick(page->peerIndicator(), Qt::LeftButton);
        time.advance(0);
        QVERIFY(log.contains(QStringLiteral("checkPeerConnectionStatus")));
        // Asking for the peer's status raises the alarm at once, and it stays until an answer
        // comes; the value added to the status stream below stands for that answer.
        QVERIFY(page->peerIndicator()->isAlarmed());
        MasterController::instance().peerStatusStream().add(1);
        time.advance(0);
        QVERIFY(!page->peerIndicator()->isAlarmed());

        auto* menu = page->findChild<QToolButton*>(QStringLiteral("menu"));
        QVERIFY(test::ui::chooseFromButtonMenu(menu, QStringLiteral("v1.2.3"))); // does nothing
        QVERIFY(nav.home()->findChild<MasterPage*>());
        QVERIFY(test::ui::chooseFromButtonMenu(menu, QStringLiteral("Logout"), true));
        QCoreApplication::processEvents();
        QVERIFY(test::conversations().all().isEmpty());
        QVERIFY(test::conversations().findConversation(QStringLiteral("Dana")).isEmpty());
        QVERIFY(!QDir(dataFolderPath()).exists());
        QVERIFY(!ImageDecoder::shared().cached(pictureKey)); // nothing of it for the next person
        QVERIFY(log.contains(QStringLiteral("Application data not exist")));
        // Logout replaces the home itself and not just the top page, which is why this test
        // registers the QR route in showHome.
        QVERIFY(qobject_cast<QRScreenA*>(nav.home()));
        QCOMPARE(nav.homeRouteName(), QStringLiteral("/QRScreenA"));
    }

    // A loss of the relay shorter than the controller's period keeps the home,
    // the open conversation and any dialog over it, under a banner; a longer
    // one covers them with the full-screen view and closes only a dialog. When
    // the link is back the banner goes, the conversation is there again and
    // asks for what it missed.
    void relayLossShowsABannerOrTheFullScreenView_data()
    {
        // The rows close in on the limit from both sides: 29900 ms still shows the banner and
        // 30000 ms already the full-screen view. A dialog is open in one row on each side, as its
        // fate differs between them.
        QTest::addColumn<qint64>("outageMs");
        QTest::addColumn<bool>("withDialog");
        QTest::addColumn<bool>("fullScreen");
        QTest::newRow("1 s") << qint64(1000) << false << false;
        QTest::newRow("20 s, a dialog open") << qint64(20000) << true << false;
        QTest::newRow("29.9 s") << qint64(29900) << false << false;
        QTest::newRow("30 s") << qint64(30000) << false << true;
        QTest::newRow("2 min, a dialog open") << qint64(120000) << true << true;
    }

    void relayLossShowsABannerOrTheFullScreenView()
    {
        QFETCH(qint64, outageMs);
        QFETCH(bool, withDialog);
        QFETCH(bool, fullScreen);
        // The fake clock is in place before the controller is first asked for, so that the
        // controller's waiting periods can be driven by advance.
        test::FakeTimeSource time;
        test::PacketRecorder recorder;
        auto& controller = MasterController::instance();
        // The rows of the table are built around a period of 30 seconds, so a change of the
        // default fails here with a clear cause instead of in a later check.
        QCOMPARE(controller.periods.reconnectingViewAfterMs, qint64(30000));
        Conversation* dana = contactWith(1, QStringLiteral("Dana"), 3, 1000);
        contactWith(2, QStringLiteral("Omar"), 3, 5000);

        Navigator nav;
        Session& session = test::sessionOf(nav, &nav);
        nav.registerRoute(QStringLiteral("/QRScreenA"), [&session] { return new QRScreenA(session); });
        // Unlike in showHome, the QR screen is the home here. It holds both the HomeScreen and the
        // full-screen view in its stacked layout, and the test watches it switch between them.
        nav.setHomeRoute(QStringLiteral("/QRScreenA"));
        nav.resize(1000, 700);
        nav.show();
        QVERIFY(QTest::qWaitForWindowExposed(&nav));
        auto* screen = qobject_cast<QRScreenA*>(nav.home());
        QVERIFY(screen);
        // The connection and then the list change bring the screen to the ready state, in which it
        // contains the main page. Looking for that page earlier could find nothing.
        controller.onMQTTSuccessFullyConnected();
        test::conversations().notifyConversationListChanged();
        time.advance(0);
        QCOMPARE(screen->lifeCycle(), std::optional<LifeCycle>(LifeCycle::ready));
        auto* page = nav.home()->findChild<MasterPage*>();
        QVERIFY(page);
        QTRY_VERIFY(qobject_cast<InitialConversationWidget*>(nav.topPage()));
        QVERIFY(!page->connectionBanner()->isVisible());

        clickRow(page, dana);
        QTRY_VERIFY(qobject_cast<ConversationScreen*>(nav.topPage()));
        QCOMPARE(test::conversations().selectedConversation(), dana);
        // A QPointer turns null when its dialog is deleted, so the test can ask later whether the
        // dialog still exists without touching freed memory.
        QPointer<ModalDialog> dialog;
        if (withDialog) {
            dialog = openClearConfirmation(nav);
            QVERIFY(dialog);
        }

        // The loss, reported again by each failed attempt every 3 s.
        controller.onMQTTDisconnected();
        time.advance(0);
        QVERIFY(page->connectionBanner()->isVisible());
        QCOMPARE(page->connectionBanner()->accessibleName(),
                 QStringLiteral("Connecting… — the phone's messages will arrive when the link is back"));
        qint64 at = 0;
        // Advances in steps of 3 s while more than one step is left, and the rest follows after
        // the loop. For 20000 ms that is six steps to 18000 and a rest of 2000; for 30000 ms the
        // last report comes at 27000. The view still has to appear at 30000, so a repeated report
        // must not restart the period.
        while (at + 3000 < outageMs) {
            time.advance(3000);
            at += 3000;
            controller.onMQTTDisconnected();
        }
        time.advance(outageMs - at);
        QCoreApplication::processEvents();
        // The row's name becomes part of the picture's file name, with underscores for spaces:
        // "29.9 s" gives relay_loss_29.9_s.png. Each row thus keeps its own pictures.
        const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        nav.grab().save(test::outputDir() + QStringLiteral("/relay_loss_%1.png").arg(name));

        QCOMPARE(shownText(*screen), fullScreen ? QStringLiteral("Reconnecting...") : QStringLiteral("HomeScreen"));
        // isHidden is asked instead of isVisible because under the full-screen view the banner is
        // not visible, as its whole page is covered. It must still not have been hidden itself.
        QVERIFY(!page->connectionBanner()->isHidden());
        // A dialog goes with the full-screen view; the conversation pane stays under it.
        if (withDialog) QTRY_COMPARE(dialog.isNull(), fullScreen);
        QVERIFY(qobject_cast<ConversationScreen*>(nav.topPage()));
        // The conversation page stays on top of the navigator's stack in both cases; what changes
        // is whether the full-screen view covers it.
        QCOMPARE(nav.topPage()->isVisible(), !fullScreen);

        // Packets sent before the link came back are dropped, so the count of one request below
        // concerns the reconnection alone.
        recorder.clear();
        controller.onMQTTSuccessFullyConnected();
        time.advance(0);
        QCoreApplication::processEvents();
        QCOMPARE(shownText(*screen), QStringLiteral("HomeScreen"));
        QVERIFY(!page->connectionBanner()->isVisible());
        QCOMPARE(test::conversations().selectedConversation(), dana);
        QVERIFY(qobject_cast<ConversationScreen*>(nav.topPage()));
        QVERIFY(nav.topPage()->isVisible());
        // The open conversation asks for what the phone sent meanwhile.
        QCOMPARE(recorder.messagesOfType(phone::out::integrityData).size(), 1);
        nav.grab().save(test::outputDir() + QStringLiteral("/relay_back_%1.png").arg(name));
    }

    // The indicator tells the three states apart by its accessible name, with
    // the time the phone was last heard from.
    void peerIndicatorTellsWhichLinkFailed()
    {
        test::FakeTimeSource time;
        test::PacketRecorder recorder;
        auto& controller = MasterController::instance();
        contactWith(1, QStringLiteral("Dana"), 2, 1000);
        // The controller is connected before the home is built, so the indicator has to take up
        // the present state when it is created and not wait for a change.
        controller.onMQTTSuccessFullyConnected();
        test::ScreenSession session;
        HomeScreen home(session);
        home.resize(350, 400);
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        auto* indicator = home.findChild<MasterPage*>()->peerIndicator();
        auto shoot = [&](const char* name) {
            home.grab(QRect(0, 0, 350, 60)).save(test::outputDir() + QStringLiteral("/peer_%1.png").arg(name));
        };
        QCOMPARE(indicator->accessibleName(),
                 QStringLiteral("Connected to the phone, nothing heard from the phone yet"));

        // The phone answers: all well.
        controller.onReceive(MQTTMessage{QStringLiteral("aux/topic"), QByteArray("\x06\x01\x63", 3)});
        time.advance(0);
        QCOMPARE(indicator->state(), PeerLinkState::allWell);
        QCOMPARE(indicator->accessibleName(),
                 QStringLiteral("Connected to the phone, last heard from the phone just now"));
        QVERIFY(indicator->toolTip().contains(QStringLiteral("Last heard from the phone just now")));
        shoot("all_well");

        // The relay goes: unreachable, whatever the phone did last.
        time.advance(125000);
        controller.onMQTTDisconnected();
        time.advance(0);
        QCOMPARE(indicator->state(), PeerLinkState::relayUnreachable);
        QCOMPARE(indicator->accessibleName(), QStringLiteral("Relay unreachable, last heard from the phone 2 min ago"));
        QVERIFY(indicator->toolTip().startsWith(QStringLiteral("Relay unreachable\n")));
        shoot("relay_unreachable");

        // Back on the relay, the phone has not answered the probes yet; the
        // user asks again and it stays silent.
        controller.onMQTTSuccessFullyConnected();
        time.advance(0);
        // The relay is back but that alone does not restore all well. The phone has to be heard
        // again, and the earlier time is still shown.
        QCOMPARE(indicator->state(), PeerLinkState::phoneSilent);
        QTest::mouseClick(indicator, Qt::LeftButton);
        time.advance(0);
        QCOMPARE(indicator->state(), PeerLinkState::phoneSilent);
        QCOMPARE(indicator->accessibleName(),
                 QStringLiteral("Phone not answering, last heard from the phone 2 min ago"));
        shoot("phone_silent");
        // The time in the texts moves on by itself.
        time.advance(60LL * 60000);
        QCOMPARE(indicator->accessibleName(), QStringLiteral("Phone not answering, last heard from the phone 1 h ago"));

        controller.onReceive(MQTTMessage{QStringLiteral("aux/topic"), QByteArray("\x06\x01\x63", 3)});
        time.advance(0);
        QCOMPARE(indicator->state(), PeerLinkState::allWell);
        QCOMPARE(indicator->accessibleName(),
                 QStringLiteral("Connected to the phone, last heard from the phone just now"));
    }

    // One gesture on a row opens its conversation once: a click, a double
    // click (its second press is no second opening), or Enter on the row.
    void aRowOpensOncePerGesture_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::newRow("click") << "click";
        QTest::newRow("double click") << "double click";
        QTest::newRow("enter") << "enter";
    }

    // Performs the gesture on the row and counts the log lines about a selected conversation.
    // Looking at the top page would not be enough, since a second opening of the same conversation
    // would leave the same picture.
    void aRowOpensOncePerGesture()
    {
        QFETCH(QString, gesture);
        test::FakeTimeSource time;
        test::LogCapture log;
        contactWith(1, QStringLiteral("Dana"), 3, 1000);
        Conversation* omar = contactWith(2, QStringLiteral("Omar"), 3, 5000);
        Navigator nav;
        QVERIFY(showHome(nav));
        time.advance(0);
        auto* page = nav.home()->findChild<MasterPage*>();
        QListView* list = page->listView();
        // The row is looked up by its conversation, so the test does not depend on how the list
        // sorts the two contacts.
        const QModelIndex row = list->model()->index(static_cast<int>(page->shownConversations().indexOf(omar)), 0);
        const QPoint at = list->visualRect(row).center();
        if (gesture == "click") {
            QVERIFY(test::ui::click(list->viewport(), at));
        } else if (gesture == "double click") {
            QVERIFY(test::ui::hover(list->viewport(), at));
            // The double click goes to the window and not to the list, so Qt delivers it as it
            // would a real one. That needs the point in window coordinates, hence mapTo.
            QTest::mouseDClick(nav.windowHandle(), Qt::LeftButton, {}, list->viewport()->mapTo(&nav, at));
        } else {
            nav.activateWindow();
            // Keys go to the focused widget of the active window, so the window has to be active
            // before the list takes the focus and Return is pressed.
            QVERIFY(QTest::qWaitForWindowActive(&nav));
            list->setFocus();
            list->setCurrentIndex(row);
            QVERIFY(test::ui::pressKey(Qt::Key_Return));
        }
        time.advance(0);
        QCoreApplication::processEvents();
        QTRY_VERIFY(qobject_cast<ConversationScreen*>(nav.topPage()));
        QCOMPARE(qobject_cast<ConversationScreen*>(nav.topPage())->conversation(), omar);
        // Exactly one line is expected; a gesture that opened the conversation twice would leave
        // two.
        QCOMPARE(log.lines().filter(QStringLiteral("Selected conversation ")).size(), 1);
    }

    // The time column of the rows ends at one right edge whatever it says:
    // a clock time, "Yesterday", a weekday or a date.
    void rowTimesLineUp()
    {
        // A fixed afternoon keeps the wording of the times independent of the day on which the
        // test runs.
        const qint64 now = QDateTime(QDate(2026, 12, 14), QTime(15, 0)).toMSecsSinceEpoch();
        test::FakeTimeSource time(now);
        const qint64 hour = 3'600'000;
        // Counted back from Monday 15:00, these are 14:55 and 06:00 of the same day, 13:00 on
        // Sunday, 15:00 on Friday and a date twelve days ago. They cover the four kinds of text.
        const QList<qint64> ago = {5LL * 60'000, 9 * hour, 26 * hour, 3LL * 24 * hour, 12LL * 24 * hour};
        QWidget column;
        auto* layout = new QVBoxLayout(&column);
        // Without margins and spacing, row i starts exactly at i times the row height, on which
        // the pixel search below relies.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        QList<ConversationRowWidget*> rows;
        for (int i = 0; i < ago.size(); ++i) {
            Conversation* c = contactWith(10 + i, QStringLiteral("Contact %1").arg(i), 2, now - ago.at(i) - 1000);
            // The second of the two messages lies exactly at this moment; setting the field as
            // well fixes the time which the row is to show.
            c->lastUpdateTime = now - ago.at(i);
            rows << new ConversationRowWidget(c, i == 1, &column);
            layout->addWidget(rows.last());
        }
        column.resize(350, ago.size() * ConversationRowPainter::kHeight);
        column.show();
        QVERIFY(QTest::qWaitForWindowExposed(&column));
        const QImage shot = column.grab().toImage();
        QVERIFY(shot.save(test::outputDir() + QStringLiteral("/rows_time_column.png")));
        // The right-most inked column of each row's time, on its first line.
        QList<int> ends;
        // The picture is measured in device pixels while the row height is in logical ones, so the
        // positions are scaled. At a ratio of 2, the search in a row starts 28 pixels below its
        // top edge.
        const qreal dpr = shot.devicePixelRatio();
        for (int i = 0; i < rows.size(); ++i) {
            const int top = static_cast<int>((i * ConversationRowPainter::kHeight + 14) * dpr);
            // The background is sampled near the right edge of each row separately, so rows with
            // different backgrounds can be measured alike.
            const QColor ground = shot.pixelColor(shot.width() - 2, top);
            int end = -1;
            // Goes from the right edge to the middle and stops at the first column with a pixel
            // that stands out. A lightness difference above 60 passes over faint edges of the
            // letters. If nothing is found, end stays at -1.
            for (int x = shot.width() - 1; x > shot.width() / 2 && end < 0; --x)
                for (int y = top; y < top + static_cast<int>(20 * dpr) && end < 0; ++y)
                    if (qAbs(shot.pixelColor(x, y).lightness() - ground.lightness()) > 60) end = x;
            ends << end;
        }
        // A row in which no time was found would spoil the comparison below, so it is reported
        // first, with its index.
        QVERIFY2(!ends.contains(-1), qPrintable(QString::number(ends.indexOf(-1))));
        for (int end : ends)
            QVERIFY2(qAbs(end - ends.first()) <= 2, qPrintable(QStringLiteral("%1 vs %2").arg(end).arg(ends.first())));
    }

    // A dialog whose page goes away goes with it: its buttons can no longer
    // reach the page that opened it.
    void aDialogDoesNotOutliveItsPage()
    {
        test::FakeTimeSource time;
        test::PacketRecorder recorder;
        Conversation* dana = contactWith(1, QStringLiteral("Dana"), 3, 1000);

        Navigator nav;
        QVERIFY(showHome(nav));
        time.advance(0);
        auto* page = nav.home()->findChild<MasterPage*>();
        clickRow(page, dana);
        QTRY_VERIFY(qobject_cast<ConversationScreen*>(nav.topPage()));
        ModalDialog* dialog = openClearConfirmation(nav);
        QVERIFY(dialog);
        QPointer<QPushButton> yes = buttonIn(dialog, QStringLiteral("Yes"));
        QVERIFY(yes);
        // The position has to be worked out while the button exists, because afterwards there is
        // nothing left to map from.
        const QPoint yesInWindow = yes->mapTo(&nav, yes->rect().center());
        recorder.clear();

        // The pane closes under the dialog and its page is deleted.
        nav.popUntilRoot();
        // Objects given to deleteLater are not deleted by a plain processEvents in a test that
        // runs outside a Qt event loop. This call carries out those deletions at once, so the
        // checks below meet the final state.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QVERIFY(!ModalDialog::of(&nav));
        // A click where "Yes" was does nothing: no request, no crash.
        QWidget* under = nav.childAt(yesInWindow);
        QTest::mouseClick(under ? under : &nav, Qt::LeftButton, {},
                          under ? under->mapFrom(&nav, yesInWindow) : yesInWindow);
        // Should the button have outlived its page, it is pressed directly, so that a request it
        // still sends is counted below.
        if (yes) QTest::mouseClick(yes, Qt::LeftButton);
        time.advance(0);
        QCOMPARE(actionPackets(recorder), 0);
    }

    // Goes through the contacts page from opening to search and roster refresh, then picks a
    // contact with a conversation and one without. Each pick closes the page, so the second one
    // starts by opening a new page.
    void contactsPage()
    {
        test::FakeTimeSource time;
        test::LogCapture log;
        auto& controller = MasterController::instance();
        // The numbers differ in length on purpose: 7 needs padding to become a uid, and
        // 123456789012 does not fit in 32 bits. The page keeps this order, so row 0 is 42, row 1
        // is 7 and row 2 is the long one.
        controller.contacts = {Contact{42, QStringLiteral("Dana"), {}}, Contact{7, QStringLiteral("Bob"), {}},
                               Contact{123456789012, QStringLiteral("anna"), {}}};
        Conversation* existing = contactWith(7, QStringLiteral("Bob"), 3, 1000);

        Navigator nav;
        QVERIFY(showHome(nav, withContacts));
        time.advance(0);
        auto* newChat = nav.home()->findChild<QToolButton*>(QStringLiteral("newChat"));
        QVERIFY(test::ui::click(newChat));
        auto* page = qobject_cast<ContactPage*>(nav.topPage());
        QVERIFY(page);
        QCoreApplication::processEvents();
        QTRY_VERIFY(page->searchField()->hasFocus());
        QCOMPARE(page->shownContacts().size(), 3);
        QCOMPARE(page->listView()->model()->index(0, 0).data(item_role::contactNumber).toString(),
                 QStringLiteral("42"));
        nav.grab().save(test::outputDir() + QStringLiteral("/contacts_page.png"));

        // Nothing is clicked before typing: the page has put the focus in the search field by
        // itself. Spaces alone filter nothing.
        QVERIFY(test::ui::type(QStringLiteral("   ")));
        QCOMPARE(page->shownContacts().size(), 3);
        QVERIFY(test::ui::pressKey(Qt::Key_A, Qt::ControlModifier));
        QVERIFY(test::ui::type(QStringLiteral("AN")));
        QCOMPARE(page->searchField()->text(), QStringLiteral("AN"));
        // "AN" is found in "anna" and inside "Dana", so the search ignores case and does not need
        // the start of a name. "Bob" drops out.
        QCOMPARE(page->shownContacts().size(), 2);

        // A roster refresh shows at once while no search is active.
        QVERIFY(test::ui::pressKey(Qt::Key_A, Qt::ControlModifier));
        QVERIFY(test::ui::pressKey(Qt::Key_Backspace));
        QVERIFY(page->searchField()->text().isEmpty());
        // Appending to the list does not tell the page; the notification that follows does, and it
        // is the same one the conversations use.
        controller.contacts.append(Contact{9, QStringLiteral("Zoe"), {}});
        test::conversations().notifyConversationListChanged();
        time.advance(0);
        QCOMPARE(page->listView()->model()->rowCount(), 4);

        // Opening a contact with a conversation opens that very conversation.
        auto clickRow = [&](int row) {
            QListView* list = page->listView();
            return test::ui::scrollAndClickAt(list->viewport(),
                                              [&] { return list->visualRect(list->model()->index(row, 0)); });
        };
        QVERIFY(clickRow(1));
        QCOMPARE(test::conversations().selectedConversation(), existing);
        QVERIFY(log.contains(QStringLiteral("Selected conversation ") +
                             logId(QStringLiteral("0000000007")))); // as from the main page
        auto* screen = qobject_cast<ConversationScreen*>(nav.topPage());
        QVERIFY(screen);
        QCOMPARE(nav.panes().size(), 1); // the contacts pane closed

        // A contact without one gets a new, empty conversation.
        QVERIFY(test::ui::click(newChat));
        // The first page went away with its pane, so the pointer is set to the new one. The lambda
        // holds page by reference and therefore clicks in the new list.
        page = qobject_cast<ContactPage*>(nav.topPage());
        QVERIFY(page);
        QVERIFY(clickRow(2));
        QCOMPARE(test::conversations().selectedConversation()->uid, QStringLiteral("123456789012"));
        QVERIFY(test::conversations().selectedConversation()->messages.isEmpty());
        // The new conversation is selected but not yet among those in all(), so opening a contact
        // without writing anything adds no conversation there.
        QVERIFY(!test::conversations().all().contains(test::conversations().selectedConversation()));
    }

    // A pairing without the phone's device certificate runs unsealed: the
    // header says so where a user sees it, the log says so once.
    void unsealedIndicator_data()
    {
        QTest::addColumn<bool>("sealed");
        QTest::newRow("paired with a device certificate") << true;
        QTest::newRow("paired without a device certificate") << false;
    }

    // Builds the page with or without a key and compares what the user sees and what the log
    // holds. Visibility and log line have to agree in both rows.
    void unsealedIndicator()
    {
        QFETCH(bool, sealed);
        test::FakeTimeSource time;
        test::LogCapture log;
        // An empty optional stands for a pairing without a device certificate; in the sealed row
        // the recorder gets a key filled with placeholder bytes.
        std::optional<CommunicationKey> key;
        if (sealed) key = CommunicationKey{QByteArray(32, 's'), QByteArray(32, 'p')};
        test::PacketRecorder paired(key);
        {
            test::ScreenSession session;
            MasterPage page(session);
            page.resize(420, 600);
            page.show();
            QVERIFY(QTest::qWaitForWindowExposed(&page));
            time.advance(0);
            QWidget* indicator = page.unsealedIndicator();
            QCOMPARE(indicator->isVisible(), !sealed);
            if (!sealed) {
                QCOMPARE(indicator->accessibleName(), QStringLiteral("Not end-to-end encrypted"));
                // A visible widget can still be squeezed to almost nothing, so a minimum size is
                // required as well.
                QVERIFY(indicator->width() > 60 && indicator->height() > 12);
                QVERIFY(page.grab().save(test::outputDir() + "/master_page_unsealed.png"));
            }
            // Another lifecycle event (a reconnection) keeps it as it is.
            MasterController::instance().onMQTTDisconnected();
            time.advance(0);
            // The disconnection could have made the page work out its header again; the indicator
            // has to come out of it unchanged.
            QCOMPARE(indicator->isVisible(), !sealed);
        }
        const QString line = QStringLiteral("Paired without a device certificate: packets travel unsealed");
        // The count compares whole log lines, so the text has to match exactly. Building the page
        // and the later disconnection together may write it just once, and a sealed pairing not at
        // all.
        QCOMPARE(log.lines().count(line), sealed ? 0 : 1);
    }
};

// Creates the application object that the widgets need and runs the slots. The moc output is
// included below because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_MAIN(TestMasterPage)
#include "test_master_page.moc"
