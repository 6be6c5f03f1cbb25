#include "test_pki.h"

#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace vx::test {
namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* what)
{
    if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

KeyPtr newKey(bool rsa)
{
    KeyPtr key(rsa ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048))
                   : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "key generation");
    return key;
}

QByteArray bioBytes(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

QByteArray certPem(X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
    return bioBytes(bio.get());
}

QByteArray keyPem(EVP_PKEY* key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
    return bioBytes(bio.get());
}

CertPtr readCert(const QByteArray& pem)
{
    BioPtr bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    check(cert != nullptr, "read certificate");
    return cert;
}

KeyPtr readKey(const QByteArray& pem)
{
    BioPtr bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    check(key != nullptr, "read key");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const QByteArray& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.constData());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Signs a certificate for `key`; issued by itself when issuer is null.
CertPtr makeCert(EVP_PKEY* key, const QString& commonName, X509* issuer, EVP_PKEY* issuerKey,
                 const QList<std::pair<int, QByteArray>>& extensions)
{
    CertPtr cert(X509_new());
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    const QByteArray cn = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Vantyx tests"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.constData()), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert.get();
    for (const auto& [nid, value] : extensions)
        addExtension(cert.get(), signer, nid, value);
    check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "sign");
    return cert;
}

} // namespace

Identity TestPki::makeCa(const QString& commonName)
{
    KeyPtr key = newKey(false);
    CertPtr cert = makeCert(key.get(), commonName, nullptr, nullptr,
                            {{NID_basic_constraints, "critical,CA:TRUE"},
                             {NID_key_usage, "critical,keyCertSign,cRLSign"},
                             {NID_subject_key_identifier, "hash"}});
    return {certPem(cert.get()), keyPem(key.get())};
}

Identity TestPki::makeLeaf(const Identity& issuer, const QString& commonName, const QStringList& names, bool server,
                           bool rsa)
{
    CertPtr issuerCert = readCert(issuer.certificate);
    KeyPtr issuerKey = readKey(issuer.privateKey);
    KeyPtr key = newKey(rsa);
    QList<std::pair<int, QByteArray>> extensions{
        {NID_basic_constraints, "critical,CA:FALSE"},
        {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
        {NID_ext_key_usage, server ? "serverAuth" : "clientAuth"},
        {NID_authority_key_identifier, "keyid"},
    };
    if (!names.isEmpty()) extensions.append({NID_subject_alt_name, names.join(QLatin1Char(',')).toUtf8()});
    CertPtr cert = makeCert(key.get(), commonName, issuerCert.get(), issuerKey.get(), extensions);
    return {certPem(cert.get()), keyPem(key.get())};
}

TestPki::TestPki()
{
    ca = makeCa(QStringLiteral("Vantyx Test Relay CA"));
    broker = makeLeaf(ca, QStringLiteral("localhost"),
                      {QStringLiteral("DNS:localhost"), QStringLiteral("IP:127.0.0.1")}, true, false);
    wrongHostBroker = makeLeaf(ca, QStringLiteral("relay.elsewhere.invalid"),
                               {QStringLiteral("DNS:relay.elsewhere.invalid")}, true, false);
    desktop = makeLeaf(ca, QStringLiteral("desktop-under-test"), {}, false, true);
    phone = makeLeaf(ca, QStringLiteral("phone"), {}, false, false);
    foreignCa = makeCa(QStringLiteral("Foreign CA"));
    foreignDesktop = makeLeaf(foreignCa, QStringLiteral("desktop-under-test"), {}, false, true);
}

} // namespace vx::test
