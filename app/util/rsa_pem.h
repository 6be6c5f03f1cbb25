#pragma once

#include <QString>
#include <memory>

struct evp_pkey_st;

namespace vx {

// One RSA key held by OpenSSL; the public and the private half of a pair
// share the same key object.
class RsaKey {
public:
    RsaKey() = default;
    explicit RsaKey(std::shared_ptr<evp_pkey_st> key) : _key(std::move(key)) {}
    evp_pkey_st* get() const { return _key.get(); }
    bool isNull() const { return !_key; }

private:
    std::shared_ptr<evp_pkey_st> _key;
};

struct RsaKeyPair {
    RsaKey publicKey;
    RsaKey privateKey;
};

// The desktop's RSA key for the relay's TLS client certificate, and its PEM
// texts: the whole DER on one base64 line between the begin and end lines,
// CR LF between the three lines, no line end after the last.
class RsaKeyHelper {
public:
    static constexpr int kModulusBits = 2048;

    // A new 2048-bit key with public exponent 65537 from OpenSSL's secure
    // generator. Throws vx::Error when OpenSSL fails.
    static RsaKeyPair generateKeyPair();

    // "PUBLIC KEY": X.509 SubjectPublicKeyInfo (rsaEncryption, PKCS#1 RSAPublicKey).
    static QString encodePublicKeyToPem(const RsaKey& publicKey);
    // "PRIVATE KEY": PKCS#8 PrivateKeyInfo holding the PKCS#1 RSAPrivateKey.
    static QString encodePrivateKeyToPem(const RsaKey& privateKey);
};

} // namespace vx
