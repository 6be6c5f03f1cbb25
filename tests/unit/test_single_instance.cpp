// The one-instance coordination of the host program: the lock, what the
// instance's socket accepts from another local process, the instance name
// taken from the environment, and what raising does to the window.

#include "single_instance.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

class TestSingleInstance : public QObject {
    Q_OBJECT

    QTemporaryDir _runtime;

private slots:
    void initTestCase()
    {
        QVERIFY(_runtime.isValid());
        // The user's runtime directory for this process: none of the user's own instances live here.
        qputenv("XDG_RUNTIME_DIR", _runtime.path().toLocal8Bit());
    }

    void theNameComesFromTheEnvironmentOnlyWhenPlain_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("name");
        QTest::newRow("unset") << QByteArray() << "vantyx";
        QTest::newRow("plain") << QByteArray("test-e2e_desk.2") << "test-e2e_desk.2";
        QTest::newRow("a path") << QByteArray("../../home/someone/x") << "vantyx";
        QTest::newRow("a folder") << QByteArray("a/b") << "vantyx";
        QTest::newRow("parent") << QByteArray("..") << "vantyx";
        QTest::newRow("too long") << QByteArray(65, 'a') << "vantyx";
        QTest::newRow("white space") << QByteArray("my desk") << "vantyx";
        QTest::newRow("the longest") << QByteArray(64, 'a') << QString(64, QLatin1Char('a'));
        QTest::newRow("a line break at the end") << QByteArray("desk\n") << "vantyx";
        QTest::newRow("a letter beyond ASCII") << QByteArray("d\xc3\xa9sk") << "vantyx";
    }

    void theNameComesFromTheEnvironmentOnlyWhenPlain()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, name);
        if (value.isNull())
            qunsetenv("VX_INSTANCE");
        else
            qputenv("VX_INSTANCE", value);
        QCOMPARE(SingleInstance::nameFromEnvironment(), name);
        qunsetenv("VX_INSTANCE");
    }

    void oneHolderAtATime()
    {
        auto first = std::make_unique<SingleInstance>(QStringLiteral("lock"));
        QVERIFY(first->claim());
        SingleInstance second(QStringLiteral("lock"));
        QVERIFY(!second.claim());
        SingleInstance elsewhere(QStringLiteral("other-name"));
        QVERIFY(elsewhere.claim());
        // Once the first ends, the name is free again.
        first.reset();
        SingleInstance third(QStringLiteral("lock"));
        QVERIFY(third.claim());
        // Nobody listens under a name never claimed: asking gives up.
        SingleInstance nobody(QStringLiteral("nobody"));
        QVERIFY(!nobody.askToRaise(300));
    }

    // Only the one request raises the window; anything else is closed, and
    // a long line without an end is cut off rather than collected.
    void theSocketAnswersOnlyTheRaiseRequest_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("raised");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("raise") << QByteArray("raise\n") << 1 << QByteArray("ok\n");
        QTest::newRow("two requests, one answer") << QByteArray("raise\nraise\n") << 1 << QByteArray("ok\n");
        QTest::newRow("other words") << QByteArray("hello\n") << 0 << QByteArray();
        QTest::newRow("other line end") << QByteArray("raise\r\n") << 0 << QByteArray();
        QTest::newRow("endless line") << QByteArray(4096, 'r') << 0 << QByteArray();
    }

    void theSocketAnswersOnlyTheRaiseRequest()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, raised);
        QFETCH(QByteArray, answer);
        SingleInstance instance(QStringLiteral("socket"));
        QVERIFY(instance.claim());
        QSignalSpy raises(&instance, &SingleInstance::raiseRequested);
        QLocalSocket client;
        QByteArray received;
        connect(&client, &QLocalSocket::readyRead, this, [&] { received += client.readAll(); });
        client.connectToServer(instance.socketPath());
        QVERIFY(client.waitForConnected(2000));
        client.write(request);
        // The instance closes the connection in every case.
        QTRY_COMPARE(client.state(), QLocalSocket::UnconnectedState);
        received += client.readAll();
        QCOMPARE(raises.size(), raised);
        QCOMPARE(received, answer);
    }

    void raisingBringsAMinimizedWindowBackAndFocusesIt()
    {
        QWidget window;
        window.resize(300, 200);
        window.show();
        QWidget other;
        other.resize(300, 200);
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        window.showMinimized();
        QTRY_VERIFY(window.isMinimized());

        raiseWindow(window);
        QTRY_VERIFY(window.isActiveWindow());
        QVERIFY(!window.isMinimized());
        QVERIFY(window.isVisible());
    }
};

QTEST_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
