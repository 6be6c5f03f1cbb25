#pragma once

#include <QString>
#include <functional>

namespace vx {

// Writes one fixed diagnostic line to the console: no level, no time stamp.
// Credentials never go through here.
void log(const QString& line);

// What a log line says in place of a value it may not name (a person, a
// conversation, a message, a topic, an address, a path): a short token, the
// same for the same value throughout a run and different in every run, from
// which nothing of the value can be read. In a debugging run, with
// VX_LOG_DETAIL=1 in the environment, the value itself follows the token.
QString logId(const QString& value);

// Replaces the console with another sink (tests capture the log this way);
// an empty function restores the console. Returns the previous sink.
using LogSink = std::function<void(const QString&)>;
LogSink setLogSink(LogSink sink);

} // namespace vx
