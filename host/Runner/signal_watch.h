#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT, SIGTERM, SIGHUP and SIGQUIT into a normal close of every window on the event
// loop, so the process ends as when the user closes the main window.
class SignalWatch : public QObject {
    Q_OBJECT
public:
    explicit SignalWatch(QObject* parent = nullptr);

private:
    static void onSignal(int);
    QSocketNotifier* _notifier = nullptr;
};
