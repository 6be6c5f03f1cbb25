#pragma once

#include "util/broadcast_channel.h"

#include <QObject>

namespace vx {

class Session;
struct NotificationAction;

// Carries out what a person did with a notification: a click opens its
// conversation in front, "Mark as read" tells the phone the conversation is
// read, "Reply" sends the typed text (or opens the conversation with the
// message field ready when the service has no text field).
class NotificationActions : public QObject {
    Q_OBJECT

public:
    explicit NotificationActions(Session& session, QObject* parent = nullptr);

private:
    void act(const NotificationAction& action);
    void openInFront(const QString& conversationUid);

    Session& _session;
    Subscription _subscription;
};

} // namespace vx
