#include "relay/tls_context.h"

#include "util/errors.h"

#include <QHostAddress>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace vx {
namespace {

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

struct PKeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// Reads straight from the caller's buffer; OpenSSL makes no copy of it.
BioPtr readOnlyBio(const QByteArray& bytes)
{
    BioPtr bio(BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size())));
    if (!bio) throw Error(QStringLiteral("Relay TLS: out of memory"));
    return bio;
}

[[noreturn]] void fail(const QString& what)
{
    // OpenSSL's queue only names the failing step; it never holds key bytes.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    QString reason;
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        reason = QStringLiteral(" (%1)").arg(QString::fromLatin1(buffer));
    }
    throw Error(QStringLiteral("Relay TLS: %1%2").arg(what, reason));
}

// Every certificate of a PEM buffer, in order.
std::vector<X509Ptr> readCertificates(const QByteArray& pem)
{
    std::vector<X509Ptr> out;
    BioPtr bio = readOnlyBio(pem);
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
        out.emplace_back(cert);
    // The loop ends on "no start line" at the end of the buffer; that is no error.
    ERR_clear_error();
    return out;
}

} // namespace

void SslContextDeleter::operator()(SSL_CTX* context) const
{
    SSL_CTX_free(context);
}

SslContextPtr makeClientTlsContext(const QByteArray& certificateChain, const QByteArray& privateKey,
                                   const QByteArray& trustedCertificates, const QString& host)
{
    ERR_clear_error();
    SslContextPtr context(SSL_CTX_new(TLS_client_method()));
    if (!context) fail(QStringLiteral("cannot create a context"));
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);

    // Trust: exactly the pairing's certificates. A context starts with an empty
    // store, and the platform's roots are never loaded into it.
    const auto trusted = readCertificates(trustedCertificates);
    if (trusted.empty()) fail(QStringLiteral("no trusted certificate"));
    X509_STORE* store = SSL_CTX_get_cert_store(context.get());
    for (const auto& cert : trusted) {
        if (X509_STORE_add_cert(store, cert.get()) != 1) fail(QStringLiteral("cannot add a trusted certificate"));
    }

    // Identity: the first certificate of the chain is ours, the rest go with it.
    if (!certificateChain.isEmpty() || !privateKey.isEmpty()) {
        auto chain = readCertificates(certificateChain);
        if (chain.empty()) fail(QStringLiteral("the client certificate does not load"));
        if (SSL_CTX_use_certificate(context.get(), chain.front().get()) != 1)
            fail(QStringLiteral("the client certificate is not usable"));
        for (std::size_t i = 1; i < chain.size(); ++i) {
            if (SSL_CTX_add1_chain_cert(context.get(), chain[i].get()) != 1)
                fail(QStringLiteral("cannot add a chain certificate"));
        }
        BioPtr keyBio = readOnlyBio(privateKey);
        std::unique_ptr<EVP_PKEY, PKeyDeleter> key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
        if (!key) fail(QStringLiteral("the private key does not load"));
        if (SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1 || SSL_CTX_check_private_key(context.get()) != 1)
            fail(QStringLiteral("the private key does not match the client certificate"));
    }

    // The server must chain to a trusted certificate and carry the host's name.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const QByteArray name = host.toUtf8();
    const bool isAddress = !QHostAddress(host).isNull();
    const int named = isAddress
                          ? X509_VERIFY_PARAM_set1_ip_asc(param, name.constData())
                          : X509_VERIFY_PARAM_set1_host(param, name.constData(), static_cast<size_t>(name.size()));
    if (name.isEmpty() || named != 1) fail(QStringLiteral("cannot check the host name"));
    return context;
}

} // namespace vx
