#include "models/conversation_registry.h"

#include "models/conversation.h"
#include "util/secure_memory.h"

#include <algorithm>

namespace vx {
namespace {

QString paddedPin(qint64 vxPin)
{
    return QString::number(vxPin).rightJustified(10, QLatin1Char('0'));
}

bool moreRecent(const std::shared_ptr<Conversation>& a, const std::shared_ptr<Conversation>& b)
{
    return a->lastUpdateTime > b->lastUpdateTime;
}

// A contact conversation is listed once it holds a message; the unread
// marker alone is no message (a conversation holds at most one marker).
bool holdsAMessage(const Conversation& c)
{
    const qsizetype n = c.messages.size();
    return n >= 2 || (n == 1 && c.messages.first()->type != message_type::unreadMarker);
}

// Overwrites what the conversations keep of the person: the file keys of
// their messages (a key held only here; one still shared, a download in
// progress, is left to its other holder), drafts and reply targets, also of a
// conversation that a closing page still holds for a moment. True when a
// draft was wiped.
bool wipe(const std::vector<std::shared_ptr<Conversation>>& conversations)
{
    bool hadDraft = false;
    for (const auto& c : conversations) {
        for (const auto& m : c->messages) {
            if (m && m->fileData && m->fileData.use_count() == 1 && m->fileData->fileEncryptionKey)
                secureClear(*m->fileData->fileEncryptionKey);
        }
        hadDraft = hadDraft || !c->draft.isEmpty();
        secureClear(c->draft);
        c->replyMessage.reset();
    }
    return hadDraft;
}

} // namespace

ConversationRegistry::ConversationRegistry()
{
    _convListStreamController.setOnListen([this] { ++_listeners; });
    _convListStreamController.setOnCancel([this] {
        if (_listeners > 0) --_listeners;
    });
}

ConversationRegistry::~ConversationRegistry()
{
    // Nothing of the session outlives it; nobody is told, the channels go too.
    wipe(_conversations);
}

std::shared_ptr<Conversation> ConversationRegistry::byUIDAndName(const QString& uid, const QString& name)
{
    auto c = std::make_shared<Conversation>(Conversation::Private{}, true, weak_from_this());
    c->uid = uid;
    c->name = name;
    return c;
}

std::shared_ptr<Conversation> ConversationRegistry::byVXPinAndName(qint64 vxPin, const QString& name,
                                                                   const std::optional<QString>& profileUrl)
{
    auto c = std::make_shared<Conversation>(Conversation::Private{}, false, weak_from_this());
    c->vxPin = vxPin;
    c->name = name;
    c->profileUrl = profileUrl;
    c->uid = paddedPin(vxPin);
    return c;
}

QList<Conversation*> ConversationRegistry::all() const
{
    QList<Conversation*> out;
    for (const auto& c : _conversations) {
        if (c->isGroup || holdsAMessage(*c)) out << c.get();
    }
    return out;
}

QList<Conversation*> ConversationRegistry::everyConversation() const
{
    QList<Conversation*> out;
    for (const auto& c : _conversations)
        out << c.get();
    return out;
}

QList<Conversation*> ConversationRegistry::findConversation(const QString& query) const
{
    if (query.isEmpty()) return all();
    const QString needle = query.toLower();
    QList<Conversation*> out;
    for (const auto& c : _conversations) {
        if (c->name.toLower().contains(needle)) out << c.get();
    }
    return out;
}

Conversation* ConversationRegistry::findByUID(const QString& uid) const
{
    for (const auto& c : _conversations) {
        if (c->uid == uid) return c.get();
    }
    return nullptr;
}

Conversation* ConversationRegistry::findOrCreateGroupBy(const QString& groupId, const QString& name)
{
    for (const auto& c : _conversations) {
        if (c->isGroup && c->uid == groupId) return c.get();
    }
    _conversations.push_back(byUIDAndName(groupId, name));
    return _conversations.back().get();
}

Conversation* ConversationRegistry::findOrCreateContactBy(qint64 vxPin, const QString& name,
                                                          const std::optional<QString>& profileUrl)
{
    for (const auto& c : _conversations) {
        if (c->vxPin && *c->vxPin == vxPin) return c.get();
    }
    _conversations.push_back(byVXPinAndName(vxPin, name, profileUrl));
    return _conversations.back().get();
}

void ConversationRegistry::sortByRecent()
{
    auto& list = _conversations;
    size_t descents = 0;
    for (size_t i = 1; i < list.size(); ++i) {
        if (moreRecent(list[i], list[i - 1])) ++descents;
    }
    if (descents == 0) return;
    if (descents > 8) {
        std::stable_sort(list.begin(), list.end(), moreRecent);
        return;
    }
    // After one packet only a few conversations moved: a stable insertion sort
    // costs a pass plus the distance they move.
    for (size_t i = 1; i < list.size(); ++i) {
        if (!moreRecent(list[i], list[i - 1])) continue;
        auto moving = std::move(list[i]);
        size_t j = i;
        while (j > 0 && moreRecent(moving, list[j - 1])) {
            list[j] = std::move(list[j - 1]);
            --j;
        }
        list[j] = std::move(moving);
    }
}

void ConversationRegistry::notifyConversationListChanged()
{
    if (_listeners > 0) _convListStreamController.add(0);
}

void ConversationRegistry::clear()
{
    const bool hadDraft = wipe(_conversations);
    // The selection points into the list: it goes with it.
    _selected = nullptr;
    _conversations.clear();
    if (hadDraft) _draftStreamController.add(0);
}

} // namespace vx
