#include "ui/unread_title.h"

#include "models/conversation.h"
#include "models/conversation_registry.h"
#include "session/screen_services.h"
#include "ui/session.h"

#include <QWidget>

namespace vx {

QString unreadTitle(int unreadConversations)
{
    if (unreadConversations <= 0) return QStringLiteral("Vantyx");
    return QStringLiteral("(%1) Vantyx").arg(unreadConversations);
}

int unreadConversationCount(const Session& session)
{
    int count = 0;
    for (const Conversation* c : session.conversations().all()) {
        if (c->unreadCount > 0 && !session.isSelected(*c)) ++count;
    }
    return count;
}

UnreadTitle::UnreadTitle(Session& session, QWidget* root) : QObject(root), _session(session), _root(root)
{
    _listSubscription = _session.conversations().convListStream().listen([this](const int&) { update(); });
    _lifeCycleSubscription = session.states().onLifeCycle([this](const LifeCycle&) { update(); });
    connect(&session, &Session::selectionChanged, this, &UnreadTitle::update);
    update();
}

void UnreadTitle::update()
{
    if (!_root) return;
    const int count = unreadConversationCount(_session);
    const QString title = unreadTitle(count);
    _root->setWindowTitle(title);
    if (QWidget* window = _root->window(); window != _root) window->setWindowTitle(title);
    if (count != _count) {
        _count = count;
        emit countChanged(count);
    }
}

} // namespace vx
