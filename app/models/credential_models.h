#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class QJsonObject;
#include <optional>

namespace vx {

// The pairing service's answer to the QR request.
struct ApiAccessInfo {
    std::optional<QString> accessToken;
    std::optional<QString> qr;
    std::optional<QString> verifyKey; // this desktop's own Ed25519 verify key, lower-case hex
    bool updateAvailable = false;
    bool updateRequired = false;

    // From the decoded answer: texts absent or null give none, booleans absent
    // or null give false. "public_key", "private_key" and "signing_key" are not used.
    static ApiAccessInfo fromJson(const QJsonObject& json);
};

// One relay broker of the pairing.
struct MQTTServerInfo {
    std::optional<QString> host;
    std::optional<int> port;

    static MQTTServerInfo fromJson(const QJsonObject& json);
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

    // From the ready answer of the poll. With a "device_certificate" (base64 of
    // a certificate packet) the user topic is "PRV/" and its attribute "t", and
    // the phone's public key its attribute "E"; without one the user topic is
    // "user_topic". Throws vx::Error when the device certificate cannot be read,
    // lacks "t" or "E", or its "E" is not 32 bytes. `privateKey` is left to the
    // caller, who holds the desktop's own key.
    static MQTTConnectionInfo fromJson(const QJsonObject& json);
};

} // namespace vx
