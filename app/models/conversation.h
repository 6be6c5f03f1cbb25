#pragma once

#include "models/contact.h"
#include "models/conversation_action.h"
#include "models/file_data.h"
#include "models/group_detail.h"
#include "models/message.h"
#include "models/message_list.h"
#include "util/broadcast_channel.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace vx {

class ConversationRegistry;

// One contact or group conversation with its messages, newest first, and its
// four channels. Its registry (see ConversationRegistry) makes it and holds it
// by shared pointer; a conversation outliving its registry (a closing page
// holds it for a moment) goes on without one.
class Conversation : public std::enable_shared_from_this<Conversation> {
    struct Private {};
    friend class ConversationRegistry;

public:
    Conversation(Private, bool isGroup, std::weak_ptr<ConversationRegistry> registry);
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    QString uid; // empty when absent
    QString name;
    std::optional<qint64> vxPin;
    bool isGroup = false;
    int unreadCount = 0;
    // How many pages of older history the phone sent (answers to a request
    // for them, an empty one included): tells an answer from other changes.
    int historyAnswers = 0;
    bool isMute = false;
    qint64 lastUpdateTime = 0;
    MessageList messages;
    std::shared_ptr<Message> replyMessage;
    // Text typed in the composer and not sent yet. It lives in memory only
    // and goes with the registry.
    QString draft;
    std::shared_ptr<GroupDetail> groupDetail;
    std::optional<QString> profileUrl;
    QString serverName;
    QString orgName;
    int listenerCount = 0;

    // The four channels.
    BroadcastChannel<int>& stream() { return _conversationStreamController; }
    BroadcastChannel<std::shared_ptr<Message>>& replyStream() { return _replyMessageStreamController; }
    BroadcastChannel<std::shared_ptr<Message>>& messageInfoStream() { return _messageInfoStreamController; }
    BroadcastChannel<bool>& textFieldFocusStream() { return _textFieldTextController; }

    // The registry that made it; none once that is gone.
    std::shared_ptr<ConversationRegistry> registry() const { return _registry.lock(); }

    // "N UNREAD MESSAGE" for 1, "N UNREAD MESSAGES" otherwise.
    static QString getUnreadText(int unreadCount);

    // ---- One conversation ----
    // Merges by globalID or inserts in time order, then refreshes lastUpdateTime;
    // an inserted received message may raise a notification when silent is false.
    void addOrUpdateMessage(const std::shared_ptr<Message>& message, bool silent = true);
    void addMessage(const std::shared_ptr<Message>& message);
    void sortMessages();
    // Removes the first message with the globalID of the argument.
    void removeMessage(const Message& message);
    // Removes that very message object.
    void remove(const Message* message);
    std::shared_ptr<Message> findMessageByGlobalID(const QString& globalID) const;
    // True when this very message object is in the history.
    bool holds(const Message& message) const { return findMessageByGlobalID(message.globalID).get() == &message; }
    void clearMessageList();
    void _updateLastUpdateTime();
    void addOrUpdateMessageUnreadCount(const std::shared_ptr<Message>& marker, Conversation& conversation);
    void clearUnread(const QString& uid);
    void notifyConversationChanged(int code = 0);
    void setReplyMessage(const std::shared_ptr<Message>& message);
    void setTextFieldFocus();
    void showMessageInfo(const std::shared_ptr<Message>& message);
    // Keeps the composer's unsent text; a change is announced on draftStream().
    void setDraft(const QString& text);
    // True while the draft holds more than white space.
    bool hasDraft() const;

    // ---- Sending ----
    void sendTextMessage(const QString& text);
    void sendFileMessage(const std::shared_ptr<FileData>& fileData);
    // Queues a message that has isPending set: shown at once, transmitted 4 s
    // later and retried until the phone's copy confirms it or it is marked failed.
    void sendMessage(const std::shared_ptr<Message>& message);
    // Takes back a message the phone never confirmed (pending or failed): it
    // leaves the history and its delivery stops. The phone holds no copy to
    // delete, so nothing is asked of it.
    void discardUnsent(const std::shared_ptr<Message>& message);

    // The send schedule: first attempt, then the one retry scheme.
    static constexpr qint64 firstAttemptDelayMs = 4000;
    static constexpr qint64 retryBaseMs = 1000;
    static constexpr qint64 retryMaxDelayMs = 30000;
    static constexpr int maxSendAttempts = 5;

    // Read on this computer: the unread count goes, and the conversation's
    // page and the list draw again. Nothing changes when nothing was unread.
    void markRead();

private:
    static QCoro::Task<> _deliver(std::weak_ptr<Conversation> conversation, std::shared_ptr<Message> message);

    BroadcastChannel<int> _conversationStreamController;
    BroadcastChannel<std::shared_ptr<Message>> _replyMessageStreamController;
    BroadcastChannel<std::shared_ptr<Message>> _messageInfoStreamController;
    BroadcastChannel<bool> _textFieldTextController;
    std::weak_ptr<ConversationRegistry> _registry;
};

} // namespace vx
