#pragma once

#include "models/conversation_action.h"
#include "util/broadcast_channel.h"

#include <QString>
#include <optional>

namespace vx {

class Conversation;
// The session's states, as the controller announces them.
enum class LifeCycle : int;
class LinkWatch;
class Message;
class RequestMaker;

// What a screen asks of the phone. A request that cannot be made (no pairing
// yet, a conversation or message without identifier) is logged and dropped:
// the screen keeps showing what the store holds.
class PhoneRequests {
public:
    virtual ~PhoneRequests() = default;

    // The page of history before `from`, down to the message `till` when given.
    virtual void moreMessages(const Conversation& conversation, qint64 from,
                              const std::optional<QString>& till = std::nullopt) = 0;
    virtual void integrityCheck(const Conversation& conversation) = 0;
    // The conversation was read on this computer.
    virtual void readConversation(const Conversation& conversation) = 0;
    // An action on the conversation or one of its messages, carried out by the phone.
    virtual void conversationAction(Conversation& conversation, const Message* message, ConversationAction action) = 0;

    // Whether the relay that carries the requests is lost for now (messages
    // wait for it), and the channel on which the session's state changes.
    virtual bool relayLost() const = 0;
    virtual BroadcastChannel<LifeCycle>& sessionChanges() = 0;
    // Whether the relay is up but the phone does not answer on it (messages
    // wait for the phone), and the channel on which that changes (none: never).
    virtual bool phoneSilent() const { return false; }
    virtual BroadcastChannel<bool>* phoneChanges() { return nullptr; }
};

// The requests built by the session's request builder, with the session's
// link watch and lifecycle channel for what the screens read of the link.
class ControllerPhoneRequests : public PhoneRequests {
public:
    ControllerPhoneRequests(RequestMaker& requests, LinkWatch& link, BroadcastChannel<LifeCycle>& sessionChanges)
        : _requests(requests), _link(link), _sessionChanges(sessionChanges)
    {
    }

    void moreMessages(const Conversation& conversation, qint64 from,
                      const std::optional<QString>& till = std::nullopt) override;
    void integrityCheck(const Conversation& conversation) override;
    void readConversation(const Conversation& conversation) override;
    void conversationAction(Conversation& conversation, const Message* message, ConversationAction action) override;
    bool relayLost() const override;
    BroadcastChannel<LifeCycle>& sessionChanges() override;
    bool phoneSilent() const override;
    BroadcastChannel<bool>* phoneChanges() override;

private:
    template <typename Fn>
    void ask(Fn&& fn);

    RequestMaker& _requests;
    LinkWatch& _link;
    BroadcastChannel<LifeCycle>& _sessionChanges;
};

} // namespace vx
