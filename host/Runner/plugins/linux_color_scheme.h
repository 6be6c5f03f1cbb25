#pragma once

#include "platform/interfaces.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>

namespace host {

// The desktop's colour scheme from the settings portal on the session bus:
// read once without blocking, then followed through its SettingChanged signal.
class LinuxColorScheme final : public QObject, public vx::platform::DesktopColorScheme {
    Q_OBJECT

public:
    static const QString kService;
    static const QString kPath;
    static const QString kInterface;
    static const QString kNamespace;
    static const QString kKey;

    LinuxColorScheme();
    void watch(std::function<void(Preference)> onChange) override;

    // The portal's value of "color-scheme": 1 prefers dark, 2 light, 0 and
    // anything else none.
    static Preference fromPortal(const QVariant& value);

private slots:
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void readWith(const QString& method);
    void report(Preference preference);

    std::function<void(Preference)> _onChange;
    bool _answered = false;
};

} // namespace host
