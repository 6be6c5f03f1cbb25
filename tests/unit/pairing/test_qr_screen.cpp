// The pairing screen: its views in screenshots, the QR code that a phone can
// read, the refresh, the version label and the update view.

#include "cert_packet.h"
#include "fake_platform.h"
#include "pairing_fixture.h"
#include "platform/interfaces.h"
#include "screen_session.h"
#include "suites.h"
#include "ui/qr_screen.h"
#include "ui/routes.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStackedLayout>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <limits>

using namespace vx;
using namespace vx::test;

namespace {

// A QR payload of the size the pairing service hands out, different for each request.
QJsonObject qrAnswer(int n)
{
    // The number n reaches the packet twice, as 20 digits padded with zeros after "vx" and as the
    // value of the 32 bytes under 'E'. With n = 7 the first is "vx" followed by nineteen zeros and
    // a 7. The field under 'V' is the same in each packet, so two answers differ by n alone.
    const QByteArray packet = certPacket({{'i', "vx" + QByteArray::number(n).rightJustified(20, '0')},
                                          {'E', QByteArray(32, static_cast<char>(n))},
                                          {'V', QByteArray(32, '\x77')}});
    return QJsonObject{{"success", true}, {"access_token", "token"}, {"qr", QString::fromLatin1(packet.toBase64())}};
}

// Gives the view on top of the screen's stack; the tests tell the views apart by object name. The
// cast is unchecked, so the screen's own layout has to be a QStackedLayout.
QWidget* currentView(QRScreenA& screen)
{
    return static_cast<QStackedLayout*>(screen.layout())->currentWidget();
}

// Paints the widget into a PNG in the output directory. The path is returned so that a test can
// hand the picture to another program, as the QR test does; a repeated name replaces the earlier
// picture.
QString shoot(QWidget& widget, const QString& name)
{
    QString path = outputDir() + QStringLiteral("/qr_screen_") + name + QStringLiteral(".png");
    widget.grab().save(path);
    return path;
}

} // namespace

// Most tests build a Screen, wait for the first code, then push life cycle values into the
// controller's stream or move the fake clock and look at the view that results. The plugins are
// registered once for the whole class, so what a test changes in the link launcher is still there
// for the next one.
class TestQRScreen : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeLinks> _links;

    // The screen with the pairing service answering each QR request with a new code and every poll with "not ready".
    struct Screen {
        // Members are destroyed in reverse order: the screen goes first, then the session it
        // refers to, and the fixture with the stub service last. Keep the fixture declared first.
        PairingFixture f;
        int answered = 0;
        std::unique_ptr<test::ScreenSession> session;
        std::unique_ptr<QRScreenA> screen;
        // The answers are registered before the screen exists because the screen starts pairing
        // without being told to. The /get_qr handler captures this, so a Screen has to stay where
        // it was built.
        Screen()
        {
            // The counter is raised before it is used, so the first code is built from 1, the
            // second from 2.
            f.stub.on("/get_qr",
                      [this](const HttpsStub::Request&) { return HttpsStub::Reply::json(qrAnswer(++answered)); });
            f.stub.on("/query_aux", [](const HttpsStub::Request&) {
                return HttpsStub::Reply::json({{"success", true}, {"ready", false}});
            });
            session = std::make_unique<test::ScreenSession>();
            screen = std::make_unique<QRScreenA>(*session);
            screen->resize(900, 640);
            screen->show();
        }
        int qrRequests() const { return static_cast<int>(f.stub.requestsTo("/get_qr").size()); }
    };

private slots:
    void initTestCase()
    {
        // The test class keeps its own pointer to the launcher it registers. That is how the
        // download test can switch launchable and read launched on the very object the screen
        // finds in the registry.
        _links = std::make_shared<FakeLinks>();
        platform::PluginRegistry::instance().registerPlugin(platform::names::packageInfo,
                                                            std::make_shared<FakePackageInfo>(QStringLiteral("1.4.2")));
        platform::PluginRegistry::instance().registerPlugin(platform::names::urlLauncher, _links);
    }
    void cleanupTestCase()
    {
        // Registry and controller are shared by the whole process, so both are emptied here rather
        // than left to whatever test class runs next.
        platform::PluginRegistry::instance().clear();
        MasterController::destroyInstance();
    }

    // The checks before the first QTRY run before the test has turned the event loop, so they see
    // the start view and an empty version. From then on each QTRY lets the loop run until the code
    // and the package information are there.
    void startsPairingAndShowsTheCodeAPhoneCanRead()
    {
        Screen s;
        QCOMPARE(s.screen->buildNumber(), QStringLiteral("38"));
        QCOMPARE(s.screen->version(), QString()); // until the package information has arrived
        QCOMPARE(currentView(*s.screen)->objectName(), QStringLiteral("startView"));
        shoot(*s.screen, "start");
        QTRY_COMPARE(currentView(*s.screen)->objectName(), QStringLiteral("qrView"));
        QTRY_COMPARE(s.screen->version(), QStringLiteral("1.4.2 (v38)"));
        QCOMPARE(s.screen->findChild<QLabel*>("versionLabel")->text(), QStringLiteral("1.4.2 (v38)"));
        // The screen encodes the code from the service plus a fixed suffix. The same string is
        // compared twice, once as the screen's text and once as read back from the picture.
        const QString expected = MasterController::instance().accessInfo.qr.value() + QStringLiteral(":195-140");
        QCOMPARE(s.screen->qrText(), expected);

        const QString path = shoot(*s.screen, "qr");
        // The external program zbarimg decodes the screenshot, so it has to be installed where the
        // test runs; if it cannot start, waitForFinished returns false and the test fails. The raw
        // option prints the bare content without the symbol type, quiet drops the statistics, and
        // trimmed() removes the newline at the end.
        QProcess zbar;
        zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
        QVERIFY(zbar.waitForFinished(30000));
        QCOMPARE(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), expected);
    }

    // Each row gives a life cycle value, the object name of the view it should bring up and a
    // label to find there. An empty text skips the label check, as for the home screen. The row
    // with 99 has no matching enumerator and falls back to the start view.
    void viewsFollowTheLifecycle_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("text");
        QTest::newRow("0 requesting") << int(LifeCycle::requestingQR) << "progressView"
                                      << "Generating QR code...";
        QTest::newRow("2 pairing") << int(LifeCycle::pairing) << "progressView"
                                   << "Pairing with mobile device...";
        QTest::newRow("3 fetching") << int(LifeCycle::fetchingInitialData) << "progressView"
                                    << "Fetching data from mobile device...";
        QTest::newRow("5 reconnecting") << int(LifeCycle::reconnecting) << "progressView"
                                        << "Reconnecting...";
        QTest::newRow("6 update") << int(LifeCycle::forceUpdate) << "updateView"
                                  << "New update is available, please update the application";
        QTest::newRow("4 ready") << int(LifeCycle::ready) << "HomeScreen"
                                 << "";
        QTest::newRow("99 unknown") << 99 << "startView"
                                    << "Vantyx Desktop";
    }

    void viewsFollowTheLifecycle()
    {
        QFETCH(int, code);
        QFETCH(QString, view);
        QFETCH(QString, text);
        Screen s;
        QTRY_COMPARE(currentView(*s.screen)->objectName(), QStringLiteral("qrView"));
        MasterController::instance().lifeCycleStream().add(LifeCycle(code));
        QTRY_COMPARE(currentView(*s.screen)->objectName(), view);
        // Codes from pairing (2) to reconnecting (5) mean that the phone has scanned. So 0, 6 and
        // 99 still await a scan, while 2, 3, 4 and 5 do not.
        QCOMPARE(s.screen->awaitingScan(), code < int(LifeCycle::pairing) || code > int(LifeCycle::reconnecting));
        if (!text.isEmpty()) {
            bool found = false;
            // The right text alone is not enough: a label of the current view counts only if it is
            // visible too.
            for (auto* l : currentView(*s.screen)->findChildren<QLabel*>())
                found = found || (l->text() == text && l->isVisible());
            QVERIFY2(found, qPrintable(text));
        }
        shoot(*s.screen, QStringLiteral("code%1").arg(code));
    }

    void refreshFollowsEachCodeUntilThePhoneScans()
    {
        Screen s;
        // Set before the event loop first runs, so that the timer of the first code already uses
        // this period of nine minutes.
        s.screen->refreshPeriodMs = 540000;
        QTRY_COMPARE(currentView(*s.screen)->objectName(), QStringLiteral("qrView"));
        QCOMPARE(s.qrRequests(), 1);
        // Redraws and resizes start no timers.
        s.screen->resize(700, 500);
        s.screen->repaint();
        // One millisecond short of the period must ask for nothing; the single millisecond that
        // follows completes 540000 and brings the second request.
        s.f.clock.advance(539999);
        QCOMPARE(s.qrRequests(), 1);
        s.f.clock.advance(1);
        QTRY_COMPARE(s.qrRequests(), 2);
        QTRY_COMPARE(s.screen->qrText(), MasterController::instance().accessInfo.qr.value() + ":195-140");
        // The clock may move on only when the second code has arrived, since the next period
        // counts from that code. Advancing right after the request could pass the period before
        // its timer was running.
        QTRY_COMPARE(s.f.lifeCycle.count(LifeCycle::qrReceived), 2);
        s.f.clock.advance(540000);
        QTRY_COMPARE(s.qrRequests(), 3);
        QTRY_COMPARE(s.f.lifeCycle.count(LifeCycle::qrReceived), 3);

        // Scanned: the timer of the code on screen does nothing.
        MasterController::instance().lifeCycleStream().add(LifeCycle::pairing);
        QTRY_VERIFY(!s.screen->awaitingScan());
        // This is longer than a whole period, so a timer that still acted would fire. An absent
        // request gives nothing to wait for, hence the 50 ms of real time in which a wrong one
        // could reach the stub.
        s.f.clock.advance(600000);
        QTest::qWait(50);
        QCOMPARE(s.qrRequests(), 3);
    }

    void refreshButtonStartsOneAttemptPerPress()
    {
        Screen s;
        QTRY_COMPARE(currentView(*s.screen)->objectName(), QStringLiteral("qrView"));
        auto* refresh = s.screen->findChild<QPushButton*>("refreshQR");
        QVERIFY(refresh && refresh->text() == QStringLiteral("Refresh QR"));
        for (int i = 0; i < 3; ++i)
            QTest::mouseClick(refresh, Qt::LeftButton);
        // The screen's own first request plus three presses make four. Presses that were merged or
        // dropped while an attempt was under way would leave the count lower.
        QTRY_COMPARE(s.qrRequests(), 4);
        QTRY_COMPARE(s.f.lifeCycle.count(LifeCycle::qrReceived), 4);
        // With several attempts overlapping, the text on screen has to match the code the
        // controller holds in the end.
        QTRY_COMPARE(s.screen->qrText(), MasterController::instance().accessInfo.qr.value() + ":195-140");
    }

    // An address without a scheme gains https, while one that has a scheme is opened as it stands,
    // http included. An empty expected address means that nothing may be opened.
    void updateOpensTheDownloadPage_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("launchable");
        QTest::addColumn<QString>("opened");
        QTest::newRow("no scheme") << "vantyx.example/download" << true << "https://vantyx.example/download";
        QTest::newRow("https kept") << "https://vantyx.example/d" << true << "https://vantyx.example/d";
        QTest::newRow("http kept") << "http://vantyx.example/d" << true << "http://vantyx.example/d";
        QTest::newRow("cannot launch") << "vantyx.example/download" << false << "";
    }

    void updateOpensTheDownloadPage()
    {
        QFETCH(QString, setting);
        QFETCH(bool, launchable);
        QFETCH(QString, opened);
        Screen s;
        settings().downloadUrl = setting;
        // The launcher is shared by all rows, so both its list and its switch are set anew;
        // otherwise the address opened by the row before would still be in the list.
        _links->launched.clear();
        _links->launchable = launchable;
        MasterController::instance().lifeCycleStream().add(LifeCycle::forceUpdate);
        QTRY_COMPARE(currentView(*s.screen)->objectName(), QStringLiteral("updateView"));
        auto* update = s.screen->findChild<QPushButton*>("updateButton");
        QVERIFY(update && update->text() == QStringLiteral("UPDATE"));
        QTest::mouseClick(update, Qt::LeftButton);
        if (opened.isEmpty()) {
            QVERIFY(_links->launched.isEmpty());
            // The log line holds the logId of the completed address, not the address itself. The
            // address is written out here, so another row that cannot launch would need the same
            // setting.
            QVERIFY(s.f.log.contains("Could not launch " + logId(QStringLiteral("https://vantyx.example/download"))));
        } else {
            QCOMPARE(_links->launched, QList<QUrl>{QUrl(opened)});
        }
    }

    // Once the phone has scanned, an answer of another pairing attempt (a
    // refresh still under way) never brings a pairing view back.
    void aLateAnswerLeavesThePairedScreen_data()
    {
        QTest::addColumn<int>("late");
        QTest::newRow("0 requesting") << int(LifeCycle::requestingQR);
        QTest::newRow("1 code received") << int(LifeCycle::qrReceived);
        QTest::newRow("6 update required") << int(LifeCycle::forceUpdate);
        QTest::newRow("7 pairing failed") << int(LifeCycle::pairingFailed);
    }

    void aLateAnswerLeavesThePairedScreen()
    {
        QFETCH(int, late);
        Screen s;
        QTRY_COMPARE(currentView(*s.screen)->objectName(), QStringLiteral("qrView"));
        MasterController::instance().lifeCycleStream().add(LifeCycle::pairing);
        // The paired state has to be reached before the late value is sent, or the value would
        // meet a screen that still awaits a scan and may change its view.
        QTRY_VERIFY(!s.screen->awaitingScan());
        MasterController::instance().lifeCycleStream().add(LifeCycle(late));
        // Nothing should change, so there is no condition to wait for. Running what is due at the
        // present fake time and then the pending events gives the late value its chance to do
        // damage.
        s.f.clock.advance(0);
        QCoreApplication::processEvents();
        QCOMPARE(currentView(*s.screen)->objectName(), QStringLiteral("progressView"));
        QCOMPARE(s.screen->lifeCycle(), std::optional<LifeCycle>(LifeCycle::pairing));
    }

    // The RSA key of each poll is made off the main thread: while keys are
    // made (one per press of "Refresh QR") the window keeps painting. Each key
    // here takes a steady 200 ms, as long as a real one on a quiet machine,
    // without the CPU a real one costs. The largest gap between the ticks of
    // a 10 ms timer is taken over a few presses and the best press counts, so
    // that a busy machine does not decide; a key made on the main thread
    // blocks for the whole 200 ms.
    void keepsPaintingWhileAKeyIsMade()
    {
        Screen s;
        // The captured key is made once, when the lambda is created, so each call costs only the
        // sleep. The maker is replaced before the event loop runs.
        RsaKeySupply::setMaker([key = keyMadeOnce()] {
            QThread::msleep(200);
            return key;
        });
        QTRY_COMPARE(currentView(*s.screen)->objectName(), QStringLiteral("qrView"));
        auto* refresh = s.screen->findChild<QPushButton*>("refreshQR");
        QVERIFY(refresh);
        // The first poll has gone out, so its key is finished and does not disturb the first
        // measurement.
        QTRY_COMPARE(s.f.stub.requestsTo("/query_aux").size(), 1);
        qint64 best = std::numeric_limits<qint64>::max();
        for (int press = 0; press < 3; ++press) {
            const int polls = static_cast<int>(s.f.stub.requestsTo("/query_aux").size());
            QElapsedTimer clock;
            clock.start();
            // Gaps are counted from the start of the clock. With ticks at 10, 20 and 220 ms the
            // largest gap is 200.
            qint64 last = 0, largest = 0;
            QTimer tick;
            // The default timer type may be off by some percent; a precise one keeps the steady
            // ticks close to 10 ms.
            tick.setTimerType(Qt::PreciseTimer);
            connect(&tick, &QTimer::timeout, [&] {
                const qint64 now = clock.elapsed();
                largest = std::max(largest, now - last);
                last = now;
            });
            tick.start(10);
            QTest::mouseClick(refresh, Qt::LeftButton);
            // The new attempt's poll goes out once its key is made.
            QTRY_VERIFY_WITH_TIMEOUT(s.f.stub.requestsTo("/query_aux").size() > polls, 20000);
            tick.stop();
            // Gaps of 12, 70 and 15 ms over the three presses give 12, so one slow moment of the
            // machine does not fail the test.
            best = std::min(best, largest);
            QTRY_COMPARE(currentView(*s.screen)->objectName(), QStringLiteral("qrView"));
        }
        QVERIFY2(best < 50, qPrintable(QStringLiteral("largest gap between frames: %1 ms").arg(best)));
    }

    // A pairing service whose TLS cannot be trusted is not retried for an
    // hour: the start view says why and offers "Try again"; network errors
    // keep being retried.
    void tlsFailuresAreShownWithTryAgain_data()
    {
        QTest::addColumn<QString>("problem");
        QTest::newRow("untrusted certificate") << "untrusted";
        QTest::newRow("wrong host name") << "host";
    }

    void tlsFailuresAreShownWithTryAgain()
    {
        QFETCH(QString, problem);
        // The parts of Screen are put together by hand here, because the settings must be spoilt
        // after the fixture has set them up and before a screen starts pairing with them.
        PairingFixture f;
        int answered = 0;
        f.stub.on("/get_qr", [&](const HttpsStub::Request&) { return HttpsStub::Reply::json(qrAnswer(++answered)); });
        f.stub.on("/query_aux", [](const HttpsStub::Request&) {
            return HttpsStub::Reply::json({{"success", true}, {"ready", false}});
        });
        // A copy by value, which later serves to undo the damage.
        const Settings good = settings();
        if (problem == QLatin1String("untrusted")) {
            settings().pairingCaCertificates.clear();
        } else {
            QUrl url = settings().pairingUrl;
            url.setHost(QStringLiteral("localhost"));
            settings().pairingUrl = url;
        }
        test::ScreenSession session;
        QRScreenA screen(session);
        screen.resize(900, 640);
        screen.show();
        auto* error = screen.findChild<QLabel*>("pairingError");
        auto* tryAgain = screen.findChild<QPushButton*>("tryAgain");
        QVERIFY(error && tryAgain);
        QTRY_VERIFY_WITH_TIMEOUT(tryAgain->isVisible(), 20000);
        QCOMPARE(currentView(screen)->objectName(), QStringLiteral("startView"));
        QVERIFY(error->isVisible());
        QVERIFY(error->text().startsWith(QStringLiteral("Secure connection to the pairing service failed: ")));
        QVERIFY(f.retries.isEmpty()); // not retried
        QVERIFY(f.log.contains(QStringLiteral("Pairing attempt failed: Secure connection to the pairing service")));
        // The handler was never reached: the connection failed before a request could be answered.
        QCOMPARE(answered, 0);
        shoot(screen, QStringLiteral("tls_") + problem);

        // The user fixes the cause and tries again.
        settings() = good;
        QTest::mouseClick(tryAgain, Qt::LeftButton);
        QTRY_COMPARE(currentView(screen)->objectName(), QStringLiteral("qrView"));
        QVERIFY(!tryAgain->isVisible() && !error->isVisible());
        // The failed attempt added nothing to the counter, so the one press accounts for the only
        // answer.
        QCOMPARE(answered, 1);
    }

    // The full-screen view covers the pages above the screen and closes none;
    // back to ready they show again as they were.
    void reconnectingCoversThePages()
    {
        Screen s;
        Navigator navigator;
        navigator.resize(400, 300);
        navigator.show();
        s.session->setNavigator(&navigator);
        auto* first = new QWidget;
        auto* second = new QWidget;
        navigator.push(first);
        navigator.push(second);
        QVERIFY(second->isVisible());
        MasterController::instance().lifeCycleStream().add(LifeCycle::reconnecting);
        QTRY_COMPARE(currentView(*s.screen)->objectName(), QStringLiteral("progressView"));
        // The lists compare pointers, so the same widgets in the same order prove that the pages
        // were hidden and not closed and built again.
        QCOMPARE(navigator.panes(), (QList<QWidget*>{first, second}));
        QVERIFY(navigator.panesCovered());
        QVERIFY(!first->isVisible() && !second->isVisible());
        MasterController::instance().lifeCycleStream().add(LifeCycle::ready);
        QTRY_VERIFY(!navigator.panesCovered());
        QCOMPARE(navigator.panes(), (QList<QWidget*>{first, second}));
        QVERIFY(first->isVisible() && second->isVisible());
    }
};

// Runs the class through qExec instead of a main of its own, so that a shared test program can
// call it; the result is zero when all its tests pass.
int vx::test::runQRScreenTests(int argc, char** argv)
{
    TestQRScreen tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_qr_screen.moc"
