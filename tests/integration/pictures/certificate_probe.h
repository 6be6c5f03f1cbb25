#pragma once

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QSslServer>
#include <QUrl>

namespace vx::test {

// A TLS 1.2 server on 127.0.0.1 with a certificate from an authority the
// pairing does not know, which asks every client for its certificate and
// writes down whether one came: the server a hostile address would name.
// With TLS 1.2 a client that goes on despite the unverified server sends its
// certificate before the handshake ends; one that stops at the verification
// error sends none.
class CertificateProbe : public QObject {
    Q_OBJECT
public:
    CertificateProbe();
    bool listen();
    QUrl url() const;

    int connections = 0;
    int clientCertificates = 0; // handshakes in which a client certificate arrived
    QByteArray lastSubject;     // the common name of the last one

private:
    void onConnection();
    void look(QSslSocket* socket);
    QSslServer _server;
    QSet<const QSslSocket*> _counted;
};

} // namespace vx::test
