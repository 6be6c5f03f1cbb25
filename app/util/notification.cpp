#include "util/notification.h"

#include "platform/interfaces.h"

#include <QRandomGenerator>

namespace vx {

int notificationIdentifier()
{
    static const int id = static_cast<int>(QRandomGenerator::global()->bounded(1, 1 << 30));
    return id;
}

void showNotificationsWithThreadIdentifier(const QString& title)
{
    auto* notifier = platform::get<platform::Notifications>(platform::names::localNotifier);
    if (!notifier) return;
    try {
        notifier->show(notificationIdentifier(), title, notificationBody, notificationPayload, QString());
    } catch (...) {
        // Not handled: the notification is lost, message processing goes on.
    }
}

} // namespace vx
