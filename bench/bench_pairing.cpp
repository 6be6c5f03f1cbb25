// The pairing screen's responsiveness: what making the poll's RSA key costs,
// what reading the system's trust roots costs, and the largest gap between
// the ticks of a 10 ms timer on the main thread while keys are made by the
// key supply. Goal: no gap of 50 ms or more while a key is made.

#include "util/rsa_key_supply.h"
#include "util/rsa_pem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QSslConfiguration>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vx;

namespace {

constexpr qint64 kGoalMs = 50;
constexpr int kKeys = 5;

double medianMs(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);

    std::vector<double> keyMs;
    for (int i = 0; i < kKeys; ++i) {
        QElapsedTimer t;
        t.start();
        const RsaKeyPair pair = RsaKeyHelper::generateKeyPair();
        keyMs.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("RSA-2048 key on the calling thread: median %.0f ms (%d keys)\n", medianMs(keyMs), kKeys);

    QElapsedTimer roots;
    roots.start();
    const auto certificates = QSslConfiguration::systemCaCertificates();
    std::printf("system trust roots read from disk: %.0f ms (%lld certificates)\n", roots.nsecsElapsed() / 1e6,
                static_cast<long long>(certificates.size()));

    // Keys from the supply, one after another, while the main loop ticks.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, largest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        largest = std::max(largest, now - last);
        last = now;
    });
    tick.start(10);
    int made = 0;
    QFutureWatcher<RsaKeyPair> watcher;
    QObject::connect(&watcher, &QFutureWatcher<RsaKeyPair>::finished, [&] {
        if (++made == kKeys) {
            app.quit();
            return;
        }
        watcher.setFuture(RsaKeySupply::take());
    });
    watcher.setFuture(RsaKeySupply::take());
    app.exec();
    RsaKeySupply::finish();
    const bool met = largest < kGoalMs;
    std::printf("largest main-thread gap while %d keys were made by the supply: %lld ms (goal < %lld ms): %s\n", kKeys,
                static_cast<long long>(largest), static_cast<long long>(kGoalMs), met ? "met" : "MISSED");
    return met ? 0 : 1;
}
