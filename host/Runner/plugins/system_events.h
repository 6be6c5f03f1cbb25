#pragma once

// Wake-ups and network changes on Linux: logind's PrepareForSleep signal on
// the system bus, and Qt's network information backend where one loads.

#include "platform/interfaces.h"

#include <QObject>

namespace host {

class LinuxSystemEvents final : public QObject, public vx::platform::SystemEvents {
    Q_OBJECT
public:
    void watch(std::function<void(Event)> onEvent) override;

private slots:
    void onPrepareForSleep(bool start);

private:
    void report(Event event);

    std::function<void(Event)> _onEvent;
    bool _watching = false;
};

} // namespace host
