#include "fake_time.h"

#include "util/retry.h"

#include <QCoreApplication>

namespace vx::test {

class FakeTimeSource::Control : public TimerControl {
public:
    explicit Control(std::shared_ptr<Entry> entry) : _entry(std::move(entry)) {}
    void cancel() override
    {
        _entry->cancelled = true;
        _entry->fire = nullptr;
    }
    bool isActive() const override { return !_entry->cancelled; }

private:
    std::shared_ptr<Entry> _entry;
};

FakeTimeSource::FakeTimeSource(qint64 startMs)
    : _now(startMs), _queue(std::make_shared<std::multimap<std::pair<qint64, quint64>, std::shared_ptr<Entry>>>())
{
    setTimeSource(this);
}

FakeTimeSource::~FakeTimeSource()
{
    setTimeSource(nullptr);
}

std::shared_ptr<TimerControl> FakeTimeSource::start(qint64 intervalMs, bool periodic, std::function<void()> fire)
{
    auto entry =
        std::make_shared<Entry>(Entry{_now + intervalMs, intervalMs, periodic, false, std::move(fire), ++_seq});
    _queue->emplace(std::make_pair(entry->due, entry->seq), entry);
    return std::make_shared<Control>(entry);
}

void FakeTimeSource::advance(qint64 ms)
{
    const qint64 target = _now + ms;
    QCoreApplication::sendPostedEvents();
    while (true) {
        auto it = _queue->begin();
        while (it != _queue->end() && it->second->cancelled)
            it = _queue->erase(it);
        if (it == _queue->end() || it->first.first > target) break;
        auto entry = it->second;
        _queue->erase(it);
        _now = entry->due;
        if (entry->periodic) {
            entry->due += qMax<qint64>(1, entry->interval);
            entry->seq = ++_seq;
            _queue->emplace(std::make_pair(entry->due, entry->seq), entry);
        } else {
            entry->cancelled = true;
        }
        if (auto fire = entry->fire) fire();
        QCoreApplication::sendPostedEvents();
    }
    _now = target;
    QCoreApplication::sendPostedEvents();
}

int FakeTimeSource::pendingTimers() const
{
    int n = 0;
    for (const auto& [key, entry] : *_queue)
        n += entry->cancelled ? 0 : 1;
    return n;
}

NominalRetryJitter::NominalRetryJitter() : _previous(retryRandom())
{
    retryRandom() = [] { return 0.5; };
}
NominalRetryJitter::~NominalRetryJitter()
{
    retryRandom() = _previous;
}

} // namespace vx::test
