#pragma once

#include <QByteArray>
#include <QSslConfiguration>
#include <functional>
#include <optional>

namespace vx {

// The TLS material of a pairing, used for every TLS connection it makes.
struct VXTLSInfo {
    QByteArray certificateChain;
    QByteArray privateKey;
    QByteArray trustedCertificates;
};

// Where a transfer finds the TLS material of the pairing of the moment, as it
// starts: none while nothing is paired (and then its TLS handshake fails).
using TlsSource = std::function<std::optional<VXTLSInfo>()>;

// The material `source` gives now; empty without a source or a pairing.
inline VXTLSInfo currentTlsMaterial(const TlsSource& source)
{
    if (!source) return {};
    return source().value_or(VXTLSInfo{});
}

// A TLS configuration that trusts only the pairing's trusted certificates
// (PEM), presents its client certificate chain and RSA key, and verifies the
// peer.
//
// The handshake stops at the first certificate of the server that does not
// verify, before the client's certificate is sent: otherwise TLS 1.2 would
// hand it to any server that asks, and only then would the errors be looked
// at. Nothing continues an interrupted handshake (no slot calls
// continueInterruptedHandshake), so the connection is aborted there and the
// request fails as a failed handshake.
QSslConfiguration sslConfigurationFor(const VXTLSInfo& tls);

// Every TLS configuration of the program goes through this: a verification
// error interrupts the handshake, and an interrupted handshake is aborted.
void interruptHandshakeOnError(QSslConfiguration& config);

} // namespace vx
