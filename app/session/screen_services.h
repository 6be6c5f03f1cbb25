#pragma once

#include "models/contact.h"
#include "util/broadcast_channel.h"

#include <QList>
#include <QString>
#include <QtGlobal>
#include <functional>

namespace vx {

// The session's states, as the controller announces them.
enum class LifeCycle : int;

// What screens are handed of the paired session. Each interface holds only
// what a screen may read and ask for: the channels are listened to, never
// emitted on, and no key, credential or connection is reachable through them.

// The session's state changes, for a screen that redraws on them.
class SessionStates {
public:
    virtual ~SessionStates() = default;
    [[nodiscard]] virtual Subscription onLifeCycle(std::function<void(const LifeCycle&)> listener) = 0;
};

// The way to the phone, as the header's indicators, the connection banner
// and the conversation page's waiting note show it.
class LinkStatus : public SessionStates {
public:
    // A relay connection exists: a pairing was activated and not ended.
    virtual bool hasRelay() const = 0;
    virtual bool relayUp() const = 0;
    virtual bool phoneAnswering() const = 0;
    // The pairing's packets travel in the box (the phone sent a device certificate).
    virtual bool sealed() const = 0;
    // When a packet of the phone last arrived (ms since the epoch), 0 for never.
    virtual qint64 lastPeerActivity() const = 0;
    // The pairing service said a newer version of the program exists.
    virtual bool updateAvailable() const = 0;
    // Asks the phone at once for a sign of life.
    virtual void checkPeer() = 0;
    // 1 when a packet arrived, 0 while the phone is being probed.
    [[nodiscard]] virtual Subscription onPeerStatus(std::function<void(const int&)> listener) = 0;
    // Whether the phone answers on the relay.
    [[nodiscard]] virtual Subscription onPhoneChange(std::function<void(const bool&)> listener) = 0;
};

// The pairing the QR screen drives.
class Pairing : public SessionStates {
public:
    // Starts a pairing attempt with fresh keys; its progress comes on the lifecycle.
    virtual void requestQr() = 0;
    // The code of the attempt whose QR code is shown, empty before one arrived.
    virtual QString qrCode() const = 0;
    // Why the last attempt failed, for the start view.
    virtual QString error() const = 0;
    // How long a lost relay may last before the full-screen reconnecting view.
    virtual qint64 reconnectingViewAfterMs() const = 0;
};

// The phone's contacts, for the page that starts a new chat.
class ContactDirectory {
public:
    virtual ~ContactDirectory() = default;
    // The roster itself, so that a refreshed roster shows at the next redraw.
    virtual const QList<Contact>& roster() const = 0;
    virtual QList<Contact> find(const QString& query) const = 0;
};

} // namespace vx
