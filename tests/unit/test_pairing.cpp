// Pairing: the RSA key texts, the certificate packet, the pairing records read
// from JSON; the client against a local HTTPS service and the pairing screen
// run from pairing/.

#include "models/credential_models.h"
#include "models/signature_certificate.h"
#include "pairing/cert_packet.h"
#include "pairing/suites.h"
#include "test_env.h"
#include "util/errors.h"
#include "util/rsa_pem.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <algorithm>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

using namespace vx;
using vx::test::certPacket;

namespace {

QByteArray derOf(const QString& pem, const QString& label)
{
    const QStringList lines = pem.split(QStringLiteral("\r\n"));
    if (lines.size() != 3 || lines[0] != QStringLiteral("-----BEGIN %1-----").arg(label) ||
        lines[2] != QStringLiteral("-----END %1-----").arg(label))
        return {};
    return QByteArray::fromBase64(lines[1].toLatin1());
}

QByteArray bn(const EVP_PKEY* key, const char* name)
{
    BIGNUM* value = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &value) != 1) return {};
    QByteArray out(BN_num_bytes(value), '\0');
    BN_bn2bin(value, reinterpret_cast<unsigned char*>(out.data()));
    BN_free(value);
    return out;
}

// The algorithm of a key structure: rsaEncryption with NULL parameters.
bool isRsaWithNullParameters(const X509_ALGOR* algorithm)
{
    const ASN1_OBJECT* oid = nullptr;
    int parameterType = 0;
    const void* parameter = nullptr;
    X509_ALGOR_get0(&oid, &parameterType, &parameter, algorithm);
    return OBJ_obj2nid(oid) == NID_rsaEncryption && parameterType == V_ASN1_NULL;
}

} // namespace

class TestPairingRecords : public QObject {
    Q_OBJECT

private slots:
    void rsaKeyTexts()
    {
        const RsaKeyPair pair = RsaKeyHelper::generateKeyPair();
        const QString publicPem = RsaKeyHelper::encodePublicKeyToPem(pair.publicKey);
        const QString privatePem = RsaKeyHelper::encodePrivateKeyToPem(pair.privateKey);
        QVERIFY(!publicPem.endsWith(QLatin1Char('\n')) && !privatePem.endsWith(QLatin1Char('\n')));

        // Public: three lines, SubjectPublicKeyInfo of rsaEncryption.
        const QByteArray spki = derOf(publicPem, QStringLiteral("PUBLIC KEY"));
        QVERIFY2(!spki.isEmpty(), qPrintable(publicPem));
        const auto* p = reinterpret_cast<const unsigned char*>(spki.constData());
        X509_PUBKEY* x509Public = d2i_X509_PUBKEY(nullptr, &p, spki.size());
        QVERIFY(x509Public);
        X509_ALGOR* publicAlgorithm = nullptr;
        X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &publicAlgorithm, x509Public);
        QVERIFY(isRsaWithNullParameters(publicAlgorithm));
        EVP_PKEY* publicKey = X509_PUBKEY_get(x509Public);
        X509_PUBKEY_free(x509Public);
        QVERIFY(publicKey);
        QCOMPARE(EVP_PKEY_get_bits(publicKey), 2048);
        QCOMPARE(bn(publicKey, OSSL_PKEY_PARAM_RSA_E).toHex(), QByteArray("010001"));

        // Private: PKCS#8 version 0 of rsaEncryption, holding a PKCS#1 key of version 0.
        const QByteArray pkcs8 = derOf(privatePem, QStringLiteral("PRIVATE KEY"));
        QVERIFY2(!pkcs8.isEmpty(), "three-line private PEM");
        QCOMPARE(pkcs8.mid(4, 3).toHex(), QByteArray("020100"));
        p = reinterpret_cast<const unsigned char*>(pkcs8.constData());
        PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, pkcs8.size());
        QVERIFY(info);
        const unsigned char* inner = nullptr;
        int innerLength = 0;
        const X509_ALGOR* privateAlgorithm = nullptr;
        QVERIFY(PKCS8_pkey_get0(nullptr, &inner, &innerLength, &privateAlgorithm, info) == 1);
        QVERIFY(isRsaWithNullParameters(privateAlgorithm));
        const QByteArray pkcs1(reinterpret_cast<const char*>(inner), innerLength);
        QCOMPARE(pkcs1.mid(4, 3).toHex(), QByteArray("020100"));
        p = inner;
        EVP_PKEY* privateKey = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, innerLength);
        PKCS8_PRIV_KEY_INFO_free(info);
        QVERIFY(privateKey);
        QCOMPARE(bn(privateKey, OSSL_PKEY_PARAM_RSA_N), bn(publicKey, OSSL_PKEY_PARAM_RSA_N));
        QCOMPARE(bn(privateKey, OSSL_PKEY_PARAM_RSA_E).toHex(), QByteArray("010001"));
        QCOMPARE(EVP_PKEY_eq(privateKey, publicKey), 1);
        EVP_PKEY_free(privateKey);
        EVP_PKEY_free(publicKey);

        const RsaKeyPair other = RsaKeyHelper::generateKeyPair();
        QVERIFY(RsaKeyHelper::encodePublicKeyToPem(other.publicKey) != publicPem);
    }

    void certificatePacket_data()
    {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<QStringList>("attributes"); // tag=hex, sorted
        QTest::addColumn<bool>("fails");
        const QByteArray e(32, '\xe1');
        QTest::newRow("97 bytes: header only") << certPacket({}) << QStringList() << false;
        QTest::newRow("shorter than the header") << certPacket({}, 40) << QStringList() << false;
        QTest::newRow("empty value") << certPacket({{'x', {}}}) << QStringList{"x="} << false;
        QTest::newRow("t then E") << certPacket({{'t', "abc"}, {'E', e}}) << QStringList{"E=" + e.toHex(), "t=616263"}
                                  << false;
        QTest::newRow("E then t") << certPacket({{'E', e}, {'t', "abc"}}) << QStringList{"E=" + e.toHex(), "t=616263"}
                                  << false;
        QTest::newRow("a later tag replaces")
            << certPacket({{'t', "old"}, {'t', "new"}}) << QStringList{"t=6e6577"} << false;
        QByteArray cut = certPacket({{'t', "abc"}});
        cut.append('V').append('\x10').append("short");
        QTest::newRow("last value cut short") << cut << QStringList{"V=73686f7274", "t=616263"} << false;
        QTest::newRow("tag byte above 127")
            << certPacket({{'\xe9', "v"}}) << QStringList{QString(QChar(0xe9)) + "=76"} << false;
        QByteArray dangling = certPacket({{'t', "abc"}});
        dangling.append('E');
        QTest::newRow("tag without length byte") << dangling << QStringList() << true;
    }

    void certificatePacket()
    {
        QFETCH(QByteArray, packet);
        QFETCH(QStringList, attributes);
        QFETCH(bool, fails);
        SignatureCertificate certificate;
        if (fails) {
            QVERIFY_THROWS_EXCEPTION(Error, certificate.setPacket(packet));
            return;
        }
        certificate.setPacket(packet);
        QStringList found;
        for (auto it = certificate.attributes.cbegin(); it != certificate.attributes.cend(); ++it)
            found << it.key() + QLatin1Char('=') + QString::fromLatin1(it.value().toHex());
        found.sort();
        QCOMPARE(found, attributes);
        qsizetype headerBytes = 0;
        for (size_t i = 0; i < certificate.headerFields.size(); ++i) {
            const qsizetype fieldLength = SignatureCertificate::kHeaderFieldLengths[i];
            const qsizetype expected = std::clamp<qsizetype>(packet.size() - headerBytes, 0, fieldLength);
            QCOMPARE(certificate.headerFields[i], packet.mid(headerBytes, expected));
            headerBytes += SignatureCertificate::kHeaderFieldLengths[i];
        }
    }

    void accessInfoFromJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected"); // token|qr|verify|available|required, "-" for none
        QTest::newRow("all present") << QByteArray(R"({"access_token":"T","qr":"Q","verify_key":"V",
            "update_available":true,"update_required":true,"public_key":null,"private_key":"x","signing_key":null})")
                                     << "T|Q|V|1|1";
        QTest::newRow("nulls")
            << QByteArray(
                   R"({"access_token":null,"qr":null,"verify_key":null,"update_available":null,"update_required":null})")
            << "-|-|-|0|0";
        QTest::newRow("missing") << QByteArray("{}") << "-|-|-|0|0";
    }

    void accessInfoFromJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        const ApiAccessInfo info = ApiAccessInfo::fromJson(QJsonDocument::fromJson(json).object());
        const QString got =
            QStringList{info.accessToken.value_or("-"), info.qr.value_or("-"), info.verifyKey.value_or("-"),
                        QString::number(info.updateAvailable), QString::number(info.updateRequired)}
                .join(QLatin1Char('|'));
        QCOMPARE(got, expected);
    }

    void connectionInfoFromJson_data()
    {
        QTest::addColumn<QJsonObject>("json");
        QTest::addColumn<QString>("userTopic"); // empty: none; "!": the hand-over fails
        QTest::addColumn<QByteArray>("peerPublicKey");
        const QByteArray e(32, '\x42');
        auto device = [](const QList<std::pair<char, QByteArray>>& attributes) {
            return QString::fromLatin1(certPacket(attributes).toBase64());
        };
        const QJsonObject base{
            {"client_certificate", "Q0VSVA=="},
            {"aux_topic", "AUX/1"},
            {"mqtt_servers", QJsonArray{QJsonObject{{"host", "h1"}, {"port", 8883}},
                                        QJsonObject{{"host", QJsonValue()}, {"port", QJsonValue()}}}}};
        QJsonObject unsealed = base;
        unsealed.insert("user_topic", "PRV/plain");
        QTest::newRow("no device certificate: user_topic") << unsealed << "PRV/plain" << QByteArray();
        QJsonObject sealed = base;
        sealed.insert("device_certificate", device({{'t', "abc"}, {'E', e}}));
        sealed.insert("user_topic", "PRV/ignored");
        QTest::newRow("device certificate: PRV/ and t, E") << sealed << "PRV/abc" << e;
        QJsonObject utf8 = base;
        utf8.insert("device_certificate", device({{'E', e}, {'t', QStringLiteral("zürich").toUtf8()}}));
        QTest::newRow("t is UTF-8") << utf8 << QStringLiteral("PRV/zürich") << e;
        QJsonObject noT = base;
        noT.insert("device_certificate", device({{'E', e}}));
        QTest::newRow("no t") << noT << "!" << QByteArray();
        QJsonObject noE = base;
        noE.insert("device_certificate", device({{'t', "abc"}}));
        QTest::newRow("no E") << noE << "!" << QByteArray();
        QJsonObject shortE = base;
        shortE.insert("device_certificate", device({{'t', "abc"}, {'E', e.left(31)}}));
        QTest::newRow("E of 31 bytes") << shortE << "!" << QByteArray();
        QJsonObject notBase64 = base;
        notBase64.insert("device_certificate", "@@not base64@@");
        QTest::newRow("device certificate not base64") << notBase64 << "!" << QByteArray();
    }

    void connectionInfoFromJson()
    {
        QFETCH(QJsonObject, json);
        QFETCH(QString, userTopic);
        QFETCH(QByteArray, peerPublicKey);
        if (userTopic == QLatin1String("!")) {
            QVERIFY_THROWS_EXCEPTION(Error, MQTTConnectionInfo::fromJson(json));
            return;
        }
        test::LogCapture log;
        const MQTTConnectionInfo info = MQTTConnectionInfo::fromJson(json);
        QCOMPARE(info.userTopic.value_or(QString()), userTopic);
        QCOMPARE(info.peerPublicKey.value_or(QByteArray()), peerPublicKey);
        QCOMPARE(info.clientCertificate.value_or(QString()), QStringLiteral("Q0VSVA=="));
        QCOMPARE(info.auxTopic.value_or(QString()), QStringLiteral("AUX/1"));
        QCOMPARE(info.mqttServers.size(), 2);
        QCOMPARE(info.mqttServers[0].host.value_or(QString()), QStringLiteral("h1"));
        QCOMPARE(info.mqttServers[0].port.value_or(0), 8883);
        QVERIFY(!info.mqttServers[1].host && !info.mqttServers[1].port);
        QCOMPARE(log.lines(), peerPublicKey.isEmpty() ? QStringList() : QStringList{"topic " + logId(userTopic)});
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int status = 0;
    {
        TestPairingRecords records;
        status |= QTest::qExec(&records, argc, argv);
    }
    status |= vx::test::runPairingClientTests(argc, argv);
    status |= vx::test::runQRScreenTests(argc, argv);
    return status;
}

#include "test_pairing.moc"
