/*
 * Turns the pairing service's JSON answers into plain structs. Ordinary fields go through text and
 * flag, which treat a missing key and a value of the wrong type alike, so they do not make parsing
 * fail. The device certificate is the strict part: once present, it must decode and yield a topic
 * and a 32-byte key, or an Error leaves fromJson and the caller gets no half-filled result.
 */
#include "models/credential_models.h"

#include "models/signature_certificate.h"
#include "util/errors.h"
#include "util/log.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringDecoder>

namespace vx {
namespace {

// An empty JSON string still counts as present; a missing key, null or a non-string gives nullopt.
std::optional<QString> text(const QJsonObject& json, const QString& key)
{
    const QJsonValue value = json.value(key);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

bool flag(const QJsonObject& json, const QString& key)
{
    return json.value(key).toBool(false);
}

QByteArray strictBase64(const QString& value, const QString& what)
{
    // Without this option Qt skips illegal characters and returns other bytes instead of an error.
    auto decoded = QByteArray::fromBase64Encoding(value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) throw Error(QStringLiteral("%1 is not base64").arg(what));
    return *decoded;
}

} // namespace

ApiAccessInfo ApiAccessInfo::fromJson(const QJsonObject& json)
{
    ApiAccessInfo info;
    info.accessToken = text(json, QStringLiteral("access_token"));
    info.qr = text(json, QStringLiteral("qr"));
    info.verifyKey = text(json, QStringLiteral("verify_key"));
    info.updateAvailable = flag(json, QStringLiteral("update_available"));
    info.updateRequired = flag(json, QStringLiteral("update_required"));
    return info;
}

MQTTServerInfo MQTTServerInfo::fromJson(const QJsonObject& json)
{
    MQTTServerInfo server;
    server.host = text(json, QStringLiteral("host"));
    const QJsonValue port = json.value(QStringLiteral("port"));
    if (port.isDouble()) {
        const double value = port.toDouble();
        // The range is tested first because casting an out-of-range double to int is undefined.
        // The last test rejects fractions: 1883.5 casts to 1883, differs, and leaves port unset.
        if (value >= 0 && value <= 65535 && value == static_cast<int>(value)) server.port = static_cast<int>(value);
    }
    return server;
}

MQTTConnectionInfo MQTTConnectionInfo::fromJson(const QJsonObject& json)
{
    MQTTConnectionInfo info;
    info.clientCertificate = text(json, QStringLiteral("client_certificate"));
    info.deviceCertificate = text(json, QStringLiteral("device_certificate"));
    // Exactly one source supplies the topic: with a certificate, "user_topic" is not read; without
    // one, peerPublicKey stays unset.
    if (!info.deviceCertificate) {
        info.userTopic = text(json, QStringLiteral("user_topic"));
    } else {
        if (auto key = text(json, QStringLiteral("private_key"))) info.privateKey = *key;
        SignatureCertificate certificate;
        certificate.setPacket(strictBase64(*info.deviceCertificate, QStringLiteral("Device certificate")));
        const auto topic = certificate.attributes.constFind(QStringLiteral("t"));
        const auto phoneKey = certificate.attributes.constFind(QStringLiteral("E"));
        // Both lookups must be checked against cend before either iterator is dereferenced below.
        if (topic == certificate.attributes.cend())
            throw Error(QStringLiteral("Device certificate holds no user topic"));
        if (phoneKey == certificate.attributes.cend())
            throw Error(QStringLiteral("Device certificate holds no public key"));
        if (phoneKey->size() != 32) throw Error(QStringLiteral("Device certificate public key is not 32 bytes"));
        // Stateless makes a sequence cut off at the end count as an error. decode works lazily, so
        // the conversion to QString has to happen before hasError is asked.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = utf8.decode(*topic);
        if (utf8.hasError()) throw Error(QStringLiteral("Device certificate user topic is not UTF-8"));
        info.userTopic = QStringLiteral("PRV/") + decoded;
        info.peerPublicKey = *phoneKey;
        log(QStringLiteral("topic ") + logId(*info.userTopic));
    }
    info.auxTopic = text(json, QStringLiteral("aux_topic"));
    // A missing or non-array value gives an empty list. An element that is not an object still
    // adds an entry, with neither host nor port.
    const QJsonArray servers = json.value(QStringLiteral("mqtt_servers")).toArray();
    for (const auto& server : servers)
        info.mqttServers << MQTTServerInfo::fromJson(server.toObject());
    return info;
}

} // namespace vx
