#pragma once

#include <QByteArray>
#include <QList>

namespace command {
class Contact;
class Group;
} // namespace command

namespace vx {

class Conversation;
class PacketSink;

// Dispatches each opened packet by its type byte into the conversation store
// and the session's roster. The session owns one instance, made with the sink
// it writes to.
class PacketProcessor {
public:
    explicit PacketProcessor(PacketSink& sink) : _sink(sink) {}
    virtual ~PacketProcessor() = default;

    // Logs the packet's line and runs its handler. A packet shorter than three
    // bytes, or whose payload does not decode, throws vx::Error before anything
    // changed; a type outside 1 to 7 is ignored.
    virtual void processPacket(const QByteArray& packet);

private:
    void _processNewMessageNotification(const char* data, int size);
    void _procressRoster(const char* data, int size);
    void _requestMissedMessages(const QList<Conversation*>& behind);
    // History requests one contact list may cause at most.
    static constexpr qsizetype kMaxMissedRequests = 32;
    void _processMessageList(const char* data, int size);
    void _processInitialData(const char* data, int size);
    void _processIntegrityData(const char* data, int size);
    void _processGroupDetailsData(const char* data, int size);

    void _loadMessagesFromCarrier(const command::Contact& contact);
    void _loadMessagesFromCarrier(const command::Group& group);
    static void placeUnreadMarker(Conversation& conversation);

    PacketSink& _sink;
};

} // namespace vx
