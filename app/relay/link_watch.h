#pragma once

#include "util/broadcast_channel.h"
#include "util/time_source.h"

#include <QCoro/QCoroTask>
#include <coroutine>
#include <deque>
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

// Whether the relay connection is up, and since when it is down, and whether
// the phone answers on it. Work that needs the phone to be reachable (the
// transmissions of a message) waits on it: its clock runs only while the relay
// is up and the phone answers.
//
// The link counts as up until a loss is reported, and the phone as answering
// until a probe of it goes unanswered, so a session that has lost nothing yet
// transmits as before.
class LinkWatch {
public:
    LinkWatch() = default;
    LinkWatch(const LinkWatch&) = delete;
    LinkWatch& operator=(const LinkWatch&) = delete;
    ~LinkWatch() { end(); }

    // The relay connection alone.
    bool isUp() const { return !_downSince; }
    // The phone answered the last probe (or none went unanswered yet).
    bool phoneAnswering() const { return _phoneAnswering; }
    // What the sending policy counts on: the relay up and the phone answering.
    bool reachable() const { return isUp() && _phoneAnswering; }
    // Where the link stands: how many packets of the phone have arrived in
    // this session, and how often the relay was lost or the phone fell silent.
    // A mark taken at a transmission tells whether the phone spoke after it
    // with nothing lost in between.
    struct Mark {
        quint64 packets = 0;
        quint64 breaks = 0;
    };
    Mark mark() const { return {_peerPackets, _breaks}; }
    // Tells each change of phoneAnswering().
    BroadcastChannel<bool>& phoneStream() { return _phoneStream; }
    // When the current outage began (the first loss reported after the link was up).
    std::optional<qint64> downSince() const { return _downSince; }

    void markUp();
    void markDown(qint64 atMs);
    // A packet of the phone arrived: it answers.
    void notePeerPacket();

    // How the phone is asked for a sign of life (a request every phone
    // answers), how long an answer may take, and what happens when a probe
    // goes unanswered while the relay looks up (the controller has the relay
    // checked: a link that carries nothing either way is dead). The hook
    // learns whether the phone had answered until then.
    void setProbe(std::function<void()> probe, qint64 answerWithinMs,
                  std::function<void(bool wasAnswering)> onUnanswered);
    // Asks the phone for a sign of life unless a probe already waits for an
    // answer to one sent after every packet so far (`always` asks anyway). No
    // packet within the probe's time marks the phone silent.
    void probe(bool always = false);
    // The session is over: every waiter stops with LinkEnded and the watch is
    // as new for the next session.
    void end();

    // Resumes after `ms` milliseconds during which the link was up; the time
    // while it is down does not count. With ms = 0 it resumes as soon as the
    // link is up (at once when it is). Throws LinkEnded when the session ends.
    QCoro::Task<> connectedFor(qint64 ms);
    // True once a packet of the phone has arrived after the mark (at once when
    // one already has) before any break of the link; probes the phone when
    // none has. False when the probe goes unanswered, or the relay went or the
    // phone fell silent after the mark with nothing heard before: then the
    // phone may never have had what was sent at the mark. Throws LinkEnded.
    QCoro::Task<bool> heardSince(Mark mark);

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
        // Also woken by the phone's next packet.
        bool onPacket = false;
        std::shared_ptr<Wait> wait = std::make_shared<Wait>();

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle);
        bool await_resume() const;
    };

    void wakeAll(bool ended);
    void setPhoneAnswering(bool answering);
    void noteBreak();
    bool heardBeforeABreak(Mark mark) const;
    void onProbeExpired();

    std::optional<qint64> _downSince;
    bool _phoneAnswering = true;
    BroadcastChannel<bool> _phoneStream;
    quint64 _peerPackets = 0;
    quint64 _breaks = 0;
    // The packets counted at each of the latest breaks, the oldest first.
    std::deque<quint64> _packetsAtBreak;
    std::vector<std::shared_ptr<Waiter>> _waiters;
    std::vector<std::shared_ptr<Waiter>> _packetWaiters;
    std::function<void()> _probe;
    std::function<void(bool)> _onUnanswered;
    qint64 _probeAnswerMs = 5000;
    Timer _probeTimer;
    quint64 _probeMark = 0;
};

} // namespace vx
