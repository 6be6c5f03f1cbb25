#include "sandbox.h"

#include "util/settings.h"

#include <QFile>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTest>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace vx::test {

Sandbox::~Sandbox()
{
    stop();
}

bool Sandbox::start(const QStringList& options, QString& error)
{
    if (!_state.isValid()) {
        error = QStringLiteral("no temporary state folder");
        return false;
    }
    _process.setProgram(QStringLiteral(VX_SOURCE_DIR "/sandbox/start"));
    _process.setArguments(QStringList{"--state", _state.path(), "--quiet"} + options);
    // In a process group of its own, a hangup of the terminal that runs the
    // tests cannot stop it mid-run; and it goes when the test process goes, so
    // a crashed run leaves no sandbox behind.
    _process.setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    _process.start();
    if (!_process.waitForStarted(10000)) {
        error = _process.errorString();
        return false;
    }
    // The addresses line, or the end of the process: either is checked below.
    (void)QTest::qWaitFor([this] { return _process.canReadLine() || _process.state() != QProcess::Running; }, 60000);
    _addresses = QJsonDocument::fromJson(_process.readLine()).object();
    if (_addresses.isEmpty()) {
        error = QString::fromUtf8(_process.readAllStandardError());
        return false;
    }
    return true;
}

void Sandbox::stop()
{
    if (_process.state() == QProcess::NotRunning) return;
    ::kill(pid_t(_process.processId()), SIGTERM);
    if (!_process.waitForFinished(20000)) _process.kill();
}

QByteArray Sandbox::whyGone()
{
    QByteArray why = "sandbox not running: exit code " + QByteArray::number(_process.exitCode()) +
                     (_process.exitStatus() == QProcess::CrashExit ? " (crashed)" : "") + ", error " +
                     QByteArray::number(int(_process.error())) + "\nstderr: " + _process.readAllStandardError();
    QFile log(_state.filePath(QStringLiteral("sandbox.log")));
    if (log.open(QIODevice::ReadOnly)) why += "\nsandbox.log (end):\n" + log.readAll().right(4000);
    return why;
}

bool Sandbox::useForPairing()
{
    QFile ca(address(QStringLiteral("caFile")));
    if (!ca.open(QIODevice::ReadOnly)) return false;
    settings().pairingUrl = QUrl(address(QStringLiteral("pairingUrl")));
    settings().objectStoreUrl = QUrl(address(QStringLiteral("objectStoreUrl")));
    settings().caFile = ca.fileName();
    settings().pairingCaCertificates = QSslCertificate::fromData(ca.readAll(), QSsl::Pem);
    return !settings().pairingCaCertificates.isEmpty();
}

QJsonObject Sandbox::get(const QString& path, int* status)
{
    return request(QStringLiteral("GET"), path, {}, status);
}

QJsonObject Sandbox::post(const QString& path, const QJsonObject& body, int* status)
{
    return request(QStringLiteral("POST"), path, QJsonDocument(body).toJson(QJsonDocument::Compact), status);
}

QJsonObject Sandbox::request(const QString& method, const QString& path, const QByteArray& body, int* status)
{
    QNetworkRequest request(QUrl(address(QStringLiteral("controlUrl")) + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = method == QLatin1String("GET") ? _network.get(request) : _network.post(request, body);
    const bool finished = QTest::qWaitFor([reply] { return reply->isFinished(); }, 70000);
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status) *status = code;
    QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    if (!finished) {
        reply->abort();
        answer = {{"error", "no answer"}};
    }
    if (code >= 400 && !answer.contains("error")) answer.insert("error", code);
    answer.insert("status", code);
    reply->deleteLater();
    return answer;
}

} // namespace vx::test
