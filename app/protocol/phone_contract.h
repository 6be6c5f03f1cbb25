#pragma once

// What the desktop sends the phone and what it expects back. The phone is the
// other implementation of the schema in command.proto; every packet type code
// and every exchange the desktop relies on is written down here once.

#include <array>
#include <optional>

namespace vx::phone {

// Packet type codes, desktop to phone (the byte after 0x06 0x01, or the first
// byte of the sealed plaintext).
namespace out {
inline constexpr char contactRequest = 3;     // ContactRequest
inline constexpr char newMessage = 4;         // NewMessage
inline constexpr char messageRequest = 5;     // MessageRequest
inline constexpr char initialDataRequest = 6; // InitialDataRequest
inline constexpr char integrityData = 7;      // IntegrityData
inline constexpr char actionFromDesktop = 8;  // ActionFromDesktop
} // namespace out

// Packet type codes, phone to desktop (byte 2 of the plaintext packet).
namespace in {
inline constexpr char newMessage = 1;    // NewMessage: a new or changed message
inline constexpr char contactsList = 2;  // ContactsList
inline constexpr char messageList = 3;   // MessageList
inline constexpr char initialData = 4;   // InitialDataRespose
inline constexpr char integrityData = 5; // IntegrityData
inline constexpr char groupDetail = 6;   // Group
inline constexpr char messageInfo = 7;   // NewMessage with per-recipient delivery; handled like newMessage
} // namespace in

// True for the incoming codes the desktop handles; any other code is ignored.
constexpr bool isKnownIncoming(char type)
{
    return type >= in::newMessage && type <= in::messageInfo;
}

// The action codes of ActionFromDesktop.action that the phone answers with a
// packet of its own.
namespace action {
inline constexpr int groupDetail = 1;
inline constexpr int groupMessageRecipient = 4;
inline constexpr int clearHistory = 5;
} // namespace action

// One request and the packet that answers it. For an ActionFromDesktop the
// answer depends on the action code. The remaining actions (delete, retract,
// mute) and the read notice have no answer of their own: their effect arrives
// in later packets of types 1 to 6.
struct Exchange {
    char request;
    std::optional<int> action;
    char answer;
};

inline constexpr std::array<Exchange, 8> kExchanges{{
    {out::initialDataRequest, std::nullopt,
     in::initialData}, // ends the lifecycle's wait at 3, even when nothing is listed
    {out::contactRequest, std::nullopt,
     in::contactsList}, // answered even when nothing changed: the peer check sees the phone
    {out::messageRequest, std::nullopt, in::messageList},  // older than `from`, reaching `till` when given
    {out::integrityData, std::nullopt, in::integrityData}, // corrections, missing messages, isCleared / isDeleted
    {out::newMessage, std::nullopt, in::newMessage},       // the phone's copy with the same globalID confirms the send
    {out::actionFromDesktop, action::groupDetail, in::groupDetail},
    {out::actionFromDesktop, action::groupMessageRecipient, in::messageInfo},
    {out::actionFromDesktop, action::clearHistory,
     in::integrityData}, // the history is emptied only when isCleared arrives
}};

// The packet type that answers a request, none when the phone sends no answer of its own.
constexpr std::optional<char> answerTo(char request, std::optional<int> actionCode = std::nullopt)
{
    for (const Exchange& e : kExchanges) {
        if (e.request != request) continue;
        if (request == out::actionFromDesktop && e.action != actionCode) continue;
        return e.answer;
    }
    return std::nullopt;
}

} // namespace vx::phone
