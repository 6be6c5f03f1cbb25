#include "relay/link_watch.h"

namespace vx {

void LinkWatch::markUp()
{
    if (!_downSince) return;
    _downSince.reset();
    wakeAll(false);
}

void LinkWatch::markDown(qint64 atMs)
{
    // Every failed attempt of one outage reports the loss again; the outage
    // began with the first.
    if (_downSince) return;
    _downSince = atMs;
    wakeAll(false);
}

void LinkWatch::end()
{
    _downSince.reset();
    wakeAll(true);
}

void LinkWatch::wakeAll(bool ended)
{
    // A woken coroutine runs on at once and may wait again: it joins the new list.
    const auto waiters = std::exchange(_waiters, {});
    for (const auto& waiter : waiters) {
        if (waiter->done) continue;
        waiter->done = true;
        waiter->wake(ended);
    }
}

void LinkWatch::ChangeAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    const std::weak_ptr<Wait> weak = wait;
    wait->waiter->wake = [weak, handle](bool hasEnded) {
        const auto w = weak.lock();
        if (!w) return;
        w->ended = hasEnded;
        w->changed = true;
        w->timer.cancel();
        handle.resume();
    };
    watch->_waiters.push_back(wait->waiter);
    if (timeoutMs >= 0) {
        wait->timer = Timer::singleShot(timeoutMs, [weak, handle] {
            const auto w = weak.lock();
            if (!w) return;
            w->waiter->done = true;
            handle.resume();
        });
    }
}

bool LinkWatch::ChangeAwaiter::await_resume() const
{
    if (wait->ended) throw LinkEnded();
    return wait->changed;
}

QCoro::Task<> LinkWatch::connectedFor(qint64 ms)
{
    qint64 left = ms;
    while (true) {
        while (!isUp()) {
            // Nothing of this watch is touched once the session has ended.
            ChangeAwaiter change{this, -1};
            co_await change;
        }
        if (left <= 0) co_return;
        const qint64 start = nowMs();
        ChangeAwaiter change{this, left};
        const bool lost = co_await change;
        if (!lost) co_return;
        // The link went down mid-wait: what is left of the wait counts on
        // once it is back.
        left -= nowMs() - start;
    }
}

} // namespace vx
