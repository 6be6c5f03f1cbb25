#include "models/conversation.h"
#include "models/conversation_registry.h"

#include "util/log.h"
#include "util/notification.h"
#include "util/secure_memory.h"

#include <algorithm>

namespace vx {

Conversation::Conversation(Private, bool group, std::weak_ptr<ConversationRegistry> registry)
    : isGroup(group), _registry(std::move(registry))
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
        const auto registry = _registry.lock();
        const bool inView = registry && registry->selectedConversation() == this && programWindowIsActive();
        if (message->isReceived && !isMute && unreadCount > 0 && !silent && !inView)
            showNotificationsWithThreadIdentifier(name, uid);
    }
    _updateLastUpdateTime();
}

void Conversation::addMessage(const std::shared_ptr<Message>& message)
{
    if (isGroup) message->isGroupMessage = true;
    // Newest first: a message no older than the newest goes in front, one no
    // newer than the oldest (or the first) at the end.
    if (!messages.isEmpty() && messages.first()->creationTime <= message->creationTime) {
        messages.insert(0, message);
    } else if (messages.isEmpty() || messages.last()->creationTime >= message->creationTime) {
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
    if (const auto registry = _registry.lock(); registry && registry->selectedConversation() == &conversation) return;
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
    if (const auto registry = _registry.lock()) registry->draftStream().add(0);
}

bool Conversation::hasDraft() const
{
    return std::any_of(draft.cbegin(), draft.cend(), [](QChar ch) { return !ch.isSpace(); });
}

void Conversation::markRead()
{
    if (unreadCount == 0) return;
    unreadCount = 0;
    notifyConversationChanged(0);
    if (const auto registry = _registry.lock()) registry->notifyConversationListChanged();
}

} // namespace vx
