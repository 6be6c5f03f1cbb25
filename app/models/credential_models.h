#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace vx {

// The pairing service's answer to the QR request.
struct ApiAccessInfo {
    std::optional<QString> accessToken;
    std::optional<QString> qr;
    std::optional<QString> verifyKey; // this desktop's own Ed25519 verify key, lower-case hex
    bool updateAvailable = false;
    bool updateRequired = false;
};

// One relay broker of the pairing.
struct MQTTServerInfo {
    std::optional<QString> host;
    std::optional<int> port;
};

// The pairing service's answer to the poll, with this desktop's own key.
struct MQTTConnectionInfo {
    QString privateKey; // PEM text of the RSA private key
    std::optional<QString> clientCertificate;
    std::optional<QString> deviceCertificate;
    std::optional<QByteArray> peerPublicKey;
    std::optional<QString> userTopic;
    std::optional<QString> auxTopic;
    QList<MQTTServerInfo> mqttServers;
};

} // namespace vx
