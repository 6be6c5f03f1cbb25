// The pairing client against a local HTTPS pairing service that answers,
// stalls, closes or fails as each test needs.

#include "cert_packet.h"
#include "pairing_fixture.h"
#include "suites.h"
#include "util/errors.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <sodium.h>

using namespace vx;
using namespace vx::test;

namespace {

const QString kToken = QStringLiteral("tok-7d1f0c-secret");
const QByteArray kPhoneKey(32, '\x3c');

QJsonObject qrAnswer(bool updateRequired = false)
{
    return QJsonObject{
        {"success", true},
        {"access_token", kToken},
        {"qr", QString::fromLatin1(certPacket({{'i', "pairing-1"}, {'E', QByteArray(32, '\x11')}}).toBase64())},
        {"verify_key", QString(64, QLatin1Char('f'))},
        {"update_available", QJsonValue()},
        {"update_required", updateRequired},
        {"public_key", QJsonValue()},
        {"private_key", QJsonValue()},
        {"signing_key", QJsonValue()}};
}

QJsonObject readyAnswer(bool sealed)
{
    QJsonObject answer{{"success", true},
                       {"ready", true},
                       {"client_certificate", QString::fromLatin1(QByteArray("CERTIFICATE PEM").toBase64())},
                       {"aux_topic", "AUX/pairing-1"},
                       {"mqtt_servers", QJsonArray{QJsonObject{{"host", "127.0.0.1"}, {"port", 18883}}}}};
    if (sealed)
        answer.insert("device_certificate",
                      QString::fromLatin1(certPacket({{'t', "abc"}, {'E', kPhoneKey}}).toBase64()));
    else
        answer.insert("user_topic", "PRV/plain");
    return answer;
}

const QJsonObject kNotReady{{"success", true}, {"ready", false}};

} // namespace

class TestPairingClient : public QObject {
    Q_OBJECT

private slots:
    void pairsAndHandsOver_data()
    {
        QTest::addColumn<bool>("sealed");
        QTest::newRow("sealed") << true;
        QTest::newRow("unsealed") << false;
    }

    void pairsAndHandsOver()
    {
        QFETCH(bool, sealed);
        PairingFixture f;
        f.stub.on("/get_qr", [](const HttpsStub::Request&) { return HttpsStub::Reply::json(qrAnswer()); });
        int polls = 0;
        f.stub.on("/query_aux", [&](const HttpsStub::Request&) {
            return HttpsStub::Reply::json(++polls < 2 ? kNotReady : readyAnswer(sealed));
        });
        const qint64 start = f.clock.nowMs();
        getQR(MasterController::instance());
        QTRY_COMPARE(f.retries.size(), 1);
        QCOMPARE(f.retries.first(), QStringLiteral("AuxDeviceNotYetReadyException"));
        f.clock.advance(400);
        QTRY_VERIFY(f.connection.has_value());
        QTRY_COMPARE(f.lifeCycle,
                     (QList<LifeCycle>{LifeCycle::requestingQR, LifeCycle::qrReceived, LifeCycle::pairing}));

        // The QR request.
        const auto qr = f.stub.requestsTo("/get_qr");
        QCOMPARE(qr.size(), 1);
        QCOMPARE(qr[0].headers.value("content-type"), QByteArray("application/json; charset=UTF-8"));
        const QJsonObject qrBody = qr[0].json();
        QCOMPARE(qrBody.value("app_version").toString(), QStringLiteral("38"));
        QCOMPARE(qrBody.value("time").toString(), QString::number(start));
        const QString publicKeyHex = qrBody.value("public_key").toString();
        const QString verifyKeyHex = qrBody.value("verify_key").toString();
        QVERIFY(QRegularExpression("^[0-9a-f]{64}$").match(publicKeyHex).hasMatch());
        QVERIFY(QRegularExpression("^[0-9a-f]{64}$").match(verifyKeyHex).hasMatch());

        // The polls carry the token and the PEM public key of the key whose private half is handed over.
        const auto polls2 = f.stub.requestsTo("/query_aux");
        QCOMPARE(polls2.size(), 2);
        QCOMPARE(polls2[0].headers.value("authorization"), ("Token " + kToken).toUtf8());
        QCOMPARE(polls2[1].body, polls2[0].body);
        const QString publicPem =
            QString::fromUtf8(QByteArray::fromBase64(polls2[0].json().value("rsa_public_key").toString().toLatin1()));
        QVERIFY(publicPem.startsWith("-----BEGIN PUBLIC KEY-----\r\n"));
        const QSslKey privateKey(f.connection->privateKey, QSsl::Rsa, QSsl::Pem);
        QVERIFY(!privateKey.isNull());
        QVERIFY(f.connection->privateKey.startsWith("-----BEGIN PRIVATE KEY-----\r\n"));

        // The hand-over.
        auto& controller = MasterController::instance();
        QCOMPARE(controller.accessInfo.verifyKey.value_or(QString()), verifyKeyHex);
        QCOMPARE(f.connection->clientIdentifier, verifyKeyHex.left(22));
        QCOMPARE(f.connection->certificateChain, QByteArray("CERTIFICATE PEM"));
        QCOMPARE(f.connection->host, QStringLiteral("127.0.0.1"));
        QCOMPARE(f.connection->port, 18883);
        QCOMPARE(f.connection->auxTopic, QStringLiteral("AUX/pairing-1"));
        QCOMPARE(f.connection->userTopic, sealed ? QStringLiteral("PRV/abc") : QStringLiteral("PRV/plain"));
        QCOMPARE(controller.communicationKey.has_value(), sealed);
        if (sealed) {
            QCOMPARE(controller.communicationKey->peerPublicKey, kPhoneKey);
            QByteArray derived(32, '\0');
            QCOMPARE(crypto_scalarmult_base(
                         reinterpret_cast<unsigned char*>(derived.data()),
                         reinterpret_cast<const unsigned char*>(controller.communicationKey->privateKey.constData())),
                     0);
            QCOMPARE(QString::fromLatin1(derived.toHex()), publicKeyHex);
        }

        // No credential reached the log.
        const QString all = f.log.lines().join('\n');
        QVERIFY(!all.contains(kToken));
        QVERIFY(!all.contains(f.connection->privateKey.split('\n').value(1).trimmed().left(40)));
        if (sealed) QVERIFY(!all.contains(QString::fromLatin1(controller.communicationKey->privateKey.toHex())));
        QCOMPARE(f.logCount("Making https request for QR"), 1);
        QCOMPARE(f.logCount(f.stub.url().toString() + "/get_qr"), 1);
        QCOMPARE(f.logCount("Got a QR Response"), 1);
        QCOMPARE(f.logCount("Aux Client not yet ready"), 1);
        QCOMPARE(f.logCount("topic " + logId(QStringLiteral("PRV/abc"))), sealed ? 1 : 0);
    }

    void qrTimeOutLeadsToTheNextAttemptAfterTheBackOff()
    {
        PairingFixture f;
        int asked = 0;
        f.stub.on("/get_qr", [&](const HttpsStub::Request&) {
            return ++asked == 1 ? HttpsStub::Reply::stall() : HttpsStub::Reply::json({{"success", false}});
        });
        getQR(MasterController::instance());
        QTRY_COMPARE(f.stub.requestsTo("/get_qr").size(), 1);
        f.clock.advance(14999);
        QVERIFY(f.retries.isEmpty());
        f.clock.advance(1);
        QTRY_COMPARE(f.retries.size(), 1);
        f.clock.advance(399);
        QCOMPARE(f.logCount("Making https request for QR"), 1);
        f.clock.advance(1);
        QCOMPARE(f.logCount("Making https request for QR"), 2);
        QTRY_COMPARE(f.logCount("Got a QR Response"), 1);
        const auto qr = f.stub.requestsTo("/get_qr");
        QCOMPARE(qr[1].json().value("time").toString().toLongLong() -
                     qr[0].json().value("time").toString().toLongLong(),
                 15400);
        // "success" false ends the attempt without a word.
        QCOMPARE(f.lifeCycle, QList<LifeCycle>{LifeCycle::requestingQR});
        QVERIFY(f.stub.requestsTo("/query_aux").isEmpty());
        QVERIFY(!f.log.contains("Pairing attempt failed"));
    }

    void refusedAndClosedConnectionsAreRetried_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("refused") << true;
        QTest::newRow("closed without an answer") << false;
    }

    void refusedAndClosedConnectionsAreRetried()
    {
        QFETCH(bool, refused);
        PairingFixture f;
        f.stub.on("/get_qr", [](const HttpsStub::Request&) { return HttpsStub::Reply::close(); });
        if (refused) settings().pairingUrl = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(closedPort()));
        pairingClientSettings().qrRequestPolicy.maxAttempts = 3;
        getQR(MasterController::instance());
        QTRY_COMPARE(f.retries.size(), 1);
        f.clock.advance(399);
        QCOMPARE(f.logCount("Making https request for QR"), 1);
        f.clock.advance(1);
        QTRY_COMPARE(f.retries.size(), 2);
        f.clock.advance(800);
        QCOMPARE(f.logCount("Making https request for QR"), 3);
        QTRY_VERIFY(f.log.contains("Pairing attempt failed: Request to"));
        QCOMPARE(f.retries.size(), 2);
        QCOMPARE(f.lifeCycle, QList<LifeCycle>{LifeCycle::requestingQR});
    }

    void failingQrRequestEndsTheAttemptWithItsBody()
    {
        PairingFixture f;
        f.stub.on("/get_qr", [](const HttpsStub::Request&) {
            HttpsStub::Reply reply;
            reply.status = 500;
            reply.body = "service down";
            reply.contentType = "text/plain";
            return reply;
        });
        getQR(MasterController::instance());
        QTRY_VERIFY(f.log.contains("Pairing attempt failed"));
        QVERIFY(f.log.contains("Pairing attempt failed: Failed to get QR\nservice down"));
        QCOMPARE(f.stub.requestsTo("/get_qr").size(), 1);
        QVERIFY(f.retries.isEmpty());
        QCOMPARE(f.lifeCycle, QList<LifeCycle>{LifeCycle::requestingQR});
    }

    // An answer over the size bound is refused unparsed, and a failing answer
    // reaches the log by its status and at most 200 characters of its body.
    void overLongAnswersAreRefusedAndLoggedShort()
    {
        {
            PairingFixture f;
            QJsonObject huge = qrAnswer();
            huge.insert("padding", QString(1100LL * 1024, QLatin1Char('x')));
            f.stub.on("/get_qr", [huge](const HttpsStub::Request&) { return HttpsStub::Reply::json(huge); });
            getQR(MasterController::instance());
            QTRY_VERIFY(f.log.contains("Pairing attempt failed"));
            QVERIFY(
                f.log.contains("Pairing attempt failed: The pairing service's answer is larger than 1048576 bytes"));
            QCOMPARE(f.lifeCycle, QList<LifeCycle>{LifeCycle::requestingQR});
            QVERIFY(f.stub.requestsTo("/query_aux").isEmpty());
        }
        PairingFixture g;
        const QByteArray body = "<html>" + QByteArray(5000, 'e') + "\nsecond line</html>";
        g.stub.on("/get_qr", [](const HttpsStub::Request&) { return HttpsStub::Reply::json(qrAnswer()); });
        g.stub.on("/query_aux", [body](const HttpsStub::Request&) {
            HttpsStub::Reply reply;
            reply.status = 502;
            reply.body = body;
            reply.contentType = "text/html";
            return reply;
        });
        getQR(MasterController::instance());
        QTRY_VERIFY(g.log.contains("Pairing attempt failed"));
        const QStringList lines = g.log.lines();
        const qsizetype at = lines.indexOf("Invalid response from API server");
        QVERIFY(at >= 0);
        QCOMPARE(lines.value(at + 1), QStringLiteral("502"));
        QCOMPARE(lines.value(at + 2), QString::fromLatin1(body.left(200)));
        for (const QString& line : lines)
            QVERIFY2(line.size() < 300, qPrintable(line.left(80)));
    }

    void serverErrorOnThePollEndsItAtOnce()
    {
        PairingFixture f;
        f.stub.on("/get_qr", [](const HttpsStub::Request&) { return HttpsStub::Reply::json(qrAnswer()); });
        f.stub.on("/query_aux", [](const HttpsStub::Request&) {
            return HttpsStub::Reply::json({{"error", "nope"}}, 500);
        });
        getQR(MasterController::instance());
        QTRY_VERIFY(f.log.contains("Pairing attempt failed"));
        QVERIFY(f.log.contains("Pairing attempt failed: Invalid Response from server"));
        const QStringList lines = f.log.lines();
        const qsizetype at = lines.indexOf("Invalid response from API server");
        QVERIFY(at >= 0);
        QCOMPARE(lines.mid(at + 1, 2), (QStringList{"500", R"({"error":"nope"})"}));
        f.clock.advance(60000);
        QCOMPARE(f.stub.requestsTo("/query_aux").size(), 1);
        QVERIFY(f.retries.isEmpty());
        QCOMPARE(f.lifeCycle, (QList<LifeCycle>{LifeCycle::requestingQR, LifeCycle::qrReceived}));
        QVERIFY(!f.connection);
    }

    void notReadyPollsBackOffAndGiveUp()
    {
        PairingFixture f;
        pairingClientSettings().pollPolicy.maxAttempts = 4;
        f.stub.on("/get_qr", [](const HttpsStub::Request&) { return HttpsStub::Reply::json(qrAnswer()); });
        f.stub.on("/query_aux", [](const HttpsStub::Request&) { return HttpsStub::Reply::json(kNotReady); });
        getQR(MasterController::instance());
        const QList<qint64> waits{400, 800, 1600};
        for (int k = 0; k < waits.size(); ++k) {
            QTRY_COMPARE(f.retries.size(), k + 1);
            f.clock.advance(waits[k]);
        }
        QTRY_VERIFY(f.log.contains("Pairing attempt failed: AuxDeviceNotYetReadyException"));
        QCOMPARE(f.stub.requestsTo("/query_aux").size(), 4);
        QCOMPARE(f.logCount("Aux Client not yet ready"), 4);
        QCOMPARE(f.lifeCycle, (QList<LifeCycle>{LifeCycle::requestingQR, LifeCycle::qrReceived}));
    }

    void updateRequiredShowsTheUpdateViewAndStillPolls()
    {
        PairingFixture f;
        f.stub.on("/get_qr", [](const HttpsStub::Request&) { return HttpsStub::Reply::json(qrAnswer(true)); });
        f.stub.on("/query_aux", [](const HttpsStub::Request&) { return HttpsStub::Reply::json(readyAnswer(false)); });
        getQR(MasterController::instance());
        QTRY_VERIFY(f.connection.has_value());
        QTRY_COMPARE(f.lifeCycle,
                     (QList<LifeCycle>{LifeCycle::requestingQR, LifeCycle::forceUpdate, LifeCycle::pairing}));
        QCOMPARE(f.stub.requestsTo("/query_aux").first().headers.value("authorization"), ("Token " + kToken).toUtf8());
        QCOMPARE(f.connection->clientIdentifier,
                 f.stub.requestsTo("/get_qr").first().json().value("verify_key").toString().left(22));
    }

    void unusableDeviceCertificateStopsTheHandOver()
    {
        PairingFixture f;
        f.stub.on("/get_qr", [](const HttpsStub::Request&) { return HttpsStub::Reply::json(qrAnswer()); });
        f.stub.on("/query_aux", [](const HttpsStub::Request&) {
            QJsonObject answer = readyAnswer(true);
            answer.insert("device_certificate",
                          QString::fromLatin1(certPacket({{'t', "abc"}, {'E', QByteArray(31, 'e')}}).toBase64()));
            return HttpsStub::Reply::json(answer);
        });
        getQR(MasterController::instance());
        QTRY_VERIFY(f.log.contains("Pairing attempt failed"));
        QVERIFY(!f.connection);
        QCOMPARE(f.lifeCycle, (QList<LifeCycle>{LifeCycle::requestingQR, LifeCycle::qrReceived}));
        QVERIFY(!MasterController::instance().mqttManager);
    }

    void untrustedServiceIsNotTalkedTo()
    {
        PairingFixture f;
        settings().pairingCaCertificates.clear();
        f.stub.on("/get_qr", [](const HttpsStub::Request&) { return HttpsStub::Reply::json(qrAnswer()); });
        getQR(MasterController::instance());
        QTRY_VERIFY(f.log.contains("Pairing attempt failed"));
        QVERIFY(f.stub.requests().isEmpty());
        // Not a network hiccup: no further attempt, and the screen is told why.
        QVERIFY(f.retries.isEmpty());
        // The lifecycle channel delivers after the failing call returns.
        QTRY_COMPARE(f.lifeCycle, (QList<LifeCycle>{LifeCycle::requestingQR, LifeCycle::pairingFailed}));
        QVERIFY(MasterController::instance().pairingError.startsWith(
            QStringLiteral("Secure connection to the pairing service failed: ")));
    }

    void cleanupTestCase() { MasterController::destroyInstance(); }
};

int vx::test::runPairingClientTests(int argc, char** argv)
{
    TestPairingClient tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_pairing_client.moc"
