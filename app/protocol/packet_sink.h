#pragma once

#include "models/contact.h"

#include <QList>

namespace vx {

class ConversationRegistry;
class RequestMaker;

// What the packet processor writes to: the session's conversations, its
// contact list and its progress through the first fetch, and the request
// builder it asks for what the phone has and this desktop missed.
// The session implements it over its controller.
class PacketSink {
public:
    virtual ~PacketSink() = default;

    virtual ConversationRegistry& conversations() = 0;
    // The phone's whole contact list, replacing the one held.
    virtual void replaceContacts(QList<Contact> contacts) = 0;
    // Whether the initial data is still awaited (it brings every
    // conversation's newest messages by itself).
    virtual bool awaitingInitialData() const = 0;
    // The phone answered the initial data request.
    virtual void onInitialDataReceived() = 0;
    // Where history requests go; none when nothing can be asked.
    virtual RequestMaker* requests() = 0;
};

} // namespace vx
