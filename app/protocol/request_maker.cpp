/*
 * Builds protobuf requests from conversations and messages, then passes them through one path:
 * send serializes, _sendPreparedPacket seals, and the outlet publishes. Addresses and identifiers
 * are checked while a request is being built, so a failed check throws before that path is
 * entered. No call waits for a reply; answers come in later as packets of their own.
 */
#include "protocol/request_maker.h"

#include "command.pb.h"
#include "models/conversation.h"
#include "models/message.h"
#include "protocol/packet.h"
#include "protocol/phone_contract.h"
#include "util/errors.h"
#include "util/log.h"

#include <QUuid>

namespace vx {
namespace {

// Returns a reference into the conversation, so use it before the uid changes or the conversation
// goes away.
const QString& groupIdOf(const Conversation& conversation)
{
    if (conversation.uid.isEmpty()) throw Error(QStringLiteral("Group conversation without uid"));
    return conversation.uid;
}

// Only a missing number is refused; the value itself is not checked.
qint64 contactNumberOf(const Conversation& conversation)
{
    if (!conversation.vxPin) throw Error(QStringLiteral("Contact conversation without contact number"));
    return *conversation.vxPin;
}

void requireGlobalID(const Message& message)
{
    if (message.globalID.isEmpty()) throw Error(QStringLiteral("Message without globalID"));
}

} // namespace

QString RequestMaker::conversationIdentifier(const Conversation& conversation)
{
    if (conversation.isGroup) return groupIdOf(conversation);
    // Padding adds zeros on the left and never cuts: 12345 becomes "0000012345", and a number
    // longer than 10 digits stays whole.
    return QString::number(contactNumberOf(conversation)).rightJustified(10, QLatin1Char('0'));
}

QByteArray RequestMaker::getBuilderFor()
{
    QByteArray header;
    header.append(packet::kHeader0).append(packet::kHeader1);
    return header;
}

void RequestMaker::_sendPreparedPacket(const QByteArray& message, char type)
{
    // The key is fetched for each packet, so a changed key applies from the next packet on.
    _outlet.sendPacket(packet::seal(type, message, _outlet.boxKey()));
}

void RequestMaker::send(const google::protobuf::MessageLite& message, char type)
{
    // Serialized bytes may contain zeros, so the length is passed along instead of relying on a
    // terminator.
    const std::string bytes = message.SerializeAsString();
    _sendPreparedPacket(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), type);
}

void RequestMaker::requestInitialData()
{
    command::InitialDataRequest request;
    // Each request gets a fresh random identifier, written as 32 hex digits without braces or
    // hyphens.
    request.set_requestid(QUuid::createUuid().toString(QUuid::Id128).toStdString());
    send(request, phone::out::initialDataRequest);
}

void RequestMaker::requestContacts()
{
    command::ContactRequest request;
    request.set_from(0);
    send(request, phone::out::contactRequest);
}

// Here a contact is addressed by its plain number, not by the padded text of
// conversationIdentifier. Without till, the field stays unset.
void RequestMaker::requestMoreMessagesFor(const Conversation& conversation, qint64 from,
                                          const std::optional<QString>& till)
{
    command::MessageRequest request;
    if (conversation.isGroup) {
        request.mutable_group()->set_groupid(groupIdOf(conversation).toStdString());
    } else {
        request.mutable_contact()->set_vxpin(static_cast<quint64>(contactNumberOf(conversation)));
    }
    request.set_from(from);
    if (till) request.set_till(till->toStdString());
    send(request, phone::out::messageRequest);
}

// Sends globalID and status of the messages held, so the phone can answer with corrections. A
// conversation without messages still sends a request, with no digests in it.
void RequestMaker::requestIntegrityCheck(const Conversation& conversation)
{
    command::IntegrityData request;
    request.set_conversationid(conversationIdentifier(conversation).toStdString());
    for (const auto& message : conversation.messages) {
        // Pending messages are left out of the comparison.
        if (message->isPending) continue;
        auto* digest = request.add_messagedigests();
        digest->set_globalid(message->globalID.toStdString());
        digest->set_status(message->status);
    }
    send(request, phone::out::integrityData);
}

void RequestMaker::sendTextMessage(const Message& message, const Conversation& conversation)
{
    log(QStringLiteral("\nAbout to send message to : ") + logId(conversation.name) + QStringLiteral("\n"));
    // The phone's copy is matched to this message by globalID, so one without it could not be
    // confirmed.
    requireGlobalID(message);
    command::NewMessage packet;
    command::RichMessage* rich = packet.mutable_richmessage();
    rich->set_creationtime(static_cast<quint64>(message.creationTime));
    rich->set_text(message.text.toStdString());
    rich->set_globalid(message.globalID.toStdString());
    if (message.quotedMessage) {
        command::RichMessage* quoted = rich->mutable_quotedmessage();
        quoted->set_uuid(message.uuid.toStdString());
        quoted->set_globalid(message.quotedMessage->globalID.toStdString());
    }
    if (conversation.isGroup) {
        // The group flag is kept the same on the packet and on the message inside it.
        packet.set_isgroupmessage(true);
        rich->set_isgroupmessage(true);
        packet.mutable_group()->set_groupid(groupIdOf(conversation).toStdString());
    } else {
        packet.set_isgroupmessage(false);
        rich->set_isgroupmessage(false);
        packet.mutable_contact()->set_vxpin(static_cast<quint64>(contactNumberOf(conversation)));
    }
    // Both the flag and the data are needed; with either one missing, the message goes out without
    // file fields.
    if (message.isFile && message.fileData) {
        rich->set_isfile(true);
        *rich->mutable_filedata() = message.fileData->to_proto();
    }
    send(packet, phone::out::newMessage);
}

void RequestMaker::actionFromDesktop(Conversation& conversation, const Message* message, ConversationAction action)
{
    log(QStringLiteral("Conversation Id %1 action: %2").arg(logId(conversation.name)).arg(static_cast<int>(action)));
    command::ActionFromDesktop request;
    request.set_conversationid(conversationIdentifier(conversation).toStdString());
    // A null message means the action concerns the whole conversation, and messageuuid stays
    // unset.
    if (message) {
        requireGlobalID(*message);
        log(QStringLiteral("Message uuid ") + logId(message->uuid));
        request.set_messageuuid(message->uuid.toStdString());
    }
    request.set_action(static_cast<quint32>(action));
    send(request, phone::out::actionFromDesktop);
    // Reached only when nothing above threw, so a refused action does not move the focus.
    conversation.setTextFieldFocus();
}

// Carries just the conversation identifier and leaves the action field at its protobuf default.
void RequestMaker::sendReadConversationAction(const Conversation& conversation)
{
    log(QStringLiteral("Conversation Id ") + logId(conversation.name));
    command::ActionFromDesktop request;
    request.set_conversationid(conversationIdentifier(conversation).toStdString());
    send(request, phone::out::actionFromDesktop);
}

} // namespace vx
