#pragma once

#include "platform/interfaces.h"
#include "util/broadcast_channel.h"

#include <QString>

namespace vx {

// Desktop notifications. The platform service is prepared at
// start-up; this shows one notification through the plugin
// registered as platform::names::localNotifier and returns once the platform
// has taken it. Without a notifier, or when the platform fails, the
// notification is lost and nothing else is affected.
void showNotificationsWithThreadIdentifier(const QString& title);
// The same for the conversation with `conversationUid`, with the buttons
// "Mark as read" and "Reply"; what they do comes back on
// notificationActionStream(). It takes the place of that conversation's
// earlier notification only; other conversations' notifications stay.
void showNotificationsWithThreadIdentifier(const QString& title, const QString& conversationUid);

// Takes the notification of the conversation with `conversationUid` off the
// screen once the conversation is read; nothing happens when none shows.
void withdrawNotification(const QString& conversationUid);

// The identifier of every notification of this run, chosen once.
int notificationIdentifier();

inline const QString notificationBody = QStringLiteral("You have a new message");
inline const QString notificationPayload = QStringLiteral("item x");

// The keys of the notification buttons.
inline const QString markReadActionKey = QStringLiteral("mark-read");
inline const QString replyActionKey = QStringLiteral("reply");

// What a person did with a notification of a conversation.
struct NotificationAction {
    enum class Kind { Open, MarkRead, Reply, InlineReply };
    Kind kind = Kind::Open;
    QString conversationUid;
    QString text; // the typed reply, for InlineReply
};
BroadcastChannel<NotificationAction>& notificationActionStream();

// Turns a response of the platform service into a NotificationAction when it
// belongs to a conversation's notification. Returns whether it did.
bool routeNotificationResponse(const platform::Notifications::Response& response);

// True while the program's window has the keyboard: a conversation open there
// is in front of the user and raises no notification.
bool programWindowIsActive();

} // namespace vx
