#pragma once

// What screen readers hear: the spoken text of a conversation row and of a
// message, the roles of the program's painted widgets, and the keys that make
// a message reachable without the pointer.

#include <QString>

namespace vx {

class Conversation;
class Message;
class MessageBubble;
class PhoneRequests;

// "name, time, text, state" of a conversation as its row shows it, for example
// "Dana, 14:05, See you soon, 2 unread messages".
QString describeConversation(const Conversation& conversation);

// "name, time, text, state" of a message: its sender ("You" for the user's
// own), its clock time, its text (or what kind of file it is) and its state
// ("sending", "failed", "sent", "delivered", "read", or "received").
QString describeMessage(const Message& message);

// Gives the painted widgets their accessible roles and names; once per run.
void installAccessibility();

// The bubble takes the focus with Tab; on it the Menu key, Shift+F10 or
// Enter opens the message's menu, and the Right arrow reaches its parts (the
// quote, the file view, each link), which Enter activates.
void makeKeyboardReachable(MessageBubble* bubble, Conversation& conversation, PhoneRequests& phone);

} // namespace vx
