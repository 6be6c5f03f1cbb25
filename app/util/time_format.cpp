#include "util/time_format.h"

#include "util/time_source.h"

#include <QDateTime>
#include <QLocale>

namespace vx::time_format {

QString timestampToLastSeen(qint64 t)
{
    return timestampToLastSeen(t, nowMs());
}

QString timestampToLastSeen(qint64 t, qint64 now)
{
    if (t <= 0) return QString();
    const qint64 elapsed = now - t;
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(t);
    const qint64 seconds = elapsed / 1000;
    const qint64 minutes = seconds / 60;
    const qint64 hours = minutes / 60;
    const qint64 days = hours / 24;
    if (seconds > 0 && minutes > 0 && hours > 0 && days >= 1) {
        if (days == 1) return QStringLiteral("Yesterday");
        if (days < 7) return QLocale(QLocale::English, QLocale::UnitedStates).toString(when, QStringLiteral("dddd"));
        return when.toString(QStringLiteral("dd/MM/yyyy"));
    }
    // No trailing space: the lists right-align this column, and clock times
    // must end where "Yesterday" and the dates end.
    return when.toString(QStringLiteral("HH:mm"));
}

} // namespace vx::time_format
