#include "util/rsa_pem.h"

#include "util/errors.h"

#include <QByteArray>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace vx {
namespace {

struct CtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct Pkcs8Free {
    void operator()(PKCS8_PRIV_KEY_INFO* info) const { PKCS8_PRIV_KEY_INFO_free(info); }
};

QString pem(const char* label, const QByteArray& der)
{
    QString text;
    text += QStringLiteral("-----BEGIN %1-----\r\n").arg(QLatin1String(label));
    text += QString::fromLatin1(der.toBase64());
    text += QStringLiteral("\r\n-----END %1-----").arg(QLatin1String(label));
    return text;
}

// Copies the DER out of OpenSSL's buffer and wipes the buffer.
QByteArray takeDer(unsigned char* der, int length)
{
    QByteArray out(reinterpret_cast<const char*>(der), length);
    OPENSSL_clear_free(der, static_cast<size_t>(length));
    return out;
}

} // namespace

RsaKeyPair RsaKeyHelper::generateKeyPair()
{
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    std::unique_ptr<BIGNUM, BnFree> exponent(BN_new());
    if (!ctx || !exponent || BN_set_word(exponent.get(), RSA_F4) != 1 || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), kModulusBits) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) != 1)
        throw Error(QStringLiteral("RSA key generation could not start"));
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &raw) != 1 || !raw) throw Error(QStringLiteral("RSA key generation failed"));
    const std::shared_ptr<evp_pkey_st> key(raw, EVP_PKEY_free);
    return RsaKeyPair{RsaKey(key), RsaKey(key)};
}

QString RsaKeyHelper::encodePublicKeyToPem(const RsaKey& publicKey)
{
    if (publicKey.isNull()) throw Error(QStringLiteral("No RSA public key"));
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(publicKey.get(), &der);
    if (length <= 0 || !der) throw Error(QStringLiteral("RSA public key could not be encoded"));
    return pem("PUBLIC KEY", takeDer(der, length));
}

QString RsaKeyHelper::encodePrivateKeyToPem(const RsaKey& privateKey)
{
    if (privateKey.isNull()) throw Error(QStringLiteral("No RSA private key"));
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Free> info(EVP_PKEY2PKCS8(privateKey.get()));
    if (!info) throw Error(QStringLiteral("RSA private key could not be encoded"));
    unsigned char* der = nullptr;
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
    if (length <= 0 || !der) throw Error(QStringLiteral("RSA private key could not be encoded"));
    return pem("PRIVATE KEY", takeDer(der, length));
}

} // namespace vx
