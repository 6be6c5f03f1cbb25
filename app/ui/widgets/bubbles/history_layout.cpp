#include "ui/widgets/bubbles/history_layout.h"

#include "models/message.h"
#include "models/message_list.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

namespace vx::history_layout {

namespace {

constexpr qsizetype kLookAbove = 16;

QDate localDate(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).date();
}

// The locale's long date without the weekday and, when asked, without the year.
QString dateFormat(bool withYear)
{
    QString format = QLocale().dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("[,\\s]*d{4}[,\\s]*"));
    // The weekday stands at either end; what it leaves at the edges goes with it.
    format.replace(weekday, QStringLiteral(" "));
    if (!withYear) {
        static const QRegularExpression year(QStringLiteral("[,\\s]*y+[^dMy]*"));
        format.replace(year, QStringLiteral(" "));
    }
    return format.trimmed();
}

// Messages with a time of their own that a day pill can stand above.
bool dated(const Message& m)
{
    return m.creationTime > 0 && m.type != message_type::unreadMarker && m.type != message_type::placeholder;
}

bool isBubble(const Message& m)
{
    return !m.isStatus && m.type != message_type::unreadMarker;
}

bool sameSender(const Message& a, const Message& b)
{
    if (a.isReceived != b.isReceived) return false;
    return !a.isReceived || a.senderName == b.senderName;
}

} // namespace

QString dayLabel(qint64 ms, qint64 now)
{
    const QDate day = localDate(ms);
    const QDate today = localDate(now);
    const qint64 back = day.daysTo(today);
    if (back == 0) return QStringLiteral("Today");
    if (back == 1) return QStringLiteral("Yesterday");
    const QLocale locale;
    if (back > 1 && back < 7) return locale.dayName(day.dayOfWeek(), QLocale::LongFormat);
    return locale.toString(day, dateFormat(day.year() != today.year()));
}

HistoryPlacement placementOf(const MessageList& messages, qsizetype index, qint64 now)
{
    HistoryPlacement out;
    out.inHistory = true;
    if (index < 0 || index >= messages.size() || !messages.at(index)) return out;
    const Message& m = *messages.at(index);
    if (!dated(m)) return out;
    // The nearest dated message above; the unread band between them does not
    // part two days. A long run of undated entries (placeholders) is not
    // walked: the day is shown again after it.
    const Message* above = nullptr;
    for (qsizetype j = index + 1; j < messages.size() && j <= index + kLookAbove; ++j) {
        const Message* candidate = messages.at(j).get();
        if (candidate && dated(*candidate)) {
            above = candidate;
            break;
        }
    }
    const bool newDay = !above || localDate(above->creationTime) != localDate(m.creationTime);
    if (newDay) out.dayLabel = dayLabel(m.creationTime, now);
    // A group continues only from the message right above: the band ends it.
    const Message* next = index + 1 < messages.size() ? messages.at(index + 1).get() : nullptr;
    out.groupStart = newDay || !next || next != above || !isBubble(m) || !isBubble(*next) || !sameSender(m, *next) ||
                     std::abs(m.creationTime - next->creationTime) > kGroupGapMs;
    return out;
}

qint64 msUntilNextDay(qint64 now)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(now);
    const QDateTime midnight(at.date().addDays(1), QTime(0, 0));
    return std::max<qint64>(1, midnight.toMSecsSinceEpoch() - now);
}

} // namespace vx::history_layout
