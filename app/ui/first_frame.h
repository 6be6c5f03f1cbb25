#pragma once

#include <functional>

class QWidget;

namespace vx {

// Runs `then` on the turn of the loop after the window of `widget` next draws
// a frame, for work the first frame must not wait for (the widget's own
// children may cover it whole, so the window's update is what is watched).
void afterFirstFrame(QWidget* widget, std::function<void()> then);

} // namespace vx
