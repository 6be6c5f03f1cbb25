#pragma once

#include <QString>

namespace vx {

// The actions the desktop asks the phone to carry out on a conversation; the
// request builder sends a member as its ordinal (0 belongs to no action).
enum class ConversationAction : int {
    GroupDetail = 1,
    DeleteMessage = 2,
    RetractMessage = 3,
    GroupMessageRecipient = 4,
    ClearHistory = 5,
    MuteConversation = 6,
};

// "ConversationAction." followed by the member name.
inline QString toString(ConversationAction action)
{
    switch (action) {
    case ConversationAction::GroupDetail:
        return QStringLiteral("ConversationAction.GroupDetail");
    case ConversationAction::DeleteMessage:
        return QStringLiteral("ConversationAction.DeleteMessage");
    case ConversationAction::RetractMessage:
        return QStringLiteral("ConversationAction.RetractMessage");
    case ConversationAction::GroupMessageRecipient:
        return QStringLiteral("ConversationAction.GroupMessageRecipient");
    case ConversationAction::ClearHistory:
        return QStringLiteral("ConversationAction.ClearHistory");
    case ConversationAction::MuteConversation:
        return QStringLiteral("ConversationAction.MuteConversation");
    }
    return QStringLiteral("ConversationAction.%1").arg(static_cast<int>(action));
}

} // namespace vx
