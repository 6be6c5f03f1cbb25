#include "util/tls_material.h"

#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

namespace vx {

QSslConfiguration sslConfigurationFor(const VXTLSInfo& tls)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(QSslCertificate::fromData(tls.trustedCertificates, QSsl::Pem));
    config.setLocalCertificateChain(QSslCertificate::fromData(tls.certificateChain, QSsl::Pem));
    config.setPrivateKey(QSslKey(tls.privateKey, QSsl::Rsa, QSsl::Pem));
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    interruptHandshakeOnError(config);
    return config;
}

void interruptHandshakeOnError(QSslConfiguration& config)
{
    config.setHandshakeMustInterruptOnError(true);
}

} // namespace vx
