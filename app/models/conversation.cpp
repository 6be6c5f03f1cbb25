#include "models/conversation.h"

#include <vector>

namespace vx {
namespace {
std::vector<std::unique_ptr<Conversation>>& registry()
{
    static std::vector<std::unique_ptr<Conversation>> conversations;
    return conversations;
}
} // namespace

QList<Conversation*> Conversation::all()
{
    QList<Conversation*> out;
    for (const auto& c : registry()) {
        if (c->isGroup || c->messageCount >= 2) out << c.get();
    }
    return out;
}

Conversation* Conversation::add(std::unique_ptr<Conversation> conversation)
{
    registry().push_back(std::move(conversation));
    return registry().back().get();
}

Conversation* Conversation::findOrCreateGroupBy(const QString& groupId, const QString& name)
{
    for (const auto& c : registry()) {
        if (c->isGroup && c->uid == groupId) return c.get();
    }
    return add(std::make_unique<Conversation>(groupId, name, true));
}

void Conversation::clear()
{
    registry().clear();
}

BroadcastChannel<int>& Conversation::convListStream()
{
    static BroadcastChannel<int> channel;
    return channel;
}

void Conversation::notifyConversationListChanged()
{
    if (convListStream().hasListener()) convListStream().add(0);
}

} // namespace vx
