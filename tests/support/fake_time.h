#pragma once

#include "util/time_source.h"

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

} // namespace vx::test
