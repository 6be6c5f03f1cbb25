#pragma once

#include <QString>
#include <QtGlobal>

namespace vx {

class Message;
class MessageList;

// Where one message stands among its neighbours in the history: whether a
// day begins with it (the text of the date pill above it) and whether it
// opens a group of one sender's messages (its bubble shows the name and the
// tail) or continues the group of the message above it.
struct HistoryPlacement {
    QString dayLabel;       // empty when the message above it is of the same local day
    bool groupStart = true; // false: the sender's name and the tail were drawn above
    bool inHistory = false; // false: the bubble is shown alone (an info panel)

    bool operator==(const HistoryPlacement& other) const = default;
};

namespace history_layout {

// Messages of one sender this close together (and of one day) form a group.
inline constexpr qint64 kGroupGapMs = qint64{5} * 60 * 1000;

// The date pill's text for a message of local time `ms` seen at `now`:
// "Today", "Yesterday", the weekday within the last week, then the date in
// the locale's format, with the year only when it is not the current one.
QString dayLabel(qint64 ms, qint64 now);

// The placement of messages[index], newest first as the conversation holds
// them (the message above index is index + 1). Out-of-range indices and the
// unread band get an empty placement.
HistoryPlacement placementOf(const MessageList& messages, qsizetype index, qint64 now);

// Milliseconds from `now` to the next local midnight (at least 1).
qint64 msUntilNextDay(qint64 now);

} // namespace history_layout

} // namespace vx
