// A whole pairing against the local sandbox over real HTTPS: QR code, scan by
// the simulated phone, hand-over, the relay connection through the real broker
// and the first data, in the sealed and in the unsealed mode. The log of the
// whole pairing is scanned for credentials.

#include "master_controller.h"
#include "models/conversation.h"
#include "qr_manager.h"
#include "sandbox.h"
#include "test_env.h"
#include "util/settings.h"

#include <QJsonObject>
#include <QTest>

using namespace vx;

class TestPairingWithSandbox : public QObject {
    Q_OBJECT

    test::Sandbox _sandbox;

    bool setOptions(const QJsonObject& options)
    {
        return !_sandbox.post(QStringLiteral("/options"), options).contains("error");
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(_sandbox.start({"--scan-delay-ms", "300", "--incoming-every-ms", "0"}, error), qPrintable(error));
        QVERIFY(_sandbox.useForPairing());
    }

    void cleanupTestCase()
    {
        MasterController::destroyInstance();
        _sandbox.stop();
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
