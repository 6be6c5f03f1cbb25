#include "protocol/phone_requests.h"

#include "models/conversation.h"
#include "protocol/request_maker.h"
#include "session/master_controller.h"
#include "util/log.h"
#include "util/notification.h"

namespace vx {

template <typename Fn>
void ControllerPhoneRequests::ask(Fn&& fn)
{
    RequestMaker* maker = _controller.requestMaker.get();
    if (!maker) return;
    try {
        fn(*maker);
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
    return !_controller.relayLink.isUp();
}

bool ControllerPhoneRequests::phoneSilent() const
{
    return _controller.relayLink.isUp() && !_controller.relayLink.phoneAnswering();
}

BroadcastChannel<bool>* ControllerPhoneRequests::phoneChanges()
{
    return &_controller.relayLink.phoneStream();
}

BroadcastChannel<LifeCycle>& ControllerPhoneRequests::sessionChanges()
{
    return _controller.lifeCycleStream();
}

} // namespace vx
