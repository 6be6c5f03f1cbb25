#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vx {

namespace detail {
// Runs fn on the event loop after the current call returns.
inline void post(std::function<void()> fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}
} // namespace detail

// A move-only subscription; dropping it stops delivery at once, also for
// events already emitted and not yet delivered.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : _cancel(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : _cancel(std::exchange(other._cancel, {})) {}
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            cancel();
            _cancel = std::exchange(other._cancel, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel()
    {
        if (_cancel) std::exchange(_cancel, {})();
    }
    bool isActive() const { return static_cast<bool>(_cancel); }

private:
    std::function<void()> _cancel;
};

// A channel with any number of listeners. Each value is delivered on the event
// loop after the emitting call, to the listeners that were subscribed when it
// was emitted and still are at delivery. The first-listener and last-listener
// hooks let an owner count who is listening.
template <typename T>
class BroadcastChannel {
public:
    using Listener = std::function<void(const T&)>;

    BroadcastChannel() : _state(std::make_shared<State>()) {}
    BroadcastChannel(const BroadcastChannel&) = delete;
    BroadcastChannel& operator=(const BroadcastChannel&) = delete;

    void setOnListen(std::function<void()> hook) { _state->onListen = std::move(hook); }
    void setOnCancel(std::function<void()> hook) { _state->onCancel = std::move(hook); }

    [[nodiscard]] Subscription listen(Listener listener)
    {
        auto slot = std::make_shared<Slot>(Slot{std::move(listener), true});
        _state->listeners.push_back(slot);
        if (_state->listeners.size() == 1 && _state->onListen) _state->onListen();
        std::weak_ptr<State> weak = _state;
        return Subscription([weak, slot] {
            slot->active = false;
            auto state = weak.lock();
            if (!state) return;
            auto& listeners = state->listeners;
            for (auto it = listeners.begin(); it != listeners.end(); ++it) {
                if (*it == slot) {
                    listeners.erase(it);
                    if (listeners.empty() && state->onCancel) state->onCancel();
                    break;
                }
            }
        });
    }

    void add(const T& value)
    {
        if (_state->listeners.empty()) return;
        auto targets = _state->listeners;
        detail::post([targets = std::move(targets), value] {
            for (const auto& slot : targets) {
                if (slot->active) slot->fn(value);
            }
        });
    }

    bool hasListener() const { return !_state->listeners.empty(); }
    int listenerCount() const { return static_cast<int>(_state->listeners.size()); }

private:
    struct Slot {
        Listener fn;
        bool active;
    };
    struct State {
        std::vector<std::shared_ptr<Slot>> listeners;
        std::function<void()> onListen;
        std::function<void()> onCancel;
    };
    std::shared_ptr<State> _state;
};

// A channel that keeps its latest value and hands it to every new listener
// (on the event loop, like every delivery), then the values that follow.
template <typename T>
class ReplayChannel {
public:
    using Listener = typename BroadcastChannel<T>::Listener;

    [[nodiscard]] Subscription listen(Listener listener)
    {
        auto shared = std::make_shared<Listener>(std::move(listener));
        auto sub = _channel.listen([shared](const T& v) { (*shared)(v); });
        if (_latest) {
            auto alive = std::make_shared<bool>(true);
            detail::post([shared, alive, value = *_latest] {
                if (*alive) (*shared)(value);
            });
            return Subscription([sub = std::make_shared<Subscription>(std::move(sub)), alive] {
                *alive = false;
                sub->cancel();
            });
        }
        return sub;
    }

    void add(const T& value)
    {
        _latest = value;
        _channel.add(value);
    }

    const std::optional<T>& latest() const { return _latest; }
    int listenerCount() const { return _channel.listenerCount(); }

private:
    BroadcastChannel<T> _channel;
    std::optional<T> _latest;
};

} // namespace vx
