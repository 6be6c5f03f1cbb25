#include "https_stub.h"

#include "util/settings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace vx::test {

const LocalIdentity& LocalIdentity::get()
{
    static const LocalIdentity identity = [] {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> rsa(EVP_RSA_gen(2048), EVP_PKEY_free);
        std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
        X509_set_pubkey(cert.get(), rsa.get());
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert.get(), name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
        for (const auto& [nid, value] :
             {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
            X509_add_ext(cert.get(), ext, -1);
            X509_EXTENSION_free(ext);
        }
        X509_sign(cert.get(), rsa.get(), EVP_sha256());

        auto toPem = [](auto write) {
            BIO* bio = BIO_new(BIO_s_mem());
            write(bio);
            char* data = nullptr;
            const long length = BIO_get_mem_data(bio, &data);
            QByteArray out(data, length);
            BIO_free(bio);
            return out;
        };
        LocalIdentity out;
        out.certificate = QSslCertificate(toPem([&](BIO* b) { PEM_write_bio_X509(b, cert.get()); }), QSsl::Pem);
        out.key = QSslKey(
            toPem([&](BIO* b) { PEM_write_bio_PrivateKey(b, rsa.get(), nullptr, nullptr, 0, nullptr, nullptr); }),
            QSsl::Rsa, QSsl::Pem);
        return out;
    }();
    return identity;
}

QJsonObject HttpsStub::Request::json() const
{
    return QJsonDocument::fromJson(body).object();
}

HttpsStub::Reply HttpsStub::Reply::json(const QJsonObject& object, int status)
{
    Reply reply;
    reply.status = status;
    reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return reply;
}

HttpsStub::HttpsStub() : _server(new QSslServer(this))
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(LocalIdentity::get().certificate);
    config.setPrivateKey(LocalIdentity::get().key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    _server->setSslConfiguration(config);
    connect(_server, &QSslServer::pendingConnectionAvailable, this, [this] {
        while (auto* socket = qobject_cast<QSslSocket*>(_server->nextPendingConnection())) {
            socket->setParent(this);
            connect(socket, &QSslSocket::readyRead, this, [this, socket] { onReadable(socket); });
            connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    if (!_server->listen(QHostAddress::LocalHost)) qFatal("stub could not listen");
}

HttpsStub::~HttpsStub()
{
    for (const auto& socket : std::as_const(_stalled))
        if (socket) socket->abort();
}

QUrl HttpsStub::url() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(_server->serverPort()));
}

QList<HttpsStub::Request> HttpsStub::requestsTo(const QByteArray& path) const
{
    QList<Request> out;
    for (const Request& r : _requests)
        if (r.path == path) out << r;
    return out;
}

void HttpsStub::useForPairing() const
{
    settings().pairingUrl = url();
    settings().pairingCaCertificates = {LocalIdentity::get().certificate};
}

void HttpsStub::onReadable(QSslSocket* socket)
{
    QByteArray& buffer = _buffers[socket];
    buffer += socket->readAll();
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return;
    Request request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() < headerEnd + 4 + length) return;
    request.body = buffer.mid(headerEnd + 4, length);
    _buffers.remove(socket);
    _requests << request;

    const auto handler = _handlers.value(request.path);
    const Reply reply = handler ? handler(request) : Reply::json({}, 404);
    switch (reply.kind) {
    case Reply::Stall:
        _stalled << socket;
        return;
    case Reply::Close:
        socket->abort();
        return;
    case Reply::Answer:
        break;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Stub\r\n";
    out += "Content-Type: " + reply.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += reply.body;
    socket->write(out);
    socket->disconnectFromHost();
}

quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace vx::test
