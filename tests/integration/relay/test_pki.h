#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vx::test {

// A certificate and its private key, both PEM.
struct Identity {
    QByteArray certificate;
    QByteArray privateKey;
};

// Certificates for a relay on loopback, made fresh with OpenSSL for each run:
// a CA with the broker's certificate (localhost, 127.0.0.1), a broker
// certificate for another host name, the desktop's client certificate (RSA,
// as the pairing issues it), a second client for the phone's side, and a
// foreign CA with a client certificate of its own.
class TestPki {
public:
    TestPki();

    Identity ca;
    Identity broker;
    Identity wrongHostBroker;
    Identity desktop;
    Identity phone;
    Identity foreignCa;
    Identity foreignDesktop;

    static Identity makeCa(const QString& commonName);
    // `names`: subject alternative names such as "DNS:localhost" or "IP:127.0.0.1".
    static Identity makeLeaf(const Identity& issuer, const QString& commonName, const QStringList& names, bool server,
                             bool rsa);
};

} // namespace vx::test
