#include "file/file_download_slots.h"

#include "file/file_transfer_limits.h"

#include <algorithm>

namespace vx {

quint64 DownloadSlots::request(Start start)
{
    const quint64 ticket = _next++;
    _waiting.emplace_back(ticket, std::move(start));
    _startWaiting();
    return ticket;
}

void DownloadSlots::release(quint64 ticket, bool startNext)
{
    if (ticket == 0) return;
    const auto waitingAt = std::find_if(_waiting.begin(), _waiting.end(),
                                        [ticket](const auto& request) { return request.first == ticket; });
    if (waitingAt != _waiting.end()) {
        _waiting.erase(waitingAt);
        return;
    }
    const auto runningAt = std::find(_running.begin(), _running.end(), ticket);
    if (runningAt == _running.end()) return;
    _running.erase(runningAt);
    if (startNext) _startWaiting();
}

bool DownloadSlots::isWaiting(quint64 ticket) const
{
    return std::any_of(_waiting.begin(), _waiting.end(),
                       [ticket](const auto& request) { return request.first == ticket; });
}

void DownloadSlots::_startWaiting()
{
    // A start may release or ask again: the state is settled before each call.
    while (!_waiting.empty() && running() < std::max(1, transferLimits().concurrentDownloads)) {
        auto [ticket, start] = std::move(_waiting.front());
        _waiting.pop_front();
        _running.push_back(ticket);
        start(ticket);
    }
}

} // namespace vx
