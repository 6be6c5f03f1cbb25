#pragma once

#include <QString>
#include <functional>

namespace vx {

// Writes one fixed diagnostic line to the console: no level, no time stamp.
// Credentials never go through here.
void log(const QString& line);

// Replaces the console with another sink (tests capture the log this way);
// an empty function restores the console. Returns the previous sink.
using LogSink = std::function<void(const QString&)>;
LogSink setLogSink(LogSink sink);

} // namespace vx
