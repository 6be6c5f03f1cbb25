#include "broker_fixture.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <QtDebug>
#include <csignal>
#include <unistd.h>

namespace vx::test {
namespace {

QString mosquittoBinary()
{
    for (const char* candidate : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto", "/usr/local/sbin/mosquitto"}) {
        if (QFile::exists(QString::fromLatin1(candidate))) return QString::fromLatin1(candidate);
    }
    return QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
}

int freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) return 0;
    return server.serverPort();
}

} // namespace

RelayBroker::RelayBroker(const TestPki& pki) : RelayBroker(pki, Options{}) {}

RelayBroker::RelayBroker(const TestPki& pki, Options options) : _pki(pki), _options(options)
{
    const Identity& server = _options.wrongHostCertificate ? _pki.wrongHostBroker : _pki.broker;
    writeFile(QStringLiteral("ca.pem"), _pki.ca.certificate);
    writeFile(QStringLiteral("broker.pem"), server.certificate);
    writeFile(QStringLiteral("broker.key"), server.privateKey);
    writeFile(QStringLiteral("phone.pem"), _pki.phone.certificate);
    writeFile(QStringLiteral("phone.key"), _pki.phone.privateKey);
}

RelayBroker::~RelayBroker()
{
    stop();
}

void RelayBroker::writeFile(const QString& name, const QByteArray& bytes) const
{
    QFile file(_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write %s", qPrintable(file.fileName()));
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(bytes);
}

void RelayBroker::writeConfig() const
{
    QStringList lines;
    // Started as root, mosquitto would switch to its own user and lose access
    // to this folder; it listens on loopback only.
    if (::getuid() == 0) lines << QStringLiteral("user root");
    lines << QStringLiteral("per_listener_settings false") << QStringLiteral("persistence false")
          << QStringLiteral("allow_anonymous false") << QStringLiteral("log_dest file %1").arg(path("mosquitto.log"))
          << QStringLiteral("connection_messages true");
    if (_options.verbose) {
        lines << QStringLiteral("log_type all");
    } else {
        lines << QStringLiteral("log_type error") << QStringLiteral("log_type warning")
              << QStringLiteral("log_type notice") << QStringLiteral("log_type information");
    }
    if (_options.unlimitedQueues) lines << QStringLiteral("max_queued_messages 0");
    lines << QString() << QStringLiteral("listener %1 127.0.0.1").arg(_port)
          << QStringLiteral("cafile %1").arg(path("ca.pem")) << QStringLiteral("certfile %1").arg(path("broker.pem"))
          << QStringLiteral("keyfile %1").arg(path("broker.key")) << QStringLiteral("require_certificate true")
          << QStringLiteral("use_identity_as_username true") << QString();
    writeFile(QStringLiteral("mosquitto.conf"), lines.join(QLatin1Char('\n')).toUtf8());
}

bool RelayBroker::start()
{
    if (_process) return true;
    const QString binary = mosquittoBinary();
    if (binary.isEmpty()) {
        qWarning("mosquitto is not installed (scripts/setup installs it)");
        return false;
    }
    if (!_port) _port = freePort();
    writeConfig();
    const int before = logCount(QStringLiteral(" running"));
    _process = std::make_unique<QProcess>();
    _process->setProcessChannelMode(QProcess::MergedChannels);
    _process->start(binary, {QStringLiteral("-c"), path("mosquitto.conf")});
    if (!_process->waitForStarted(5000)) {
        qWarning("mosquitto did not start");
        _process.reset();
        return false;
    }
    // Ready once it says so in its log; no probe connection needed.
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (logCount(QStringLiteral(" running")) > before) return true;
        if (_process->state() != QProcess::Running) break;
        _process->waitForReadyRead(20);
    }
    qWarning("mosquitto did not come up: %s\n%s", _process->readAll().constData(), qPrintable(logText()));
    _process->kill();
    _process->waitForFinished(3000);
    _process.reset();
    return false;
}

bool RelayBroker::stop()
{
    if (!_process) return true;
    resume();
    _process->terminate();
    if (!_process->waitForFinished(5000)) {
        _process->kill();
        _process->waitForFinished(3000);
    }
    _process.reset();
    return true;
}

void RelayBroker::pause()
{
    if (_process) ::kill(static_cast<pid_t>(_process->processId()), SIGSTOP);
}

void RelayBroker::resume()
{
    if (_process) ::kill(static_cast<pid_t>(_process->processId()), SIGCONT);
}

QString RelayBroker::logText() const
{
    QFile file(_dir.filePath(QStringLiteral("mosquitto.log")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

int RelayBroker::logCount(const QString& needle) const
{
    return static_cast<int>(logText().count(needle));
}

} // namespace vx::test
