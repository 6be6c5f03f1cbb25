#include "file/file_worker.h"

#include "util/log.h"

#include <QCoreApplication>
#include <QThread>

namespace vx {

BackgroundWorker::BackgroundWorker(const QString& name, QObject* context, Handler onMessage, Job job)
    : _name(name), _port(std::make_unique<ReplyPort>()), _alive(std::make_shared<bool>(true))
{
    QObject::connect(
        _port.get(), &ReplyPort::message, context,
        [alive = _alive, onMessage = std::move(onMessage)](const QVariant& value) {
            // Messages still queued when the worker was stopped are dropped.
            if (*alive) onMessage(value);
        },
        Qt::QueuedConnection);
    ReplyPort* port = _port.get();
    _thread = QThread::create([port, job = std::move(job)] { job(*port); });
    _thread->setObjectName(name);
    _thread->start();
}

BackgroundWorker::~BackgroundWorker()
{
    stop();
}

void BackgroundWorker::stop()
{
    *_alive = false;
    if (!_thread) return;
    _thread->requestInterruption();
    _thread->quit();
    _thread->wait();
    delete _thread;
    _thread = nullptr;
}

bool workerStopRequested()
{
    return QThread::currentThread()->isInterruptionRequested();
}

void logFromWorker(const QString& line)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [line] { log(line); }, Qt::QueuedConnection);
}

void retireWorker(std::unique_ptr<BackgroundWorker>& worker)
{
    if (!worker) return;
    worker->stop();
    std::shared_ptr<BackgroundWorker> retired(std::move(worker));
    if (auto* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app, [retired] {}, Qt::QueuedConnection);
    }
}

} // namespace vx
