#pragma once

#include "util/rsa_pem.h"

#include <QFuture>
#include <functional>

namespace vx {

// RSA keys for the pairing poll, made on a worker thread so that the window
// keeps painting while OpenSSL searches for primes (about half a second).
// prepare() starts the next key ahead of need; take() hands it over (starting
// one first when none is under way). Called from the main thread only.
class RsaKeySupply {
public:
    static void prepare();
    static QFuture<RsaKeyPair> take();
    // Waits for a key still being made (at exit: the thread must end first).
    static void finish();

    // What makes a key on the worker thread: RsaKeyHelper::generateKeyPair
    // unless another maker is set (tests hand in a key made once). An empty
    // maker restores the generator; keys already under way are kept.
    using Maker = std::function<RsaKeyPair()>;
    static void setMaker(Maker maker);
};

} // namespace vx
