// Soak run of the relay connection (not part of the test run; about twenty
// minutes): the whole application, paired with the sandbox's phone through the
// conditions relay in front of the broker, lives through 30 outages of random
// kind and length (0.5 s to 120 s, spread evenly on a log scale) while the
// phone sends a message every second and the desktop one every five seconds.
// Besides the relay's outages (down, blackhole, reset, a frozen broker) the
// phone goes away: its connection to the broker is cut while the desktop's
// stays, and what the desktop publishes meanwhile never reaches it.
//
// Reports: crashes (a crash ends this program, so reaching the report means
// none), the time from each outage's end to the next connection, the CPU time
// used over 60 s of disconnection, the longest stall of the main thread, and,
// 60 s after the last outage, which of the phone's messages the desktop holds
// and how often each of the desktop's messages reached the phone. The desktop
// also writes one message just after each outage began; for those the report
// says, by kind of outage, how many reached the phone once, were lost, came
// twice, or ended failed on the desktop (the phone confirms all it receives,
// so a failed message is one the phone could have confirmed). During every
// third outage a draft is typed into the open conversation's composer; the
// report says how many were still there once the link was back. Ten seconds
// after the last outage, every conversation is compared with the phone's.
//
//   bench_soak [--outages N] [--seed S] [--max-outage-ms MS]
//   VX_SOAK_DETAIL=1 also prints, for each conversation that does not match the
//   phone, its unread counts on both sides and how many entries it holds.

#include "fake_platform.h"
#include "input_actions.h"
#include "main.h"
#include "models/conversation.h"
#include "models/message.h"
#include "platform/interfaces.h"
#include "platform/plugin_registry.h"
#include "protocol/request_maker.h"
#include "sandbox.h"
#include "session/master_controller.h"
#include "session/qr_manager.h"
#include "session_conversations.h"
#include "ui/detail_page.h"
#include "ui/master_page.h"
#include "ui/widgets/editor_widget.h"
#include "util/time_source.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QListView>
#include <QMap>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sys/resource.h>

using namespace vx;

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

DetailPage* openPage(QWidget* app)
{
    const auto pages = app->findChildren<DetailPage*>();
    return pages.isEmpty() ? nullptr : pages.last();
}

// Opens a conversation with a click on its row in the home's list.
bool isOpen(QWidget* app, const QString& uid)
{
    DetailPage* page = openPage(app);
    return page && page->conversation() && page->conversation()->uid == uid;
}

// The rows move as messages arrive, so a click may land on another one: a
// few tries.
bool openConversation(QWidget* app, const QString& uid)
{
    for (int attempt = 0; attempt < 3 && !isOpen(app, uid); ++attempt) {
        auto* home = app->findChild<MasterPage*>();
        if (!home || !home->isVisible()) return false;
        QListView* list = home->listView();
        const auto shown = home->shownConversations();
        for (int row = 0; row < shown.size(); ++row) {
            if (shown[row]->uid != uid) continue;
            (void)test::ui::scrollAndClickAt(list->viewport(), [&] {
                const auto now = home->shownConversations();
                const int at = int(now.indexOf(test::conversations().findByUID(uid)));
                return list->visualRect(list->model()->index(at < 0 ? row : at, 0));
            });
            (void)QTest::qWaitFor([&] { return isOpen(app, uid); }, 2000);
            break;
        }
    }
    return isOpen(app, uid);
}

// Whether the desktop's copy of a conversation matches the phone's: the same
// unread count, the phone's newest message held, and none of the phone's
// messages missing from the oldest the desktop holds on.
bool matchesPhone(Conversation& c, const QJsonArray& phoneMessages, int phoneUnread)
{
    if (c.unreadCount != phoneUnread) return false;
    qint64 oldestHeld = std::numeric_limits<qint64>::max();
    for (const auto& m : c.messages)
        if (!m->isStatus && !m->isPending) oldestHeld = std::min(oldestHeld, m->creationTime);
    for (const auto& value : phoneMessages) {
        const QJsonObject m = value.toObject();
        if (m.value("creationTime").toInteger() < oldestHeld) continue;
        if (!c.findMessageByGlobalID(m.value("globalID").toString())) return false;
    }
    return phoneMessages.isEmpty() ||
           c.findMessageByGlobalID(phoneMessages.last().toObject().value("globalID").toString()) != nullptr;
}

qint64 percentile(QList<qint64> values, double p)
{
    if (values.isEmpty()) return -1;
    std::sort(values.begin(), values.end());
    return values[qBound<qsizetype>(0, qsizetype(std::ceil(p * double(values.size())) - 1), values.size() - 1)];
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"outages", "number of outages", "N", "30"},
                       {"seed", "random seed", "S", "7"},
                       {"max-outage-ms", "longest outage", "MS", "120000"},
                       {"quiet-app", "no log lines of the app on the console"}});
    parser.process(application);
    const int outages = parser.value("outages").toInt();
    const qint64 maxOutageMs = parser.value("max-outage-ms").toLongLong();
    QRandomGenerator random(parser.value("seed").toUInt());

    test::Sandbox sandbox;
    QString error;
    if (!sandbox.start({"--incoming-every-ms", "0", "--scan-delay-ms", "300", "--echo-delay-ms", "100",
                        "--status-step-ms", "300", "--quiet"},
                       error)) {
        std::fprintf(stderr, "sandbox: %s\n", qPrintable(error));
        return 1;
    }
    sandbox.useForPairing();
    platform::PluginRegistry::instance().registerPlugin(platform::names::packageInfo,
                                                        std::make_shared<test::FakePackageInfo>());

    QElapsedTimer clock;
    clock.start();
    // Connections as the lifecycle channel tells them.
    QList<qint64> connectedAt;
    QList<qint64> disconnectedAt;
    int disconnections = 0;
    std::optional<LifeCycle> currentState;
    auto lifecycle = MasterController::instance().lifeCycleStream().listen([&](const LifeCycle& state) {
        currentState = state;
        if (state == LifeCycle::ready || state == LifeCycle::fetchingInitialData) connectedAt << clock.elapsed();
        if (state == LifeCycle::reconnecting) {
            ++disconnections;
            disconnectedAt << clock.elapsed();
        }
    });

    auto app = std::make_unique<MyApp>();
    app->resize(1100, 720);
    app->show();
    if (!QTest::qWaitFor([&] { return !connectedAt.isEmpty() && test::conversations().all().size() >= 8; }, 90000)) {
        std::fprintf(stderr, "the app did not pair with the sandbox\n");
        return 1;
    }
    QTest::qWait(2000);

    // The main thread's longest stall, from a 10 ms timer.
    qint64 lastTick = clock.elapsed();
    qint64 longestStall = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestStall = std::max(longestStall, clock.elapsed() - lastTick - 10);
        lastTick = clock.elapsed();
    });
    ticker.start(10);

    const QList<Conversation*> shown = test::conversations().all();
    QList<QString> conversationIds;
    for (Conversation* c : shown)
        conversationIds << c->uid;

    // The phone writes every second, the desktop every five.
    QList<QPair<QString, QString>> phoneSent; // conversation, globalID
    QTimer phoneTimer;
    QObject::connect(&phoneTimer, &QTimer::timeout, [&] {
        const QString id = conversationIds[random.bounded(int(conversationIds.size()))];
        const QJsonObject answer = sandbox.post(
            "/message", {{"conversationID", id}, {"text", QStringLiteral("soak from phone %1").arg(phoneSent.size())}});
        if (answer.contains("globalID")) phoneSent << qMakePair(id, answer.value("globalID").toString());
    });
    QList<QPair<QString, QString>> desktopSent; // conversation, text
    struct WrittenInOutage {
        QString conversation;
        QString text;
        QString kind;
        std::shared_ptr<Message> message;
    };
    QList<WrittenInOutage> writtenInOutage;
    QTimer desktopTimer;
    QObject::connect(&desktopTimer, &QTimer::timeout, [&] {
        const QString id = conversationIds[random.bounded(int(conversationIds.size()))];
        Conversation* conversation = test::conversations().findByUID(id);
        if (!conversation) return;
        const QString text = QStringLiteral("soak from desktop %1").arg(desktopSent.size());
        conversation->sendTextMessage(text);
        desktopSent << qMakePair(id, text);
    });
    phoneTimer.start(1000);
    desktopTimer.start(5000);

    // One conversation stays open: drafts are typed into its composer.
    QString openUid;
    for (Conversation* c : shown) {
        if (!c->isGroup) {
            openUid = c->uid;
            break;
        }
    }
    if (!openConversation(app.get(), openUid)) std::fprintf(stderr, "could not open a conversation\n");
    int draftsTyped = 0, draftsKept = 0;

    const QStringList kinds{"down", "blackhole", "reset", "freeze", "phone-away"};
    struct Outage {
        QString kind;
        qint64 lengthMs;
        qint64 startedAt;
        qint64 endedAt;
    };
    QList<Outage> done;
    for (int i = 0; i < outages; ++i) {
        const QString& kind = kinds[random.bounded(int(kinds.size()))];
        const double lo = std::log(500.0), hi = std::log(double(maxOutageMs));
        const qint64 length = kind == "reset" ? 0 : qint64(std::exp(lo + random.generateDouble() * (hi - lo)));
        const int before = int(connectedAt.size());
        const qint64 startedAt = clock.elapsed();
        std::fprintf(stderr, "outage %d/%d: %s for %lld ms\n", i + 1, outages, qPrintable(kind), length);
        if (kind == "reset")
            sandbox.post("/link/reset", {{"target", "broker"}});
        else if (kind == "freeze")
            sandbox.post("/broker/freeze");
        else if (kind == "phone-away")
            sandbox.post("/phone/away");
        else
            sandbox.post("/link", {{"target", "broker"}, {"mode", kind}});
        // One message written while the link is away (a reset is over at once).
        const int writeAfterMs = int(std::min<qint64>(length / 2, 300));
        QTest::qWait(writeAfterMs);
        {
            const QString id = conversationIds[random.bounded(int(conversationIds.size()))];
            if (Conversation* conversation = test::conversations().findByUID(id)) {
                const QString text = QStringLiteral("soak during outage %1 (%2)").arg(i).arg(kind);
                conversation->sendTextMessage(text);
                writtenInOutage << WrittenInOutage{id, text, kind, conversation->messages.first()};
            }
        }
        // A draft typed into the open conversation during every third outage
        // that lasts (a reset is over at once); the outage lasts at least as
        // long as the typing.
        QString draft;
        if (i % 3 == 1 && length > 0 && openConversation(app.get(), openUid)) {
            DetailPage* page = openPage(app.get());
            draft = QStringLiteral("draft during outage %1").arg(i);
            if (test::ui::click(page->editor()->field()) && test::ui::type(draft) && isOpen(app.get(), openUid))
                ++draftsTyped;
            else
                draft.clear();
        }
        QTest::qWait(int(std::max<qint64>(0, length - (clock.elapsed() - startedAt))));
        if (kind == "freeze")
            sandbox.post("/broker/thaw");
        else if (kind == "phone-away")
            sandbox.post("/phone/back");
        else
            sandbox.post("/link/clear");
        // As long as it lasted, typing included.
        done << Outage{kind, kind == "reset" ? 0 : clock.elapsed() - startedAt, startedAt, clock.elapsed()};
        // Connected for a while before the next one.
        (void)QTest::qWaitFor([&] { return connectedAt.size() > before && currentState != LifeCycle::reconnecting; },
                              int(8000 + random.bounded(7000)));
        QTest::qWait(int(2000 + random.bounded(4000)));
        if (!draft.isEmpty()) {
            DetailPage* page = openPage(app.get());
            const bool kept =
                page && page->conversation()->uid == openUid && page->editor()->field()->toPlainText() == draft;
            draftsKept += kept ? 1 : 0;
            std::fprintf(stderr, "  draft %s\n", kept ? "kept" : "lost");
            // The composer is emptied for the next one, as a person would.
            if (page && page->conversation()->uid == openUid && test::ui::click(page->editor()->field())) {
                (void)test::ui::pressKey(Qt::Key_A, Qt::ControlModifier);
                (void)test::ui::pressKey(Qt::Key_Delete);
            }
        }
    }

    // Ten seconds after the last outage: each conversation against the phone's.
    phoneTimer.stop();
    desktopTimer.stop();
    QTest::qWait(10000);
    int conversationsMatching = 0, conversationsCompared = 0;
    QStringList mismatched;
    {
        QHash<QString, int> phoneUnread;
        for (const auto& value : sandbox.get("/conversations").value("conversations").toArray())
            phoneUnread.insert(value.toObject().value("conversationID").toString(),
                               value.toObject().value("unreadCount").toInt());
        for (const QString& id : conversationIds) {
            Conversation* c = test::conversations().findByUID(id);
            if (!c) continue;
            ++conversationsCompared;
            // The open conversation is read on this desktop: its count is the desktop's to clear.
            const int unread = c->uid == openUid ? c->unreadCount : phoneUnread.value(id);
            if (matchesPhone(*c, sandbox.get("/conversations/" + id).value("messages").toArray(), unread))
                ++conversationsMatching;
            else {
                mismatched << QString::number(conversationsCompared);
                if (qEnvironmentVariableIsSet("VX_SOAK_DETAIL"))
                    std::printf("mismatch %d: unread desktop %d phone %d, held %d\n", conversationsCompared,
                                c->unreadCount, unread, int(c->messages.size()));
            }
        }
    }

    // CPU time over 60 s without a relay: the app's own work only (the
    // stall probe rests meanwhile; a minute connected and idle is the baseline).
    ticker.stop();
    QTest::qWait(3000);
    double cpuBefore = cpuSeconds();
    QTest::qWait(60000);
    const double cpuConnected = cpuSeconds() - cpuBefore;
    sandbox.post("/link", {{"target", "broker"}, {"mode", "down"}});
    QTest::qWait(1000);
    cpuBefore = cpuSeconds();
    QTest::qWait(60000);
    const double cpuDisconnected = cpuSeconds() - cpuBefore;
    lastTick = clock.elapsed();
    ticker.start(10);
    sandbox.post("/link/clear");
    phoneTimer.start(1000);
    desktopTimer.start(5000);
    QTest::qWait(10000);
    phoneTimer.stop();
    desktopTimer.stop();
    // Time for the integrity check and the phone's answers to bring back what the outages hid.
    QTest::qWait(60000);
    ticker.stop();

    // An outage cut the connection when a disconnection falls inside it; the
    // reconnection time runs from its end to the next connection.
    QList<qint64> reconnections;
    int stayedConnected = 0;
    for (const Outage& o : done) {
        const bool cut = std::any_of(disconnectedAt.begin(), disconnectedAt.end(),
                                     [&](qint64 at) { return at >= o.startedAt && at <= o.endedAt + 1000; });
        const auto next =
            std::find_if(connectedAt.begin(), connectedAt.end(), [&](qint64 at) { return at >= o.endedAt - 100; });
        if (!cut || next == connectedAt.end()) {
            ++stayedConnected;
            std::printf("  %-9s %6lld ms: connection kept\n", qPrintable(o.kind), o.lengthMs);
            continue;
        }
        reconnections << std::max<qint64>(0, *next - o.endedAt);
        std::printf("  %-9s %6lld ms: connected again %lld ms after it ended\n", qPrintable(o.kind), o.lengthMs,
                    reconnections.last());
    }

    auto countMissing = [&] {
        int missing = 0;
        for (const auto& [id, globalID] : phoneSent) {
            Conversation* conversation = test::conversations().findByUID(id);
            if (!conversation || !conversation->findMessageByGlobalID(globalID)) ++missing;
        }
        return missing;
    };
    const int phoneMissing = countMissing();
    // What opening each conversation brings back: its newest page and its integrity check.
    for (const QString& id : conversationIds) {
        if (Conversation* conversation = test::conversations().findByUID(id)) {
            MasterController::instance().requestMaker->requestMoreMessagesFor(*conversation, nowMs());
            MasterController::instance().requestMaker->requestIntegrityCheck(*conversation);
        }
    }
    QTest::qWait(15000);
    const int missingAfterOpening = countMissing();
    int desktopLost = 0, desktopDuplicated = 0;
    QHash<QString, QJsonArray> phoneHistories;
    for (const auto& [id, text] : desktopSent) {
        if (!phoneHistories.contains(id))
            phoneHistories.insert(id, sandbox.get("/conversations/" + id).value("messages").toArray());
        int copies = 0;
        for (const auto& value : phoneHistories.value(id))
            if (value.toObject().value("text").toString() == text) ++copies;
        if (copies == 0) ++desktopLost;
        if (copies > 1) ++desktopDuplicated;
    }

    // The messages written during outages, at the phone and on the desktop.
    struct Tally {
        int sent = 0, once = 0, lost = 0, duplicated = 0, failed = 0;
    };
    QMap<QString, Tally> byKind;
    Tally allWritten;
    for (const WrittenInOutage& w : writtenInOutage) {
        if (!phoneHistories.contains(w.conversation))
            phoneHistories.insert(w.conversation,
                                  sandbox.get("/conversations/" + w.conversation).value("messages").toArray());
        int copies = 0;
        for (const auto& value : phoneHistories.value(w.conversation))
            if (value.toObject().value("text").toString() == w.text) ++copies;
        for (Tally* t : {&byKind[w.kind], &allWritten}) {
            ++t->sent;
            t->once += copies == 1 ? 1 : 0;
            t->lost += copies == 0 ? 1 : 0;
            t->duplicated += copies > 1 ? 1 : 0;
            t->failed += w.message->isFailed ? 1 : 0;
        }
    }

    std::printf("soak: %d outages, %d disconnections seen, crashes 0\n", int(done.size()), disconnections);
    std::printf("reconnection after the link returned: median %lld ms, worst %lld ms (%d outages; %d too short "
                "kept the connection)   goal: median < 3500, worst < 6500\n",
                percentile(reconnections, 0.5), percentile(reconnections, 1.0), int(reconnections.size()),
                stayedConnected);
    std::printf("CPU time over 60 s disconnected: %.3f s (connected and idle: %.3f s)   goal: < 0.2 s\n",
                cpuDisconnected, cpuConnected);
    std::printf("longest main-thread stall: %lld ms   goal: < 50 ms\n", longestStall);
    std::printf("phone's messages held by the desktop: %d of %d (%d missing); after each conversation asked for "
                "its newest page and integrity: %d missing\n",
                int(phoneSent.size()) - phoneMissing, int(phoneSent.size()), phoneMissing, missingAfterOpening);
    std::printf("desktop's messages at the phone: %d sent, %d lost, %d duplicated\n", int(desktopSent.size()),
                desktopLost, desktopDuplicated);
    std::printf("messages written during outages: %d sent, %d at the phone once, %d lost, %d duplicated, %d failed "
                "on the desktop   goal: none lost, duplicated or failed\n",
                allWritten.sent, allWritten.once, allWritten.lost, allWritten.duplicated, allWritten.failed);
    for (auto it = byKind.cbegin(); it != byKind.cend(); ++it)
        std::printf("  %-10s %d sent, %d once, %d lost, %d duplicated, %d failed\n", qPrintable(it.key()), it->sent,
                    it->once, it->lost, it->duplicated, it->failed);
    int desktopFailed = 0;
    for (const QString& id : conversationIds)
        if (Conversation* c = test::conversations().findByUID(id))
            for (const auto& m : c->messages)
                desktopFailed += !m->isReceived && m->isFailed ? 1 : 0;
    std::printf("desktop's messages failed although the phone confirms all it receives: %d   goal: 0\n", desktopFailed);
    std::printf("drafts typed during outages: %d, still in the composer afterwards: %d\n", draftsTyped, draftsKept);
    std::printf("10 s after the last outage, conversations matching the phone: %d of %d%s%s\n", conversationsMatching,
                conversationsCompared,
                mismatched.isEmpty() ? "" : "; not: ", qPrintable(mismatched.join(QStringLiteral(", "))));
    app.reset();
    abandonPairingAttempts();
    MasterController::destroyInstance();
    sandbox.stop();
    return 0;
}
