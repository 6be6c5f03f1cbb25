// The whole application against the sandbox while its link to the relay
// breaks: a message written during an outage waits and reaches the phone
// once when the link is back; a phone that never confirms still fails a
// message by the sending policy; a short loss keeps the home under a banner,
// a long one shows the full-screen view; the header's indicator names the
// link that failed. Timers run ten times faster, the clock is the real one.

#include "app_fixture.h"
#include "fake_platform.h"
#include "fake_time.h"
#include "input_actions.h"
#include "main.h"
#include "models/conversation.h"
#include "models/message.h"
#include "platform/plugin_registry.h"
#include "sandbox.h"
#include "session/master_controller.h"
#include "session/qr_manager.h"
#include "session_conversations.h"
#include "test_env.h"
#include "ui/detail_page.h"
#include "ui/initial_conversation_widget.h"
#include "ui/master_page.h"
#include "ui/qr_screen.h"
#include "ui/routes.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "ui/widgets/editor_widget.h"
#include "ui/widgets/link_status.h"
#include "ui/widgets/message_info.h"
#include "util/time_source.h"

#include <QJsonArray>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QStackedLayout>
#include <QTest>

using namespace vx;

namespace {

// Timers ten times faster: the sending policy's 4, 6, 10, 18 and 34 s become
// 0.4 to 3.4 s, the 3 s reconnection 0.3 s.
constexpr int kScale = 10;

} // namespace

class TestOutage : public test::AppTestBase {
    Q_OBJECT

    QString shownView() const
    {
        auto* screen = _app->findChild<QRScreenA*>();
        auto* stack = screen ? qobject_cast<QStackedLayout*>(screen->layout()) : nullptr;
        QWidget* current = stack ? stack->currentWidget() : nullptr;
        if (!current) return {};
        if (auto* label = current->findChild<QLabel*>(QStringLiteral("progressText"))) return label->text();
        return current->objectName();
    }

    void linkDown()
    {
        QVERIFY(!_sandbox.post(QStringLiteral("/link"), {{"target", "broker"}, {"mode", "down"}}).contains("error"));
    }
    void linkBack() { QVERIFY(!_sandbox.post(QStringLiteral("/link/clear")).contains("error")); }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(startSandbox({"--scan-delay-ms", "300", "--incoming-every-ms", "0", "--echo-delay-ms", "50",
                               "--status-step-ms", "300"},
                              kScale, error),
                 qPrintable(error));
        MasterController::destroyInstance();
        // A probe may take its real second under load: 10 s scaled, never a false silence.
        MasterController::instance().periods.probeAnswerMs = 10000;
        QVERIFY(showApp());
    }

    void cleanup()
    {
        _sandbox.post(QStringLiteral("/link/clear"));
        _sandbox.post(QStringLiteral("/phone/resume"));
        MasterController::instance().periods.reconnectingViewAfterMs = 30000;
    }

    void cleanupTestCase() { stopApp(); }

    // Written while the relay is down, the message waits, shown as such; it
    // goes out once the link is back, the phone keeps one copy and the ticks
    // follow. What the phone sent meanwhile reaches the open conversation.
    void aMessageWrittenDuringAnOutageArrivesOnce()
    {
        auto& controller = MasterController::instance();
        // The home and the conversation stay for this whole outage.
        controller.periods.reconnectingViewAfterMs = 600000;
        Conversation* c = open();
        QVERIFY(c);
        linkDown();
        QTRY_VERIFY_WITH_TIMEOUT(!controller.relayLink.isUp(), 5000);
        QTRY_VERIFY(home()->connectionBanner()->isVisible());

        const std::shared_ptr<Message> sent = write(QStringLiteral("written while the link was down"));
        QVERIFY(sent);
        QVERIFY(sent->isPending);
        auto* note = openPage()->findChild<WaitingForLinkNote*>();
        QVERIFY(note);
        QTRY_VERIFY(note->isVisible());
        QTRY_VERIFY(infoOf(sent) && infoOf(sent)->isWaitingForLink());
        QVERIFY(infoOf(sent)->accessibleName().endsWith(QStringLiteral(", waiting for connection")));
        // The phone writes to the open conversation meanwhile.
        const QJsonObject meanwhile = _sandbox.post(QStringLiteral("/message"),
                                                    {{"conversationID", c->uid}, {"text", "sent while you were away"}});
        QVERIFY(!meanwhile.contains("error"));
        const QString meanwhileID = meanwhile.value("globalID").toString();
        QVERIFY(!meanwhileID.isEmpty());
        // The outage: 5 s, fifty seconds of the scaled schedule, longer than all five steps of the policy.
        QTest::qWait(5000);
        shoot(_app.get(), QStringLiteral("outage_message_waiting"));
        QVERIFY(sent->isPending);
        QVERIFY(!sent->isFailed);
        QCOMPARE(transmissionsOf(sent->globalID), 0);
        QVERIFY(!c->findMessageByGlobalID(meanwhileID));

        linkBack();
        QTRY_VERIFY_WITH_TIMEOUT(controller.relayLink.isUp(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!sent->isPending, 5000);
        QVERIFY(!sent->isFailed);
        QTRY_VERIFY(!note->isVisible());
        QTRY_VERIFY(!home()->connectionBanner()->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(c->findMessageByGlobalID(sent->globalID)->status, int(message_status::read), 10000);
        QCOMPARE(transmissionsOf(sent->globalID), 1);
        int copies = 0;
        for (const auto& m : c->messages)
            copies += m->globalID == sent->globalID ? 1 : 0;
        QCOMPARE(copies, 1);
        // Asked for by the open conversation when the link came back.
        QTRY_VERIFY_WITH_TIMEOUT(c->findMessageByGlobalID(meanwhileID), 5000);
        shoot(_app.get(), QStringLiteral("outage_message_delivered"));
    }

    // With the relay up all along, a phone that never confirms still fails
    // the message after the policy's five transmissions.
    void anUnconfirmedMessageStillFailsByThePolicy()
    {
        QVERIFY(!_sandbox.post(QStringLiteral("/phone/no-echo")).contains("error"));
        if (!openPage()) QVERIFY(open());
        const std::shared_ptr<Message> sent = write(QStringLiteral("the phone will not confirm this"));
        QVERIFY(sent);
        QTRY_VERIFY_WITH_TIMEOUT(sent->isFailed, 15000);
        QVERIFY(sent->isPending);
        QVERIFY(MasterController::instance().relayLink.isUp());
        QCOMPARE(transmissionsOf(sent->globalID), 5);
        QTRY_VERIFY(infoOf(sent) && infoOf(sent)->icon() == DeliveryIcon::Failed);
        shoot(_app.get(), QStringLiteral("outage_unconfirmed_failed"));
    }

    // How long the relay is gone decides what shows: the banner over the list,
    // or, past 30 s (3 s here), the full-screen view. Either way the open
    // conversation, scrolled up, is there afterwards at the same place.
    void theBannerOrTheFullScreenView_data()
    {
        QTest::addColumn<int>("outageMs");
        QTest::addColumn<bool>("fullScreen");
        QTest::newRow("10 s outage") << 1000 << false;
        QTest::newRow("20 s outage") << 2000 << false;
        QTest::newRow("45 s outage") << 4500 << true;
    }

    void theBannerOrTheFullScreenView()
    {
        QFETCH(int, outageMs);
        QFETCH(bool, fullScreen);
        auto& controller = MasterController::instance();
        if (!openPage()) QVERIFY(open());
        QPointer<DetailPage> page = openPage();
        Conversation* c = page->conversation();
        // A history taller than the list, then up it with the keys, as a person pages up.
        while (c->messages.size() < 30) {
            const qsizetype before = c->messages.size();
            QVERIFY(!_sandbox.post(QStringLiteral("/message"), {{"conversationID", c->uid}, {"text", "more history"}})
                         .contains("error"));
            QTRY_VERIFY(c->messages.size() > before);
        }
        QVERIFY(test::ui::click(page->list()));
        QVERIFY(test::ui::pressKey(Qt::Key_PageUp));
        QTRY_VERIFY(page->showJumpButton());
        const int target = page->list()->targetIndex();
        const double offset = page->list()->scrollOffset();
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        shoot(_app.get(), QStringLiteral("outage_%1_before").arg(tag));
        linkDown();
        QTRY_VERIFY_WITH_TIMEOUT(!controller.relayLink.isUp(), 5000);
        QTRY_VERIFY(home()->connectionBanner()->isVisible());
        QCOMPARE(shownView(), QStringLiteral("HomeScreen"));
        // The outage itself.
        QTest::qWait(outageMs);
        shoot(_app.get(), QStringLiteral("outage_%1").arg(tag));
        QCOMPARE(shownView(), fullScreen ? QStringLiteral("Reconnecting...") : QStringLiteral("HomeScreen"));
        QVERIFY(page);
        QCOMPARE(page->isVisible(), !fullScreen);

        linkBack();
        QTRY_VERIFY_WITH_TIMEOUT(controller.relayLink.isUp(), 5000);
        QTRY_COMPARE(shownView(), QStringLiteral("HomeScreen"));
        QTRY_VERIFY(!home()->connectionBanner()->isVisible());
        QVERIFY(page);
        QCOMPARE(openPage(), page.data());
        QTRY_VERIFY(page->isVisible());
        QCOMPARE(test::conversations().selectedConversation(), c);
        // Nothing came meanwhile: the same place in the history.
        QCOMPARE(page->list()->targetIndex(), target);
        QCOMPARE(page->list()->scrollOffset(), offset);
        shoot(_app.get(), QStringLiteral("outage_%1_back").arg(tag));
    }

    // The header's indicator names what failed: the relay, the phone, or nothing.
    void theIndicatorNamesTheLinkThatFailed()
    {
        auto& controller = MasterController::instance();
        PeerStatusIndicator* indicator = home()->peerIndicator();
        auto named = [&](const QString& state) { return indicator->accessibleName().startsWith(state + ", "); };
        QTRY_VERIFY_WITH_TIMEOUT(named(QStringLiteral("Connected to the phone")), 10000);
        QVERIFY(indicator->accessibleName().contains(QStringLiteral("last heard from the phone just now")));

        linkDown();
        QTRY_VERIFY_WITH_TIMEOUT(named(QStringLiteral("Relay unreachable")), 5000);
        shoot(_app.get(), QStringLiteral("indicator_relay_unreachable"));
        linkBack();
        QTRY_VERIFY_WITH_TIMEOUT(controller.relayLink.isUp(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(named(QStringLiteral("Connected to the phone")), 10000);

        // The relay answers, the phone does not: a click asks it, and it stays silent.
        QVERIFY(!_sandbox.post(QStringLiteral("/phone/silent")).contains("error"));
        QVERIFY(test::ui::click(indicator));
        QTRY_VERIFY(named(QStringLiteral("Phone not answering")));
        QVERIFY(controller.relayLink.isUp());
        shoot(_app.get(), QStringLiteral("indicator_phone_silent"));

        QVERIFY(!_sandbox.post(QStringLiteral("/phone/resume")).contains("error"));
        QVERIFY(test::ui::click(indicator));
        QTRY_VERIFY_WITH_TIMEOUT(named(QStringLiteral("Connected to the phone")), 10000);
        shoot(_app.get(), QStringLiteral("indicator_all_well"));
    }
};

QTEST_MAIN(TestOutage)
#include "test_outage.moc"
