#include "single_instance.h"

#include "util/log.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>
#include <algorithm>

namespace {
constexpr QByteArrayView kRaise = "raise\n";
constexpr QByteArrayView kDone = "ok\n";
// Longer lines than any request are cut off rather than collected.
constexpr qint64 kMaxRequest = 64;
} // namespace

QString SingleInstance::nameFromEnvironment()
{
    // Letters, digits, '.', '_' and '-', 1 to 64 of them; checked by hand, as
    // a regular expression would load its engine into every start.
    QString name = qEnvironmentVariable("VX_INSTANCE");
    const auto plain = [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
               (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') || c == QLatin1Char('_') ||
               c == QLatin1Char('-');
    };
    const bool ok = !name.isEmpty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), plain);
    if (ok && name != QLatin1String(".") && name != QLatin1String("..")) return name;
    return QStringLiteral("vantyx");
}

SingleInstance::SingleInstance(const QString& name, QObject* parent) : QObject(parent)
{
    // The runtime directory belongs to the user alone (mode 0700): nobody else
    // can take the name first or reach the socket.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) return;
    _lockPath = dir + QLatin1Char('/') + name + QStringLiteral(".lock");
    _socketPath = dir + QLatin1Char('/') + name + QStringLiteral(".socket");
}

SingleInstance::~SingleInstance()
{
    if (_server) _server->close();
}

bool SingleInstance::claim()
{
    if (_lockPath.isEmpty()) {
        vx::log(QStringLiteral("No runtime directory: this start of Vantyx runs on its own"));
        return true;
    }
    _lock = std::make_unique<QLockFile>(_lockPath);
    // Only a lock whose process is gone is stale, whatever its age.
    _lock->setStaleLockTime(0);
    if (_lock->tryLock(0)) {
        listen();
        return true;
    }
    if (_lock->error() == QLockFile::LockFailedError) return false;
    vx::log(QStringLiteral("Could not take the instance lock: this start of Vantyx runs on its own"));
    return true;
}

void SingleInstance::listen()
{
    // A socket file left by a crashed instance would refuse the name.
    QLocalServer::removeServer(_socketPath);
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    if (!_server->listen(_socketPath)) {
        vx::log(QStringLiteral("Could not listen for other starts of Vantyx: %1").arg(_server->errorString()));
    }
}

void SingleInstance::onConnection()
{
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxRequest) socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(kMaxRequest + 1);
            if (line == kRaise) {
                emit raiseRequested();
                socket->write(kDone.data(), kDone.size());
                socket->flush();
            }
            socket->disconnectFromServer();
        });
    }
}

bool SingleInstance::askToRaise(int timeoutMs)
{
    if (_socketPath.isEmpty()) return false;
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(_socketPath);
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
            socket.write(kRaise.data(), kRaise.size());
            if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) return false;
            while (!socket.canReadLine() && socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            }
            return socket.readLine(kMaxRequest + 1) == kDone;
        }
        // The first start holds the lock but may not listen yet.
        QThread::msleep(50);
    }
    return false;
}

void raiseWindow(QWidget& window)
{
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
    vx::log(QStringLiteral("Another start of Vantyx: raised the window"));
}
