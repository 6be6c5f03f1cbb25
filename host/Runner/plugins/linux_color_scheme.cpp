#include "plugins/linux_color_scheme.h"

#include "util/log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace host {

const QString LinuxColorScheme::kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString LinuxColorScheme::kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString LinuxColorScheme::kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString LinuxColorScheme::kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString LinuxColorScheme::kKey = QStringLiteral("color-scheme");

namespace {
// The answer, unwrapped from the variants the portal nests it in (Read adds one more).
QVariant unwrap(QVariant value)
{
    for (int depth = 0;
         depth < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    return value;
}
} // namespace

LinuxColorScheme::LinuxColorScheme() = default;

LinuxColorScheme::Preference LinuxColorScheme::fromPortal(const QVariant& value)
{
    bool ok = false;
    const uint scheme = unwrap(value).toUInt(&ok);
    if (!ok) return Preference::NoPreference;
    if (scheme == 1) return Preference::Dark;
    if (scheme == 2) return Preference::Light;
    return Preference::NoPreference;
}

void LinuxColorScheme::watch(std::function<void(Preference)> onChange)
{
    _onChange = std::move(onChange);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        vx::log(QStringLiteral("No desktop colour scheme: no session bus"));
        report(Preference::NoPreference);
        return;
    }
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    readWith(QStringLiteral("ReadOne"));
}

void LinuxColorScheme::readWith(const QString& method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call << kNamespace << kKey;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            report(fromPortal(reply.arguments().constFirst()));
            return;
        }
        // Older portals know only Read, which wraps the value once more.
        if (method == QLatin1String("ReadOne") &&
            reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")) {
            readWith(QStringLiteral("Read"));
            return;
        }
        if (!_answered) vx::log(QStringLiteral("No desktop colour scheme: no settings portal"));
        report(Preference::NoPreference);
    });
}

void LinuxColorScheme::onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    if (group != kNamespace || key != kKey) return;
    report(fromPortal(value.variant()));
}

void LinuxColorScheme::report(Preference preference)
{
    _answered = true;
    if (_onChange) _onChange(preference);
}

} // namespace host
