#include "session/session_services.h"

#include "session/master_controller.h"
#include "session/qr_manager.h"

namespace vx {

SessionServices::SessionServices(MasterController& controller)
    : _link(controller), _pairing(controller), _contacts(controller)
{
}

SessionServices::~SessionServices() = default;

Subscription SessionServices::ControllerLinkStatus::onLifeCycle(std::function<void(const LifeCycle&)> listener)
{
    return _controller.lifeCycleStream().listen(std::move(listener));
}

bool SessionServices::ControllerLinkStatus::hasRelay() const
{
    return _controller.mqttManager != nullptr;
}

bool SessionServices::ControllerLinkStatus::relayUp() const
{
    return _controller.relayLink.isUp();
}

bool SessionServices::ControllerLinkStatus::phoneAnswering() const
{
    return _controller.relayLink.phoneAnswering();
}

bool SessionServices::ControllerLinkStatus::sealed() const
{
    return _controller.boxKey() != nullptr;
}

qint64 SessionServices::ControllerLinkStatus::lastPeerActivity() const
{
    return _controller.lastPeerActivity;
}

bool SessionServices::ControllerLinkStatus::updateAvailable() const
{
    return _controller.accessInfo.updateAvailable;
}

void SessionServices::ControllerLinkStatus::checkPeer()
{
    _controller.checkPeerConnectionStatus();
}

Subscription SessionServices::ControllerLinkStatus::onPeerStatus(std::function<void(const int&)> listener)
{
    return _controller.peerStatusStream().listen(std::move(listener));
}

Subscription SessionServices::ControllerLinkStatus::onPhoneChange(std::function<void(const bool&)> listener)
{
    return _controller.relayLink.phoneStream().listen(std::move(listener));
}

Subscription SessionServices::ControllerPairing::onLifeCycle(std::function<void(const LifeCycle&)> listener)
{
    return _controller.lifeCycleStream().listen(std::move(listener));
}

void SessionServices::ControllerPairing::requestQr()
{
    // The attempt runs on by itself and reports on the lifecycle.
    getQR(_controller);
}

QString SessionServices::ControllerPairing::qrCode() const
{
    return _controller.accessInfo.qr.value_or(QString());
}

QString SessionServices::ControllerPairing::error() const
{
    return _controller.pairingError;
}

qint64 SessionServices::ControllerPairing::reconnectingViewAfterMs() const
{
    return _controller.periods.reconnectingViewAfterMs;
}

const QList<Contact>& SessionServices::ControllerContacts::roster() const
{
    return _controller.contacts;
}

QList<Contact> SessionServices::ControllerContacts::find(const QString& query) const
{
    return _controller.findContact(query);
}

} // namespace vx
