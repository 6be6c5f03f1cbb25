#include "relay/link_watch.h"

namespace vx {
namespace {

// Breaks remembered for the marks of transmissions still waiting.
constexpr std::size_t kBreaksKept = 64;

} // namespace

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
    noteBreak();
    // A probe the lost relay could not carry says nothing about the phone.
    _probeTimer.cancel();
    wakeAll(false);
}

void LinkWatch::notePeerPacket()
{
    ++_peerPackets;
    _probeTimer.cancel();
    setPhoneAnswering(true);
    const auto waiters = std::exchange(_packetWaiters, {});
    for (const auto& waiter : waiters) {
        if (waiter->done) continue;
        waiter->done = true;
        waiter->wake(false);
    }
}

void LinkWatch::setProbe(std::function<void()> probe, qint64 answerWithinMs,
                         std::function<void(bool wasAnswering)> onUnanswered)
{
    _probe = std::move(probe);
    _probeAnswerMs = answerWithinMs;
    _onUnanswered = std::move(onUnanswered);
}

void LinkWatch::probe(bool always)
{
    const bool waiting = _probeTimer.isActive() && _probeMark == _peerPackets;
    if (waiting && !always) return;
    // The time to answer runs from the first probe still unanswered. A probe
    // the relay cannot carry expires without a verdict (see onProbeExpired).
    if (!waiting) {
        _probeMark = _peerPackets;
        _probeTimer = Timer::singleShot(_probeAnswerMs, [this] { onProbeExpired(); });
    }
    if (_probe) _probe();
}

void LinkWatch::onProbeExpired()
{
    if (!isUp() || _peerPackets != _probeMark) return;
    const bool wasAnswering = _phoneAnswering;
    setPhoneAnswering(false);
    if (_onUnanswered) _onUnanswered(wasAnswering);
}

void LinkWatch::setPhoneAnswering(bool answering)
{
    if (_phoneAnswering == answering) return;
    _phoneAnswering = answering;
    if (!answering) noteBreak();
    _phoneStream.add(answering);
    wakeAll(false);
}

void LinkWatch::noteBreak()
{
    ++_breaks;
    _packetsAtBreak.push_back(_peerPackets);
    if (_packetsAtBreak.size() > kBreaksKept) _packetsAtBreak.pop_front();
}

bool LinkWatch::heardBeforeABreak(Mark mark) const
{
    // The first break after the mark is break number mark.breaks + 1.
    const quint64 behind = _breaks - mark.breaks;
    if (behind > _packetsAtBreak.size()) return false;
    return _packetsAtBreak[_packetsAtBreak.size() - behind] > mark.packets;
}

void LinkWatch::end()
{
    _downSince.reset();
    if (!_phoneAnswering) _phoneStream.add(true);
    _phoneAnswering = true;
    _peerPackets = 0;
    _breaks = 0;
    _packetsAtBreak.clear();
    _probeMark = 0;
    _probeTimer.cancel();
    // The waiters of the next packet wait on the link too: they end below.
    _packetWaiters.clear();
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
    if (onPacket) watch->_packetWaiters.push_back(wait->waiter);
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
        while (!reachable()) {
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

QCoro::Task<bool> LinkWatch::heardSince(Mark mark)
{
    while (true) {
        // The phone spoke after the mark on the same unbroken link: it had what was sent.
        if (_breaks != mark.breaks) co_return heardBeforeABreak(mark);
        if (_peerPackets > mark.packets) co_return true;
        if (!reachable()) co_return false;
        probe();
        // A probe may be answered before it returns.
        if (_peerPackets > mark.packets || !reachable()) continue;
        ChangeAwaiter change{this, -1, true};
        co_await change;
    }
}

} // namespace vx
