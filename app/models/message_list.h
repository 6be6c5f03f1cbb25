#pragma once

#include "models/message.h"

#include <QHash>
#include <QString>
#include <deque>
#include <memory>

namespace vx {

class Conversation;

// A conversation's history, newest first, as the screens read it: an ordered
// list of shared messages with read-only access from outside. Beside the list
// it keeps an index by globalID, so that finding a message costs O(1) instead
// of a walk over the history, and it remembers whether the list is known to be
// in order, so that a message between two held ones is placed by binary search
// instead of a full sort. Neither changes what the list holds or its order.
//
// Only Conversation changes the list. A message's globalID and creationTime must
// not be changed while it is held other than through Conversation.
class MessageList {
public:
    using Ptr = std::shared_ptr<Message>;
    using const_iterator = std::deque<Ptr>::const_iterator;

    qsizetype size() const { return static_cast<qsizetype>(_items.size()); }
    qsizetype count() const { return size(); }
    bool isEmpty() const { return _items.empty(); }
    const Ptr& at(qsizetype i) const { return _items[static_cast<size_t>(i)]; }
    const Ptr& operator[](qsizetype i) const { return at(i); }
    const Ptr& first() const { return _items.front(); }
    const Ptr& last() const { return _items.back(); }
    const_iterator begin() const { return _items.begin(); }
    const_iterator end() const { return _items.end(); }

    // Index of that very message object, or -1.
    qsizetype indexOf(const Message* message) const;
    // The first message with that globalID, or null.
    Ptr findByGlobalID(const QString& globalID) const;
    // How many held messages carry that globalID.
    int countOf(const QString& globalID) const;

private:
    friend class Conversation;

    void insert(qsizetype i, Ptr message);
    void append(Ptr message) { insert(size(), std::move(message)); }
    // Appends and sorts by creationTime, largest first.
    void appendAndSort(Ptr message);
    void removeAt(qsizetype i);
    // Removes that very object; false when it is not held.
    bool removeOne(const Message* message);
    // Removes the first message with that globalID; false when there is none.
    bool removeFirstWithGlobalID(const QString& globalID);
    void clear();
    // Sorts by creationTime, largest first.
    void sort();
    // A held message's creationTime changed in place.
    void orderMayHaveChanged() { _ordered = false; }

    void indexAdd(const Ptr& message);
    void indexRemove(const Message* message);
    bool orderedAround(qsizetype i) const;

    struct IndexEntry {
        Ptr message; // the holder when count is 1
        int count = 0;
    };
    std::deque<Ptr> _items;
    QHash<QString, IndexEntry> _index;
    bool _ordered = true; // true only when the list is known to be sorted newest first
};

} // namespace vx
