#include "phone_test_client.h"

#include <QTest>
#include <sodium.h>

namespace vx::test {

namespace {

const unsigned char* bytes(const QByteArray& b)
{
    return reinterpret_cast<const unsigned char*>(b.constData());
}

} // namespace

PairingKeys::PairingKeys()
    : phonePublic(crypto_box_PUBLICKEYBYTES, '\0'), phoneSecret(crypto_box_SECRETKEYBYTES, '\0'),
      deskPublic(crypto_box_PUBLICKEYBYTES, '\0'), deskSecret(crypto_box_SECRETKEYBYTES, '\0')
{
    crypto_box_keypair(reinterpret_cast<unsigned char*>(phonePublic.data()),
                       reinterpret_cast<unsigned char*>(phoneSecret.data()));
    crypto_box_keypair(reinterpret_cast<unsigned char*>(deskPublic.data()),
                       reinterpret_cast<unsigned char*>(deskSecret.data()));
}

PhoneTestClient::PhoneTestClient(RelayLog& log, MasterController& controller, std::optional<PairingKeys> keys)
    : _log(log), _controller(controller), _keys(std::move(keys)), _read(log.sent.size())
{
}

PhoneTestClient::PhoneTestClient(PacketRecorder& recorder, std::optional<PairingKeys> keys)
    : PhoneTestClient(recorder.log(), MasterController::instance(), std::move(keys))
{
}

qsizetype PhoneTestClient::unread()
{
    if (_read > _log.sent.size()) _read = 0;
    return _read;
}

std::optional<RelayLog::Publication> PhoneTestClient::expectPublication()
{
    if (unread() >= _log.sent.size()) {
        fail(QStringLiteral("expected a packet of the desktop, none came"));
        return std::nullopt;
    }
    return _log.sent.at(_read++);
}

std::optional<PhoneTestClient::Packet> PhoneTestClient::expect(int type)
{
    const std::optional<RelayLog::Publication> publication = expectPublication();
    if (!publication) return std::nullopt;
    std::optional<Packet> p = opened(*publication);
    if (!p) {
        fail(QStringLiteral("expected a packet of type %1, one came that does not open (%2 bytes)")
                 .arg(type)
                 .arg(publication->payload.size()));
        return std::nullopt;
    }
    if (p->type != type) {
        fail(QStringLiteral("expected a packet of type %1, came %2").arg(type).arg(describe(*p)));
        return std::nullopt;
    }
    return p;
}

bool PhoneTestClient::expectNothing()
{
    if (unread() >= _log.sent.size()) return true;
    QStringList unread;
    for (qsizetype i = _read; i < _log.sent.size(); ++i) {
        const std::optional<Packet> p = opened(_log.sent.at(i));
        unread << (p ? describe(*p) : QStringLiteral("a packet that does not open"));
    }
    fail(QStringLiteral("expected no more packets of the desktop, came %1").arg(unread.join(QStringLiteral(", "))));
    return false;
}

QList<int> PhoneTestClient::takeTypes()
{
    QList<int> types;
    for (const Packet& p : takeAllOpened())
        types << p.type;
    return types;
}

void PhoneTestClient::skip()
{
    _read = _log.sent.size();
}

void PhoneTestClient::inject(int type, const google::protobuf::MessageLite& message)
{
    QByteArray plain("\x06\x01", 2);
    plain.append(char(type));
    plain += QByteArray::fromStdString(message.SerializeAsString());
    injectPlain(plain);
}

void PhoneTestClient::injectPlain(const QByteArray& plain)
{
    deliver(seal(plain));
}

void PhoneTestClient::deliver(const QByteArray& payload)
{
    _controller.onReceive(MQTTMessage{QString(), payload});
}

QByteArray PhoneTestClient::seal(const QByteArray& plain) const
{
    if (!_keys) return plain;
    QByteArray nonce(crypto_box_NONCEBYTES, '\0');
    randombytes_buf(nonce.data(), size_t(nonce.size()));
    QByteArray cipher(plain.size() + qsizetype(crypto_box_MACBYTES), '\0');
    if (crypto_box_easy(reinterpret_cast<unsigned char*>(cipher.data()), bytes(plain),
                        static_cast<unsigned long long>(plain.size()), bytes(nonce), bytes(_keys->deskPublic),
                        bytes(_keys->phoneSecret)) != 0)
        return {};
    return nonce + cipher;
}

QByteArray PhoneTestClient::open(const QByteArray& payload) const
{
    if (!_keys) return payload.size() >= 3 ? payload.mid(2) : QByteArray();
    // The header, the box (authenticator and ciphertext), the nonce last.
    const qsizetype boxed = payload.size() - 2 - qsizetype(crypto_box_NONCEBYTES);
    if (boxed < qsizetype(crypto_box_MACBYTES)) return {};
    QByteArray plain(boxed - qsizetype(crypto_box_MACBYTES), '\0');
    const unsigned char* box = bytes(payload) + 2;
    if (crypto_box_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box,
                             static_cast<unsigned long long>(boxed), box + boxed, bytes(_keys->deskPublic),
                             bytes(_keys->phoneSecret)) != 0)
        return {};
    return plain;
}

QList<PhoneTestClient::Packet> PhoneTestClient::takeAllOpened()
{
    QList<Packet> out;
    for (_read = unread(); _read < _log.sent.size(); ++_read) {
        if (const std::optional<Packet> p = opened(_log.sent.at(_read)))
            out << *p;
        else
            fail(QStringLiteral("a packet of the desktop does not open"));
    }
    return out;
}

std::optional<PhoneTestClient::Packet> PhoneTestClient::opened(const RelayLog::Publication& p) const
{
    const QByteArray plain = open(p.payload);
    if (plain.isEmpty()) return std::nullopt;
    return Packet{p.topic, static_cast<quint8>(plain.at(0)), plain.mid(1)};
}

QString PhoneTestClient::describe(const Packet& p)
{
    return QStringLiteral("type %1 (%2)").arg(p.type).arg(QString::fromLatin1(p.message.left(32).toHex()));
}

void PhoneTestClient::fail(const QString& what)
{
    QTest::qFail(qPrintable(what), __FILE__, __LINE__);
}

} // namespace vx::test
