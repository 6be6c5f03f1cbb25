#pragma once

#include "util/broadcast_channel.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace vx {

class Conversation;
class Outbox;

// The conversations of one session: the ordered list of every conversation
// seen since the session began or the last clear(), the list-change channel,
// the draft channel, the conversation open on screen and the outbox their
// messages leave through. The session owns it (always through a shared
// pointer: its conversations hold it weakly); a conversation it made reaches
// it as its registry.
//
// Look-ups hand out plain pointers that stay valid until the registry is
// cleared; the registry holds its conversations by shared pointer.
class ConversationRegistry : public std::enable_shared_from_this<ConversationRegistry> {
public:
    ConversationRegistry();
    ConversationRegistry(const ConversationRegistry&) = delete;
    ConversationRegistry& operator=(const ConversationRegistry&) = delete;
    ~ConversationRegistry();

    // A group conversation of this registry, not yet in its list.
    std::shared_ptr<Conversation> byUIDAndName(const QString& uid, const QString& name);
    // A contact conversation of this registry, not yet in its list; its uid is
    // vxPin in decimal, left-padded with "0" to 10 characters.
    std::shared_ptr<Conversation> byVXPinAndName(qint64 vxPin, const QString& name,
                                                 const std::optional<QString>& profileUrl);

    // Groups, and contact conversations holding at least one message besides
    // the unread marker, in registry order.
    QList<Conversation*> all() const;
    // Every conversation, whatever it holds, in registry order.
    QList<Conversation*> everyConversation() const;
    // all() for an empty query; otherwise every conversation whose name contains the query, ignoring case.
    QList<Conversation*> findConversation(const QString& query) const;
    Conversation* findByUID(const QString& uid) const;
    Conversation* findOrCreateGroupBy(const QString& groupId, const QString& name);
    Conversation* findOrCreateContactBy(qint64 vxPin, const QString& name, const std::optional<QString>& profileUrl);
    void sortByRecent();
    void notifyConversationListChanged();
    // Empties the list, with the drafts, reply targets and file keys of its
    // conversations, and the selection.
    void clear();

    // The list-change channel (its events always carry 0) and its subscriber counter.
    BroadcastChannel<int>& convListStream() { return _convListStreamController; }
    int convListListenerCount() const { return _listeners; }
    // Announces that a conversation's draft changed (events always carry 0):
    // the rows that show drafts redraw.
    BroadcastChannel<int>& draftStream() { return _draftStreamController; }

    // The conversation open on screen, if any: the session selects it, and
    // the store asks no notification and places no unread marker for it.
    Conversation* selectedConversation() const { return _selected; }
    void select(Conversation* conversation) { _selected = conversation; }

    // Where the messages of the registry's conversations are sent; none until
    // the session sets it.
    Outbox* outbox() const { return _outbox; }
    void setOutbox(Outbox* outbox) { _outbox = outbox; }

private:
    std::vector<std::shared_ptr<Conversation>> _conversations;
    BroadcastChannel<int> _convListStreamController;
    BroadcastChannel<int> _draftStreamController;
    int _listeners = 0; // the list-change channel's own subscriber counter
    Conversation* _selected = nullptr;
    Outbox* _outbox = nullptr;
};

} // namespace vx
