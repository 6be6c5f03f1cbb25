#pragma once

// Wake-ups and network changes on Linux: logind's PrepareForSleep signal on
// the system bus, and Qt's network information backend where one loads.

#include "platform/interfaces.h"
#include "plugins/deferral.h"

#include <QObject>

namespace host {

class LinuxSystemEvents final : public QObject, public vx::platform::SystemEvents {
    Q_OBJECT
public:
    // With `afterFirstFrame`, the system bus and the network backend are
    // reached after the window's first frame; without it, at once.
    explicit LinuxSystemEvents(Deferral afterFirstFrame = {});
    void watch(std::function<void(Event)> onEvent) override;

private slots:
    void onPrepareForSleep(bool start);

private:
    void report(Event event);
    void startWatching();

    Deferral _afterFirstFrame;

    std::function<void(Event)> _onEvent;
    bool _watching = false;
};

} // namespace host
