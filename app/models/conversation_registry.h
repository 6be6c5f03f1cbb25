#pragma once

#include <QList>

namespace vx {

class Conversation;

// Every conversation in the registry, whatever it holds, in registry order
// (Conversation::all() leaves out contacts with fewer than two messages).
QList<Conversation*> everyConversation();

} // namespace vx
