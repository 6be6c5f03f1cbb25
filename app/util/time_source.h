#pragma once

#include <QtGlobal>
#include <coroutine>
#include <functional>
#include <memory>

namespace vx {

// What a running timer hands back to its owner; the source decides how it fires.
class TimerControl {
public:
    virtual ~TimerControl() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

// The clock and the timers of the client. The real source follows the system
// clock and QTimer; tests install a source whose time they move by hand, so no
// test waits out a real period.
class TimeSource {
public:
    virtual ~TimeSource() = default;
    virtual qint64 nowMs() const = 0;
    virtual std::shared_ptr<TimerControl> start(qint64 intervalMs, bool periodic, std::function<void()> fire) = 0;
};

// A timer on the Qt event loop, as the real source starts them.
std::shared_ptr<TimerControl> startQtTimer(qint64 intervalMs, bool periodic, std::function<void()> fire);

// The source in use; setTimeSource(nullptr) restores the real one.
TimeSource& timeSource();
void setTimeSource(TimeSource* source);

// Milliseconds since the Unix epoch from the current source.
inline qint64 nowMs()
{
    return timeSource().nowMs();
}

// A move-only handle to a running timer; dropping it cancels the timer.
class Timer {
public:
    Timer() = default;
    Timer(Timer&&) noexcept = default;
    Timer& operator=(Timer&& other) noexcept
    {
        if (this != &other) {
            cancel();
            _control = std::move(other._control);
        }
        return *this;
    }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer() { cancel(); }

    static Timer singleShot(qint64 ms, std::function<void()> fire);
    static Timer periodic(qint64 ms, std::function<void()> fire);

    void cancel()
    {
        if (_control) {
            auto control = std::move(_control);
            control->cancel();
        }
    }
    bool isActive() const { return _control && _control->isActive(); }

private:
    explicit Timer(std::shared_ptr<TimerControl> control) : _control(std::move(control)) {}
    std::shared_ptr<TimerControl> _control;
};

// `co_await vx::delay(ms)` resumes the coroutine on the event loop after ms
// milliseconds of the current source. Destroying the waiting coroutine cancels it.
struct DelayAwaiter {
    qint64 ms;
    Timer timer;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        timer = Timer::singleShot(ms, [handle] { handle.resume(); });
    }
    void await_resume() noexcept {}
};
inline DelayAwaiter delay(qint64 ms)
{
    return DelayAwaiter{ms < 0 ? 0 : ms, {}};
}

} // namespace vx
