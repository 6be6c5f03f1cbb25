#pragma once

namespace vx {

// Marks a step of the start-up on stderr ("startup <ms> <what>", milliseconds
// since the first mark) when VX_STARTUP_TRACE is set; does nothing otherwise.
// The start-up benchmark reads these lines to show where the time goes.
void startupMark(const char* what);

} // namespace vx
