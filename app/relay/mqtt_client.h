#pragma once

#include "relay/relay_manager.h"
#include "util/broadcast_channel.h"
#include "util/time_source.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

struct mosquitto;
struct mosquitto_message;
class QSocketNotifier;
using SSL_CTX = struct ssl_ctx_st;

namespace vx {

// One connection attempt to the relay broker on libmosquitto, driven entirely
// from the Qt main thread: socket notifiers call mosquitto_loop_read and
// mosquitto_loop_write, a one-second timer calls mosquitto_loop_misc (keep-alive
// pings). libmosquitto never runs a thread of its own and never reconnects by
// itself, so every callback below runs on the main thread, from within one of
// this object's calls.
//
// Connecting takes care: libmosquitto starts the TLS handshake while the TCP
// connect may still be in progress, and only its read step resumes that
// handshake. So until the handshake is over the client watches the socket
// itself: writability while the TCP connect is pending, then whatever the TLS
// layer waits for, and every event resumes the handshake through the read step.
// A connect that the kernel reports failed ends the attempt at once.
//
// The host must be an address: name resolution is the owner's job, off the
// main thread (libmosquitto would resolve with a blocking call).
//
// A client lives for one attempt: when it is lost, the owner makes a new one.
// Drop it through MQTTClient::Ptr: callbacks stop at once, and the libmosquitto
// handle is freed as soon as no call into it is on the stack.
class MQTTClient : public QObject {
    Q_OBJECT

public:
    struct Release {
        void operator()(MQTTClient* client) const { client->release(); }
    };
    using Ptr = std::unique_ptr<MQTTClient, Release>;

    // MQTT 3.1 ("MQIsdp", level 3), clean session, no will, no user name.
    static Ptr create(const QString& host, int port, const QString& clientIdentifier);

    // Largest publication passed on; a larger one is dropped unread by us (the
    // connection stays up). Above the initial data of a phone with thousands of
    // conversations, each with its newest messages.
    static constexpr qsizetype kMaxPayloadBytes = qsizetype{64} * 1024 * 1024;
    // A publication at QoS 2 is held by libmosquitto from its PUBLISH until the
    // broker releases it (PUBREL); nothing reaches us before that. A broker
    // that holds back more than these, in number or in bytes, is cut off, and
    // the owner reconnects as after any loss. Well above what a broker keeps in
    // flight (a few dozen publications, one initial data of the largest size).
    static constexpr int kMaxHeldPublications = 64;
    static constexpr qint64 kMaxHeldBytes = 2 * qint64{kMaxPayloadBytes};

    // Registered callbacks; any may be empty.
    std::function<void()> onConnected;                         // the broker accepted the connection
    std::function<void(const QString& error)> onConnectFailed; // the attempt failed before that
    std::function<void()> onDisconnected;                      // an accepted connection ended
    std::function<void()> onAutoReconnect;                     // the client reconnected by itself
    std::function<void(const QString& topic)> onSubscribed;    // a subscription was acknowledged
    std::function<void()> pongCallback;                        // the broker answered a ping

    // Listeners on received publications and on completed publications of our own.
    [[nodiscard]] Subscription listenUpdates(std::function<void(const MQTTMessage&)> listener);
    [[nodiscard]] Subscription listenPublished(std::function<void()> listener);

    // Starts connecting over TLS with `context` (the client keeps its own
    // reference); returns at once. Throws vx::Error when the attempt cannot start.
    void connect(SSL_CTX* context, int keepAliveSeconds);
    // Tells the broker goodbye and closes; reports through onDisconnected when
    // the connection had been accepted.
    void disconnect();
    bool isConnected() const { return _state == State::connected; }

    // Each throws vx::Error when libmosquitto refuses.
    void subscribe(const QString& topic, int qos);
    void unsubscribe(const QString& topic);
    void publish(const QString& topic, const QByteArray& payload, int qos, bool retain);

private:
    enum class State { idle, connecting, connected, closed };
    class CallScope;

    MQTTClient(const QString& host, int port, const QString& clientIdentifier);
    ~MQTTClient() override;
    void release();

    void _onReadable();
    void _onWritable();
    bool _handshaking() const;
    void _driveHandshake();
    void _onMisc();
    void _afterLoop(int rc);
    void _syncNotifiers();
    void _dropNotifiers();
    void _closed(int rc, const QString& reason = {});
    void _countHeld(const char* text);
    bool _dropIfHoldingTooMuch();

    static void _connectCallback(struct mosquitto*, void* self, int rc);
    static void _disconnectCallback(struct mosquitto*, void* self, int rc);
    static void _messageCallback(struct mosquitto*, void* self, const struct mosquitto_message* message);
    static void _publishCallback(struct mosquitto*, void* self, int mid);
    static void _subscribeCallback(struct mosquitto*, void* self, int mid, int count, const int* granted);
    static void _logCallback(struct mosquitto*, void* self, int level, const char* text);

    struct mosquitto* _mosq = nullptr;
    QString _host;
    int _port = 0;
    State _state = State::idle;
    bool _released = false;
    bool _disconnectRequested = false;
    int _depth = 0;
    QSocketNotifier* _readNotifier = nullptr;
    QSocketNotifier* _writeNotifier = nullptr;
    Timer _miscTimer;
    QHash<int, QString> _pendingSubscriptions;
    // Sizes of the publications held without their release, by message id (a
    // broker may reuse an id; libmosquitto then holds both).
    QHash<int, QList<qint64>> _held;
    int _heldCount = 0;
    qint64 _heldBytes = 0;
    bool _holdingTooMuch = false;
    std::function<void(const MQTTMessage&)> _updatesListener;
    std::function<void()> _publishedListener;
};

} // namespace vx
