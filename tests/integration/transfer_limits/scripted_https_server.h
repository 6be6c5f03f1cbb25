#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslServer>
#include <QTcpServer>
#include <QUrl>
#include <functional>
#include <memory>

class QSslSocket;

namespace vx::test {

// An HTTPS server whose answers the test writes: a stand-in for an object
// store that misbehaves. Each complete request goes to `handler`, which writes
// whatever bytes it likes to the socket (or nothing: a stall). It presents a
// certificate the client trusts and asks for, but does not check, a client
// certificate. Connections are kept alive; requests on one are taken in order.
class ScriptedHttpsServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;                       // empty when the body was left unread
    };
    using Handler = std::function<void(const Request& request, QSslSocket& socket)>;

    ScriptedHttpsServer();
    ~ScriptedHttpsServer() override;

    // Listens on 127.0.0.1 with this certificate and key (PEM).
    bool listen(const QByteArray& certificatePem, const QByteArray& keyPem);
    quint16 port() const { return _server.serverPort(); }
    // https://<host>:<port>/
    QUrl url(const QString& host = QStringLiteral("127.0.0.1")) const;

    Handler handler;
    // Requests of this method are handed over at their head and their body
    // is never read, so that the sender's data backs up in the network.
    QByteArray leaveBodyUnread;
    QList<Request> requests;
    int connections = 0;

    // A whole answer: status line, the headers, Content-Length and the body.
    static QByteArray answer(int status, const QList<std::pair<QByteArray, QByteArray>>& headers,
                             const QByteArray& body = {});
    // Writes zero bytes to the socket for as long as the peer reads them,
    // counting them in `sent`.
    static void streamForever(QSslSocket& socket, std::shared_ptr<qint64> sent);

private:
    struct Connection;
    void onConnection();
    void take(Connection& connection);

    QSslServer _server;
    QList<std::shared_ptr<Connection>> _open;
};

// A plain TCP listener on 127.0.0.1 that counts who knocks and answers nobody:
// proves that a client did not go somewhere.
class KnockCounter : public QObject {
    Q_OBJECT
public:
    KnockCounter();
    quint16 port() const { return _server.serverPort(); }
    int knocks = 0;

private:
    QTcpServer _server;
};

} // namespace vx::test
