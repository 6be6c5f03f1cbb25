#pragma once

#include "util/time_source.h"

#include <QDateTime>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>

namespace vx::test {

// A clock and timers that move only when the test says so. Installs itself on
// construction and restores the real source on destruction.
class FakeTimeSource : public TimeSource {
public:
    explicit FakeTimeSource(qint64 startMs = 1'700'000'000'000);
    ~FakeTimeSource() override;

    qint64 nowMs() const override { return _now; }
    std::shared_ptr<TimerControl> start(qint64 intervalMs, bool periodic, std::function<void()> fire) override;

    // Moves time forward by ms, firing every due timer at its own time in order,
    // and delivering posted events after each.
    void advance(qint64 ms);
    void setNow(qint64 ms) { _now = ms; }
    int pendingTimers() const;

private:
    struct Entry {
        qint64 due;
        qint64 interval;
        bool periodic;
        bool cancelled = false;
        std::function<void()> fire;
        quint64 seq;
    };
    class Control;
    qint64 _now;
    quint64 _seq = 0;
    std::shared_ptr<std::multimap<std::pair<qint64, quint64>, std::shared_ptr<Entry>>> _queue;
};

// Fixes the retry jitter to its nominal value (r = 1) while alive.
class NominalRetryJitter {
public:
    NominalRetryJitter();
    ~NominalRetryJitter();

private:
    std::function<double()> _previous;
};

// The real clock with every timer `scale` times faster, for whole-program
// tests: retries and periodic checks come quickly without any test waiting a
// period out.
class FastTimers final : public TimeSource {
public:
    explicit FastTimers(int scale = 10) : _scale(scale) { setTimeSource(this); }
    ~FastTimers() override { setTimeSource(nullptr); }
    qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    std::shared_ptr<TimerControl> start(qint64 ms, bool periodic, std::function<void()> fire) override
    {
        return startQtTimer(std::max<qint64>(0, ms / _scale), periodic, std::move(fire));
    }

private:
    int _scale;
};

} // namespace vx::test
