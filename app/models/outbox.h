#pragma once

namespace vx {

class Conversation;
class LinkWatch;
class Message;

// What the sending of a message needs of the session: the link its policy
// waits on (the relay up, the phone answering), and the one request that
// carries a text or file message of a conversation to the phone. The session
// implements it over its relay link and its request builder.
class Outbox {
public:
    virtual ~Outbox() = default;
    virtual LinkWatch& link() = 0;
    // Sends the message once; throws vx::Error when it cannot address the phone.
    virtual void sendTextMessage(const Message& message, const Conversation& conversation) = 0;
};

} // namespace vx
