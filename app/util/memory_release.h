#pragma once

namespace vx {

// Hands the memory freed by a burst of work (widgets of a list scrolled
// past, a history let go) back to the system once the program has been
// quiet for a second: the allocator keeps freed pages otherwise, and the
// resident memory stays at the burst's peak.
void releaseFreedMemorySoon();

} // namespace vx
