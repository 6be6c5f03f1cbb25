#pragma once

#include <QtGlobal>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

namespace vx {

// The downloads that may run at once: transferLimits().concurrentDownloads;
// the others wait, and start in the order they asked as slots free. Runs on
// the main thread.
class DownloadSlots {
public:
    using Start = std::function<void(quint64 ticket)>;

    // Asks for a slot: `start` runs with the request's ticket at once when
    // one is free, else when one frees. Returns the ticket (never 0).
    quint64 request(Start start);
    // Gives back the slot of `ticket`, or takes the request out of the queue
    // while it waits; a freed slot starts the next request unless `startNext`
    // is false (a download that goes away with the program), and then the
    // next request or release starts it. 0 does nothing.
    void release(quint64 ticket, bool startNext = true);

    bool isWaiting(quint64 ticket) const;
    int running() const { return int(_running.size()); }
    int waiting() const { return int(_waiting.size()); }

private:
    void _startWaiting();

    std::vector<quint64> _running;
    std::deque<std::pair<quint64, Start>> _waiting;
    quint64 _next = 1;
};

} // namespace vx
