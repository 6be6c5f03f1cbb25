/*
 * Takes an opened packet, picks a handler by its type byte and writes the decoded payload into the
 * conversations and contact list reached through the sink. Handlers decode the payload first, then
 * find or create the conversation, set its unread count, load messages, place the unread marker
 * and last announce the change. That order matters: the marker is built from the count set just
 * before, and listeners should find finished data. A contact list can also send requests back to
 * the phone, for conversations whose new messages never arrived here.
 */
#include "protocol/packet_processor.h"

#include "command.pb.h"
#include "models/conversation.h"
#include "models/conversation_registry.h"
#include "protocol/packet_sink.h"
#include "protocol/phone_contract.h"
#include "protocol/request_maker.h"
#include "util/errors.h"
#include "util/log.h"
#include "util/notification.h"
#include "util/time_source.h"

#include <algorithm>

namespace vx {
namespace {

// Protobuf hands its strings over as UTF-8 bytes, which is the encoding fromStdString reads.
QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

// The phone's count of unread messages; a conversation it counts as read
// takes its notification off the screen.
void setUnreadCount(Conversation& c, int count)
{
    // The withdrawal depends on the new count alone, so a repeated 0 withdraws again, while a
    // count above 0 leaves a notification on screen as it is.
    c.unreadCount = count;
    if (count == 0) withdrawNotification(c.uid);
}

// A decoded payload lives in an arena for the length of its handler: the
// thousands of small records of a large packet then cost no malloc and free each.
template <typename Wire>
class Decoded {
public:
    // The arena must be declared before the message pointer, because members are built in that
    // order and the message is created inside the arena. The arena also frees the message, so
    // there is no delete, and references taken from the payload end with this object.
    Decoded(const char* data, int size, const char* what)
        : _arena(options()), _wire(Arena::CreateMessage<Wire>(&_arena))
    {
        // Throwing here means the handler never gets a payload to work on, so a malformed packet
        // leaves the store as it was.
        if (!_wire->ParseFromArray(data, size))
            throw Error(QStringLiteral("Could not decode %1 payload").arg(QLatin1String(what)));
    }
    const Wire& operator*() const { return *_wire; }
    const Wire* operator->() const { return _wire; }

private:
    using Arena = google::protobuf::Arena;
    // Static because it runs while the arena is still being constructed. Blocks start at 4096
    // bytes, enough for a small packet, and may grow to 1 << 20 = 1048576 bytes, so a large packet
    // needs few of them.
    static google::protobuf::ArenaOptions options()
    {
        google::protobuf::ArenaOptions o;
        o.start_block_size = 4096;
        o.max_block_size = 1 << 20;
        return o;
    }
    Arena _arena;
    Wire* _wire;
};

// Load a message into C: built from the wire, merged or inserted without notification.
void loadMessage(Conversation& c, const command::RichMessage& rich)
{
    c.addOrUpdateMessage(Message::fromRichProto(rich));
}

} // namespace

// Byte 2 holds the type and the payload starts at byte 3. A packet of exactly three bytes passes
// the check and gives its handler a payload of size 0. Whatever a handler throws goes on to the
// caller.
void PacketProcessor::processPacket(const QByteArray& packet)
{
    if (packet.size() < 3) throw Error(QStringLiteral("Packet too short"));
    // Going through quint8 keeps bytes from 0x80 up positive where char is signed: 0xFF becomes
    // 255, which matches no case.
    const int type = static_cast<quint8>(packet.at(2));
    const char* data = packet.constData() + 3;
    const int size = static_cast<int>(packet.size() - 3);
    switch (type) {
    case phone::in::newMessage:
        log(QStringLiteral("New Message Received"));
        _processNewMessageNotification(data, size);
        break;
    case phone::in::contactsList:
        log(QStringLiteral("Contact List Received"));
        _procressRoster(data, size);
        break;
    case phone::in::messageList:
        log(QStringLiteral("Message List Received"));
        _processMessageList(data, size);
        break;
    case phone::in::initialData:
        log(QStringLiteral("InitialData received %1").arg(type));
        _processInitialData(data, size);
        break;
    case phone::in::integrityData:
        log(QStringLiteral("Integrity Data received %1").arg(type));
        _processIntegrityData(data, size);
        break;
    case phone::in::groupDetail:
        log(QStringLiteral("Group details Data received"));
        _processGroupDetailsData(data, size);
        break;
    case phone::in::messageInfo:
        log(QStringLiteral("Message info Received"));
        _processNewMessageNotification(data, size);
        break;
    default:
        break;
    }
}

// Call this after the unread count is set, since both the test and the marker's text read it from
// the conversation. A count of 0 or less adds nothing.
void PacketProcessor::placeUnreadMarker(Conversation& c)
{
    if (c.unreadCount <= 0) return;
    c.addOrUpdateMessageUnreadCount(Message::createStatusMessage(c.uid, Conversation::getUnreadText(c.unreadCount)), c);
}

// Each listed contact goes into the new contact list, but only those flagged as having a
// conversation touch the store. Groups update conversations and never enter the contact list.
void PacketProcessor::_procressRoster(const char* data, int size)
{
    const Decoded<command::ContactsList> decoded(data, size, "contact list");
    const command::ContactsList& list = *decoded;
    QList<Contact> contacts;
    // Conversations with more unread messages at the phone than here: the
    // new-message packets of those went past this desktop (a lost connection).
    QList<Conversation*> behind;
    contacts.reserve(list.contacts_size());
    for (const auto& wire : list.contacts()) {
        const auto vxPin = static_cast<qint64>(wire.vxpin());
        contacts.append(Contact{vxPin, text(wire.name()), text(wire.profileurl())});
        if (!wire.hasconversation()) continue;
        Conversation* c =
            _sink.conversations().findOrCreateContactBy(vxPin, text(wire.name()), text(wire.profileurl()));
        if (wire.richmessages_size() > 0) {
            for (const auto& rich : wire.richmessages())
                loadMessage(*c, rich);
            // One notification after the loop covers the whole batch of messages.
            c->notifyConversationChanged();
        }
        c->serverName = text(wire.servername());
        c->orgName = text(wire.orgname());
        c->isMute = wire.ismute();
        // Compare before the next line overwrites the held count. With 2 held and 5 reported, 5 >
        // 2 marks the row as behind; after the update both are 5 and the gap could no longer be
        // seen. A row whose messages came with the list needs no request.
        if (wire.richmessages_size() == 0 && wire.unreadcount() > c->unreadCount) behind << c;
        setUnreadCount(*c, wire.unreadcount());
        placeUnreadMarker(*c);
    }
    for (const auto& wire : list.groups()) {
        Conversation* c = _sink.conversations().findOrCreateGroupBy(text(wire.groupid()), text(wire.name()));
        // An absent picture address keeps the one already held instead of blanking it.
        if (wire.has_profileurl()) c->profileUrl = text(wire.profileurl());
        if (wire.richmessages_size() > 0) {
            for (const auto& rich : wire.richmessages())
                loadMessage(*c, rich);
            c->notifyConversationChanged();
        }
        c->isMute = wire.ismute();
        if (wire.richmessages_size() == 0 && wire.unreadcount() > c->unreadCount) behind << c;
        setUnreadCount(*c, wire.unreadcount());
        placeUnreadMarker(*c);
    }
    _sink.replaceContacts(std::move(contacts));
    // Runs once the whole list is applied, so the store already has the phone's counts when the
    // requests go out.
    _requestMissedMessages(behind);
    _sink.conversations().sortByRecent();
    _sink.conversations().notifyConversationListChanged();
}

// Asks for the newest page of rows that are behind, in the order they were found, contacts before
// groups. With 40 rows behind, the first 32 are asked for and the other 8 are not.
void PacketProcessor::_requestMissedMessages(const QList<Conversation*>& behind)
{
    // The initial data brings every conversation's newest messages by itself.
    RequestMaker* requests = _sink.requests();
    if (_sink.awaitingInitialData() || !requests) return;
    // Each row asks for its newest page, so it shows what the phone holds;
    // a list that claims many such rows gets only the first few asked for.
    const qsizetype count = std::min<qsizetype>(behind.size(), kMaxMissedRequests);
    for (qsizetype i = 0; i < count; ++i) {
        // The try sits inside the loop so that one conversation that cannot be addressed is logged
        // and the rest are still asked for. It also lets the caller go on to sort and announce the
        // list.
        try {
            requests->requestMoreMessagesFor(*behind[i], nowMs());
        } catch (const std::exception& e) {
            log(QString::fromUtf8(e.what()));
        }
    }
}

// Both carrier overloads fill the store first, then the list is sorted and announced once for the
// whole packet.
void PacketProcessor::_processInitialData(const char* data, int size)
{
    const Decoded<command::InitialDataRespose> decoded(data, size, "initial data");
    const command::InitialDataRespose& initial = *decoded;
    for (const auto& contact : initial.contacts())
        _loadMessagesFromCarrier(contact);
    for (const auto& group : initial.groups())
        _loadMessagesFromCarrier(group);
    _sink.conversations().sortByRecent();
    _sink.conversations().notifyConversationListChanged();
    // Comes last, so the session learns of the initial data only when the conversations are
    // filled. It is reached even when no contact or group is listed, but not when decoding fails.
    _sink.onInitialDataReceived();
}

void PacketProcessor::_loadMessagesFromCarrier(const command::Contact& contact)
{
    Conversation* c = _sink.conversations().findOrCreateContactBy(static_cast<qint64>(contact.vxpin()),
                                                                  text(contact.name()), text(contact.profileurl()));
    c->serverName = text(contact.servername());
    c->orgName = text(contact.orgname());
    c->isMute = contact.ismute();
    setUnreadCount(*c, contact.unreadcount());
    for (const auto& rich : contact.richmessages()) {
        loadMessage(*c, rich);
        c->notifyConversationChanged();
    }
    // Placed after the loop, when the conversation already holds the messages this packet brought.
    placeUnreadMarker(*c);
}

void PacketProcessor::_loadMessagesFromCarrier(const command::Group& group)
{
    Conversation* c = _sink.conversations().findOrCreateGroupBy(text(group.groupid()), text(group.name()));
    if (group.has_profileurl()) c->profileUrl = text(group.profileurl());
    c->isMute = group.ismute();
    setUnreadCount(*c, group.unreadcount());
    for (const auto& rich : group.richmessages()) {
        loadMessage(*c, rich);
        c->notifyConversationChanged();
    }
    placeUnreadMarker(*c);
}

// Stores one page of history for a contact or, when no contact is set, for a group. The page
// brings no unread count, so the marker is placed again from the count already held.
void PacketProcessor::_processMessageList(const char* data, int size)
{
    const Decoded<command::MessageList> decoded(data, size, "message list");
    const command::MessageList& list = *decoded;
    Conversation* c =
        list.has_contact()
            ? _sink.conversations().findOrCreateContactBy(static_cast<qint64>(list.contact().vxpin()),
                                                          text(list.contact().name()),
                                                          text(list.contact().profileurl()))
            : _sink.conversations().findOrCreateGroupBy(text(list.group().groupid()), text(list.group().name()));
    for (const auto& rich : list.richmessages())
        loadMessage(*c, rich);
    // An empty page counts as an answer too. The count goes up before the notification, so a
    // listener that compares it sees the new value.
    ++c->historyAnswers;
    placeUnreadMarker(*c);
    c->notifyConversationChanged();
    _sink.conversations().notifyConversationListChanged();
}

// Looks the conversation up by its identifier first; the contact or group fields serve only to
// create one that is not held yet.
void PacketProcessor::_processNewMessageNotification(const char* data, int size)
{
    const Decoded<command::NewMessage> decoded(data, size, "new message");
    const command::NewMessage& packet = *decoded;
    const QString conversationID = text(packet.conversationid());
    Conversation* c = _sink.conversations().findByUID(conversationID);
    if (!c) {
        c = packet.isgroupmessage()
                ? _sink.conversations().findOrCreateGroupBy(conversationID, text(packet.group().name()))
                : _sink.conversations().findOrCreateContactBy(static_cast<qint64>(packet.contact().vxpin()),
                                                              text(packet.contact().name()),
                                                              text(packet.contact().profileurl()));
    }
    // Set before the message is handled, so that the marker below shows the count from this packet
    // and not the earlier one.
    setUnreadCount(*c, packet.unreadcount());
    const auto message = Message::fromRichProto(packet.richmessage());
    // A message with removed status is taken out rather than stored, and no marker is placed in
    // that case.
    if (message->status == message_status::removed) {
        c->removeMessage(*message);
    } else {
        c->addOrUpdateMessage(message, false);
        placeUnreadMarker(*c);
    }
    c->notifyConversationChanged();
    _sink.conversations().sortByRecent();
    _sink.conversations().notifyConversationListChanged();
}

// Brings a held conversation in line with the phone's answer to an integrity check. An unknown
// conversation is left alone, not created.
void PacketProcessor::_processIntegrityData(const char* data, int size)
{
    const Decoded<command::IntegrityData> decoded(data, size, "integrity data");
    const command::IntegrityData& integrity = *decoded;
    const QString conversationID = text(integrity.conversationid());
    Conversation* c = _sink.conversations().findByUID(conversationID);
    log(QStringLiteral("Integrity conversation id ") + logId(conversationID));
    if (!c) {
        log(QStringLiteral("conversation is null"));
        return;
    }
    // Either flag empties the message list, and digests or messages in the same packet are then
    // not read. The conversation itself stays in the store.
    if (integrity.iscleared() || integrity.isdeleted()) {
        c->clearMessageList();
    } else {
        // Digests correct only messages held here: a deleted one is removed, another takes the
        // phone's status. An unknown globalID is skipped, because a digest has no content to build
        // a message from; full messages follow in the loop below.
        for (const auto& digest : integrity.messagedigests()) {
            const auto held = c->findMessageByGlobalID(text(digest.globalid()));
            if (!held) continue;
            if (digest.isdeleted()) {
                c->remove(held.get());
            } else {
                held->status = digest.status();
            }
        }
        for (const auto& rich : integrity.richmessages())
            loadMessage(*c, rich);
    }
    c->notifyConversationChanged();
    _sink.conversations().notifyConversationListChanged();
}

// Updates a group already in the store and does nothing for an unknown one.
void PacketProcessor::_processGroupDetailsData(const char* data, int size)
{
    const Decoded<command::Group> decoded(data, size, "group details");
    const command::Group& group = *decoded;
    Conversation* c = _sink.conversations().findByUID(text(group.groupid()));
    if (!c) return;
    if (group.has_profileurl()) c->profileUrl = text(group.profileurl());
    c->isMute = group.ismute();
    setUnreadCount(*c, group.unreadcount());
    // The detail is built completely in a new object before it replaces the old one. Participants
    // are not merged, so someone absent from this packet is no longer listed.
    auto detail = std::make_shared<GroupDetail>();
    detail->participants.reserve(group.groupparticipant_size());
    for (const auto& p : group.groupparticipant()) {
        detail->participants.append(
            GroupParticipant{text(p.name()), text(p.vxpin()), p.inroster(), text(p.profileurl()), p.isadmin()});
    }
    c->groupDetail = std::move(detail);
    _sink.conversations().notifyConversationListChanged();
}

} // namespace vx
