// The whole application against the sandbox while its link to the relay
// breaks: a message written during an outage waits and reaches the phone
// once when the link is back; a phone that never confirms still fails a
// message by the sending policy; a short loss keeps the home under a banner,
// a long one shows the full-screen view; the header's indicator names the
// link that failed. Timers run ten times faster, the clock is the real one.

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

void shoot(QWidget* window, const QString& name)
{
    window->grab().save(test::outputDir() + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace

class TestOutage : public QObject {
    Q_OBJECT

    test::Sandbox _sandbox;
    std::unique_ptr<test::FastTimers> _timers;
    std::unique_ptr<MyApp> _app;

    MasterPage* home() const { return _app ? _app->findChild<MasterPage*>() : nullptr; }

    DetailPage* openPage() const
    {
        const auto pages = _app->findChildren<DetailPage*>();
        return pages.isEmpty() ? nullptr : pages.last();
    }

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

    // The desktop's new-message packets the phone received for one message.
    int transmissionsOf(const QString& globalID)
    {
        int count = 0;
        for (const auto& value : _sandbox.get(QStringLiteral("/sent?type=4")).value("packets").toArray()) {
            const QJsonObject rich = value.toObject().value("message").toObject().value("richMessage").toObject();
            if (rich.value("globalID").toString() == globalID) ++count;
        }
        return count;
    }

    // Opens the first contact conversation of the list with a click on its row.
    Conversation* openContact()
    {
        auto* list = home() ? home()->listView() : nullptr;
        if (!list) return nullptr;
        const auto shown = home()->shownConversations();
        for (int row = 0; row < shown.size(); ++row) {
            if (shown[row]->isGroup) continue;
            Conversation* c = shown[row];
            if (!test::ui::scrollAndClickAt(list->viewport(),
                                            [&] { return list->visualRect(list->model()->index(row, 0)); }))
                return nullptr;
            if (!QTest::qWaitFor(
                    [&] { return openPage() && openPage()->conversation() == c && !openPage()->isLoading(); }, 10000))
                return nullptr;
            return c;
        }
        return nullptr;
    }

    // Types a message in the open conversation's composer and sends it with Enter.
    std::shared_ptr<Message> write(const QString& text)
    {
        DetailPage* page = openPage();
        if (!page) return nullptr;
        Conversation* c = page->conversation();
        const qsizetype before = c->messages.size();
        if (!test::ui::click(page->editor()->field()) || !test::ui::type(text) || !test::ui::pressKey(Qt::Key_Return))
            return nullptr;
        if (!QTest::qWaitFor([&] { return c->messages.size() > before; }, 2000)) return nullptr;
        return c->messages.first();
    }

    MessageInfoWidget* infoOf(const std::shared_ptr<Message>& m) const
    {
        for (auto* bubble : openPage()->findChildren<MessageBubble*>())
            if (bubble->message() == m && bubble->infoWidget()) return bubble->infoWidget();
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(_sandbox.start({"--scan-delay-ms", "300", "--incoming-every-ms", "0", "--echo-delay-ms", "50",
                                 "--status-step-ms", "300"},
                                error),
                 qPrintable(error));
        QVERIFY(_sandbox.useForPairing());
        _timers = std::make_unique<test::FastTimers>(kScale);
        platform::PluginRegistry::instance().registerPlugin(platform::names::packageInfo,
                                                            std::make_shared<test::FakePackageInfo>());
        MasterController::destroyInstance();
        // A probe may take its real second under load: 10 s scaled, never a false silence.
        MasterController::instance().periods.probeAnswerMs = 10000;
        _app = std::make_unique<MyApp>();
        _app->resize(1100, 720);
        _app->show();
        QTRY_VERIFY_WITH_TIMEOUT(home() && home()->isVisible(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(home()->listView()->model()->rowCount() >= 4, 20000);
    }

    void cleanup()
    {
        _sandbox.post(QStringLiteral("/link/clear"));
        _sandbox.post(QStringLiteral("/phone/resume"));
        MasterController::instance().periods.reconnectingViewAfterMs = 30000;
    }

    void cleanupTestCase()
    {
        abandonPairingAttempts();
        _app.reset();
        MasterController::destroyInstance();
        _timers.reset();
        _sandbox.stop();
    }

    // Written while the relay is down, the message waits, shown as such; it
    // goes out once the link is back, the phone keeps one copy and the ticks
    // follow. What the phone sent meanwhile reaches the open conversation.
    void aMessageWrittenDuringAnOutageArrivesOnce()
    {
        auto& controller = MasterController::instance();
        // The home and the conversation stay for this whole outage.
        controller.periods.reconnectingViewAfterMs = 600000;
        Conversation* c = openContact();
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
        if (!openPage()) QVERIFY(openContact());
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
        if (!openPage()) QVERIFY(openContact());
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
