// Starts the real Vantyx program offscreen, finds its window through its first
// frame, looks at it, and ends it the way a desktop session would.

#include "sandbox.h"
#include "test_env.h"

#include <QImage>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

class TestVantyxSmoke : public QObject {
    Q_OBJECT

private slots:
    void startsShowsThePairingScreenAndEnds()
    {
        const QString shot = vx::test::outputDir() + QStringLiteral("/vantyx_start.png");
        QFile::remove(shot);
        QProcess vantyx;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VX_FIRST_FRAME_SHOT"), shot);
        vantyx.setProcessEnvironment(env);
        vantyx.setProcessChannelMode(QProcess::SeparateChannels);
        // An unreachable pairing service: the window must come up all the same.
        vantyx.start(QStringLiteral(VX_VANTYX_BIN),
                     {QStringLiteral("--pairing-url"), QStringLiteral("https://127.0.0.1:9")});
        QVERIFY(vantyx.waitForStarted(5000));

        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += vantyx.readAllStandardOutput()).contains("first frame"), 15000);
        const auto match = QRegularExpression(QStringLiteral("\"(.*)\" (\\d+)x(\\d+)")).match(QString::fromUtf8(out));
        QVERIFY2(match.hasMatch(), out.constData());
        QCOMPARE(match.captured(1), QStringLiteral("Vantyx"));
        QCOMPARE(match.captured(2).toInt(), 1100);
        QCOMPARE(match.captured(3).toInt(), 720);

        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(shot), 5000);
        const QImage image(shot);
        QVERIFY(!image.isNull());
        // The pairing screen's start view fills the window with the brand colour.
        QCOMPARE(QColor(image.pixel(image.width() / 4, image.height() / 4)), QColor(0x23, 0x5A, 0x71));

        vantyx.terminate(); // SIGTERM closes the window; closing the last window ends the process
        QVERIFY(vantyx.waitForFinished(10000));
        QCOMPARE(vantyx.exitStatus(), QProcess::NormalExit);
        QCOMPARE(vantyx.exitCode(), 0);
    }

    void refusesMalformedSettings_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("pairing address without scheme") << QStringList{"--pairing-url", "not-a-url"};
        QTest::newRow("plain http object store") << QStringList{"--object-store-url", "http://files.example/"};
        QTest::newRow("missing CA file") << QStringList{"--ca-file", "/nonexistent/ca.pem"};
        QTest::newRow("unknown option") << QStringList{"--bogus"};
    }

    void refusesMalformedSettings()
    {
        QFETCH(QStringList, args);
        QProcess vantyx;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        vantyx.setProcessEnvironment(env);
        vantyx.start(QStringLiteral(VX_VANTYX_BIN), args);
        QVERIFY(vantyx.waitForFinished(10000));
        QCOMPARE(vantyx.exitCode(), 2);
        QVERIFY(vantyx.readAllStandardError().contains("Vantyx: "));
    }

    void helpListsTheOptions()
    {
        QProcess vantyx;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        vantyx.setProcessEnvironment(env);
        vantyx.start(QStringLiteral(VX_VANTYX_BIN), {QStringLiteral("--help")});
        QVERIFY(vantyx.waitForFinished(10000));
        QCOMPARE(vantyx.exitCode(), 0);
        const QByteArray help = vantyx.readAllStandardOutput();
        for (const char* option : {"--pairing-url", "--object-store-url", "--download-url", "--ca-file"})
            QVERIFY2(help.contains(option), option);
    }

    void pairsWithTheSandboxByItselfAndShowsItsData()
    {
        vx::test::Sandbox sandbox;
        QString error;
        QVERIFY2(sandbox.start({"--scan-delay-ms", "300", "--incoming-every-ms", "0"}, error), qPrintable(error));
        QProcess vantyx;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        vantyx.setProcessEnvironment(env);
        vantyx.start(QStringLiteral(VX_VANTYX_BIN),
                     {"--pairing-url", sandbox.address("pairingUrl"), "--object-store-url",
                      sandbox.address("objectStoreUrl"), "--ca-file", sandbox.address("caFile")});
        QVERIFY(vantyx.waitForStarted(5000));
        QByteArray out;
        // The phone scans the code by itself; the first data and the contacts follow over the relay.
        QTRY_VERIFY2_WITH_TIMEOUT((out += vantyx.readAllStandardOutput()).contains("Contact List Received"),
                                  out.right(2000).constData(), 60000);
        QVERIFY(out.contains("InitialData received"));
        QCOMPARE(sandbox.get(QStringLiteral("/state")).value("pairings").toArray().size(), 1);

        vantyx.terminate();
        QVERIFY(vantyx.waitForFinished(10000));
        QCOMPARE(vantyx.exitStatus(), QProcess::NormalExit);
        QCOMPARE(vantyx.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestVantyxSmoke)
#include "test_vantyx_smoke.moc"
