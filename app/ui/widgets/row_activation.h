#pragma once

#include <functional>

class QAbstractItemView;

namespace vx {

// Opens a row of `view` once per gesture: on a click, or on Enter or Return
// while the row is current. A double click is a click followed by a second
// press on the same row; it opens the row once, not twice, whatever the
// desktop style says about activation.
void openRowOnClickOrEnter(QAbstractItemView* view, std::function<void(int row)> open);

} // namespace vx
