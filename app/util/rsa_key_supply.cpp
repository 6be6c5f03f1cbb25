#include "util/rsa_key_supply.h"

#include "util/errors.h"

#include <QCoreApplication>
#include <QList>
#include <QPointer>
#include <QPromise>
#include <QThread>
#include <memory>
#include <optional>

namespace vx {
namespace {

struct Supply {
    std::optional<QFuture<RsaKeyPair>> next;
    QList<QPointer<QThread>> threads;
    bool waitsAtExit = false;
    RsaKeySupply::Maker maker;
};

Supply& supply()
{
    static Supply s;
    return s;
}

QFuture<RsaKeyPair> startKey()
{
    Supply& s = supply();
    auto promise = std::make_shared<QPromise<RsaKeyPair>>();
    QFuture<RsaKeyPair> future = promise->future();
    promise->start();
    // The key object is handed to the main thread whole; nothing else is shared.
    const RsaKeySupply::Maker make = s.maker ? s.maker : RsaKeySupply::Maker(&RsaKeyHelper::generateKeyPair);
    QThread* thread = QThread::create([promise, make] {
        try {
            promise->addResult(make());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    thread->setObjectName(QStringLiteral("rsa-key"));
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (!s.waitsAtExit) {
        // No key thread may outlive the application (OpenSSL is torn down at exit).
        s.waitsAtExit = true;
        qAddPostRoutine([] { RsaKeySupply::finish(); });
    }
    s.threads.removeAll(QPointer<QThread>());
    s.threads.append(thread);
    thread->start(QThread::LowPriority);
    return future;
}

} // namespace

void RsaKeySupply::prepare()
{
    Supply& s = supply();
    if (!s.next) s.next = startKey();
}

QFuture<RsaKeyPair> RsaKeySupply::take()
{
    Supply& s = supply();
    if (!s.next) s.next = startKey();
    QFuture<RsaKeyPair> out = *s.next;
    s.next.reset();
    return out;
}

void RsaKeySupply::setMaker(Maker maker)
{
    supply().maker = std::move(maker);
}

void RsaKeySupply::finish()
{
    for (const QPointer<QThread>& thread : supply().threads) {
        if (thread) thread->wait();
    }
}

} // namespace vx
