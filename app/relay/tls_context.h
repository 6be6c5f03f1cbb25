#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

using SSL_CTX = struct ssl_ctx_st;

namespace vx {

struct SslContextDeleter {
    void operator()(SSL_CTX* context) const;
};
using SslContextPtr = std::unique_ptr<SSL_CTX, SslContextDeleter>;

// A fresh client TLS context built from PEM buffers in memory: it trusts only
// `trustedCertificates` (never the platform's roots), presents
// `certificateChain` with `privateKey` when both are given, and accepts a
// server only if its certificate chains to a trusted certificate and names
// `host` (a DNS name or an IP address). Nothing touches the disk. Throws
// vx::Error when the material does not load.
SslContextPtr makeClientTlsContext(const QByteArray& certificateChain, const QByteArray& privateKey,
                                   const QByteArray& trustedCertificates, const QString& host);

} // namespace vx
