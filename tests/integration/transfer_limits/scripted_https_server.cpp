#include "scripted_https_server.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

namespace vx::test {

namespace {
constexpr qint64 kSocketBuffer = 64LL * 1024;
constexpr qint64 kStreamPiece = 64LL * 1024;
} // namespace

struct ScriptedHttpsServer::Connection {
    QSslSocket* socket = nullptr;
    QByteArray buffer;
    bool haveHead = false;
    Request pending;
    qint64 bodyLength = 0;
    bool stopped = false; // a body is left unread: nothing more is taken from this socket
};

ScriptedHttpsServer::ScriptedHttpsServer()
{
    connect(&_server, &QTcpServer::pendingConnectionAvailable, this, &ScriptedHttpsServer::onConnection);
}

ScriptedHttpsServer::~ScriptedHttpsServer()
{
    for (const auto& c : _open) {
        if (c->socket) c->socket->disconnect(this);
    }
}

bool ScriptedHttpsServer::listen(const QByteArray& certificatePem, const QByteArray& keyPem)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(certificatePem, QSsl::Pem));
    config.setPrivateKey(QSslKey(keyPem, QSsl::Rsa, QSsl::Pem));
    config.setPeerVerifyMode(QSslSocket::QueryPeer);
    if (config.localCertificate().isNull() || config.privateKey().isNull()) return false;
    _server.setSslConfiguration(config);
    return _server.listen(QHostAddress::LocalHost);
}

QUrl ScriptedHttpsServer::url(const QString& host) const
{
    return QUrl(QStringLiteral("https://%1:%2/").arg(host).arg(port()));
}

QByteArray ScriptedHttpsServer::answer(int status, const QList<std::pair<QByteArray, QByteArray>>& headers,
                                       const QByteArray& body)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n";
    for (const auto& [name, value] : headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    return out;
}

void ScriptedHttpsServer::streamForever(QSslSocket& socket, std::shared_ptr<qint64> sent)
{
    const QByteArray piece(kStreamPiece, '\0');
    auto more = [&socket, sent, piece] {
        // Keep a little queued; the rest waits until the peer reads.
        while (socket.state() == QAbstractSocket::ConnectedState &&
               socket.encryptedBytesToWrite() + socket.bytesToWrite() < 2 * kStreamPiece) {
            *sent += socket.write(piece);
        }
    };
    QObject::connect(&socket, &QSslSocket::encryptedBytesWritten, &socket, more);
    more();
}

void ScriptedHttpsServer::onConnection()
{
    while (_server.hasPendingConnections()) {
        auto* socket = qobject_cast<QSslSocket*>(_server.nextPendingConnection());
        if (!socket) continue;
        ++connections;
        socket->setReadBufferSize(kSocketBuffer);
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        _open << connection;
        connect(socket, &QSslSocket::readyRead, this, [this, connection] { take(*connection); });
        connect(socket, &QSslSocket::disconnected, this, [this, connection] {
            connection->socket->deleteLater();
            connection->socket = nullptr;
            _open.removeAll(connection);
        });
        take(*connection);
    }
}

void ScriptedHttpsServer::take(Connection& c)
{
    if (!c.socket || c.stopped) return;
    c.buffer += c.socket->readAll();
    while (true) {
        if (!c.haveHead) {
            const qsizetype end = c.buffer.indexOf("\r\n\r\n");
            if (end < 0) return;
            const QList<QByteArray> lines = c.buffer.left(end).split('\n');
            c.buffer.remove(0, end + 4);
            const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
            c.pending = Request{start.value(0), start.value(1), {}, {}};
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    c.pending.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                             lines[i].mid(colon + 1).trimmed());
            }
            c.bodyLength = c.pending.headers.value("content-length", "0").toLongLong();
            c.haveHead = true;
            if (!leaveBodyUnread.isEmpty() && c.pending.method == leaveBodyUnread && c.bodyLength > 0) {
                c.stopped = true;
                requests << c.pending;
                if (handler) handler(c.pending, *c.socket);
                return;
            }
        }
        if (c.buffer.size() < c.bodyLength) return;
        c.pending.body = c.buffer.left(c.bodyLength);
        c.buffer.remove(0, c.bodyLength);
        c.haveHead = false;
        requests << c.pending;
        if (handler) handler(c.pending, *c.socket);
        if (!c.socket) return;
    }
}

KnockCounter::KnockCounter()
{
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = _server.nextPendingConnection()) {
            ++knocks;
            socket->setParent(this);
        }
    });
    _server.listen(QHostAddress::LocalHost);
}

} // namespace vx::test
