#pragma once

#include <QString>
#include <QtGlobal>

namespace vx::time_format {

// Last activity as shown in lists: the clock time ("HH:mm") within the last
// 24 hours or in the future, "Yesterday" after one elapsed day, the weekday
// name after two to six, the date ("dd/MM/yyyy") after that; "" for t <= 0.
QString timestampToLastSeen(qint64 t);
QString timestampToLastSeen(qint64 t, qint64 now);

} // namespace vx::time_format
