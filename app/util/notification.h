#pragma once

#include <QString>

namespace vx {

// Desktop notifications. The platform service is prepared at
// start-up; this shows one notification through the plugin
// registered as platform::names::localNotifier and returns once the platform
// has taken it. Without a notifier, or when the platform fails, the
// notification is lost and nothing else is affected.
void showNotificationsWithThreadIdentifier(const QString& title);

// The identifier of every notification of this run, chosen once.
int notificationIdentifier();

inline const QString notificationBody = QStringLiteral("You have a new message");
inline const QString notificationPayload = QStringLiteral("item x");

} // namespace vx
