#pragma once

#include <QByteArray>

namespace google::protobuf {
class MessageLite;
}

namespace vx {

class MasterController;

// Turns the desktop's intentions into packets for the phone and hands them to
// the controller; nothing is queued or retried here.
class RequestMaker {
public:
    explicit RequestMaker(MasterController& controller) : _controller(controller) {}

    void requestInitialData();
    void requestContacts();

    // A new payload buffer holding the packet header.
    static QByteArray getBuilderFor();
    void _sendPreparedPacket(const QByteArray& message, char type);

private:
    void send(const google::protobuf::MessageLite& message, char type);
    MasterController& _controller;
};

} // namespace vx
