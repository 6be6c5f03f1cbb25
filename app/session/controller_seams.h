#pragma once

#include "models/outbox.h"
#include "protocol/packet_sink.h"
#include "relay/relay_manager.h"

namespace vx {

class MasterController;

// The seams the layers below the session write and report through, each
// implemented over the session's controller.

// The packet processor's sink: the controller's contact list, its first
// fetch and its request builder.
class ControllerPacketSink final : public PacketSink {
public:
    explicit ControllerPacketSink(MasterController& controller) : _controller(controller) {}
    ConversationRegistry& conversations() override;
    void replaceContacts(QList<Contact> contacts) override;
    bool awaitingInitialData() const override;
    void onInitialDataReceived() override;
    RequestMaker* requests() override;

private:
    MasterController& _controller;
};

// Sends messages with the controller's request builder, on the schedule of
// its relay link.
class ControllerOutbox final : public Outbox {
public:
    explicit ControllerOutbox(MasterController& controller) : _controller(controller) {}
    LinkWatch& link() override;
    void sendTextMessage(const Message& message, const Conversation& conversation) override;

private:
    MasterController& _controller;
};

// Forwards the relay connection manager's reports to the controller.
class ControllerRelayReports final : public RelayController {
public:
    explicit ControllerRelayReports(MasterController& controller) : _controller(controller) {}
    void onMQTTSuccessFullyConnected() override;
    void onMQTTDisconnected() override;
    void onReceive(const MQTTMessage& message) override;

private:
    MasterController& _controller;
};

} // namespace vx
