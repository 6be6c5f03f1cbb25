// The application root: start-up through the platform plugins, notification
// taps, routes and the navigator, the pairing screen's views, the settings.

#include "fake_time.h"
#include "main.h"
#include "models/conversation.h"
#include "platform/interfaces.h"
#include "session/master_controller.h"
#include "test_env.h"
#include "ui/contacts_page.h"
#include "ui/home_screen.h"
#include "ui/qr_screen.h"
#include "ui/routes.h"
#include "util/settings.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace vx;
using platform::Notifications;

namespace {

struct Calls {
    QStringList log;
    std::optional<Notifications::InitSettings> settings;
    Notifications::TapHandler tap;
};

class FakeWindowManager : public platform::WindowManager {
public:
    explicit FakeWindowManager(Calls& calls) : _calls(calls) {}
    QCoro::Task<> ensureInitialized() override
    {
        _calls.log << QStringLiteral("ensureInitialized");
        co_return;
    }
    void waitUntilReadyToShow(std::function<QCoro::Task<>()> ready) override
    {
        _calls.log << QStringLiteral("waitUntilReadyToShow");
        _ready = std::move(ready);
    }
    QCoro::Task<> show() override
    {
        _calls.log << QStringLiteral("show");
        co_return;
    }
    QCoro::Task<> focus() override
    {
        _calls.log << QStringLiteral("focus");
        co_return;
    }
    void becomeReady() { _ready(); }

private:
    Calls& _calls;
    std::function<QCoro::Task<>()> _ready;
};

class FakeNotifications : public Notifications {
public:
    FakeNotifications(Calls& calls, bool ok) : _calls(calls), _ok(ok) {}
    QCoro::Task<bool> initialize(const InitSettings& settings, TapHandler onTap) override
    {
        _calls.log << QStringLiteral("notifications");
        _calls.settings = settings;
        _calls.tap = std::move(onTap);
        co_return _ok;
    }
    void show(int, const QString&, const QString&, const QString&, const QString&) override {}

private:
    Calls& _calls;
    bool _ok;
};

} // namespace

class TestAppRoot : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        platform::PluginRegistry::instance().clear();
        MasterController::destroyInstance();
        Conversation::clear();
    }

    void startsInOrderAndRunsTheRoot()
    {
        Calls calls;
        auto wm = std::make_shared<FakeWindowManager>(calls);
        auto& registry = platform::PluginRegistry::instance();
        registry.registerPlugin(platform::names::windowManager, wm);
        registry.registerPlugin(platform::names::localNotifier, std::make_shared<FakeNotifications>(calls, true));

        EngineView view;
        QSignalSpy finished(&view, &EngineView::startFinished);
        QVERIFY(finished.wait(2000));
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(calls.log, (QStringList{"ensureInitialized", "waitUntilReadyToShow", "notifications"}));
        QVERIFY(qobject_cast<MyApp*>(view.root()));
        QCOMPARE(calls.settings->defaultActionName, QStringLiteral("Open notification"));
        QCOMPARE(calls.settings->defaultIcon, QStringLiteral("icons/app_icon.png"));
        QVERIFY(!calls.settings->defaultSuppressSound);

        // The window shows, then takes the focus, once the platform says it is ready.
        wm->becomeReady();
        QCOMPARE(calls.log.mid(3), (QStringList{"show", "focus"}));
        QVERIFY(qobject_cast<QRScreenA*>(Navigator::root()->home()));
    }

    void failedNotificationServiceStopsTheStart()
    {
        Calls calls;
        auto& registry = platform::PluginRegistry::instance();
        registry.registerPlugin(platform::names::windowManager, std::make_shared<FakeWindowManager>(calls));
        registry.registerPlugin(platform::names::localNotifier, std::make_shared<FakeNotifications>(calls, false));
        test::LogCapture log;
        EngineView view;
        QSignalSpy finished(&view, &EngineView::startFinished);
        QVERIFY(finished.wait(2000));
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(!view.root());
        QVERIFY(log.contains(QStringLiteral("Application start failed")));
    }

    void notificationTaps_data()
    {
        QTest::addColumn<int>("interaction");
        QTest::addColumn<QString>("actionId");
        QTest::addColumn<bool>("hasPayload");
        QTest::addColumn<bool>("published");
        QTest::newRow("tap on the body") << int(Notifications::Interaction::Body) << QString() << true << true;
        QTest::newRow("tap on the body, no payload")
            << int(Notifications::Interaction::Body) << QString() << false << true;
        QTest::newRow("action id_3") << int(Notifications::Interaction::ActionButton) << "id_3" << true << true;
        QTest::newRow("another action") << int(Notifications::Interaction::ActionButton) << "id_1" << true << false;
    }

    void notificationTaps()
    {
        QFETCH(int, interaction);
        QFETCH(QString, actionId);
        QFETCH(bool, hasPayload);
        QFETCH(bool, published);
        QList<std::optional<QString>> got;
        selectNotificationSubject().add(QStringLiteral("before"));
        QCoreApplication::sendPostedEvents();
        auto sub = selectNotificationSubject().listen([&](const std::optional<QString>& v) { got << v; });
        QCoreApplication::sendPostedEvents();
        got.clear(); // the replayed latest value
        Notifications::Response r;
        r.interaction = static_cast<Notifications::Interaction>(interaction);
        r.actionId = actionId;
        if (hasPayload) r.payload = QStringLiteral("0000000042");
        onNotificationResponse(r);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(got.size(), published ? 1 : 0);
        if (published) QCOMPARE(got.first(), r.payload);
    }

    void routesAndNavigator()
    {
        MyApp app;
        app.resize(1000, 700);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        Navigator* nav = app.navigator();
        QCOMPARE(Navigator::root(), nav);
        QVERIFY(qobject_cast<QRScreenA*>(nav->home()));
        QVERIFY(nav->pushNamed(QStringLiteral("/ContactPage"), HomeScreen::kColumnWidth));
        QVERIFY(qobject_cast<ContactPage*>(nav->topPage()));
        auto* pane = new QLabel(QStringLiteral("pane"));
        nav->push(pane, HomeScreen::kColumnWidth);
        QCOMPARE(nav->panes().size(), 2);
        QCOMPARE(pane->parentWidget()->geometry(), QRect(350, 0, 650, 700));
        QVERIFY(OverlayHost::of(pane));
        nav->popUntilRoot();
        QVERIFY(!nav->canPop());
        QVERIFY(nav->replaceAllWithNamed(QStringLiteral("/QRScreenA")));
        QCOMPARE(nav->homeRouteName(), QStringLiteral("/QRScreenA"));
        QVERIFY(qobject_cast<QRScreenA*>(nav->home()));
        QVERIFY(!nav->pushNamed(QStringLiteral("/nowhere")));
    }

    void pairingScreenFollowsTheLifecycle()
    {
        test::FakeTimeSource time;
        MyApp app;
        app.resize(1000, 700);
        app.show();
        auto* screen = qobject_cast<QRScreenA*>(app.navigator()->home());
        QVERIFY(screen);
        auto text = [&] {
            for (auto* label : screen->findChildren<QLabel*>()) {
                if (label->isVisible()) return label->text();
            }
            return QString();
        };
        QCOMPARE(text(), QStringLiteral("Vantyx Desktop"));
        app.grab().save(test::outputDir() + QStringLiteral("/pairing_start.png"));

        auto& c = MasterController::instance();
        c.onRequestingQR();
        time.advance(0);
        QCOMPARE(text(), QStringLiteral("Generating QR code..."));
        QVERIFY(screen->awaitingScan());

        c.onMQTTDisconnected(); // 5 closes the topmost pane
        app.navigator()->push(new QLabel(QStringLiteral("conversation")), HomeScreen::kColumnWidth);
        c.onMQTTDisconnected();
        time.advance(0);
        QVERIFY(!app.navigator()->canPop());
        QCOMPARE(text(), QStringLiteral("Reconnecting..."));
        QVERIFY(!screen->awaitingScan());

        c.lifeCycleStream().add(LifeCycle::ready);
        time.advance(0);
        auto* home = screen->findChild<HomeScreen*>();
        QVERIFY(home && home->isVisible());
        QCOMPARE(home->column()->width(), HomeScreen::kColumnWidth);
        app.grab().save(test::outputDir() + QStringLiteral("/home_placeholder.png"));
    }

    void pluginRegistryKeepsOrderAndReplaces()
    {
        auto& registry = platform::PluginRegistry::instance();
        Calls calls;
        registry.registerPlugin(platform::names::windowControl, std::make_shared<FakeWindowManager>(calls));
        registry.registerPlugin(platform::names::windowManager, std::make_shared<FakeWindowManager>(calls));
        auto replacement = std::make_shared<FakeWindowManager>(calls);
        registry.registerPlugin(platform::names::windowControl, replacement);
        QCOMPARE(registry.names(), (QStringList{"window_control", "window_manager"}));
        QCOMPARE(platform::get<platform::WindowManager>(platform::names::windowControl), replacement.get());
        QCOMPARE(platform::get<platform::Notifications>(platform::names::windowManager), nullptr);
        QCOMPARE(platform::get<platform::WindowManager>(platform::names::urlLauncher), nullptr);
    }

    void settingsFromTheCommandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("objectStore");
        QTest::newRow("defaults") << QStringList{} << true << QStringLiteral(VX_DEFAULT_OBJECT_STORE_URL);
        QTest::newRow("object store gains its slash")
            << QStringList{"--object-store-url", "https://127.0.0.1:8443"} << true << "https://127.0.0.1:8443/";
        QTest::newRow("pairing over https") << QStringList{"--pairing-url", "https://127.0.0.1:9443"} << true
                                            << QStringLiteral(VX_DEFAULT_OBJECT_STORE_URL);
        QTest::newRow("pairing over http") << QStringList{"--pairing-url", "http://127.0.0.1"} << false << "";
        QTest::newRow("pairing not an address") << QStringList{"--pairing-url", "not-a-url"} << false << "";
        QTest::newRow("download without scheme")
            << QStringList{"--download-url", "vantyx.app/get"} << true << QStringLiteral(VX_DEFAULT_OBJECT_STORE_URL);
        QTest::newRow("download empty") << QStringList{"--download-url", ""} << false << "";
        QTest::newRow("ca file missing") << QStringList{"--ca-file", "/nonexistent.pem"} << false << "";
    }

    void settingsFromTheCommandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, ok);
        QFETCH(QString, objectStore);
        QCommandLineParser parser;
        addSettingsOptions(parser);
        QVERIFY(parser.parse(QStringList{QStringLiteral("Vantyx")} + args));
        QString error;
        const auto s = settingsFromCommandLine(parser, error);
        QCOMPARE(s.has_value(), ok);
        if (ok)
            QCOMPARE(s->objectStoreUrl.toString(), objectStore);
        else
            QVERIFY(!error.isEmpty());
    }

    void caFileMustHoldACertificate()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ca.pem"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a certificate\n");
        f.close();
        QCommandLineParser parser;
        addSettingsOptions(parser);
        QVERIFY(parser.parse({QStringLiteral("Vantyx"), QStringLiteral("--ca-file"), path}));
        QString error;
        QVERIFY(!settingsFromCommandLine(parser, error));
        QVERIFY(error.contains(QStringLiteral("no PEM certificate")));
    }
};

QTEST_MAIN(TestAppRoot)
#include "test_app_root.moc"
