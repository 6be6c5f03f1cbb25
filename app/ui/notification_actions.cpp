#include "ui/notification_actions.h"

#include "models/conversation.h"
#include "models/conversation_registry.h"
#include "platform/interfaces.h"
#include "protocol/phone_requests.h"
#include "ui/session.h"
#include "util/log.h"
#include "util/notification.h"

namespace vx {

NotificationActions::NotificationActions(Session& session, QObject* parent) : QObject(parent), _session(session)
{
    _subscription = notificationActionStream().listen([this](const NotificationAction& a) { act(a); });
}

void NotificationActions::act(const NotificationAction& action)
{
    Conversation* c = _session.conversations().findByUID(action.conversationUid);
    // The conversation may have gone with a logout since the notification was shown.
    if (!c) return;
    switch (action.kind) {
    case NotificationAction::Kind::Open:
    case NotificationAction::Kind::Reply:
        openInFront(action.conversationUid);
        break;
    case NotificationAction::Kind::MarkRead:
        _session.markRead(*c);
        break;
    case NotificationAction::Kind::InlineReply: {
        // The reply answers the conversation, not whatever its message field
        // was about to quote.
        const auto quoted = c->replyMessage;
        c->replyMessage = nullptr;
        c->sendTextMessage(action.text);
        c->replyMessage = quoted;
        break;
    }
    }
}

void NotificationActions::openInFront(const QString& conversationUid)
{
    Conversation* c = _session.conversations().findByUID(conversationUid);
    if (!c) return;
    if (!_session.isSelected(*c)) _session.openConversation(c);
    if (auto* windows = platform::get<platform::WindowManager>(platform::names::windowManager)) {
        try {
            QCoro::Task<> focusing = windows->focus();
        } catch (const std::exception& e) {
            log(QStringLiteral("Window focus failed: ") + QString::fromUtf8(e.what()));
        }
    }
    // The message field takes the keyboard once the page shows.
    c->setTextFieldFocus();
}

} // namespace vx
