#pragma once

#include <functional>

namespace host {

// Runs the step it is given later, once the window has drawn its first frame:
// plugins reach the buses and load backends then, not before the window shows.
using Deferral = std::function<void(std::function<void()>)>;

} // namespace host
