#pragma once

#include <QByteArray>
#include <QSslConfiguration>

namespace vx {

// The TLS material of a pairing, used for every TLS connection it makes.
struct VXTLSInfo {
    QByteArray certificateChain;
    QByteArray privateKey;
    QByteArray trustedCertificates;
};

// A TLS configuration that trusts only the pairing's trusted certificates
// (PEM), presents its client certificate chain and RSA key, and verifies the
// peer.
QSslConfiguration sslConfigurationFor(const VXTLSInfo& tls);

} // namespace vx
