#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QUrl>
#include <functional>

class QSslServer;
class QSslSocket;

namespace vx::test {

// A certificate and key for 127.0.0.1, made afresh for a test run.
struct LocalIdentity {
    QSslCertificate certificate;
    QSslKey key;
    static const LocalIdentity& get();
};

// A small HTTPS/1.1 server on loopback that plays the pairing service: each
// request is recorded and answered by the handler of its path, which may also
// stall (never answer) or close the connection without an answer.
class HttpsStub : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        QJsonObject json() const;
    };
    struct Reply {
        enum Kind { Answer, Stall, Close } kind = Answer;
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json; charset=utf-8";
        static Reply json(const QJsonObject& object, int status = 200);
        static Reply stall() { return Reply{Stall, 0, {}, {}}; }
        static Reply close() { return Reply{Close, 0, {}, {}}; }
    };
    using Handler = std::function<Reply(const Request&)>;

    HttpsStub();
    ~HttpsStub() override;

    QUrl url() const;
    void on(const QByteArray& path, Handler handler) { _handlers.emplace(path, std::move(handler)); }
    const QList<Request>& requests() const { return _requests; }
    QList<Request> requestsTo(const QByteArray& path) const;
    // Points the pairing settings at this server and trusts its certificate.
    void useForPairing() const;

private:
    void onReadable(QSslSocket* socket);

    QSslServer* _server;
    QHash<QByteArray, Handler> _handlers;
    QList<Request> _requests;
    QHash<QSslSocket*, QByteArray> _buffers;
    QList<QPointer<QSslSocket>> _stalled;
};

// A port on loopback where nothing listens.
quint16 closedPort();

} // namespace vx::test
