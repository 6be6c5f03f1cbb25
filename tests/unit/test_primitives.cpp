// The shared primitives: broadcast channels, the retry scheme, the fake clock
// and the release of freed memory.

#include "fake_time.h"
#include "util/broadcast_channel.h"
#include "util/errors.h"
#include "util/memory_release.h"
#include "util/retry.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <memory>
#include <vector>

using namespace vx;

// Checks timing and ordering in the shared utilities without waiting on a real clock where a fake
// one can stand in. Channel tests add values first and then call sendPostedEvents(), because
// delivery goes through the event queue and not through add(). Retry and timer tests create a
// FakeTimeSource before any coroutine or timer starts, then move it with advance() and compare
// what ran. Only the memory test depends on real time, polling the process's own resident size.
class TestPrimitives : public QObject {
    Q_OBJECT

private slots:
    // Memory freed in the middle of the heap (small blocks with live ones
    // between them) goes back to the system once the program is quiet.
    void freedMemoryGoesBackWhenQuiet()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("The address sanitizer's allocator holds freed blocks in quarantine, out of the C library's heap");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
        // Clang reports the sanitizer through __has_feature. The check is nested because a
        // compiler without that macro could not parse the call within the same condition.
        QSKIP("The address sanitizer's allocator holds freed blocks in quarantine, out of the C library's heap");
#endif
#endif
        // Reads the number after "VmRSS:" (six characters, hence mid(6)), in kB. It gives -1 when
        // the file or the line is missing, which the afterFree > 0 check turns into a failure.
        const auto residentKb = [] {
            QFile status(QStringLiteral("/proc/self/status"));
            if (!status.open(QIODevice::ReadOnly)) return qint64(-1);
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
            return qint64(-1);
        };
        // 300,000 blocks of 200 bytes make about 60 MB. Writing to them makes their pages
        // resident; untouched pages might never count. The survivors are 1 in 64, so roughly 59 MB
        // is freed, far above the 20,000 kB drop required below.
        std::vector<std::unique_ptr<char[]>> blocks(300'000);
        for (auto& block : blocks) {
            block.reset(new char[200]);
            std::fill_n(block.get(), 200, char(1));
        }
        // Every 64th block stays: the freed ones cannot go back from the heap's top.
        for (size_t i = 0; i < blocks.size(); ++i)
            if (i % 64 != 0) blocks[i].reset();
        const qint64 afterFree = residentKb();
        QVERIFY(afterFree > 0);
        releaseFreedMemorySoon();
        // The polling runs the event loop, so a release put off until the program is idle gets its
        // chance within five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(residentKb() < afterFree - 20'000, 5000);
    }

    void channelDeliversAfterTheEmittingCall()
    {
        BroadcastChannel<int> channel;
        QList<int> got;
        auto sub = channel.listen([&](const int& v) { got << v; });
        channel.add(1);
        channel.add(2);
        QVERIFY(got.isEmpty()); // not inside add()
        QCoreApplication::sendPostedEvents();
        QCOMPARE(got, (QList<int>{1, 2}));
    }

    void lateListenerGetsNothingEarlier()
    {
        BroadcastChannel<int> channel;
        QList<int> early, late;
        auto a = channel.listen([&](const int& v) { early << v; });
        channel.add(1);
        // Joins while 1 is still queued. Receivers are settled when add() is called, not at
        // delivery, so this listener sees only 2.
        auto b = channel.listen([&](const int& v) { late << v; });
        channel.add(2);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(early, (QList<int>{1, 2}));
        QCOMPARE(late, (QList<int>{2}));
    }

    void cancelledListenerMissesPendingEvents()
    {
        BroadcastChannel<int> channel;
        int calls = 0;
        auto sub = channel.listen([&](const int&) { ++calls; });
        channel.add(1);
        // The event is already queued here, so delivery has to check again that the listener is
        // still subscribed.
        sub.cancel();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(calls, 0);
    }

    // The hooks fire only on the change from no listener to one and back. The counter goes to 1
    // with a, stays there when b joins and when a is cancelled, and returns to 0 when b's handle
    // leaves the scope, since destroying a handle also ends its subscription.
    void listenHooksCountFirstAndLastListener()
    {
        BroadcastChannel<int> channel;
        int listening = 0;
        channel.setOnListen([&] { ++listening; });
        channel.setOnCancel([&] { --listening; });
        {
            auto a = channel.listen([](const int&) {});
            QCOMPARE(listening, 1);
            auto b = channel.listen([](const int&) {});
            QCOMPARE(listening, 1);
            QCOMPARE(channel.listenerCount(), 2);
            a.cancel();
            QCOMPARE(listening, 1);
        }
        QCOMPARE(listening, 0);
        QCOMPARE(channel.listenerCount(), 0);
        QVERIFY(!channel.hasListener());
    }

    void replayChannelHandsTheLatestToNewListeners()
    {
        ReplayChannel<std::optional<QString>> subject;
        subject.add(QStringLiteral("first"));
        // An empty optional is a value like the others here, so it must not be taken for "nothing
        // to replay".
        subject.add(std::nullopt);
        subject.add(QStringLiteral("last"));
        QCoreApplication::sendPostedEvents();
        QList<std::optional<QString>> got;
        auto sub = subject.listen([&](const std::optional<QString>& v) { got << v; });
        // The replayed value is also posted: listen() returns before the callback runs.
        QVERIFY(got.isEmpty());
        QCoreApplication::sendPostedEvents();
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first(), std::optional<QString>(QStringLiteral("last")));
        subject.add(QStringLiteral("next"));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(got.size(), 2);
    }

    // The expected delay is base × 2^failures × (0.75 + unit / 2), limited to cap. With base 1000,
    // two failures and unit 0 that is 4000 × 0.75 = 3000.
    void retryDelays_data()
    {
        QTest::addColumn<qint64>("base");
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<int>("failures");
        QTest::addColumn<double>("unit");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("first failure, nominal") << qint64(1000) << qint64(30000) << 1 << 0.5 << qint64(2000);
        QTest::newRow("fourth failure, nominal") << qint64(1000) << qint64(30000) << 4 << 0.5 << qint64(16000);
        QTest::newRow("lowest jitter is 0.75") << qint64(1000) << qint64(30000) << 2 << 0.0 << qint64(3000);
        QTest::newRow("highest jitter is 1.25") << qint64(1000) << qint64(30000) << 2 << 1.0 << qint64(5000);
        QTest::newRow("capped") << qint64(1000) << qint64(30000) << 5 << 0.5 << qint64(30000);
        // 200 × 2^190 does not fit in 64 bits, so the cap has to hold before any conversion to an
        // integer. Unit 0.9 means a factor of 1.2, and 5000 is still expected, not 6000: the cap
        // limits the delay after jitter.
        QTest::newRow("huge exponent stays capped") << qint64(200) << qint64(5000) << 190 << 0.9 << qint64(5000);
    }

    void retryDelays()
    {
        QFETCH(qint64, base);
        QFETCH(qint64, cap);
        QFETCH(int, failures);
        QFETCH(double, unit);
        QFETCH(qint64, expected);
        RetryPolicy policy{base, cap, 10};
        QCOMPARE(policy.delayAfter(failures, unit), expected);
    }

    void retryRunsOnTheSchedule()
    {
        test::FakeTimeSource time;
        // Holds the jitter factor at 1, without which the exact attempt times below would vary.
        test::NominalRetryJitter nominal;
        const qint64 t0 = time.nowMs();
        QList<qint64> attempts;
        bool failed = false;
        auto task = [&]() -> QCoro::Task<> {
            try {
                co_await retry(
                    RetryPolicy{1000, 30000, 5},
                    [&]() -> QCoro::Task<int> {
                        attempts << time.nowMs() - t0;
                        throw MessageSendingFailedException();
                        // Never reached, but a co_return makes the lambda a coroutine, so the
                        // exception travels through the task and not straight out of the call.
                        co_return 0;
                    },
                    [](const std::exception& e) { return dynamic_cast<const MessageSendingFailedException*>(&e); });
            } catch (const MessageSendingFailedException&) {
                failed = true;
            }
        }();
        // Waits of 2, 4, 8 and 16 seconds put the fifth and last attempt at 30000. A sixth would
        // follow a capped 30 seconds later, still inside this span, so the list would show it.
        time.advance(120000);
        QVERIFY(failed);
        QCOMPARE(attempts, (QList<qint64>{0, 2000, 6000, 14000, 30000}));
    }

    void retryStopsOnErrorsItDoesNotName()
    {
        test::FakeTimeSource time;
        int attempts = 0;
        QString caught;
        auto task = [&]() -> QCoro::Task<> {
            try {
                co_await retry(
                    RetryPolicy{200, 5000, 190},
                    [&]() -> QCoro::Task<> {
                        ++attempts;
                        if (attempts < 3) throw AuxDeviceNotYetReadyException();
                        // The predicate yields a null pointer for this type, which ends the
                        // retrying at the third of 190 permitted attempts and passes the error to
                        // the caller.
                        throw Error(QStringLiteral("Invalid Response from server"));
                        co_return;
                    },
                    [](const std::exception& e) { return dynamic_cast<const AuxDeviceNotYetReadyException*>(&e); });
            } catch (const Error& e) {
                caught = e.message();
            }
        }();
        time.advance(60000);
        QCOMPARE(attempts, 3);
        QCOMPARE(caught, QStringLiteral("Invalid Response from server"));
    }

    void retryReturnsTheFirstSuccess()
    {
        test::FakeTimeSource time;
        int attempts = 0;
        int result = 0;
        auto task = [&]() -> QCoro::Task<> {
            result = co_await retry(
                RetryPolicy{200, 15000, 300},
                [&]() -> QCoro::Task<int> {
                    if (++attempts < 4) throw TimeoutError(QStringLiteral("timed out"));
                    co_return 42;
                },
                [](const std::exception& e) { return dynamic_cast<const NetworkError*>(&e); });
        }();
        time.advance(60000);
        QCOMPARE(attempts, 4);
        QCOMPARE(result, 42);
    }

    void fakeTimersFireInOrderAndCancel()
    {
        test::FakeTimeSource time;
        QStringList fired;
        Timer periodic = Timer::periodic(3000, [&] { fired << QStringLiteral("p%1").arg(time.nowMs() % 100000); });
        Timer once = Timer::singleShot(4000, [&] { fired << QStringLiteral("once"); });
        Timer dropped = Timer::singleShot(1000, [&] { fired << QStringLiteral("dropped"); });
        dropped.cancel();
        // Covers firings at 3000 (periodic), 4000 (once) and 6000 (periodic), which is why "once"
        // sits at index 1.
        time.advance(6500);
        QCOMPARE(fired.size(), 3);
        QCOMPARE(fired.at(1), QStringLiteral("once"));
        // Assigning an empty timer drops the running one, so the next ten seconds add nothing and
        // no timer stays pending.
        periodic = Timer();
        time.advance(10000);
        QCOMPARE(fired.size(), 3);
        QCOMPARE(time.pendingTimers(), 0);
    }
};

// A QCoreApplication is enough, as no widget is used; posted events need that application object.
QTEST_GUILESS_MAIN(TestPrimitives)
#include "test_primitives.moc"
