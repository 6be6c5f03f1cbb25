// Notifications that act, from the paired program against the sandbox phone
// to a notification service on a private session bus: the buttons each
// notification offers, and what a click, "Mark as read" and "Reply" do — the
// conversation opens, the phone hears the conversation was read, a reply typed
// into the notification reaches the phone. A conversation open in the active
// window raises none.

#include "fake_notification_server.h"
#include "fake_platform.h"
#include "fake_time.h"
#include "input_actions.h"
#include "main.h"
#include "models/conversation.h"
#include "platform/interfaces.h"
#include "plugins/linux_plugins.h"
#include "sandbox.h"
#include "session/master_controller.h"
#include "session/qr_manager.h"
#include "session_conversations.h"
#include "test_env.h"
#include "ui/detail_page.h"
#include "ui/home_screen.h"
#include "ui/master_page.h"
#include "ui/routes.h"
#include "ui/widgets/editor_widget.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <QListView>
#include <QSet>
#include <QTest>

using namespace vx;
using test::FakeNotificationServer;

namespace {

// The window as the host offers it: its widget, and focusing brings it to the front.
class TestWindowControl final : public platform::WindowControl {
public:
    QPointer<QWidget> widget;
    QWidget* window() const override { return widget; }
};
class TestWindowManager final : public platform::WindowManager {
public:
    QPointer<QWidget> widget;
    QCoro::Task<> ensureInitialized() override { co_return; }
    void waitUntilReadyToShow(std::function<QCoro::Task<>()>) override {}
    QCoro::Task<> show() override { co_return; }
    QCoro::Task<> focus() override
    {
        if (widget) {
            widget->raise();
            widget->activateWindow();
        }
        co_return;
    }
};

} // namespace

class TestNotificationActions : public QObject {
    Q_OBJECT

    test::PrivateSessionBus _bus;
    test::Sandbox _sandbox;
    std::unique_ptr<test::FastTimers> _timers;
    std::unique_ptr<MyApp> _app;
    std::shared_ptr<TestWindowControl> _windowControl;
    std::shared_ptr<TestWindowManager> _windowManager;
    std::unique_ptr<FakeNotificationServer> _server;
    std::shared_ptr<host::LinuxNotifications> _plugin;
    QWidget _elsewhere; // another program's window, to take the focus from ours
    QStringList _used;  // conversations already used by a test
    QString _serverConnection;

    DetailPage* openPage() const
    {
        const auto pages = _app->findChildren<DetailPage*>();
        for (auto it = pages.rbegin(); it != pages.rend(); ++it)
            if ((*it)->isVisible()) return *it;
        return nullptr;
    }

    // A fresh service with these capabilities, and a plugin that met it at start.
    bool serve(const QStringList& capabilities)
    {
        static int generation = 0;
        if (_server) FakeNotificationServer::stopServing(_serverConnection);
        _serverConnection = QStringLiteral("fake-notifier-%1").arg(++generation);
        _server = std::make_unique<FakeNotificationServer>();
        _server->capabilities = capabilities;
        _server->lastId = 100;
        if (!_server->serve(_bus.address(), _serverConnection)) return false;
        _plugin = std::make_shared<host::LinuxNotifications>();
        const platform::Notifications::InitSettings settings = notificationInitSettings();
        QCoro::Task<bool> initializing = _plugin->initialize(settings, &onNotificationResponse);
        if (!QCoro::waitFor(std::move(initializing))) return false;
        // The plugin asks the service what it can do; the answer arrives before any message.
        if (!QTest::qWaitFor([&] { return _plugin->supportsInlineReply() == capabilities.contains("inline-reply"); }))
            return false;
        platform::PluginRegistry::instance().registerPlugin(platform::names::localNotifier, _plugin);
        return true;
    }

    // The service tells of something the person did with a notification.
    bool signal(const QString& member, const QList<QVariant>& arguments)
    {
        auto message =
            QDBusMessage::createSignal(FakeNotificationServer::path, FakeNotificationServer::service, member);
        message.setArguments(arguments);
        return QDBusConnection(_serverConnection).send(message);
    }

    // A contact conversation of the phone, not muted and not used before, with its desktop record.
    Conversation* freshConversation(QString& phoneId)
    {
        for (const auto& value : _sandbox.get(QStringLiteral("/conversations")).value("conversations").toArray()) {
            const QJsonObject c = value.toObject();
            const QString id = c.value("conversationID").toString();
            if (c.value("isMute").toBool() || _used.contains(id)) continue;
            for (Conversation* mine : test::conversations().all()) {
                if (mine->name != c.value("name").toString() || mine->isMute ||
                    test::conversations().selectedConversation() == mine)
                    continue;
                _used << id;
                phoneId = id;
                return mine;
            }
        }
        return nullptr;
    }

    // The phone receives a message in that conversation; returns the notification it raised.
    std::optional<FakeNotificationServer::Shown> arrive(const QString& phoneId, const QString& text)
    {
        const qsizetype before = _server->shown.size();
        const QJsonObject answer =
            _sandbox.post(QStringLiteral("/message"), {{"conversationID", phoneId}, {"text", text}});
        if (answer.contains("error")) return std::nullopt;
        if (!QTest::qWaitFor([&] { return _server->shown.size() > before; }, 15000)) return std::nullopt;
        return _server->shown.last();
    }

    int lastSeq()
    {
        const QJsonArray all = _sandbox.get(QStringLiteral("/sent")).value("packets").toArray();
        return all.isEmpty() ? 0 : all.last().toObject().value("seq").toInt();
    }
    QJsonArray sentSince(int since, int type, int waitMs = 10000)
    {
        return _sandbox.get(QStringLiteral("/sent?since=%1&type=%2&wait=%3").arg(since).arg(type).arg(waitMs))
            .value("packets")
            .toArray();
    }

    bool lookElsewhere()
    {
        _elsewhere.show();
        _elsewhere.raise();
        _elsewhere.activateWindow();
        return QTest::qWaitFor([&] { return _elsewhere.isActiveWindow() && !_app->isActiveWindow(); });
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_bus.start(), "dbus-daemon could not be started");
        QVERIFY(QDBusConnection::sessionBus().isConnected());

        QString error;
        QVERIFY2(
            _sandbox.start({"--scan-delay-ms", "300", "--incoming-every-ms", "0", "--echo-delay-ms", "100"}, error),
            qPrintable(error));
        QVERIFY(_sandbox.useForPairing());
        _timers = std::make_unique<test::FastTimers>();
        auto& registry = platform::PluginRegistry::instance();
        registry.registerPlugin(platform::names::packageInfo, std::make_shared<test::FakePackageInfo>());
        MasterController::destroyInstance();
        QVERIFY(serve({QStringLiteral("actions"), QStringLiteral("body")}));

        _app = std::make_unique<MyApp>();
        _windowControl = std::make_shared<TestWindowControl>();
        _windowControl->widget = _app.get();
        _windowManager = std::make_shared<TestWindowManager>();
        _windowManager->widget = _app.get();
        registry.registerPlugin(platform::names::windowControl, _windowControl);
        registry.registerPlugin(platform::names::windowManager, _windowManager);
        _app->resize(1100, 720);
        _app->show();
        _elsewhere.resize(300, 200);
        QTRY_VERIFY_WITH_TIMEOUT(_app->findChild<MasterPage*>() && _app->findChild<MasterPage*>()->isVisible(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(test::conversations().all().size() >= 6, 20000);
    }

    void cleanupTestCase()
    {
        abandonPairingAttempts();
        _app.reset();
        MasterController::destroyInstance();
        platform::PluginRegistry::instance().clear();
        _plugin.reset();
        _timers.reset();
        _sandbox.stop();
        _bus.stop();
    }

    void aClickOpensTheConversation()
    {
        QVERIFY(lookElsewhere());
        QString phoneId;
        Conversation* c = freshConversation(phoneId);
        QVERIFY(c);
        const auto shown = arrive(phoneId, QStringLiteral("Are you there?"));
        QVERIFY2(shown, "the message raised a notification");
        QCOMPARE(shown->summary, c->name);
        // A click on the body, and the two buttons; no text field where the service has none.
        QCOMPARE(shown->actions,
                 (QStringList{"default", "Open notification", "mark-read", "Mark as read", "reply", "Reply"}));

        QVERIFY(signal(QStringLiteral("ActionInvoked"), {shown->id, QStringLiteral("default")}));
        QTRY_COMPARE(test::conversations().selectedConversation(), c);
        QTRY_VERIFY(openPage() && openPage()->conversation() == c);
        // The window comes to the front with the message field ready.
        QTRY_VERIFY(_app->isActiveWindow());
        QTRY_COMPARE(QApplication::focusWidget(), openPage()->editor()->field());
        QTRY_COMPARE(_app->navigator()->topPage()->parentWidget()->x(), HomeScreen::kColumnWidth);
        _app->grab().save(test::outputDir() + QStringLiteral("/notification_opened.png"));
    }

    void markAsReadTellsThePhone()
    {
        Conversation* open = test::conversations().selectedConversation();
        QString phoneId;
        Conversation* c = freshConversation(phoneId);
        QVERIFY(c);
        const auto shown = arrive(phoneId, QStringLiteral("Lunch tomorrow?"));
        QVERIFY(shown);
        QTRY_VERIFY(c->unreadCount > 0);
        const int since = lastSeq();
        QVERIFY(signal(QStringLiteral("ActionInvoked"), {shown->id, QStringLiteral("mark-read")}));
        // The phone hears that the conversation was read: an action without a code.
        bool told = false;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const auto& p : sentSince(since, 8, 1000)) {
                    const QJsonObject m = p.toObject().value("message").toObject();
                    if (m.value("conversationID").toString() == phoneId && !m.contains("action")) told = true;
                }
                return told;
            }(),
            15000);
        auto unreadOnPhone = [&] {
            for (const auto& v : _sandbox.get(QStringLiteral("/conversations")).value("conversations").toArray())
                if (v.toObject().value("conversationID").toString() == phoneId)
                    return v.toObject().value("unreadCount").toInt();
            return -1;
        };
        QTRY_COMPARE(unreadOnPhone(), 0);
        QTRY_COMPARE(c->unreadCount, 0);
        // Marking read opens nothing.
        QCOMPARE(test::conversations().selectedConversation(), open);
    }

    void replyWithoutATextFieldOpensTheComposer()
    {
        QVERIFY(lookElsewhere());
        QString phoneId;
        Conversation* c = freshConversation(phoneId);
        QVERIFY(c);
        const auto shown = arrive(phoneId, QStringLiteral("Call me back"));
        QVERIFY(shown);
        QVERIFY(shown->actions.contains(QStringLiteral("reply")));
        QVERIFY(signal(QStringLiteral("ActionInvoked"), {shown->id, QStringLiteral("reply")}));
        QTRY_VERIFY(openPage() && openPage()->conversation() == c);
        QTRY_VERIFY(_app->isActiveWindow());
        QTRY_COMPARE(QApplication::focusWidget(), openPage()->editor()->field());
        // A person types the answer where the keyboard now is.
        QVERIFY(test::ui::type(QStringLiteral("ok")));
        QCOMPARE(openPage()->editor()->field()->toPlainText(), QStringLiteral("ok"));
    }

    void anInlineReplyReachesThePhone()
    {
        QVERIFY(serve({QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("inline-reply")}));
        QVERIFY(lookElsewhere());
        Conversation* open = test::conversations().selectedConversation();
        QString phoneId;
        Conversation* c = freshConversation(phoneId);
        QVERIFY(c);
        const auto shown = arrive(phoneId, QStringLiteral("Where are you?"));
        QVERIFY(shown);
        QCOMPARE(shown->actions,
                 (QStringList{"default", "Open notification", "mark-read", "Mark as read", "inline-reply", "Reply"}));
        QVERIFY(shown->hints.contains(QStringLiteral("x-kde-reply-placeholder-text")));

        const int since = lastSeq();
        QVERIFY(signal(QStringLiteral("NotificationReplied"), {shown->id, QStringLiteral("On my way")}));
        // The reply leaves as a new message, and the phone keeps it in that conversation.
        bool sent = false;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const auto& p : sentSince(since, 4, 1000)) {
                    const QJsonObject m = p.toObject().value("message").toObject();
                    if (m.value("richMessage").toObject().value("text").toString() == QLatin1String("On my way"))
                        sent = true;
                }
                return sent;
            }(),
            30000);
        auto onPhone = [&] {
            for (const auto& v : _sandbox.get(QStringLiteral("/conversations/") + phoneId).value("messages").toArray())
                if (v.toObject().value("text").toString() == QLatin1String("On my way")) return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(onPhone(), 15000);
        // Answered from the notification: nothing opened, the window stays behind.
        QCOMPARE(test::conversations().selectedConversation(), open);
        QVERIFY(!_app->isActiveWindow());
    }

    // Three contacts write while the window is behind another: each
    // conversation's notification replaces only its own, a click on each
    // opens its own conversation, and a conversation read takes its
    // notification away. A draft left in one of them is there when its
    // notification's Reply opens it.
    void eachConversationKeepsItsOwnNotification()
    {
        // A draft in the first conversation, then another one opened, with clicks on their rows.
        _app->activateWindow();
        QTRY_VERIFY(_app->isActiveWindow());
        QString ids[3];
        Conversation* cs[3] = {};
        for (int i = 0; i < 3; ++i) {
            cs[i] = freshConversation(ids[i]);
            QVERIFY(cs[i]);
        }
        auto* home = _app->findChild<MasterPage*>();
        auto openRow = [&](Conversation* c) {
            const int row = static_cast<int>(home->shownConversations().indexOf(c));
            QListView* list = home->listView();
            return row >= 0 &&
                   test::ui::scrollAndClickAt(list->viewport(),
                                              [&] { return list->visualRect(list->model()->index(row, 0)); }) &&
                   QTest::qWaitFor([&] { return openPage() && openPage()->conversation() == c; });
        };
        QVERIFY(openRow(cs[0]));
        QVERIFY(test::ui::click(openPage()->editor()->field()));
        QVERIFY(test::ui::type(QStringLiteral("I can be there at")));
        QString otherId;
        Conversation* other = freshConversation(otherId);
        QVERIFY(other);
        QVERIFY(openRow(other));
        QVERIFY(lookElsewhere());

        // One each, none replacing another's; a second message replaces its own.
        std::optional<FakeNotificationServer::Shown> shown[3];
        for (int i = 0; i < 3; ++i) {
            shown[i] = arrive(ids[i], QStringLiteral("Hello from %1").arg(i));
            QVERIFY(shown[i]);
            QCOMPARE(shown[i]->summary, cs[i]->name);
        }
        QCOMPARE(QSet<uint>({shown[0]->id, shown[1]->id, shown[2]->id}).size(), 3);
        const auto again = arrive(ids[1], QStringLiteral("Are you there?"));
        QVERIFY(again);
        QCOMPARE(again->id, shown[1]->id);
        QVERIFY(_server->closed.isEmpty());

        // A click on the second and on the third: each opens its own, and
        // read there, its notification goes; the others stay.
        for (int i : {1, 2}) {
            QVERIFY(lookElsewhere());
            QVERIFY(signal(QStringLiteral("ActionInvoked"), {shown[i]->id, QStringLiteral("default")}));
            QTRY_VERIFY(openPage() && openPage()->conversation() == cs[i]);
            QTRY_VERIFY(_server->closed.contains(shown[i]->id));
        }
        QCOMPARE(_server->closed, (QList<uint>{shown[1]->id, shown[2]->id}));
        _app->grab().save(test::outputDir() + QStringLiteral("/notification_each_its_own.png"));

        // The first one's Reply: its conversation with the draft, the keyboard at its end.
        QVERIFY(lookElsewhere());
        QVERIFY(signal(QStringLiteral("ActionInvoked"), {shown[0]->id, QStringLiteral("reply")}));
        QTRY_VERIFY(openPage() && openPage()->conversation() == cs[0]);
        QTRY_COMPARE(QApplication::focusWidget(), openPage()->editor()->field());
        QCOMPARE(openPage()->editor()->field()->toPlainText(), QStringLiteral("I can be there at"));
        QTRY_VERIFY(_server->closed.contains(shown[0]->id));
        QVERIFY(test::ui::type(QStringLiteral(" six")));
        QCOMPARE(cs[0]->draft, QStringLiteral("I can be there at six"));
        _app->grab().save(test::outputDir() + QStringLiteral("/notification_reply_draft.png"));
    }

    void theConversationInFrontRaisesNone_data()
    {
        QTest::addColumn<bool>("windowActive");
        QTest::addColumn<bool>("notified");
        QTest::newRow("open in the active window") << true << false;
        QTest::newRow("open behind another window") << false << true;
    }

    void theConversationInFrontRaisesNone()
    {
        QFETCH(bool, windowActive);
        QFETCH(bool, notified);
        QString phoneId;
        Conversation* c = freshConversation(phoneId);
        QVERIFY(c);
        // Opened with a click on its row.
        _app->activateWindow();
        QTRY_VERIFY(_app->isActiveWindow());
        auto* page = _app->findChild<MasterPage*>();
        const int row = static_cast<int>(page->shownConversations().indexOf(c));
        QVERIFY(row >= 0);
        QListView* list = page->listView();
        QVERIFY(test::ui::scrollAndClickAt(list->viewport(),
                                           [&] { return list->visualRect(list->model()->index(row, 0)); }));
        QTRY_VERIFY(openPage() && openPage()->conversation() == c);
        if (!windowActive) QVERIFY(lookElsewhere());

        const qsizetype before = _server->shown.size();
        const QString text = QStringLiteral("In front? %1").arg(windowActive);
        QVERIFY(!_sandbox.post(QStringLiteral("/message"), {{"conversationID", phoneId}, {"text", text}})
                     .contains("error"));
        QTRY_VERIFY_WITH_TIMEOUT(
            std::any_of(c->messages.begin(), c->messages.end(), [&](const auto& m) { return m->text == text; }), 15000);
        if (notified) {
            QTRY_COMPARE(_server->shown.size(), before + 1);
            QCOMPARE(_server->shown.last().summary, c->name);
            // It stays while the window is behind, the message unread; with
            // the window back in front the message is read and it goes.
            const uint id = _server->shown.last().id;
            for (int i = 0; i < 3; ++i) {
                QCoreApplication::processEvents();
                QDBusConnection(_serverConnection)
                    .call(QDBusMessage::createMethodCall(
                        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
            }
            QVERIFY(!_server->closed.contains(id));
            QVERIFY(c->unreadCount > 0);
            _app->activateWindow();
            QTRY_VERIFY(_app->isActiveWindow());
            QTRY_VERIFY(_server->closed.contains(id));
            QCOMPARE(c->unreadCount, 0);
        } else {
            // The message is in; a notification would have been asked for in the same turn.
            QCoreApplication::processEvents();
            QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
            QCoreApplication::processEvents();
            QCOMPARE(_server->shown.size(), before);
        }
    }
};

QTEST_MAIN(TestNotificationActions)
#include "test_notification_actions.moc"
