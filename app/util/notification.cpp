#include "util/notification.h"

#include "platform/interfaces.h"

#include <QGuiApplication>
#include <QRandomGenerator>
#include <QSet>
#include <QWidget>

namespace vx {

namespace {
// The conversations whose notification may still show: only these are
// withdrawn, so that a contact list's many read conversations cost nothing.
QSet<QString>& notifiedConversations()
{
    static QSet<QString> uids;
    return uids;
}
} // namespace

int notificationIdentifier()
{
    static const int id = static_cast<int>(QRandomGenerator::global()->bounded(1, 1 << 30));
    return id;
}

void showNotificationsWithThreadIdentifier(const QString& title)
{
    showNotificationsWithThreadIdentifier(title, QString());
}

void showNotificationsWithThreadIdentifier(const QString& title, const QString& conversationUid)
{
    auto* notifier = platform::get<platform::Notifications>(platform::names::localNotifier);
    if (!notifier) return;
    try {
        if (conversationUid.isEmpty()) {
            notifier->show(notificationIdentifier(), title, notificationBody, notificationPayload, QString());
            return;
        }
        platform::Notifications::Request request;
        request.id = notificationIdentifier();
        request.title = title;
        request.body = notificationBody;
        request.payload = notificationPayload;
        request.context = conversationUid;
        const QString replyKey =
            notifier->supportsInlineReply() ? platform::Notifications::inlineReplyKey : replyActionKey;
        request.actions = {{markReadActionKey, QStringLiteral("Mark as read")}, {replyKey, QStringLiteral("Reply")}};
        notifiedConversations().insert(conversationUid);
        notifier->notify(request);
    } catch (...) {
        // Not handled: the notification is lost, message processing goes on.
    }
}

void withdrawNotification(const QString& conversationUid)
{
    if (!notifiedConversations().remove(conversationUid)) return;
    auto* notifier = platform::get<platform::Notifications>(platform::names::localNotifier);
    if (!notifier) return;
    try {
        notifier->withdraw(conversationUid);
    } catch (...) {
        // Not handled: the notification stays until the person closes it.
    }
}

BroadcastChannel<NotificationAction>& notificationActionStream()
{
    static BroadcastChannel<NotificationAction> channel;
    return channel;
}

bool routeNotificationResponse(const platform::Notifications::Response& response)
{
    if (response.context.isEmpty()) return false;
    NotificationAction action;
    action.conversationUid = response.context;
    using Interaction = platform::Notifications::Interaction;
    if (response.interaction == Interaction::Body || response.actionId == QLatin1String("default")) {
        action.kind = NotificationAction::Kind::Open;
    } else if (response.actionId == markReadActionKey) {
        action.kind = NotificationAction::Kind::MarkRead;
    } else if (response.actionId == replyActionKey) {
        action.kind = NotificationAction::Kind::Reply;
    } else if (response.actionId == platform::Notifications::inlineReplyKey) {
        // A reply without text opens the conversation for one.
        const QString text = response.replyText.value_or(QString()).trimmed();
        action.kind = text.isEmpty() ? NotificationAction::Kind::Reply : NotificationAction::Kind::InlineReply;
        action.text = text;
    } else {
        return false;
    }
    notificationActionStream().add(action);
    return true;
}

bool programWindowIsActive()
{
    if (auto* control = platform::get<platform::WindowControl>(platform::names::windowControl)) {
        const QWidget* window = control->window();
        return window && window->isActiveWindow();
    }
    // Without a window to ask (a program without screens) the user counts as looking.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return true;
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

} // namespace vx
