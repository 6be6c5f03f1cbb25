#include "certificate_probe.h"

#include "relay/test_pki.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

namespace vx::test {

CertificateProbe::CertificateProbe()
{
    // Sockets reach the pending list only once their handshake is done; the
    // handshakes that fail are seen through the server's own signals.
    connect(&_server, &QSslServer::startedEncryptionHandshake, this, [this] { ++connections; });
    connect(&_server, &QSslServer::peerVerifyError, this,
            [this](QSslSocket* socket, const QSslError&) { look(socket); });
    connect(&_server, &QSslServer::sslErrors, this, [this](QSslSocket* socket, const QList<QSslError>&) {
        // The client's certificate does not verify here either: noted, and let pass.
        look(socket);
        socket->ignoreSslErrors();
    });
    connect(&_server, &QTcpServer::pendingConnectionAvailable, this, &CertificateProbe::onConnection);
}

void CertificateProbe::look(QSslSocket* socket)
{
    const QSslCertificate client = socket->peerCertificate();
    if (client.isNull() || _counted.contains(socket)) return;
    _counted.insert(socket);
    ++clientCertificates;
    lastSubject = client.subjectInfo(QSslCertificate::CommonName).value(0).toUtf8();
}

bool CertificateProbe::listen()
{
    const Identity authority = TestPki::makeCa(QStringLiteral("Stranger CA"));
    const Identity leaf =
        TestPki::makeLeaf(authority, QStringLiteral("127.0.0.1"),
                          {QStringLiteral("IP:127.0.0.1"), QStringLiteral("DNS:localhost")}, true, true);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2);
    config.setLocalCertificateChain({QSslCertificate(leaf.certificate), QSslCertificate(authority.certificate)});
    config.setPrivateKey(QSslKey(leaf.privateKey, QSsl::Rsa, QSsl::Pem));
    // Asks for a certificate and takes whatever comes, to see it.
    config.setPeerVerifyMode(QSslSocket::QueryPeer);
    if (config.privateKey().isNull()) return false;
    _server.setSslConfiguration(config);
    return _server.listen(QHostAddress::LocalHost);
}

QUrl CertificateProbe::url() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(_server.serverPort()));
}

void CertificateProbe::onConnection()
{
    while (_server.hasPendingConnections()) {
        auto* socket = qobject_cast<QSslSocket*>(_server.nextPendingConnection());
        if (!socket) continue;
        look(socket);
        connect(socket, &QSslSocket::readyRead, this, [socket] {
            socket->readAll();
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    }
}

} // namespace vx::test
