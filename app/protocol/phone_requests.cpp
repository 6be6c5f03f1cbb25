/*
 * Forwards a screen's requests to the request builder and answers its questions about the link.
 * Requests run through one wrapper that turns exceptions into log lines, so a screen need not
 * catch anything. The link questions read the link watch directly.
 */
#include "protocol/phone_requests.h"

#include "models/conversation.h"
#include "protocol/request_maker.h"
#include "relay/link_watch.h"
#include "util/log.h"
#include "util/notification.h"

namespace vx {

// Runs the call at once, so lambdas may capture their arguments by reference.
template <typename Fn>
void ControllerPhoneRequests::ask(Fn&& fn)
{
    try {
        fn(_requests);
    } catch (const std::exception& e) {
        log(QString::fromUtf8(e.what()));
    }
}

void ControllerPhoneRequests::moreMessages(const Conversation& conversation, qint64 from,
                                           const std::optional<QString>& till)
{
    ask([&](RequestMaker& r) { r.requestMoreMessagesFor(conversation, from, till); });
}

void ControllerPhoneRequests::integrityCheck(const Conversation& conversation)
{
    ask([&](RequestMaker& r) { r.requestIntegrityCheck(conversation); });
}

// A failed request is caught inside ask, so the notification is withdrawn either way.
void ControllerPhoneRequests::readConversation(const Conversation& conversation)
{
    ask([&](RequestMaker& r) { r.sendReadConversationAction(conversation); });
    // Read here, its notification has nothing more to tell.
    withdrawNotification(conversation.uid);
}

void ControllerPhoneRequests::conversationAction(Conversation& conversation, const Message* message,
                                                 ConversationAction action)
{
    ask([&](RequestMaker& r) { r.actionFromDesktop(conversation, message, action); });
}

bool ControllerPhoneRequests::relayLost() const
{
    return !_link.isUp();
}

bool ControllerPhoneRequests::phoneSilent() const
{
    // Never true together with relayLost: with the relay down, only that one reports, whatever the
    // phone last did.
    return _link.isUp() && !_link.phoneAnswering();
}

BroadcastChannel<bool>* ControllerPhoneRequests::phoneChanges()
{
    return &_link.phoneStream();
}

BroadcastChannel<LifeCycle>& ControllerPhoneRequests::sessionChanges()
{
    return _sessionChanges;
}

} // namespace vx
