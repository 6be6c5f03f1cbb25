#pragma once

#include "util/broadcast_channel.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace vx {

class Session;

// "Vantyx", or "(3) Vantyx" while three conversations hold unread messages.
QString unreadTitle(int unreadConversations);

// The conversations of the home list that show an unread badge: listed, with
// an unread count, and not the one open in the conversation pane.
int unreadConversationCount(const Session& session);

// Keeps the window title in step with the unread conversations, so that the
// taskbar shows how many wait. The title goes on `root` and, when the root
// sits inside a window of the host, on that window too.
class UnreadTitle : public QObject {
    Q_OBJECT
public:
    UnreadTitle(Session& session, QWidget* root);
    // The count the title shows now.
    int count() const { return _count; }

signals:
    // The count changed (the tray and the launcher show it too).
    void countChanged(int count);

private:
    void update();

    Session& _session;
    QPointer<QWidget> _root;
    Subscription _listSubscription;
    Subscription _lifeCycleSubscription;
    int _count = 0;
};

} // namespace vx
