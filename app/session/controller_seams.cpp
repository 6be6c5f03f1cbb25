/*
 * Passes calls straight through to the session's controller, held by reference and so required to
 * outlive these objects, which keep no state of their own.
 */
#include "session/controller_seams.h"

#include "protocol/request_maker.h"
#include "session/master_controller.h"

namespace vx {

ConversationRegistry& ControllerPacketSink::conversations()
{
    return _controller.conversations();
}

void ControllerPacketSink::replaceContacts(QList<Contact> contacts)
{
    // The old list is replaced, not merged: an empty one clears it.
    _controller.contacts = std::move(contacts);
}

bool ControllerPacketSink::awaitingInitialData() const
{
    return _controller.awaitingInitialData;
}

void ControllerPacketSink::onInitialDataReceived()
{
    _controller.onInitialDataReceived();
}

RequestMaker* ControllerPacketSink::requests()
{
    // Ownership stays with the controller; null while it holds no request maker.
    return _controller.requestMaker.get();
}

LinkWatch& ControllerOutbox::link()
{
    return _controller.relayLink;
}

void ControllerOutbox::sendTextMessage(const Message& message, const Conversation& conversation)
{
    // Dereferenced unchecked, so the request maker must exist before anything is sent.
    _controller.requestMaker->sendTextMessage(message, conversation);
}

void ControllerRelayReports::onMQTTSuccessFullyConnected()
{
    _controller.onMQTTSuccessFullyConnected();
}

void ControllerRelayReports::onMQTTDisconnected()
{
    _controller.onMQTTDisconnected();
}

void ControllerRelayReports::onReceive(const MQTTMessage& message)
{
    _controller.onReceive(message);
}

} // namespace vx
