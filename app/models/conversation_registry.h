#pragma once

#include <QList>

namespace vx {

class Conversation;

// Every conversation in the registry, whatever it holds, in registry order
// (Conversation::all() leaves out contacts without a message).
QList<Conversation*> everyConversation();

} // namespace vx
