#include "relay/mqtt_client.h"

#include "util/errors.h"
#include "util/log.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace vx {
namespace {

// libmosquitto's keep-alive check runs from here; its clock has whole seconds.
constexpr qint64 kMiscPeriodMs = 1000;
// Packets read in one go before the event loop gets its turn again.
constexpr int kReadBurst = 64;

bool onMainThread()
{
    auto* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void initialiseOnce()
{
    static const bool done = [] {
        mosquitto_lib_init();
        // A broker that goes away while we write must not kill the process:
        // OpenSSL writes with plain write(), which raises SIGPIPE on a closed
        // socket. Leave any handler the host installed alone.
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    Q_UNUSED(done);
}

QString errorText(int rc)
{
    if (rc == MOSQ_ERR_ERRNO) return QString::fromLocal8Bit(std::strerror(errno));
    return QString::fromUtf8(mosquitto_strerror(rc));
}

// Where the TCP connect of a socket stands, as the kernel sees it.
enum class TcpConnect { pending, open, failed };

TcpConnect tcpConnectState(int fd)
{
    if (fd < 0) return TcpConnect::failed;
    tcp_info info{};
    socklen_t length = sizeof info;
    // Not a TCP socket the kernel can describe: let libmosquitto find out.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return TcpConnect::open;
    if (info.tcpi_state == TCP_SYN_SENT) return TcpConnect::pending;
    if (info.tcpi_state == TCP_CLOSE) return TcpConnect::failed;
    return TcpConnect::open;
}

// Why a connect failed; reading the socket's error clears it.
QString connectFailure(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0)
        return QString::fromLocal8Bit(std::strerror(error));
    return QStringLiteral("The connection was refused or reset");
}

} // namespace

// Counts the calls into libmosquitto on the stack; a client released meanwhile
// is deleted once the outermost call has returned.
class MQTTClient::CallScope {
public:
    explicit CallScope(MQTTClient* client) : _client(client) { ++_client->_depth; }
    ~CallScope()
    {
        if (--_client->_depth == 0 && _client->_released) _client->deleteLater();
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    MQTTClient* _client;
};

MQTTClient::Ptr MQTTClient::create(const QString& host, int port, const QString& clientIdentifier)
{
    initialiseOnce();
    return Ptr(new MQTTClient(host, port, clientIdentifier));
}

MQTTClient::MQTTClient(const QString& host, int port, const QString& clientIdentifier) : _host(host), _port(port)
{
    const QByteArray id = clientIdentifier.toUtf8();
    _mosq = mosquitto_new(id.constData(), true, this);
    if (!_mosq) throw Error(QStringLiteral("Relay client: %1").arg(errorText(MOSQ_ERR_ERRNO)));
    mosquitto_connect_callback_set(_mosq, &MQTTClient::_connectCallback);
    mosquitto_disconnect_callback_set(_mosq, &MQTTClient::_disconnectCallback);
    mosquitto_message_callback_set(_mosq, &MQTTClient::_messageCallback);
    mosquitto_publish_callback_set(_mosq, &MQTTClient::_publishCallback);
    mosquitto_subscribe_callback_set(_mosq, &MQTTClient::_subscribeCallback);
    // libmosquitto has no pong callback; its log line for a PINGRESP is the only signal.
    mosquitto_log_callback_set(_mosq, &MQTTClient::_logCallback);
}

MQTTClient::~MQTTClient()
{
    _released = true;
    delete _readNotifier;
    delete _writeNotifier;
    if (_mosq) {
        // Let a goodbye that is still queued reach the broker before the socket closes.
        if (mosquitto_socket(_mosq) >= 0 && mosquitto_want_write(_mosq)) mosquitto_loop_write(_mosq, 1);
        mosquitto_destroy(_mosq);
    }
}

void MQTTClient::release()
{
    if (_released) return;
    _released = true;
    onConnected = nullptr;
    onConnectFailed = nullptr;
    onDisconnected = nullptr;
    onAutoReconnect = nullptr;
    onSubscribed = nullptr;
    pongCallback = nullptr;
    _updatesListener = nullptr;
    _publishedListener = nullptr;
    _miscTimer.cancel();
    if (_depth == 0) {
        delete this;
        return;
    }
    // Inside one of our own calls: the last CallScope deletes us later.
    _dropNotifiers();
}

Subscription MQTTClient::listenUpdates(std::function<void(const MQTTMessage&)> listener)
{
    _updatesListener = std::move(listener);
    QPointer<MQTTClient> self(this);
    return Subscription([self] {
        if (self) self->_updatesListener = nullptr;
    });
}

Subscription MQTTClient::listenPublished(std::function<void()> listener)
{
    _publishedListener = std::move(listener);
    QPointer<MQTTClient> self(this);
    return Subscription([self] {
        if (self) self->_publishedListener = nullptr;
    });
}

void MQTTClient::connect(SSL_CTX* context, int keepAliveSeconds)
{
    CallScope scope(this);
    if (_state != State::idle) throw Error(QStringLiteral("Relay client: a client makes one attempt only"));
    auto check = [](int rc) {
        if (rc != MOSQ_ERR_SUCCESS) throw Error(QStringLiteral("Relay client: %1").arg(errorText(rc)));
    };
    check(mosquitto_int_option(_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V31));
    // Our context as it is: no platform roots, none of libmosquitto's defaults
    // on top (the host name check is part of the context itself).
    check(mosquitto_int_option(_mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 0));
    check(mosquitto_int_option(_mosq, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0));
    check(mosquitto_void_option(_mosq, MOSQ_OPT_SSL_CTX, context));
    check(mosquitto_int_option(_mosq, MOSQ_OPT_TCP_NODELAY, 1));
    const QByteArray host = _host.toUtf8();
    check(mosquitto_connect_async(_mosq, host.constData(), _port, keepAliveSeconds));
    _state = State::connecting;
    _miscTimer = Timer::periodic(kMiscPeriodMs, [this] { _onMisc(); });
    _afterLoop(MOSQ_ERR_SUCCESS);
}

void MQTTClient::disconnect()
{
    CallScope scope(this);
    if (_state != State::connecting && _state != State::connected) return;
    _disconnectRequested = true;
    const bool wasConnected = _state == State::connected;
    mosquitto_disconnect(_mosq);
    // Hand the goodbye to the socket if it can take it now (never from inside
    // one of libmosquitto's own callbacks); as far as we are concerned the
    // connection is over either way.
    if (wasConnected && _depth == 1 && mosquitto_socket(_mosq) >= 0 && mosquitto_want_write(_mosq))
        mosquitto_loop_write(_mosq, 1);
    _closed(MOSQ_ERR_SUCCESS);
    _afterLoop(MOSQ_ERR_SUCCESS);
}

void MQTTClient::subscribe(const QString& topic, int qos)
{
    CallScope scope(this);
    int mid = 0;
    const QByteArray name = topic.toUtf8();
    const int rc = mosquitto_subscribe(_mosq, &mid, name.constData(), qos);
    if (rc != MOSQ_ERR_SUCCESS) throw Error(QStringLiteral("Relay subscription failed: %1").arg(errorText(rc)));
    _pendingSubscriptions.insert(mid, topic);
    _afterLoop(rc);
}

void MQTTClient::unsubscribe(const QString& topic)
{
    CallScope scope(this);
    const QByteArray name = topic.toUtf8();
    const int rc = mosquitto_unsubscribe(_mosq, nullptr, name.constData());
    if (rc != MOSQ_ERR_SUCCESS) throw Error(QStringLiteral("Relay unsubscription failed: %1").arg(errorText(rc)));
    _afterLoop(rc);
}

void MQTTClient::publish(const QString& topic, const QByteArray& payload, int qos, bool retain)
{
    CallScope scope(this);
    const QByteArray name = topic.toUtf8();
    const int rc = mosquitto_publish(_mosq, nullptr, name.constData(), static_cast<int>(payload.size()),
                                     payload.constData(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) throw Error(QStringLiteral("Relay publication failed: %1").arg(errorText(rc)));
    _afterLoop(rc);
}

bool MQTTClient::_handshaking() const
{
    if (_state != State::connecting) return false;
    auto* ssl = static_cast<SSL*>(mosquitto_ssl_get(_mosq));
    return !ssl || !SSL_is_init_finished(ssl);
}

// Moves the TCP connect and the TLS handshake on, whichever way the socket woke us.
void MQTTClient::_driveHandshake()
{
    const int fd = mosquitto_socket(_mosq);
    switch (tcpConnectState(fd)) {
    case TcpConnect::pending:
        _syncNotifiers();
        return;
    case TcpConnect::failed:
        _closed(MOSQ_ERR_ERRNO, connectFailure(fd));
        _afterLoop(MOSQ_ERR_SUCCESS);
        return;
    case TcpConnect::open:
        break;
    }
    auto* ssl = static_cast<SSL*>(mosquitto_ssl_get(_mosq));
    // The read step resumes a handshake in progress; without TLS state yet,
    // the write step takes the connect on.
    _afterLoop(ssl ? mosquitto_loop_read(_mosq, 1) : mosquitto_loop_write(_mosq, 1));
}

void MQTTClient::_onReadable()
{
    CallScope scope(this);
    if (_released) return;
    if (_handshaking()) {
        _driveHandshake();
        return;
    }
    int rc = mosquitto_loop_read(_mosq, 1);
    // Read on while more is waiting, within a bound so that a flood cannot
    // starve the rest of the event loop. Records that TLS has already taken
    // off the socket would not wake the notifier again.
    for (int more = 0; more < kReadBurst && rc == MOSQ_ERR_SUCCESS && !_released; ++more) {
        auto* ssl = static_cast<SSL*>(mosquitto_ssl_get(_mosq));
        const int fd = mosquitto_socket(_mosq);
        int waiting = 0;
        if (fd < 0 || ((!ssl || SSL_pending(ssl) <= 0) && (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0)))
            break;
        if (_holdingTooMuch) break;
        rc = mosquitto_loop_read(_mosq, 1);
    }
    _afterLoop(rc);
}

void MQTTClient::_onWritable()
{
    CallScope scope(this);
    if (_released) return;
    if (_handshaking()) {
        _driveHandshake();
        return;
    }
    _afterLoop(mosquitto_loop_write(_mosq, 1));
}

void MQTTClient::_onMisc()
{
    CallScope scope(this);
    if (_released) return;
    _afterLoop(mosquitto_loop_misc(_mosq));
}

void MQTTClient::_afterLoop(int rc)
{
    if (_released) return;
    if (_dropIfHoldingTooMuch()) return;
    // Some failures close the socket without a disconnect callback.
    if (mosquitto_socket(_mosq) < 0) _closed(rc == MOSQ_ERR_SUCCESS ? MOSQ_ERR_CONN_LOST : rc);
    if (_released) return;
    if (_state == State::closed) {
        // A socket that failed stays readable and writable: watching it would spin.
        _dropNotifiers();
        _miscTimer.cancel();
        return;
    }
    _syncNotifiers();
}

void MQTTClient::_syncNotifiers()
{
    const int fd = mosquitto_socket(_mosq);
    if (fd < 0) {
        _dropNotifiers();
        return;
    }
    if (!_readNotifier || _readNotifier->socket() != fd) {
        _dropNotifiers();
        _readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        QObject::connect(_readNotifier, &QSocketNotifier::activated, this, &MQTTClient::_onReadable);
        _writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        QObject::connect(_writeNotifier, &QSocketNotifier::activated, this, &MQTTClient::_onWritable);
    }
    bool wantWrite = mosquitto_want_write(_mosq);
    if (_handshaking()) {
        // Writability tells that a pending TCP connect completed; after that,
        // only what the TLS layer waits for, or the queued CONNECT would keep
        // the notifier firing while the handshake waits for the broker.
        auto* ssl = static_cast<SSL*>(mosquitto_ssl_get(_mosq));
        if (tcpConnectState(fd) != TcpConnect::open)
            wantWrite = true;
        else if (ssl)
            wantWrite = SSL_want_write(ssl);
    }
    _writeNotifier->setEnabled(wantWrite);
}

void MQTTClient::_dropNotifiers()
{
    // One of them may be the notifier whose signal is being delivered now.
    for (QSocketNotifier** notifier : {&_readNotifier, &_writeNotifier}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            (*notifier)->deleteLater();
            *notifier = nullptr;
        }
    }
}

void MQTTClient::_closed(int rc, const QString& reason)
{
    const State was = _state;
    if (was != State::connecting && was != State::connected) return;
    _state = State::closed;
    if (was == State::connecting && !_disconnectRequested) {
        const QString text = !reason.isEmpty() ? reason : errorText(rc == MOSQ_ERR_SUCCESS ? MOSQ_ERR_CONN_LOST : rc);
        if (auto failed = onConnectFailed) failed(text);
    } else {
        if (auto disconnected = onDisconnected) disconnected();
    }
}

// Ends the connection of a broker that held back too many publications (its
// socket is shut already); true when it did, and the loop's follow-up has run.
bool MQTTClient::_dropIfHoldingTooMuch()
{
    if (!_holdingTooMuch || _state != State::connected) return false;
    disconnect();
    return true;
}

// Follows libmosquitto's account of QoS 2 publications through its log lines:
// "... received PUBLISH (d0, q2, r0, m7, 'topic', ... (123 bytes))" when one
// is held, "... received PUBREL (Mid: 7)" when it is released. A line cut short
// (libmosquitto bounds its log lines, and the topic is the broker's) hides the
// size: such a publication counts at the payload limit.
void MQTTClient::_countHeld(const char* text)
{
    if (const char* at = std::strstr(text, " received PUBLISH (d")) {
        int dup = 0, qos = 0, retain = 0, mid = 0;
        if (std::sscanf(at, " received PUBLISH (d%d, q%d, r%d, m%d,", &dup, &qos, &retain, &mid) != 4 || qos != 2)
            return;
        qint64 bytes = kMaxPayloadBytes;
        const std::string_view line(text);
        constexpr std::string_view tail(" bytes))");
        if (line.size() > tail.size() && line.substr(line.size() - tail.size()) == tail) {
            const size_t open = line.rfind('(', line.size() - tail.size());
            long long given = -1;
            if (open != std::string_view::npos && std::sscanf(text + open, "(%lld bytes))", &given) == 1 && given >= 0)
                bytes = given;
        }
        _held[mid].append(bytes);
        ++_heldCount;
        _heldBytes += bytes;
        if (!_holdingTooMuch && (_heldCount > kMaxHeldPublications || _heldBytes > kMaxHeldBytes)) {
            _holdingTooMuch = true;
            log(QStringLiteral("Relay broker holds back %1 publications (%2 bytes) without their release: "
                               "dropping the connection")
                    .arg(_heldCount)
                    .arg(_heldBytes));
            // libmosquitto reads on within this very call while packets wait;
            // a shut socket ends that read at once.
            const int fd = mosquitto_socket(_mosq);
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        }
        return;
    }
    if (const char* at = std::strstr(text, " received PUBREL (Mid: ")) {
        int mid = 0;
        if (std::sscanf(at, " received PUBREL (Mid: %d)", &mid) != 1) return;
        auto found = _held.find(mid);
        if (found == _held.end()) return;
        _heldBytes -= found->takeFirst();
        --_heldCount;
        if (found->isEmpty()) _held.erase(found);
    }
}

// The callbacks below run inside one of our own calls into libmosquitto on the
// main thread (never on a thread of libmosquitto's, which we do not start).
// No exception may cross back into C.

void MQTTClient::_connectCallback(struct mosquitto*, void* self, int rc)
{
    Q_ASSERT(onMainThread());
    auto* client = static_cast<MQTTClient*>(self);
    if (client->_released || client->_state != State::connecting) return;
    try {
        if (rc == 0) {
            client->_state = State::connected;
            if (auto connected = client->onConnected) connected();
        } else {
            client->_state = State::closed;
            if (auto failed = client->onConnectFailed) failed(QString::fromUtf8(mosquitto_connack_string(rc)));
        }
    } catch (const std::exception& e) {
        log(QString::fromUtf8(e.what()));
    }
}

void MQTTClient::_disconnectCallback(struct mosquitto*, void* self, int rc)
{
    Q_ASSERT(onMainThread());
    auto* client = static_cast<MQTTClient*>(self);
    if (client->_released) return;
    try {
        client->_closed(rc);
    } catch (const std::exception& e) {
        log(QString::fromUtf8(e.what()));
    }
}

void MQTTClient::_messageCallback(struct mosquitto*, void* self, const struct mosquitto_message* message)
{
    Q_ASSERT(onMainThread());
    auto* client = static_cast<MQTTClient*>(self);
    if (client->_released || client->_state != State::connected || !message) return;
    auto listener = client->_updatesListener;
    if (!listener) return;
    if (message->payloadlen < 0 || message->payloadlen > kMaxPayloadBytes) {
        log(QStringLiteral("Relay publication of %1 bytes refused (larger than %2 bytes)")
                .arg(message->payloadlen)
                .arg(kMaxPayloadBytes));
        return;
    }
    try {
        MQTTMessage received;
        received.topic = QString::fromUtf8(message->topic);
        received.payload = QByteArray(static_cast<const char*>(message->payload), message->payloadlen);
        listener(received);
    } catch (const std::exception& e) {
        log(QString::fromUtf8(e.what()));
    }
}

void MQTTClient::_publishCallback(struct mosquitto*, void* self, int)
{
    Q_ASSERT(onMainThread());
    auto* client = static_cast<MQTTClient*>(self);
    if (client->_released) return;
    try {
        if (auto listener = client->_publishedListener) listener();
    } catch (const std::exception& e) {
        log(QString::fromUtf8(e.what()));
    }
}

void MQTTClient::_subscribeCallback(struct mosquitto*, void* self, int mid, int, const int*)
{
    Q_ASSERT(onMainThread());
    auto* client = static_cast<MQTTClient*>(self);
    if (client->_released) return;
    const QString topic = client->_pendingSubscriptions.take(mid);
    try {
        if (auto subscribed = client->onSubscribed) subscribed(topic);
    } catch (const std::exception& e) {
        log(QString::fromUtf8(e.what()));
    }
}

void MQTTClient::_logCallback(struct mosquitto*, void* self, int level, const char* text)
{
    auto* client = static_cast<MQTTClient*>(self);
    if (client->_released || level != MOSQ_LOG_DEBUG || !text) return;
    client->_countHeld(text);
    if (!std::strstr(text, "received PINGRESP")) return;
    try {
        if (auto pong = client->pongCallback) pong();
    } catch (const std::exception& e) {
        log(QString::fromUtf8(e.what()));
    }
}

} // namespace vx
