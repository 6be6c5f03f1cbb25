#pragma once

#include "util/broadcast_channel.h"

#include <QList>
#include <QString>
#include <memory>

namespace vx {

// One contact or group conversation; the class also holds the process-wide registry.
class Conversation {
public:
    Conversation(QString uid, QString name, bool isGroup) : uid(std::move(uid)), name(std::move(name)), isGroup(isGroup)
    {
    }

    QString uid;
    QString name;
    bool isGroup = false;
    int messageCount = 0;

    // Conversations that are groups or hold at least two messages, in registry order.
    static QList<Conversation*> all();
    static Conversation* add(std::unique_ptr<Conversation> conversation);
    static Conversation* findOrCreateGroupBy(const QString& groupId, const QString& name);
    static void clear();

    static BroadcastChannel<int>& convListStream();
    static void notifyConversationListChanged();
};

} // namespace vx
