#include "models/message_list.h"

#include <algorithm>
#include <vector>

namespace vx {
namespace {
bool newerFirst(const MessageList::Ptr& a, const MessageList::Ptr& b)
{
    return a->creationTime > b->creationTime;
}
// Compares held messages with a bare creationTime, newest first.
struct ByTime {
    bool operator()(const MessageList::Ptr& a, qint64 t) const { return a->creationTime > t; }
    bool operator()(qint64 t, const MessageList::Ptr& b) const { return t > b->creationTime; }
};
} // namespace

qsizetype MessageList::indexOf(const Message* message) const
{
    if (!message) return -1;
    if (_ordered) {
        // In an ordered list the message sits among those of its creationTime.
        const auto [lo, hi] = std::equal_range(_items.begin(), _items.end(), message->creationTime, ByTime{});
        for (auto it = lo; it != hi; ++it) {
            if (it->get() == message) return static_cast<qsizetype>(it - _items.begin());
        }
    }
    for (size_t i = 0; i < _items.size(); ++i) {
        if (_items[i].get() == message) return static_cast<qsizetype>(i);
    }
    return -1;
}

MessageList::Ptr MessageList::findByGlobalID(const QString& globalID) const
{
    const auto it = _index.constFind(globalID);
    if (it == _index.constEnd()) return nullptr;
    if (it->count == 1 && it->message->globalID == globalID) return it->message;
    for (const Ptr& p : _items) {
        if (p->globalID == globalID) return p;
    }
    return nullptr;
}

int MessageList::countOf(const QString& globalID) const
{
    const auto it = _index.constFind(globalID);
    return it == _index.constEnd() ? 0 : it->count;
}

void MessageList::indexAdd(const Ptr& message)
{
    IndexEntry& entry = _index[message->globalID];
    if (++entry.count == 1) entry.message = message;
}

void MessageList::indexRemove(const Message* message)
{
    auto it = _index.find(message->globalID);
    if (it == _index.end()) return;
    if (--it->count <= 0) {
        _index.erase(it);
        return;
    }
    if (it->count == 1) {
        // Rare: two messages shared the globalID; find the one that stays.
        for (const Ptr& p : _items) {
            if (p.get() != message && p->globalID == message->globalID) {
                it->message = p;
                break;
            }
        }
    } else if (it->message.get() == message) {
        it->message.reset();
    }
}

bool MessageList::orderedAround(qsizetype i) const
{
    const qint64 t = at(i)->creationTime;
    if (i > 0 && at(i - 1)->creationTime < t) return false;
    if (i + 1 < size() && at(i + 1)->creationTime > t) return false;
    return true;
}

void MessageList::insert(qsizetype i, Ptr message)
{
    indexAdd(message);
    _items.insert(_items.begin() + i, std::move(message));
    if (_ordered) _ordered = orderedAround(i);
}

void MessageList::appendAndSort(Ptr message)
{
    if (!_ordered) {
        indexAdd(message);
        _items.push_back(std::move(message));
        sort();
        return;
    }
    // On an ordered list, appending and sorting puts the message after every
    // held message at least as new: exactly the place an upper bound finds.
    const auto at = std::upper_bound(_items.begin(), _items.end(), message, newerFirst);
    indexAdd(message);
    _items.insert(at, std::move(message));
}

void MessageList::removeAt(qsizetype i)
{
    indexRemove(at(i).get());
    _items.erase(_items.begin() + i);
}

bool MessageList::removeOne(const Message* message)
{
    const qsizetype i = indexOf(message);
    if (i < 0) return false;
    removeAt(i);
    return true;
}

bool MessageList::removeFirstWithGlobalID(const QString& globalID)
{
    const Ptr found = findByGlobalID(globalID);
    return found && removeOne(found.get());
}

void MessageList::clear()
{
    _items.clear();
    _index.clear();
    _ordered = true;
}

void MessageList::sort()
{
    if (_ordered) return;
    // Usually only a few entries stand out of order (the unread marker, made
    // now, sits below the newest messages): keep the longest ordered run met
    // greedily and put the few others back by binary search. Anything messier
    // gets a full stable sort.
    const size_t limit = 8 + _items.size() / 64;
    std::deque<Ptr> kept;
    std::vector<Ptr> stray;
    for (const Ptr& p : _items) {
        if (kept.empty() || kept.back()->creationTime >= p->creationTime) {
            kept.push_back(p);
        } else {
            stray.push_back(p);
            if (stray.size() > limit) break;
        }
    }
    if (stray.size() > limit) {
        std::stable_sort(_items.begin(), _items.end(), newerFirst);
    } else {
        for (Ptr& p : stray) {
            const auto at = std::upper_bound(kept.begin(), kept.end(), p, newerFirst);
            kept.insert(at, std::move(p));
        }
        _items = std::move(kept);
    }
    _ordered = true;
}

} // namespace vx
