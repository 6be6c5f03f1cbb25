#pragma once

#include "util/time_source.h"

#include <QCoro/QCoroTask>
#include <QRandomGenerator>
#include <cmath>
#include <exception>
#include <functional>

namespace vx {

// The one scheme for repeated attempts: after the k-th failed attempt wait
// base × 2^k × r (r uniform in 0.75–1.25), never more than maxDelay, and give up
// after maxAttempts attempts or on an error that the caller does not retry.
struct RetryPolicy {
    qint64 baseMs = 200;
    qint64 maxDelayMs = 30000;
    int maxAttempts = 8;
    double randomizationFactor = 0.25;

    // The wait after the k-th failure (k from 1); `unit` is a uniform draw in [0, 1).
    qint64 delayAfter(int failures, double unit) const
    {
        const double r = randomizationFactor * (unit * 2.0 - 1.0) + 1.0;
        const double wait = static_cast<double>(baseMs) * std::pow(2.0, std::min(failures, 31)) * r;
        return wait < static_cast<double>(maxDelayMs) ? static_cast<qint64>(wait) : maxDelayMs;
    }
};

// The source of r; tests fix it to get the nominal schedule.
using UnitRandom = std::function<double()>;
inline UnitRandom& retryRandom()
{
    static UnitRandom source = [] { return QRandomGenerator::global()->generateDouble(); };
    return source;
}

// Runs `attempt` (a callable returning QCoro::Task<R>) until it succeeds, the
// error is not one that `retryIf` accepts, or the attempts run out; the last
// error is then rethrown. `onRetry` sees each error that leads to another try.
// `wait(ms)` makes the wait between attempts (an awaitable); an error it
// raises ends the attempts with that error.
template <typename Attempt, typename RetryIf, typename Wait>
auto retryWaiting(RetryPolicy policy, Attempt attempt, RetryIf retryIf, Wait wait,
                  std::function<void(const std::exception&)> onRetry = {}) -> decltype(attempt())
{
    int attemptNo = 0;
    while (true) {
        ++attemptNo;
        try {
            co_return co_await attempt();
        } catch (const std::exception& e) {
            if (attemptNo >= policy.maxAttempts || !retryIf(e)) throw;
            if (onRetry) onRetry(e);
        }
        co_await wait(policy.delayAfter(attemptNo, retryRandom()()));
    }
}

// The same, waiting on the clock of the time source.
template <typename Attempt, typename RetryIf>
auto retry(RetryPolicy policy, Attempt attempt, RetryIf retryIf,
           std::function<void(const std::exception&)> onRetry = {}) -> decltype(attempt())
{
    return retryWaiting(
        policy, std::move(attempt), std::move(retryIf), [](qint64 ms) { return delay(ms); }, std::move(onRetry));
}

} // namespace vx
