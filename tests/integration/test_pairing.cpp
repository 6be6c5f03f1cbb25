// A whole pairing against the local sandbox over real HTTPS: QR code, scan by
// the simulated phone, hand-over, the relay connection through the real broker
// and the first data, in the sealed and in the unsealed mode. The log of the
// whole pairing is scanned for credentials.

#include "master_controller.h"
#include "models/conversation.h"
#include "qr_manager.h"
#include "test_env.h"
#include "util/settings.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

using namespace vx;

class TestPairingWithSandbox : public QObject {
    Q_OBJECT

    QTemporaryDir _state;
    QProcess _sandbox;
    QJsonObject _addresses;
    QNetworkAccessManager _network;

    bool setOptions(const QJsonObject& options)
    {
        QNetworkRequest request(QUrl(_addresses.value("controlUrl").toString() + "/options"));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply* reply = _network.post(request, QJsonDocument(options).toJson());
        if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000)) return false;
        reply->deleteLater();
        return reply->error() == QNetworkReply::NoError;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_state.isValid());
        _sandbox.setProgram(QStringLiteral(VX_SOURCE_DIR "/sandbox/start"));
        _sandbox.setArguments(
            {"--state", _state.path(), "--quiet", "--scan-delay-ms", "300", "--incoming-every-ms", "0"});
        _sandbox.start();
        QVERIFY(_sandbox.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(_sandbox.canReadLine() || _sandbox.state() != QProcess::Running, 60000);
        _addresses = QJsonDocument::fromJson(_sandbox.readLine()).object();
        QVERIFY2(!_addresses.isEmpty(), _sandbox.readAllStandardError().constData());
        QFile ca(_addresses.value("caFile").toString());
        QVERIFY(ca.open(QIODevice::ReadOnly));
        settings().pairingUrl = QUrl(_addresses.value("pairingUrl").toString());
        settings().pairingCaCertificates = QSslCertificate::fromData(ca.readAll(), QSsl::Pem);
        QVERIFY(!settings().pairingCaCertificates.isEmpty());
    }

    void cleanupTestCase()
    {
        MasterController::destroyInstance();
        if (_sandbox.state() == QProcess::Running) {
            ::kill(pid_t(_sandbox.processId()), SIGTERM);
            _sandbox.waitForFinished(20000);
        }
    }

    void pairsThroughToReady_data()
    {
        QTest::addColumn<bool>("sealed");
        QTest::newRow("sealed") << true;
        QTest::newRow("unsealed") << false;
    }

    void pairsThroughToReady()
    {
        QFETCH(bool, sealed);
        QVERIFY(setOptions({{"unsealed", !sealed}}));
        MasterController::destroyInstance();
        Conversation::clear();
        auto& controller = MasterController::instance();
        QList<int> lifeCycle;
        auto subscription = controller.lifeCycleStream().listen([&](const int& code) { lifeCycle << code; });
        test::LogCapture log;

        getQR();
        QTRY_VERIFY_WITH_TIMEOUT(lifeCycle.contains(ready), 90000);
        QCOMPARE(lifeCycle.mid(0, 5), (QList<int>{requestingQR, qrReceived, pairing, fetchingInitialData, ready}));
        QVERIFY(!Conversation::all().isEmpty());
        QCOMPARE(controller.communicationKey.has_value(), sealed);
        QCOMPARE(controller.userTopic.value_or(QString()).startsWith("PRV/"), true);

        // Neither the access token nor any private key reached the log.
        const QString all = log.lines().join('\n');
        QVERIFY(log.lines().size() > 5);
        const QString token = controller.accessInfo.accessToken.value_or(QString());
        QVERIFY(!token.isEmpty());
        QVERIFY(!all.contains(token));
        const QList<QByteArray> pem = controller.tlsInfo->privateKey.split('\n');
        QVERIFY(pem.size() == 3);
        QVERIFY(!all.contains(QString::fromLatin1(pem[1].trimmed().mid(100, 60))));
        if (sealed) {
            const QByteArray secret = controller.communicationKey->privateKey;
            QVERIFY(!all.contains(QString::fromLatin1(secret.toHex()), Qt::CaseInsensitive));
            QVERIFY(!all.contains(QString::fromLatin1(secret.toBase64())));
        }
    }
};

QTEST_MAIN(TestPairingWithSandbox)
#include "test_pairing.moc"
