#include "peer_client.h"

#include <mosquitto.h>

namespace vx::test {

PeerClient::PeerClient(const RelayBroker& broker, const QString& clientId)
    : PeerClient(broker.path(QStringLiteral("ca.pem")), broker.path(QStringLiteral("phone.pem")),
                 broker.path(QStringLiteral("phone.key")), broker.port(), clientId)
{
}

PeerClient::PeerClient(const QString& caFile, const QString& certFile, const QString& keyFile, int port,
                       const QString& clientId)
    : _caFile(caFile.toUtf8()), _certFile(certFile.toUtf8()), _keyFile(keyFile.toUtf8()), _port(port)
{
    setUp(clientId);
}

void PeerClient::setUp(const QString& clientId)
{
    mosquitto_lib_init();
    const QByteArray id = clientId.toUtf8();
    _mosq = mosquitto_new(id.constData(), true, this);
    mosquitto_connect_callback_set(
        _mosq, [](struct mosquitto*, void* self, int rc) { static_cast<PeerClient*>(self)->_connected = (rc == 0); });
    mosquitto_disconnect_callback_set(
        _mosq, [](struct mosquitto*, void* self, int) { static_cast<PeerClient*>(self)->_connected = false; });
    mosquitto_subscribe_callback_set(_mosq, [](struct mosquitto*, void* self, int, int, const int*) {
        ++static_cast<PeerClient*>(self)->_subscribed;
    });
    mosquitto_message_callback_set(_mosq, [](struct mosquitto*, void* obj, const struct mosquitto_message* message) {
        auto* self = static_cast<PeerClient*>(obj);
        const QByteArray payload(static_cast<const char*>(message->payload), message->payloadlen);
        if (self->_onMessage) self->_onMessage(payload);
        std::lock_guard lock(self->_mutex);
        self->_received << payload;
    });
}

PeerClient::~PeerClient()
{
    mosquitto_disconnect(_mosq);
    mosquitto_loop_stop(_mosq, false);
    mosquitto_destroy(_mosq);
}

bool PeerClient::connect()
{
    if (mosquitto_tls_set(_mosq, _caFile.constData(), nullptr, _certFile.constData(), _keyFile.constData(), nullptr) !=
        0)
        return false;
    mosquitto_int_option(_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    if (mosquitto_connect_async(_mosq, "localhost", _port, 30) != MOSQ_ERR_SUCCESS) return false;
    return mosquitto_loop_start(_mosq) == MOSQ_ERR_SUCCESS;
}

bool PeerClient::subscribe(const QString& topic, int qos)
{
    const QByteArray name = topic.toUtf8();
    return mosquitto_subscribe(_mosq, nullptr, name.constData(), qos) == MOSQ_ERR_SUCCESS;
}

bool PeerClient::publish(const QString& topic, const QByteArray& payload, int qos)
{
    const QByteArray name = topic.toUtf8();
    return mosquitto_publish(_mosq, nullptr, name.constData(), static_cast<int>(payload.size()), payload.constData(),
                             qos, false) == MOSQ_ERR_SUCCESS;
}

QList<QByteArray> PeerClient::received() const
{
    std::lock_guard lock(_mutex);
    return _received;
}

int PeerClient::receivedCount() const
{
    std::lock_guard lock(_mutex);
    return static_cast<int>(_received.size());
}

} // namespace vx::test
