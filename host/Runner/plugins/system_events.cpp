#include "plugins/system_events.h"

#include "util/log.h"

#include <QDBusConnection>
#include <QNetworkInformation>
#include <QPointer>

namespace host {
namespace {

const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kLoginManager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

LinuxSystemEvents::LinuxSystemEvents(Deferral afterFirstFrame) : _afterFirstFrame(std::move(afterFirstFrame)) {}

void LinuxSystemEvents::watch(std::function<void(Event)> onEvent)
{
    _onEvent = std::move(onEvent);
    if (_watching) return;
    _watching = true;
    if (!_afterFirstFrame) {
        startWatching();
        return;
    }
    QPointer<LinuxSystemEvents> self(this);
    _afterFirstFrame([self] {
        if (self) self->startWatching();
    });
}

void LinuxSystemEvents::startWatching()
{
    // Only logind's own signal counts: the match names its service, so another
    // client of the bus cannot pose as it.
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || !bus.connect(kLogin, kLoginPath, kLoginManager, QStringLiteral("PrepareForSleep"), this,
                                           SLOT(onPrepareForSleep(bool))))
        vx::log(QStringLiteral("Wake-ups are not watched: no system bus"));
    if (QNetworkInformation::loadDefaultBackend()) {
        QObject::connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
                         [this](QNetworkInformation::Reachability) { report(Event::networkChanged); });
    } else {
        vx::log(QStringLiteral("Network changes are not watched: no network information backend"));
    }
}

void LinuxSystemEvents::onPrepareForSleep(bool start)
{
    // Sent with true before the suspend and with false after the wake-up.
    if (!start) report(Event::resumed);
}

void LinuxSystemEvents::report(Event event)
{
    if (_onEvent) _onEvent(event);
}

} // namespace host
