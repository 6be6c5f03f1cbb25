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
class Message;
namespace packet {
class BoxKey;
}

// Where the request builder's packets leave: sealed with the pairing's box
// key (none for unsealed traffic) and published on the user topic. The
// session's controller is the outlet.
class PacketOutlet {
public:
    virtual ~PacketOutlet() = default;
    virtual void sendPacket(const QByteArray& payload) = 0;
    virtual const packet::BoxKey* boxKey() const = 0;
};

// Turns the desktop's intentions into packets for the phone and hands them to
// the session's outlet; nothing is queued or retried here. Every operation
// returns at once; those that cannot address the phone (a group without uid, a
// contact without number, a message without globalID) throw vx::Error before
// anything is sent.
class RequestMaker {
public:
    explicit RequestMaker(PacketOutlet& outlet) : _outlet(outlet) {}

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
    PacketOutlet& _outlet;
};

} // namespace vx
