// The application root: start-up through the platform plugins, notification
// taps, routes and the navigator, the pairing screen's views, the settings.

#include "fake_time.h"
#include "main.h"
#include "models/conversation.h"
#include "platform/interfaces.h"
#include "session/master_controller.h"
#include "test_env.h"
#include "ui/app_look.h"
#include "ui/contacts_page.h"
#include "ui/home_screen.h"
#include "ui/qr_screen.h"
#include "ui/routes.h"
#include "ui/theme.h"
#include "ui/widgets/message_info.h"
#include "util/settings.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>

using namespace vx;
using platform::Notifications;

namespace {

// What the fakes saw, shared by both so that one log shows the order across them. Each test keeps
// it on its stack while the registry holds the fakes until cleanup(), so the fakes must not be
// called after the test body has ended.
struct Calls {
    QStringList log;
    std::optional<Notifications::InitSettings> settings;
    Notifications::TapHandler tap;
};

// Stands in for the window of the platform. Its coroutines finish without suspending, so the log
// shows the calls in the order they were made, and the moment of readiness is left to the test.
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
        // Kept and not run, so that a test can check that nothing was shown before becomeReady().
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
    // Valid only after waitUntilReadyToShow() has stored a callback; calling an empty
    // std::function throws.
    void becomeReady() { _ready(); }

private:
    Calls& _calls;
    std::function<QCoro::Task<>()> _ready;
};

// Records the settings and the tap handler of the start. The flag given at construction is the
// answer of initialize(), which decides whether the start succeeds.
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

// What a dark desktop theme hands an application: light text on dark fields.
QPalette darkSystemPalette()
{
    // The roles set here are the ones a field could inherit by mistake. Text at 0xF5 on a base of
    // 0x1E is the reverse of what the tests demand later.
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2B));
    p.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
    p.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
    p.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x33));
    p.setColor(QPalette::Text, QColor(0xF5, 0xF5, 0xF5));
    p.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3A));
    p.setColor(QPalette::ButtonText, QColor(0xF0, 0xF0, 0xF0));
    p.setColor(QPalette::PlaceholderText, QColor(0xAA, 0xAA, 0xAA));
    return p;
}

// Pixels of the image at least this dark (ink of dark text).
int darkPixels(const QImage& image, int maxLightness)
{
    // Lightness runs from 0 for black to 255 for white, and the limit itself counts as dark.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (QColor(image.pixel(x, y)).lightness() <= maxLightness) ++n;
    return n;
}

} // namespace

// The start-up tests register fake plugins, build an EngineView and wait for its startFinished
// signal. The tests of routes and of the pairing screen build MyApp directly and need no plugins.
class TestAppRoot : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        // Both are shared by the whole process. Without this, a test would find the fakes and the
        // life cycle that the one before it left behind.
        platform::PluginRegistry::instance().clear();
        MasterController::destroyInstance();
    }

    void startsInOrderAndRunsTheRoot()
    {
        Calls calls;
        auto wm = std::make_shared<FakeWindowManager>(calls);
        auto& registry = platform::PluginRegistry::instance();
        // Plugins have to be in the registry before the view is built, since its start looks them
        // up there.
        registry.registerPlugin(platform::names::windowManager, wm);
        registry.registerPlugin(platform::names::localNotifier, std::make_shared<FakeNotifications>(calls, true));

        EngineView view;
        // wait() succeeds only for a signal sent while it waits, so the start has to finish from
        // the event loop and not inside the constructor.
        QSignalSpy finished(&view, &EngineView::startFinished);
        QVERIFY(finished.wait(2000));
        QCOMPARE(finished.first().first().toBool(), true);
        // The window is asked to wait before notifications are set up, and neither "show" nor
        // "focus" may be in the log yet.
        QCOMPARE(calls.log, (QStringList{"ensureInitialized", "waitUntilReadyToShow", "notifications"}));
        QVERIFY(qobject_cast<MyApp*>(view.root()));
        QCOMPARE(calls.settings->defaultActionName, QStringLiteral("Open notification"));
        QCOMPARE(calls.settings->defaultIcon, QStringLiteral("icons/app_icon.png"));
        QVERIFY(!calls.settings->defaultSuppressSound);

        // The window shows, then takes the focus, once the platform says it is ready.
        wm->becomeReady();
        // Skips the three calls of the start. No waiting is needed: the fakes never suspend, so
        // show and focus are both done when becomeReady() returns.
        QCOMPARE(calls.log.mid(3), (QStringList{"show", "focus"}));
        QVERIFY(qobject_cast<QRScreenA*>(Navigator::root()->home()));
    }

    void failedNotificationServiceStopsTheStart()
    {
        Calls calls;
        auto& registry = platform::PluginRegistry::instance();
        registry.registerPlugin(platform::names::windowManager, std::make_shared<FakeWindowManager>(calls));
        registry.registerPlugin(platform::names::localNotifier, std::make_shared<FakeNotifications>(calls, false));
        // Created before the view so that it also catches what is logged while the view is being
        // built.
        test::LogCapture log;
        EngineView view;
        QSignalSpy finished(&view, &EngineView::startFinished);
        QVERIFY(finished.wait(2000));
        // A failed start still sends the signal, with false, so whoever waits for it is not left
        // hanging; and no root is built.
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(!view.root());
        QVERIFY(log.contains(QStringLiteral("Application start failed")));
    }

    // The system's locale and theme are whatever the desktop has; the start
    // makes dates and numbers English (United States) and fields dark text on
    // light ground all the same.
    void lookHoldsOnAnyDesktop_data()
    {
        // Each row is a desktop with a foreign number format and a dark look. French groups its
        // digits with a narrow no-break space, and the Egyptian row has its own digits and
        // separators, so neither can be mistaken for the English form.
        QTest::addColumn<QString>("systemLocale");
        QTest::addColumn<QString>("systemStyle");
        QTest::addColumn<QString>("systemNumber"); // 1234567.25 as the system writes it
        QTest::newRow("German, dark Fusion") << "de_DE"
                                             << "Fusion" << QString::fromUtf8("1.234.567,25");
        QTest::newRow("French, dark Windows style") << "fr_FR"
                                                    << "Windows" << QString::fromUtf8("1\u202F234\u202F567,25");
        QTest::newRow("Arabic digits, dark Fusion")
            << "ar_EG"
            << "Fusion"
            << QString::fromUtf8("\u0661\u066C\u0662\u0663\u0664\u066C\u0665\u0666\u0667\u066B\u0662\u0665");
    }

    void lookHoldsOnAnyDesktop()
    {
        QFETCH(QString, systemLocale);
        QFETCH(QString, systemStyle);
        QFETCH(QString, systemNumber);
        // A QLocale built without arguments copies the present default, which makes this the value
        // to go back to.
        const QLocale before;
        const QString styleBefore = QApplication::style()->name();
        const QPalette paletteBefore = QApplication::palette();
        // A failed check returns from the function at once, so the restoring sits in a guard that
        // runs on each way out. Otherwise one failed row would leave its locale and style to the
        // tests that follow.
        auto restore = qScopeGuard([&] {
            QLocale::setDefault(before);
            QApplication::setStyle(styleBefore);
            QApplication::setPalette(paletteBefore);
        });
        QLocale::setDefault(QLocale(systemLocale));
        QApplication::setStyle(QStyleFactory::create(systemStyle));
        QApplication::setPalette(darkSystemPalette());
        // Proves that the foreign locale is in force before the start. Without this check the
        // later English result could come from an English machine and say nothing about the start.
        QCOMPARE(QLocale().toString(1234567.25, 'f', 2), systemNumber);

        Calls calls;
        auto& registry = platform::PluginRegistry::instance();
        registry.registerPlugin(platform::names::windowManager, std::make_shared<FakeWindowManager>(calls));
        registry.registerPlugin(platform::names::localNotifier, std::make_shared<FakeNotifications>(calls, true));
        EngineView view;
        view.resize(1000, 700);
        QSignalSpy finished(&view, &EngineView::startFinished);
        QVERIFY(finished.wait(2000));
        QVERIFY(qobject_cast<MyApp*>(view.root()));

        QCOMPARE(QLocale().toString(1234567.25, 'f', 2), QStringLiteral("1,234,567.25"));
        const qint64 evening = QDateTime(QDate(2026, 3, 4), QTime(21, 7)).toMSecsSinceEpoch();
        // The space at the end is part of the text that _getTimeText returns.
        QCOMPARE(_getTimeText(evening), QStringLiteral("21:07 "));
        QCOMPARE(panelTimeText(evening), QStringLiteral("04 Mar 21:07"));
        // The weekday tests the language as well as the number format; under the German row it
        // would otherwise read "Mittwoch".
        QCOMPARE(QLocale().toString(QDate(2026, 3, 4), QStringLiteral("dddd")), QStringLiteral("Wednesday"));

        // A field of a screen, typed into: dark ink on a light ground.
        view.show();
        QVERIFY(Navigator::root()->pushNamed(QStringLiteral("/ContactPage"), HomeScreen::kColumnWidth));
        auto* field = Navigator::root()->topPage()->findChild<QLineEdit*>(QStringLiteral("search"));
        QVERIFY(field);
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        field->setFocus();
        // Broad letters with many strokes, to leave enough dark pixels for the count below.
        QTest::keyClicks(field, QStringLiteral("WWWW"));
        const QImage shot = field->grab().toImage();
        // The locale and the style go into the name, so the rows do not overwrite each other's
        // picture; the first gives look_field_de_DE_Fusion.png.
        shot.save(test::outputDir() + QStringLiteral("/look_field_%1_%2.png").arg(systemLocale, systemStyle));
        // Sampled 20 pixels from the right edge at half height, to read the ground of the field
        // and not the typed letters.
        QVERIFY(QColor(shot.pixel(shot.width() - 20, shot.height() / 2)).lightness() > 200);
        QVERIFY2(darkPixels(shot, 90) > 20, "the typed text is not dark");
        // The pixels show what was painted, the palette what the field was told to use; both have
        // to be dark on light.
        QVERIFY(field->palette().color(QPalette::Text).lightness() < 80);
        QVERIFY(field->palette().color(QPalette::Base).lightness() > 200);
    }

    // Icons are glyphs of the font built into the program: each name draws one
    // square symbol, never the word.
    void iconsDrawAsGlyphs_data()
    {
        QTest::addColumn<QString>("glyph");
        for (const char* name : {"check", "done_all", "schedule", "search", "close", "error_outline"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void iconsDrawAsGlyphs()
    {
        QFETCH(QString, glyph);
        QVERIFY(QFile::exists(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf")));
        const QFont font = theme::iconFont(32);
        // QFontInfo reports the font that was really chosen. The family of the QFont itself would
        // just repeat the request, even if a substitute was used.
        QCOMPARE(QFontInfo(font).family(), QStringLiteral("Material Icons"));
        // The font joins the letters of a name into one symbol as wide as the font size. If that
        // failed, a name such as "done_all" would be measured as eight separate characters.
        QCOMPARE(QFontMetrics(font).horizontalAdvance(glyph), 32);

        // The icon beside its name in a plain font, for a person to compare.
        QImage shot(40 + 200, 40, QImage::Format_ARGB32);
        // A new QImage holds undefined pixels, so it is filled before anything is painted on it.
        shot.fill(Qt::white);
        {
            // The block ends the painter before the image is saved.
            QPainter painter(&shot);
            painter.drawPixmap(QRect(4, 4, 32, 32), theme::iconPixmap(glyph, 32, Qt::black));
            painter.setPen(Qt::black);
            painter.drawText(QRect(44, 0, 196, 40), Qt::AlignVCenter, glyph);
        }
        shot.save(test::outputDir() + QStringLiteral("/icon_%1.png").arg(glyph));
        const QImage icon = theme::iconPixmap(glyph, 32, Qt::black).toImage();
        int ink = 0;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x)
                if (qAlpha(icon.pixel(x, y)) > 128) ++ink;
        // Counts pixels that are more than half opaque. Of the 1024 in a square of 32 by 32 more
        // than 40 are asked for, which an empty picture cannot reach.
        QVERIFY2(ink > 40, qPrintable(QStringLiteral("%1 inked pixels").arg(ink)));
    }

    // A tap on the body is passed on with or without a payload. Of the two action buttons tried,
    // id_3 is passed on and id_1 is dropped.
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
        // Puts a known value into the subject, because a new listener is first given the latest
        // one. That replay is thrown away below; if it stayed, a published tap would count as two
        // values.
        selectNotificationSubject().add(QStringLiteral("before"));
        QCoreApplication::sendPostedEvents();
        auto sub = selectNotificationSubject().listen([&](const std::optional<QString>& v) { got << v; });
        QCoreApplication::sendPostedEvents();
        got.clear(); // the replayed latest value
        Notifications::Response r;
        r.interaction = static_cast<Notifications::Interaction>(interaction);
        r.actionId = actionId;
        // Without a payload the field stays an empty optional, and exactly that has to arrive at
        // the listener.
        if (hasPayload) r.payload = QStringLiteral("0000000042");
        onNotificationResponse(r);
        QCoreApplication::sendPostedEvents();
        // A dropped action must leave the list empty, so the number of values is checked before
        // the first one is read.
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
        // The contact page and the label; the home page below them is not a pane.
        QCOMPARE(nav->panes().size(), 2);
        // The pane starts where the column ends, at 350, and takes the rest of the window: 1000
        // less 350 leaves 650.
        QCOMPARE(pane->parentWidget()->geometry(), QRect(350, 0, 650, 700));
        QVERIFY(OverlayHost::of(pane));
        nav->popUntilRoot();
        QVERIFY(!nav->canPop());
        // Replacing changes the home page itself, so afterwards both the stored route name and the
        // widget are checked.
        QVERIFY(nav->replaceAllWithNamed(QStringLiteral("/QRScreenA")));
        QCOMPARE(nav->homeRouteName(), QStringLiteral("/QRScreenA"));
        QVERIFY(qobject_cast<QRScreenA*>(nav->home()));
        // A route that is not known is refused with false instead of opening an empty page.
        QVERIFY(!nav->pushNamed(QStringLiteral("/nowhere")));
    }

    void pairingScreenFollowsTheLifecycle()
    {
        // Declared before the application, so the fake time is in place when the screen is built
        // and outlives it.
        test::FakeTimeSource time;
        MyApp app;
        app.resize(1000, 700);
        app.show();
        auto* screen = qobject_cast<QRScreenA*>(app.navigator()->home());
        QVERIFY(screen);
        // Gives the text of the first visible label, or an empty string if there is none. Labels
        // of views that are not on top are hidden and therefore skipped.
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
        // Life cycle values are delivered later and not within the call. Advancing by zero
        // delivers them without moving the time.
        time.advance(0);
        QCOMPARE(text(), QStringLiteral("Generating QR code..."));
        QVERIFY(screen->awaitingScan());

        c.onMQTTDisconnected(); // 5 covers the panes without closing them
        auto* pane = new QLabel(QStringLiteral("conversation"));
        app.navigator()->push(pane, HomeScreen::kColumnWidth);
        c.onMQTTDisconnected();
        time.advance(0);
        // The pane is still on the navigator's stack although it cannot be seen, which tells
        // covering from closing.
        QVERIFY(app.navigator()->canPop());
        QVERIFY(!pane->isVisible());
        QCOMPARE(text(), QStringLiteral("Reconnecting..."));
        QVERIFY(!screen->awaitingScan());

        c.lifeCycleStream().add(LifeCycle::ready);
        time.advance(0);
        auto* home = screen->findChild<HomeScreen*>();
        QVERIFY(home && home->isVisible());
        // The very pane pushed before the interruption is on top again, not a new one.
        QCOMPARE(app.navigator()->topPage(), pane);
        QVERIFY(pane->isVisible());
        app.navigator()->popUntilRoot();
        // Sent a second time with no panes open, so that the width of the home column is measured
        // on its own.
        c.lifeCycleStream().add(LifeCycle::ready);
        time.advance(0);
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
        // Registering a name again exchanges the plugin but leaves the name in its place, so the
        // list below still has two entries.
        registry.registerPlugin(platform::names::windowControl, replacement);
        QCOMPARE(registry.names(), (QStringList{"window_control", "window_manager"}));
        QCOMPARE(platform::get<platform::WindowManager>(platform::names::windowControl), replacement.get());
        // A plugin that is registered but of another type gives null, just like the name on the
        // next line that was never registered. Callers have to check the pointer.
        QCOMPARE(platform::get<platform::Notifications>(platform::names::windowManager), nullptr);
        QCOMPARE(platform::get<platform::WindowManager>(platform::names::urlLauncher), nullptr);
    }

    // Rows that must fail leave the address empty, since it is not compared for them. The object
    // store is checked in the other rows too, to show that a pairing or download option leaves it
    // at its default.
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
        // An empty value gets through the parser, so it has to be refused when the settings are
        // made.
        QTest::newRow("download empty") << QStringList{"--download-url", ""} << false << "";
        QTest::newRow("ca file missing") << QStringList{"--ca-file", "/nonexistent.pem"} << false << "";
    }

    void settingsFromTheCommandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, ok);
        QFETCH(QString, objectStore);
        QCommandLineParser parser;
        // The options must be known before parsing, because the parser reports unknown ones as an
        // error. The first string passed to parse() is taken as the program name and skipped.
        addSettingsOptions(parser);
        QVERIFY(parser.parse(QStringList{QStringLiteral("Vantyx")} + args));
        QString error;
        const auto s = settingsFromCommandLine(parser, error);
        QCOMPARE(s.has_value(), ok);
        // A refusal has to come with a message, so that the user learns which option was wrong.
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
        // Closing writes the buffered bytes to disk before the file is read by its path.
        f.close();
        QCommandLineParser parser;
        addSettingsOptions(parser);
        QVERIFY(parser.parse({QStringLiteral("Vantyx"), QStringLiteral("--ca-file"), path}));
        QString error;
        QVERIFY(!settingsFromCommandLine(parser, error));
        // The file can be read here, unlike in the row with the missing one, so the message has to
        // name its content as the reason.
        QVERIFY(error.contains(QStringLiteral("no PEM certificate")));
    }
};

QTEST_MAIN(TestAppRoot)
#include "test_app_root.moc"
