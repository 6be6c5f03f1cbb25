#include "models/conversation.h"
#include "models/conversation_registry.h"

#include "session/master_controller.h"
#include "util/log.h"
#include "util/notification.h"
#include "util/secure_memory.h"

#include <algorithm>

namespace vx {
namespace {

// The class-level state of Conversation.
struct Registry {
    std::vector<std::shared_ptr<Conversation>> _conversations;
    BroadcastChannel<int> _convListStreamController;
    BroadcastChannel<int> _draftStreamController;
    int listeners = 0; // the list-change channel's own subscriber counter

    Registry()
    {
        _convListStreamController.setOnListen([this] { ++listeners; });
        _convListStreamController.setOnCancel([this] {
            if (listeners > 0) --listeners;
        });
    }
};

Registry& registry()
{
    static Registry r;
    return r;
}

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

} // namespace

Conversation::Conversation(Private, bool group) : isGroup(group)
{
    // The four channels share one pair of subscription callbacks.
    const auto onListen = [this] { ++listenerCount; };
    const auto onCancel = [this] {
        if (listenerCount > 0) --listenerCount;
    };
    _conversationStreamController.setOnListen(onListen);
    _conversationStreamController.setOnCancel(onCancel);
    _replyMessageStreamController.setOnListen(onListen);
    _replyMessageStreamController.setOnCancel(onCancel);
    _messageInfoStreamController.setOnListen(onListen);
    _messageInfoStreamController.setOnCancel(onCancel);
    _textFieldTextController.setOnListen(onListen);
    _textFieldTextController.setOnCancel(onCancel);
}

std::shared_ptr<Conversation> Conversation::byUIDAndName(const QString& uid, const QString& name)
{
    auto c = std::make_shared<Conversation>(Private{}, true);
    c->uid = uid;
    c->name = name;
    return c;
}

std::shared_ptr<Conversation> Conversation::byVXPinAndName(qint64 vxPin, const QString& name,
                                                           const std::optional<QString>& profileUrl)
{
    auto c = std::make_shared<Conversation>(Private{}, false);
    c->vxPin = vxPin;
    c->name = name;
    c->profileUrl = profileUrl;
    c->uid = paddedPin(vxPin);
    return c;
}

// ---- The registry ----

QList<Conversation*> Conversation::all()
{
    QList<Conversation*> out;
    for (const auto& c : registry()._conversations) {
        if (c->isGroup || holdsAMessage(*c)) out << c.get();
    }
    return out;
}

QList<Conversation*> everyConversation()
{
    QList<Conversation*> out;
    for (const auto& c : registry()._conversations)
        out << c.get();
    return out;
}

QList<Conversation*> Conversation::findConversation(const QString& query)
{
    if (query.isEmpty()) return all();
    const QString needle = query.toLower();
    QList<Conversation*> out;
    for (const auto& c : registry()._conversations) {
        if (c->name.toLower().contains(needle)) out << c.get();
    }
    return out;
}

Conversation* Conversation::findByUID(const QString& uid)
{
    for (const auto& c : registry()._conversations) {
        if (c->uid == uid) return c.get();
    }
    return nullptr;
}

Conversation* Conversation::findOrCreateGroupBy(const QString& groupId, const QString& name)
{
    auto& list = registry()._conversations;
    for (const auto& c : list) {
        if (c->isGroup && c->uid == groupId) return c.get();
    }
    list.push_back(byUIDAndName(groupId, name));
    return list.back().get();
}

Conversation* Conversation::findOrCreateContactBy(qint64 vxPin, const QString& name,
                                                  const std::optional<QString>& profileUrl)
{
    auto& list = registry()._conversations;
    for (const auto& c : list) {
        if (c->vxPin && *c->vxPin == vxPin) return c.get();
    }
    list.push_back(byVXPinAndName(vxPin, name, profileUrl));
    return list.back().get();
}

void Conversation::sortByRecent()
{
    auto& list = registry()._conversations;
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

void Conversation::notifyConversationListChanged()
{
    if (registry().listeners > 0) registry()._convListStreamController.add(0);
}

void Conversation::clear()
{
    // The file keys of the messages go with them: a key held only here is
    // overwritten, one still shared (a download in progress) is left to its
    // other holder.
    // Drafts and reply targets go too, also from a conversation that a closing
    // page still holds for a moment.
    bool hadDraft = false;
    for (const auto& c : registry()._conversations) {
        for (const auto& m : c->messages) {
            if (m && m->fileData && m->fileData.use_count() == 1 && m->fileData->fileEncryptionKey)
                secureClear(*m->fileData->fileEncryptionKey);
        }
        hadDraft = hadDraft || !c->draft.isEmpty();
        secureClear(c->draft);
        c->replyMessage.reset();
    }
    registry()._conversations.clear();
    if (hadDraft) registry()._draftStreamController.add(0);
}

BroadcastChannel<int>& Conversation::convListStream()
{
    return registry()._convListStreamController;
}

int Conversation::convListListenerCount()
{
    return registry().listeners;
}

BroadcastChannel<int>& Conversation::draftStream()
{
    return registry()._draftStreamController;
}

QString Conversation::getUnreadText(int unreadCount)
{
    return unreadCount == 1 ? QStringLiteral("%1 UNREAD MESSAGE").arg(unreadCount)
                            : QStringLiteral("%1 UNREAD MESSAGES").arg(unreadCount);
}

// ---- One conversation ----

void Conversation::addOrUpdateMessage(const std::shared_ptr<Message>& message, bool silent)
{
    if (const auto existing = messages.findByGlobalID(message->globalID)) {
        const qint64 before = existing->creationTime;
        existing->copy(*message);
        if (existing->creationTime != before) messages.orderMayHaveChanged();
    } else {
        addMessage(message);
        // The conversation open in the window the user works in needs no
        // notification; open behind another window, it does.
        const bool inView = MasterController::instance().selectedConversation == this && programWindowIsActive();
        if (message->isReceived && !isMute && unreadCount > 0 && !silent && !inView)
            showNotificationsWithThreadIdentifier(name, uid);
    }
    _updateLastUpdateTime();
}

void Conversation::addMessage(const std::shared_ptr<Message>& message)
{
    if (isGroup) message->isGroupMessage = true;
    if (messages.isEmpty()) { // NOLINT(bugprone-branch-clone): an empty list and an older message both append
        messages.append(message);
    } else if (messages.first()->creationTime <= message->creationTime) {
        messages.insert(0, message);
    } else if (messages.last()->creationTime >= message->creationTime) {
        messages.append(message);
    } else {
        messages.appendAndSort(message);
    }
}

void Conversation::sortMessages()
{
    messages.sort();
}

void Conversation::removeMessage(const Message& message)
{
    messages.removeFirstWithGlobalID(message.globalID);
}

void Conversation::remove(const Message* message)
{
    messages.removeOne(message);
}

std::shared_ptr<Message> Conversation::findMessageByGlobalID(const QString& globalID) const
{
    return messages.findByGlobalID(globalID);
}

void Conversation::clearMessageList()
{
    messages.clear();
    _updateLastUpdateTime();
}

void Conversation::_updateLastUpdateTime()
{
    if (!messages.isEmpty()) lastUpdateTime = messages.first()->creationTime;
}

void Conversation::addOrUpdateMessageUnreadCount(const std::shared_ptr<Message>& marker, Conversation& conversation)
{
    if (MasterController::instance().selectedConversation == &conversation) return;
    messages.removeFirstWithGlobalID(marker->globalID);
    // A count beyond the messages held puts the marker at the end.
    const qsizetype at = std::clamp<qsizetype>(conversation.unreadCount, 0, messages.size());
    messages.insert(at, marker);
}

void Conversation::clearUnread(const QString& markerID)
{
    std::shared_ptr<Message> marker = messages.findByGlobalID(markerID);
    if (marker && marker->type != message_type::unreadMarker) {
        marker.reset();
        if (messages.countOf(markerID) > 1) {
            for (const auto& m : messages) {
                if (m->type == message_type::unreadMarker && m->globalID == markerID) {
                    marker = m;
                    break;
                }
            }
        }
    }
    if (!marker) return;
    log(QStringLiteral("Remove unread ") + logId(marker->uuid));
    messages.removeOne(marker.get());
    notifyConversationChanged();
}

void Conversation::notifyConversationChanged(int code)
{
    if (listenerCount > 0) _conversationStreamController.add(code);
}

void Conversation::setReplyMessage(const std::shared_ptr<Message>& message)
{
    replyMessage = message;
    _replyMessageStreamController.add(message);
    setTextFieldFocus();
}

void Conversation::setTextFieldFocus()
{
    _textFieldTextController.add(true);
}

void Conversation::showMessageInfo(const std::shared_ptr<Message>& message)
{
    _messageInfoStreamController.add(message);
}

void Conversation::setDraft(const QString& text)
{
    if (text == draft) return;
    draft = text;
    registry()._draftStreamController.add(0);
}

bool Conversation::hasDraft() const
{
    return std::any_of(draft.cbegin(), draft.cend(), [](QChar ch) { return !ch.isSpace(); });
}

} // namespace vx
