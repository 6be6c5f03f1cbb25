#pragma once

#include "util/time_source.h"

#include <QCoro/QCoroTask>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vx {

// Raised in a coroutine that waits on the link when the session it waits for
// has ended (logout): it must stop at once and touch nothing of the session.
class LinkEnded : public std::exception {
public:
    const char* what() const noexcept override { return "the session ended"; }
};

// Whether the relay connection is up, and since when it is down. Work that
// needs the phone to be reachable (the transmissions of a message) waits on
// it: its clock runs only while the link is up.
//
// The link counts as up until a loss is reported, so a session that has not
// lost its connection yet transmits as before.
class LinkWatch {
public:
    LinkWatch() = default;
    LinkWatch(const LinkWatch&) = delete;
    LinkWatch& operator=(const LinkWatch&) = delete;
    ~LinkWatch() { end(); }

    bool isUp() const { return !_downSince; }
    // When the current outage began (the first loss reported after the link was up).
    std::optional<qint64> downSince() const { return _downSince; }

    void markUp();
    void markDown(qint64 atMs);
    // The session is over: every waiter stops with LinkEnded and the watch is
    // as new for the next session.
    void end();

    // Resumes after `ms` milliseconds during which the link was up; the time
    // while it is down does not count. With ms = 0 it resumes as soon as the
    // link is up (at once when it is). Throws LinkEnded when the session ends.
    QCoro::Task<> connectedFor(qint64 ms);

private:
    struct Waiter {
        std::function<void(bool ended)> wake;
        bool done = false;
    };

    // Waits for the next change of the link (true), or for timeoutMs (false;
    // a negative time-out waits for the change alone). Copies share one wait.
    struct ChangeAwaiter {
        struct Wait {
            std::shared_ptr<Waiter> waiter = std::make_shared<Waiter>();
            Timer timer;
            bool changed = false;
            bool ended = false;
            // A wait that goes (its coroutine with it) is never woken.
            ~Wait() { waiter->done = true; }
        };
        LinkWatch* watch;
        qint64 timeoutMs;
        std::shared_ptr<Wait> wait = std::make_shared<Wait>();

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle);
        bool await_resume() const;
    };

    void wakeAll(bool ended);

    std::optional<qint64> _downSince;
    std::vector<std::shared_ptr<Waiter>> _waiters;
};

} // namespace vx
