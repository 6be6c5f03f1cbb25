// The Linux notification plugin against a notification service on a private
// session bus: a notification takes the place of the one shown before it (for
// a conversation: of that conversation's only), a read conversation's is
// withdrawn, and a missing service is logged once.

#include "fake_notification_server.h"
#include "plugins/linux_plugins.h"
#include "test_env.h"
#include "util/notification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTest>

using vx::test::FakeNotificationServer;

class TestLinuxNotifications : public QObject {
    Q_OBJECT

    vx::test::PrivateSessionBus _bus;

    // Registers a fresh server on its own connection to the private bus.
    std::unique_ptr<FakeNotificationServer> serve(const QString& connectionName)
    {
        auto server = std::make_unique<FakeNotificationServer>();
        if (!server->serve(_bus.address(), connectionName)) return nullptr;
        return server;
    }
    // Lets every message already sent on the private bus reach its receiver and
    // be handled: a round trip to the bus on each connection keeps the order.
    static void settle(const QStringList& connections)
    {
        for (const QString& name : connections) {
            QDBusConnection connection(name);
            if (!connection.isConnected()) continue;
            connection.call(QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
        }
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    static QStringList allConnections()
    {
        return {QStringLiteral("fake-notifier"), QDBusConnection::sessionBus().name()};
    }

private slots:
    void initTestCase()
    {
        // The plugin's session bus is the private one.
        QVERIFY2(_bus.start(), "dbus-daemon could not be started");
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }

    void cleanupTestCase() { _bus.stop(); }

    void laterNotificationsReplaceEarlierOnes_data()
    {
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<bool>("closeFirst");
        QTest::addColumn<QList<uint>>("replaces");
        QTest::newRow("one conversation, twice") << QStringList{"Dana", "Dana"} << false << QList<uint>{0, 1};
        QTest::newRow("two conversations of one run")
            << QStringList{"Dana", "Team", "Dana"} << false << QList<uint>{0, 1, 1};
        QTest::newRow("the first was closed by the user") << QStringList{"Dana", "Dana"} << true << QList<uint>{0, 0};
    }

    void laterNotificationsReplaceEarlierOnes()
    {
        QFETCH(QStringList, titles);
        QFETCH(bool, closeFirst);
        QFETCH(QList<uint>, replaces);
        auto server = serve(QStringLiteral("fake-notifier"));
        QVERIFY(server);
        host::LinuxNotifications plugin;
        vx::test::LogCapture log;
        {
            QCoro::Task<bool> init = plugin.initialize({QStringLiteral("Open notification"), {}, false}, {});
            QVERIFY(QCoro::waitFor(std::move(init)));
        }
        const int runId = 7;
        for (int i = 0; i < titles.size(); ++i) {
            plugin.show(runId, titles.at(i), QStringLiteral("You have a new message"), QStringLiteral("item x"), {});
            QTRY_COMPARE(server->replacesIds().size(), i + 1);
            if (i == 0 && closeFirst) {
                // The service says the notification was closed (reason 2: by the user).
                auto signal = QDBusMessage::createSignal(FakeNotificationServer::path, FakeNotificationServer::service,
                                                         QStringLiteral("NotificationClosed"));
                signal << uint(1) << uint(2);
                QVERIFY(QDBusConnection(QStringLiteral("fake-notifier")).send(signal));
            }
            // The answer (and the closing) reach the plugin before the next notification.
            settle(allConnections());
        }
        QCOMPARE(server->replacesIds(), replaces);
        QCOMPARE(server->summaries(), titles);
        QVERIFY(!log.contains(QStringLiteral("Desktop notifications unavailable")));
        FakeNotificationServer::stopServing(QStringLiteral("fake-notifier"));
    }

    // A conversation's notification takes the place of that conversation's
    // earlier one only; each one on screen answers for its own conversation;
    // withdrawing closes it, also when the service had not yet answered the
    // request that showed it, and two requests in flight leave one notification.
    void oneNotificationPerConversation()
    {
        auto server = serve(QStringLiteral("fake-notifier"));
        QVERIFY(server);
        auto plugin = std::make_shared<host::LinuxNotifications>();
        QStringList heard;
        {
            QCoro::Task<bool> init = plugin->initialize({QStringLiteral("Open notification"), {}, false},
                                                        [&](const auto& response) { heard << response.context; });
            QVERIFY(QCoro::waitFor(std::move(init)));
        }
        auto notify = [&](const QString& title, const QString& context) {
            vx::platform::Notifications::Request request;
            request.id = 7;
            request.title = title;
            request.body = QStringLiteral("You have a new message");
            request.payload = QStringLiteral("item x");
            request.context = context;
            plugin->notify(request);
        };
        auto settled = [&] {
            settle(allConnections());
            settle(allConnections());
        };
        notify(QStringLiteral("Dana"), QStringLiteral("0000000001"));
        settled();
        notify(QStringLiteral("Team"), QStringLiteral("team"));
        settled();
        notify(QStringLiteral("Omar"), QStringLiteral("0000000002"));
        settled();
        notify(QStringLiteral("Dana"), QStringLiteral("0000000001"));
        settled();
        QCOMPARE(server->replacesIds(), (QList<uint>{0, 0, 0, 1}));
        QVERIFY(server->closed.isEmpty());

        // A click on each of the three answers for its own conversation.
        for (uint id : {2u, 1u, 3u}) {
            auto message = QDBusMessage::createSignal(FakeNotificationServer::path, FakeNotificationServer::service,
                                                      QStringLiteral("ActionInvoked"));
            message << id << QStringLiteral("default");
            QVERIFY(QDBusConnection(QStringLiteral("fake-notifier")).send(message));
        }
        settled();
        QCOMPARE(heard, (QStringList{"team", "0000000001", "0000000002"}));

        // Read: withdrawn; the next one of that conversation is a new one.
        plugin->withdraw(QStringLiteral("team"));
        plugin->withdraw(QStringLiteral("nothing shown"));
        settled();
        QTRY_COMPARE(server->closed, (QList<uint>{2}));
        notify(QStringLiteral("Team"), QStringLiteral("team"));
        settled();
        QCOMPARE(server->replacesIds().last(), uint(0));
        QCOMPARE(server->lastId, uint(4));

        // Withdrawn before the service answered: closed once the answer names it.
        notify(QStringLiteral("Lena"), QStringLiteral("0000000003"));
        plugin->withdraw(QStringLiteral("0000000003"));
        settled();
        QTRY_COMPARE(server->closed, (QList<uint>{2, 5}));

        // Two requests in flight for one conversation: the earlier one goes.
        server->closed.clear();
        notify(QStringLiteral("Kofi"), QStringLiteral("0000000004"));
        notify(QStringLiteral("Kofi"), QStringLiteral("0000000004"));
        settled();
        QTRY_COMPARE(server->closed, (QList<uint>{6}));
        notify(QStringLiteral("Kofi"), QStringLiteral("0000000004"));
        settled();
        QCOMPARE(server->replacesIds().last(), uint(7));

        // Two in flight that both replace the one shown: it stays theirs.
        server->closed.clear();
        notify(QStringLiteral("Kofi"), QStringLiteral("0000000004"));
        notify(QStringLiteral("Kofi"), QStringLiteral("0000000004"));
        settled();
        QVERIFY(server->closed.isEmpty());
        plugin->withdraw(QStringLiteral("0000000004"));
        settled();
        QTRY_COMPARE(server->closed, (QList<uint>{7}));
        settled();
        QCOMPARE(server->closed, (QList<uint>{7})); // and no more
        FakeNotificationServer::stopServing(QStringLiteral("fake-notifier"));
    }

    void buttonsAndWhatTheyAnswer_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QVariant>("detail"); // the action key, or the typed reply
        QTest::addColumn<bool>("ours");       // about the notification shown, or another program's
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("answer"); // the action the program hears, empty for none
        const QStringList plain{"default", "Open notification", "mark-read", "Mark as read", "reply", "Reply"};
        const QStringList inlined{"default", "Open notification", "mark-read", "Mark as read", "inline-reply", "Reply"};
        const QStringList basic{"actions", "body"};
        const QStringList replying{"actions", "body", "inline-reply"};
        QTest::newRow("a click on the body")
            << basic << "ActionInvoked" << QVariant("default") << true << plain << "default";
        QTest::newRow("mark as read") << basic << "ActionInvoked" << QVariant("mark-read") << true << plain
                                      << "mark-read";
        QTest::newRow("reply where no text can be typed")
            << basic << "ActionInvoked" << QVariant("reply") << true << plain << "reply";
        QTest::newRow("a reply typed into the notification")
            << replying << "NotificationReplied" << QVariant("On my way") << true << inlined << "inline-reply";
        QTest::newRow("another program's notification")
            << basic << "ActionInvoked" << QVariant("default") << false << plain << "";
        QTest::newRow("another program's reply")
            << replying << "NotificationReplied" << QVariant("hello") << false << inlined << "";
    }

    void buttonsAndWhatTheyAnswer()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, signal);
        QFETCH(QVariant, detail);
        QFETCH(bool, ours);
        QFETCH(QStringList, offered);
        QFETCH(QString, answer);
        auto server = serve(QStringLiteral("fake-notifier"));
        QVERIFY(server);
        server->capabilities = capabilities;
        auto plugin = std::make_shared<host::LinuxNotifications>();
        QList<vx::platform::Notifications::Response> heard;
        {
            QCoro::Task<bool> init = plugin->initialize({QStringLiteral("Open notification"), {}, false},
                                                        [&](const auto& response) { heard << response; });
            QVERIFY(QCoro::waitFor(std::move(init)));
        }
        // The service's capabilities arrive soon after.
        QTRY_COMPARE(plugin->supportsInlineReply(), capabilities.contains(QStringLiteral("inline-reply")));
        vx::platform::PluginRegistry::instance().registerPlugin(vx::platform::names::localNotifier, plugin);
        vx::showNotificationsWithThreadIdentifier(QStringLiteral("Dana"), QStringLiteral("0000000042"));
        QTRY_COMPARE(server->actions().size(), 1);
        QCOMPARE(server->actions().first(), offered);
        settle(allConnections());

        // The service tells what the person did, about our notification or another one.
        const uint id = ours ? server->lastId : server->lastId + 50;
        auto message =
            QDBusMessage::createSignal(FakeNotificationServer::path, FakeNotificationServer::service, signal);
        message << id << detail.toString();
        QVERIFY(QDBusConnection(QStringLiteral("fake-notifier")).send(message));
        settle(allConnections());
        vx::platform::PluginRegistry::instance().registerPlugin(vx::platform::names::localNotifier, nullptr);
        FakeNotificationServer::stopServing(QStringLiteral("fake-notifier"));

        if (answer.isEmpty()) {
            QVERIFY(heard.isEmpty());
            return;
        }
        QCOMPARE(heard.size(), 1);
        QCOMPARE(heard.first().actionId, answer);
        QCOMPARE(heard.first().context, QStringLiteral("0000000042"));
        QCOMPARE(heard.first().payload, std::optional<QString>(QStringLiteral("item x")));
        if (signal == QLatin1String("NotificationReplied"))
            QCOMPARE(heard.first().replyText, std::optional<QString>(detail.toString()));
        else
            QVERIFY(!heard.first().replyText);
    }

    // A service that reads markup in bodies gets remote text escaped, so that
    // an <img> in it loads nothing and its tags show as written; one that does
    // not gets the text as it is. The summary is plain text for every service.
    void bodiesAreNeverMarkup_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("expected");
        const QString body = QStringLiteral("<img src=\"/dev/zero\"/>Mallory <b>Markup</b> & co");
        QTest::newRow("body-markup") << QStringList{"actions", "body", "body-markup"}
                                     << QStringLiteral("&lt;img src=&quot;/dev/zero&quot;/&gt;Mallory "
                                                       "&lt;b&gt;Markup&lt;/b&gt; &amp; co");
        QTest::newRow("plain bodies") << QStringList{"actions", "body"} << body;
    }

    void bodiesAreNeverMarkup()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, expected);
        auto server = serve(QStringLiteral("fake-notifier"));
        QVERIFY(server);
        server->capabilities = capabilities;
        host::LinuxNotifications plugin;
        {
            QCoro::Task<bool> init = plugin.initialize({QStringLiteral("Open notification"), {}, false}, {});
            QVERIFY(QCoro::waitFor(std::move(init)));
        }
        QTRY_VERIFY(plugin.knowsCapabilities());
        const QString title = QStringLiteral("<b>Mallory</b>");
        plugin.show(7, title, QStringLiteral("<img src=\"/dev/zero\"/>Mallory <b>Markup</b> & co"),
                    QStringLiteral("item x"), {});
        QTRY_COMPARE(server->bodies().size(), 1);
        QCOMPARE(server->bodies().first(), expected);
        QCOMPARE(server->summaries().first(), title);
        settle(allConnections());
        FakeNotificationServer::stopServing(QStringLiteral("fake-notifier"));
    }

    // Held back until the window's first frame: initialising reaches no bus;
    // the step after the frame does, and so does a notification shown before it.
    void theServiceIsReachedAfterTheFirstFrame_data()
    {
        QTest::addColumn<bool>("notifyBeforeTheFrame");
        QTest::newRow("the frame comes first") << false;
        QTest::newRow("a notification comes first") << true;
    }

    void theServiceIsReachedAfterTheFirstFrame()
    {
        QFETCH(bool, notifyBeforeTheFrame);
        auto server = serve(QStringLiteral("fake-notifier"));
        QVERIFY(server);
        std::function<void()> heldStep;
        host::LinuxNotifications plugin([&heldStep](std::function<void()> step) { heldStep = std::move(step); });
        {
            QCoro::Task<bool> init = plugin.initialize({QStringLiteral("Open notification"), {}, false}, {});
            QVERIFY(QCoro::waitFor(std::move(init)));
        }
        QVERIFY(heldStep);
        settle(allConnections());
        QVERIFY(!plugin.knowsCapabilities());
        if (notifyBeforeTheFrame) {
            plugin.show(7, QStringLiteral("Dana"), QStringLiteral("You have a new message"), QStringLiteral("item x"),
                        {});
            QTRY_COMPARE(server->summaries(), QStringList{QStringLiteral("Dana")});
        }
        heldStep();
        QTRY_VERIFY(plugin.knowsCapabilities());
        // Later notifications go out as before.
        plugin.show(7, QStringLiteral("Team"), QStringLiteral("You have a new message"), QStringLiteral("item y"), {});
        QTRY_COMPARE(server->summaries().size(), notifyBeforeTheFrame ? 2 : 1);
        settle(allConnections());
        FakeNotificationServer::stopServing(QStringLiteral("fake-notifier"));
    }

    void aMissingServiceIsLoggedOnce()
    {
        host::LinuxNotifications plugin;
        vx::test::LogCapture log;
        {
            QCoro::Task<bool> init = plugin.initialize({QStringLiteral("Open notification"), {}, false}, {});
            QVERIFY(QCoro::waitFor(std::move(init)));
        }
        plugin.show(7, QStringLiteral("Dana"), QStringLiteral("You have a new message"), QStringLiteral("item x"), {});
        QTRY_VERIFY(log.contains(QStringLiteral("Desktop notifications unavailable")));
        plugin.show(7, QStringLiteral("Dana"), QStringLiteral("You have a new message"), QStringLiteral("item x"), {});
        settle({QDBusConnection::sessionBus().name()});
        int count = 0;
        for (const QString& line : log.lines())
            count += line.startsWith(QStringLiteral("Desktop notifications unavailable")) ? 1 : 0;
        QCOMPARE(count, 1);
    }
};

QTEST_MAIN(TestLinuxNotifications)
#include "test_linux_notifications.moc"
