// The whole application against the sandbox while the phone, not the relay,
// goes away: its connection to the broker is cut while the desktop's stays.
// A message written meanwhile waits for the phone, shown as such, and arrives
// once when the phone is back; a phone that answers probes but never
// confirms still fails it by the sending policy; a broker that swallows
// everything fails nothing either. What the phone received while the desktop
// was cut off reaches its row in the home right after the reconnection.
// Timers run twenty times faster, the clock is the real one: the phone's
// "60 s" away are 3 s here.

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
#include "ui/master_page.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "ui/widgets/editor_widget.h"
#include "ui/widgets/link_status.h"
#include "ui/widgets/message_info.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QListView>
#include <QTest>

using namespace vx;

namespace {

constexpr int kScale = 20;

} // namespace

class TestPhoneAway : public test::AppTestBase {
    Q_OBJECT

    bool post(const QString& path, const QJsonObject& body = {})
    {
        int status = 0;
        const QJsonObject answer = _sandbox.post(path, body, &status);
        if (status != 200) qWarning() << path << answer;
        return status == 200;
    }

    // Copies of a message in the phone's history.
    int copiesAtThePhone(const QString& conversationID, const QString& globalID)
    {
        int count = 0;
        for (const auto& value : _sandbox.get("/conversations/" + conversationID).value("messages").toArray())
            count += value.toObject().value("globalID").toString() == globalID ? 1 : 0;
        return count;
    }

    // A conversation of the home other than the open one.
    Conversation* notOpen() const
    {
        for (Conversation* c : home()->shownConversations())
            if (c != test::conversations().selectedConversation()) return c;
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(startSandbox({"--scan-delay-ms", "300", "--incoming-every-ms", "0", "--echo-delay-ms", "50",
                               "--status-step-ms", "200"},
                              kScale, error),
                 qPrintable(error));
        MasterController::destroyInstance();
        auto& controller = MasterController::instance();
        // A probe may take its real second under load: 20 s scaled, never a
        // false silence; the home and what is open stay through every outage.
        controller.periods.probeAnswerMs = 20000;
        controller.periods.reconnectingViewAfterMs = 3600000;
        QVERIFY(showApp());
    }

    void cleanup()
    {
        post(QStringLiteral("/phone/back"));
        post(QStringLiteral("/phone/resume"));
        post(QStringLiteral("/link/clear"));
        auto& controller = MasterController::instance();
        QTRY_VERIFY_WITH_TIMEOUT(controller.relayLink.isUp(), 10000);
        // The phone answers again before the next case.
        controller.checkPeerConnectionStatus();
        QTRY_VERIFY_WITH_TIMEOUT(controller.relayLink.phoneAnswering(), 10000);
    }

    void cleanupTestCase() { stopApp(); }

    // Written while the phone is away, the message waits for it with its own
    // hint and never fails; once the phone is back it arrives once, with ticks.
    void aMessageWaitsForThePhone_data()
    {
        QTest::addColumn<int>("awayMs"); // real time; twenty times as long for the policy
        QTest::newRow("away 60 s") << 60000 / kScale;
        QTest::newRow("away 5 min") << 300000 / kScale;
    }

    void aMessageWaitsForThePhone()
    {
        QFETCH(int, awayMs);
        auto& controller = MasterController::instance();
        Conversation* c = openPage() ? openPage()->conversation() : open();
        QVERIFY(c);
        QVERIFY(post(QStringLiteral("/phone/away")));
        const std::shared_ptr<Message> sent = write(QStringLiteral("written while the phone was away"));
        QVERIFY(sent);
        bool everFailed = false;
        auto watch = c->stream().listen([&](const int&) { everFailed = everFailed || sent->isFailed; });
        // The first transmission goes into the void; the probe after it is unanswered.
        QTRY_VERIFY_WITH_TIMEOUT(!controller.relayLink.phoneAnswering(), 10000);
        QVERIFY(controller.relayLink.isUp());
        QTRY_VERIFY(infoOf(sent) && infoOf(sent)->isWaitingForPhone());
        QCOMPARE(infoOf(sent)->toolTip(), QStringLiteral("Waiting for the phone"));
        QVERIFY(infoOf(sent)->accessibleName().endsWith(QStringLiteral(", waiting for the phone")));
        QVERIFY(!infoOf(sent)->isWaitingForLink());
        auto* note = openPage()->findChild<WaitingForLinkNote*>();
        QVERIFY(note);
        QTRY_VERIFY(note->isVisible());
        QCOMPARE(note->accessibleName(), WaitingForLinkNote::kPhoneText);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        shoot(_app.get(), QStringLiteral("phone_%1_waiting").arg(tag));
        // The time away itself.
        QTest::qWait(awayMs);
        QVERIFY(sent->isPending);
        QVERIFY(!sent->isFailed);
        QVERIFY(!everFailed);
        QCOMPARE(transmissionsOf(sent->globalID), 0);

        QVERIFY(post(QStringLiteral("/phone/back")));
        QTRY_VERIFY_WITH_TIMEOUT(!sent->isPending, 10000);
        QVERIFY(!sent->isFailed);
        QVERIFY(!everFailed);
        QTRY_COMPARE_WITH_TIMEOUT(c->findMessageByGlobalID(sent->globalID)->status, int(message_status::read), 10000);
        QTRY_VERIFY(!note->isVisible());
        QCOMPARE(copiesAtThePhone(c->uid, sent->globalID), 1);
        QVERIFY(transmissionsOf(sent->globalID) >= 1);
        int copies = 0;
        for (const auto& m : c->messages)
            copies += m->globalID == sent->globalID ? 1 : 0;
        QCOMPARE(copies, 1);
        QTRY_VERIFY(infoOf(sent) && infoOf(sent)->icon() == DeliveryIcon::Read);
        shoot(_app.get(), QStringLiteral("phone_%1_back").arg(tag));
    }

    // A phone that answers every probe but never confirms: five transmissions
    // it received, then failed, as the sending policy says.
    void aPhoneThatNeverConfirmsFailsTheMessage()
    {
        QVERIFY(post(QStringLiteral("/phone/no-echo")));
        if (!openPage()) QVERIFY(open());
        const std::shared_ptr<Message> sent = write(QStringLiteral("the phone will not confirm this"));
        QVERIFY(sent);
        QTRY_VERIFY_WITH_TIMEOUT(sent->isFailed, 20000);
        QVERIFY(sent->isPending);
        QCOMPARE(transmissionsOf(sent->globalID), 5);
        QVERIFY(MasterController::instance().relayLink.phoneAnswering());
        QTRY_VERIFY(infoOf(sent) && infoOf(sent)->icon() == DeliveryIcon::Failed);
        shoot(_app.get(), QStringLiteral("phone_never_confirms"));
    }

    // The broker swallows everything for "60 s": nothing fails, the dead link
    // is noticed, and the message arrives once afterwards.
    void aBlackholedBrokerFailsNothing()
    {
        auto& controller = MasterController::instance();
        Conversation* c = openPage() ? openPage()->conversation() : open();
        QVERIFY(c);
        QVERIFY(post(QStringLiteral("/link"), {{"target", "broker"}, {"mode", "blackhole"}}));
        const std::shared_ptr<Message> sent = write(QStringLiteral("written into a blackhole"));
        QVERIFY(sent);
        bool everFailed = false;
        auto watch = c->stream().listen([&](const int&) { everFailed = everFailed || sent->isFailed; });
        QTest::qWait(60000 / kScale);
        QVERIFY(!sent->isFailed);
        QVERIFY(!everFailed);
        QVERIFY(!controller.relayLink.reachable());
        shoot(_app.get(), QStringLiteral("phone_blackhole_waiting"));
        QVERIFY(post(QStringLiteral("/link/clear")));
        QTRY_VERIFY_WITH_TIMEOUT(!sent->isPending, 15000);
        QVERIFY(!sent->isFailed);
        QVERIFY(!everFailed);
        QCOMPARE(copiesAtThePhone(c->uid, sent->globalID), 1);
        shoot(_app.get(), QStringLiteral("phone_blackhole_delivered"));
    }

    // What the phone received for a conversation that is not open while the
    // relay was gone shows on that conversation's row within 5 s of the
    // reconnection.
    void aMissedMessageReachesItsRowAtOnce()
    {
        auto& controller = MasterController::instance();
        if (!openPage()) QVERIFY(open());
        Conversation* other = notOpen();
        QVERIFY(other);
        QVERIFY(post(QStringLiteral("/link"), {{"target", "broker"}, {"mode", "down"}}));
        QTRY_VERIFY_WITH_TIMEOUT(!controller.relayLink.isUp(), 5000);
        const QJsonObject meanwhile = _sandbox.post(
            QStringLiteral("/message"), {{"conversationID", other->uid}, {"text", "sent while the desktop was away"}});
        const QString id = meanwhile.value("globalID").toString();
        QVERIFY(!id.isEmpty());
        QTest::qWait(500);
        QVERIFY(!other->findMessageByGlobalID(id));
        QVERIFY(post(QStringLiteral("/link/clear")));
        QTRY_VERIFY_WITH_TIMEOUT(controller.relayLink.isUp(), 10000);
        QElapsedTimer sinceReconnection;
        sinceReconnection.start();
        QTRY_VERIFY_WITH_TIMEOUT(!other->messages.isEmpty() && other->messages.first()->globalID == id, 5000);
        QVERIFY(sinceReconnection.elapsed() < 5000);
        // The row says so: its conversation's newest message and unread count.
        const QJsonArray phone = _sandbox.get(QStringLiteral("/conversations")).value("conversations").toArray();
        for (const auto& value : phone) {
            if (value.toObject().value("conversationID").toString() == other->uid)
                QCOMPARE(other->unreadCount, value.toObject().value("unreadCount").toInt());
        }
        shoot(_app.get(), QStringLiteral("phone_missed_message_on_its_row"));
    }
};

QTEST_MAIN(TestPhoneAway)
#include "test_phone_away.moc"
