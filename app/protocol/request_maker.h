#pragma once

#include "models/conversation_action.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace google::protobuf {
class MessageLite;
}

namespace vx {

class Conversation;
class MasterController;
class Message;

// Turns the desktop's intentions into packets for the phone and hands them to
// the controller; nothing is queued or retried here. Every operation
// returns at once; those that cannot address the phone (a group without uid, a
// contact without number, a message without globalID) throw vx::Error before
// anything is sent.
class RequestMaker {
public:
    explicit RequestMaker(MasterController& controller) : _controller(controller) {}

    void requestInitialData();
    void requestContacts();
    void requestMoreMessagesFor(const Conversation& conversation, qint64 from,
                                const std::optional<QString>& till = std::nullopt);
    void requestIntegrityCheck(const Conversation& conversation);
    void sendTextMessage(const Message& message, const Conversation& conversation);
    // Gives the keyboard focus back to the conversation's composer after sending.
    void actionFromDesktop(Conversation& conversation, const Message* message, ConversationAction action);
    void sendReadConversationAction(const Conversation& conversation);

    // The identifier the phone knows a conversation by: a group's uid, or a
    // contact's number padded with "0" to 10 digits. Throws vx::Error when absent.
    static QString conversationIdentifier(const Conversation& conversation);

    // A new payload buffer holding the packet header.
    static QByteArray getBuilderFor();
    void _sendPreparedPacket(const QByteArray& message, char type);

private:
    void send(const google::protobuf::MessageLite& message, char type);
    MasterController& _controller;
};

} // namespace vx
