#pragma once

#include "session/master_controller.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace vx::test {

// The local sandbox (broker, pairing service, object store, simulated phone)
// started for one test program, in a temporary state folder, and stopped with
// SIGTERM when the object goes.
class Sandbox {
public:
    Sandbox() = default;
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Starts it with the given options and waits for its addresses. On failure
    // returns false with the sandbox's error output in `error`.
    bool start(const QStringList& options, QString& error);
    void stop();

    // One of the addresses; ports come as their decimal text.
    QString address(const QString& key) const
    {
        const QJsonValue value = _addresses.value(key);
        return value.isDouble() ? QString::number(value.toInteger()) : value.toString();
    }
    bool isRunning() const { return _process.state() == QProcess::Running; }
    // What is known about a sandbox that is no longer running: exit, error output, the end of its log.
    QByteArray whyGone();
    // Points the app's settings at this sandbox: pairing service, its trust anchor, object store.
    bool useForPairing();
    // Pairs by hand, without the app's pairing client: asks the pairing service
    // for a QR code, lets the phone scan it and fetches a client certificate for
    // a fresh RSA key. Fills `tls` with the trust anchor, that certificate and
    // its key: what the object store asks of a client. `answer`, when given,
    // gets the pairing service's whole answer (aux topic, relay servers).
    bool fetchClientCertificate(VXTLSInfo& tls, QString& error, QJsonObject* answer = nullptr);

    // The control interface. Returns the JSON answer, or an object with "error"
    // and "status" on failure; `status` gets the HTTP status.
    QJsonObject get(const QString& path, int* status = nullptr);
    QJsonObject post(const QString& path, const QJsonObject& body = {}, int* status = nullptr);

private:
    QJsonObject request(const QString& method, const QString& path, const QByteArray& body, int* status);
    // Sends a JSON request and waits for its answer (see get() for the answer's form).
    QJsonObject exchange(QNetworkRequest request, const QString& method, const QByteArray& body, int* status);
    QJsonObject pairingPost(const QString& path, const QJsonObject& body, const QByteArray& token,
                            const QSslConfiguration& ssl);

    QTemporaryDir _state;
    QProcess _process;
    QJsonObject _addresses;
    QNetworkAccessManager _network;
};

} // namespace vx::test
