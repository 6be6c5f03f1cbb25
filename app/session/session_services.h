#pragma once

#include "session/screen_services.h"

namespace vx {

class MasterController;

// The screens' services over the paired connection's controller: each reads
// the controller's state and listens on its channels, nothing more.
class SessionServices {
public:
    explicit SessionServices(MasterController& controller);
    ~SessionServices();
    SessionServices(const SessionServices&) = delete;
    SessionServices& operator=(const SessionServices&) = delete;

    LinkStatus& link() { return _link; }
    Pairing& pairing() { return _pairing; }
    const ContactDirectory& contacts() const { return _contacts; }

private:
    class ControllerLinkStatus final : public LinkStatus {
    public:
        explicit ControllerLinkStatus(MasterController& controller) : _controller(controller) {}
        Subscription onLifeCycle(std::function<void(const LifeCycle&)> listener) override;
        bool hasRelay() const override;
        bool relayUp() const override;
        bool phoneAnswering() const override;
        bool sealed() const override;
        qint64 lastPeerActivity() const override;
        bool updateAvailable() const override;
        void checkPeer() override;
        Subscription onPeerStatus(std::function<void(const int&)> listener) override;
        Subscription onPhoneChange(std::function<void(const bool&)> listener) override;

    private:
        MasterController& _controller;
    };

    class ControllerPairing final : public Pairing {
    public:
        explicit ControllerPairing(MasterController& controller) : _controller(controller) {}
        Subscription onLifeCycle(std::function<void(const LifeCycle&)> listener) override;
        void requestQr() override;
        QString qrCode() const override;
        QString error() const override;
        qint64 reconnectingViewAfterMs() const override;

    private:
        MasterController& _controller;
    };

    class ControllerContacts final : public ContactDirectory {
    public:
        explicit ControllerContacts(const MasterController& controller) : _controller(controller) {}
        const QList<Contact>& roster() const override;
        QList<Contact> find(const QString& query) const override;

    private:
        const MasterController& _controller;
    };

    ControllerLinkStatus _link;
    ControllerPairing _pairing;
    ControllerContacts _contacts;
};

} // namespace vx
