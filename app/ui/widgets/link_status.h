#pragma once

#include "util/broadcast_channel.h"

#include <QWidget>
#include <QtGlobal>

class QLabel;

namespace vx {

class Conversation;
class LinkStatus;

// What the header's indicator says about the way to the phone.
enum class PeerLinkState {
    relayUnreachable, // no connection to the relay
    phoneSilent,      // connected to the relay; the phone has not answered the probes
    allWell,
};

// The short name of a state, as the indicator's accessible name begins.
QString peerLinkStateName(PeerLinkState state);
// "last heard from the phone just now", "… 2 min ago", "… 3 h ago", "… 2 days ago";
// "nothing heard from the phone yet" when nothing ever came (lastMs 0).
QString lastHeardText(qint64 lastMs, qint64 nowMs);

// The thin band over the conversation list while the relay is gone: the home
// and what is open stay, and the user learns why nothing arrives.
class ConnectionBanner : public QWidget {
    Q_OBJECT
public:
    static inline const QString kText =
        QStringLiteral("Connecting… — the phone's messages will arrive when the link is back");

    explicit ConnectionBanner(LinkStatus& link, QWidget* parent = nullptr);
    // Shown exactly while the relay of the session is down.
    void refresh();

private:
    LinkStatus& _link;
    Subscription _subscription;
};

// Above the composer, while messages of the conversation wait for the relay
// or, with the relay up, for the phone to answer.
class WaitingForLinkNote : public QWidget {
    Q_OBJECT
public:
    static inline const QString kText =
        QStringLiteral("Waiting for connection — your messages will be sent when the link is back");
    static inline const QString kPhoneText =
        QStringLiteral("Waiting for the phone — your messages will be sent when it answers");

    WaitingForLinkNote(Conversation& conversation, LinkStatus& link, QWidget* parent = nullptr);
    void refresh();

private:
    Conversation& _conversation;
    LinkStatus& _link;
    QLabel* _label = nullptr;
    Subscription _lifeCycleSubscription;
    Subscription _phoneSubscription;
    Subscription _conversationSubscription;
};

} // namespace vx
