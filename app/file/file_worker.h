#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

class QThread;

namespace vx {

// The port on which a background worker reports to the main side. The worker
// calls send() from its own thread; the message reaches the main side as a
// queued signal, handled on the main event loop one at a time.
class ReplyPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void send(const QVariant& value) { emit message(value); }

signals:
    void message(const QVariant& value);
};

// A thread running one job that works on its own copy of the data and reports
// plain values through its reply port. Stopping it (or dropping the handle)
// asks the job to end, waits for it and discards its undelivered messages.
class BackgroundWorker {
public:
    using Job = std::function<void(ReplyPort& port)>;
    using Handler = std::function<void(const QVariant& value)>;

    // Starts `job` on a new thread named `name`; `onMessage` runs on the thread
    // of `context` for every message, until stop().
    BackgroundWorker(const QString& name, QObject* context, Handler onMessage, Job job);
    ~BackgroundWorker();
    BackgroundWorker(const BackgroundWorker&) = delete;
    BackgroundWorker& operator=(const BackgroundWorker&) = delete;

    void stop();
    const QString& name() const { return _name; }

private:
    QString _name;
    std::unique_ptr<ReplyPort> _port;
    std::shared_ptr<bool> _alive;
    QThread* _thread = nullptr;
};

// True once the worker running the calling thread was asked to stop.
bool workerStopRequested();

// Writes a log line from a worker thread: the line is handed to the main event
// loop so that the log is only ever written from one thread.
void logFromWorker(const QString& line);

// Stops the worker and frees it on the next turn of the event loop: the
// caller may be running inside the delivery of that worker's own message.
void retireWorker(std::unique_ptr<BackgroundWorker>& worker);

} // namespace vx
