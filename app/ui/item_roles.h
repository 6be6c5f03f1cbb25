#pragma once

#include <Qt>

namespace vx {

// The data roles of the list models' items, beyond the display text.
namespace item_role {
// Conversation list: the Conversation* of the row (as void*), and whether it is the open one.
inline constexpr int conversation = Qt::UserRole;
inline constexpr int selected = Qt::UserRole + 1;
// Contact list: the contact's number as text, and its picture address.
inline constexpr int contactNumber = Qt::UserRole;
inline constexpr int contactPicture = Qt::UserRole + 1;
} // namespace item_role

} // namespace vx
