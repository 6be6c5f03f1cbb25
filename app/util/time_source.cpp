#include "util/time_source.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <limits>

namespace vx {
namespace {

class QtTimerControl final : public TimerControl {
public:
    QtTimerControl(qint64 ms, bool periodic, std::function<void()> fire) : _timer(new QTimer)
    {
        _timer->setTimerType(Qt::PreciseTimer);
        _timer->setSingleShot(!periodic);
        _timer->setInterval(static_cast<int>(qBound<qint64>(qint64(0), ms, qint64(std::numeric_limits<int>::max()))));
        QObject::connect(_timer, &QTimer::timeout, _timer, [fire = std::move(fire)] { fire(); });
        _timer->start();
    }
    ~QtTimerControl() override { cancel(); }
    void cancel() override
    {
        if (_timer) {
            _timer->stop();
            // The timer may be the one whose signal is being delivered right now.
            _timer->deleteLater();
            _timer = nullptr;
        }
    }
    bool isActive() const override { return _timer && _timer->isActive(); }

private:
    QPointer<QTimer> _timer;
};

class SystemTimeSource final : public TimeSource {
public:
    qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    std::shared_ptr<TimerControl> start(qint64 ms, bool periodic, std::function<void()> fire) override
    {
        return startQtTimer(ms, periodic, std::move(fire));
    }
};

TimeSource*& current()
{
    static TimeSource* source = nullptr;
    return source;
}

} // namespace

std::shared_ptr<TimerControl> startQtTimer(qint64 intervalMs, bool periodic, std::function<void()> fire)
{
    return std::make_shared<QtTimerControl>(intervalMs, periodic, std::move(fire));
}

TimeSource& timeSource()
{
    static SystemTimeSource system;
    return current() ? *current() : system;
}

void setTimeSource(TimeSource* source)
{
    current() = source;
}

Timer Timer::singleShot(qint64 ms, std::function<void()> fire)
{
    return Timer(timeSource().start(ms, false, std::move(fire)));
}

Timer Timer::periodic(qint64 ms, std::function<void()> fire)
{
    return Timer(timeSource().start(ms, true, std::move(fire)));
}

} // namespace vx
