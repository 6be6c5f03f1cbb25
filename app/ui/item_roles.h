#pragma once

#include <Qt>

namespace vx {

// The data roles of the list models' items, beyond the display text.
namespace item_role {
// Conversation list: the Conversation* of the row (as void*), and whether it is the open one.
inline constexpr int conversation = Qt::UserRole;
inline constexpr int selected = Qt::UserRole + 1;
// The home's search: what a row is (a conversation, the messages' header, a
// message, the note that more matched), and a message row's texts.
inline constexpr int rowKind = Qt::UserRole + 2;
inline constexpr int matchName = Qt::UserRole + 3;
inline constexpr int matchSnippet = Qt::UserRole + 4;
inline constexpr int matchDate = Qt::UserRole + 5;
// Contact list: the contact's number as text, and its picture address.
inline constexpr int contactNumber = Qt::UserRole;
inline constexpr int contactPicture = Qt::UserRole + 1;
} // namespace item_role

} // namespace vx
