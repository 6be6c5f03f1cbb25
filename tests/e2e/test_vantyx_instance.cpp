// One Vantyx per user: a second start brings the first to the front and ends,
// what a crash leaves behind does not stop the next start, and --version and
// --help answer without a display. Each case coordinates in a runtime
// directory of its own, apart from the other tests and from a user's Vantyx.

#include "test_env.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// A Vantyx started offscreen in a given runtime directory, with its output collected.
class Started {
public:
    Started(const QString& runtimeDir, const QStringList& args, bool display = true)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        env.remove(QStringLiteral("VX_INSTANCE"));
        if (display) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            env.insert(QStringLiteral("VX_REPORT_FIRST_FRAME"), QStringLiteral("1"));
        } else {
            // A desktop platform with no display to reach: opening a window would fail.
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.remove(QStringLiteral("DISPLAY"));
            env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        }
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyRead, [this] { out += process.readAll(); });
        process.start(QStringLiteral(VX_VANTYX_BIN), args);
    }
    ~Started()
    {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(10000)) process.kill();
    }
    bool ended(int timeoutMs)
    {
        return QTest::qWaitFor([this] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    }
    QProcess process;
    QByteArray out;
};

const QStringList kUnreachable{QStringLiteral("--pairing-url"), QStringLiteral("https://127.0.0.1:9")};

} // namespace

class TestVantyxInstance : public QObject {
    Q_OBJECT

    QTemporaryDir _runtime;
    std::unique_ptr<Started> _first;

private slots:
    void initTestCase()
    {
        QVERIFY(_runtime.isValid());
        _first = std::make_unique<Started>(_runtime.path(), kUnreachable);
        QTRY_VERIFY2_WITH_TIMEOUT(_first->out.contains("first frame"), _first->out.constData(), 20000);
    }

    void cleanupTestCase()
    {
        if (!_first) return;
        _first->process.terminate();
        QVERIFY(_first->ended(10000));
        QCOMPARE(_first->process.exitCode(), 0);
        // A normal end takes the socket away.
        QVERIFY(!QFile::exists(_runtime.filePath(QStringLiteral("vantyx.socket"))));
        QVERIFY(!QFile::exists(_runtime.filePath(QStringLiteral("vantyx.lock"))));
    }

    void aSecondStartRaisesTheFirstAndEnds_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("ignored");
        QTest::newRow("no options") << QStringList{} << QByteArray();
        QTest::newRow("service addresses")
            << QStringList{"--pairing-url", "https://127.0.0.1:10", "--ca-file", "/nonexistent/ca.pem"}
            << QByteArray("ignoring the options of this start: --pairing-url --ca-file");
    }

    void aSecondStartRaisesTheFirstAndEnds()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, ignored);
        const qsizetype raisedBefore = _first->out.count("Another start of Vantyx: raised the window");
        Started second(_runtime.path(), args);
        QVERIFY2(second.ended(15000), second.out.constData());
        QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(second.process.exitCode() == 0, second.out.constData());
        QVERIFY2(second.out.contains("Vantyx is already running: raised its window"), second.out.constData());
        QVERIFY(!second.out.contains("first frame")); // no window of its own
        if (ignored.isEmpty())
            QVERIFY2(!second.out.contains("ignoring"), second.out.constData());
        else
            QVERIFY2(second.out.contains(ignored), second.out.constData());
        // The first put its window in front and runs on.
        QTRY_COMPARE(_first->out.count("Another start of Vantyx: raised the window"), raisedBefore + 1);
        QCOMPARE(_first->process.state(), QProcess::Running);
    }

    void anInstanceElsewhereDoesNotCount()
    {
        // Another runtime directory (another user, or another test) starts its own.
        QTemporaryDir elsewhere;
        Started other(elsewhere.path(), kUnreachable);
        QTRY_VERIFY2_WITH_TIMEOUT(other.out.contains("first frame"), other.out.constData(), 20000);

        // So does another instance name in the same directory.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _runtime.path());
        env.insert(QStringLiteral("VX_INSTANCE"), QStringLiteral("second-desk"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VX_REPORT_FIRST_FRAME"), QStringLiteral("1"));
        QProcess named;
        named.setProcessEnvironment(env);
        named.start(QStringLiteral(VX_VANTYX_BIN), kUnreachable);
        QByteArray out;
        QTRY_VERIFY2_WITH_TIMEOUT((out += named.readAllStandardOutput()).contains("first frame"), out.constData(),
                                  20000);
        QVERIFY(QFile::exists(_runtime.filePath(QStringLiteral("second-desk.socket"))));
        named.terminate();
        QVERIFY(named.waitForFinished(10000));
        QCOMPARE(named.exitCode(), 0);
    }

    void whatACrashLeftBehindDoesNotBlockAStart()
    {
        QTemporaryDir runtime;
        {
            Started crashed(runtime.path(), kUnreachable);
            QTRY_VERIFY2_WITH_TIMEOUT(crashed.out.contains("first frame"), crashed.out.constData(), 20000);
            crashed.process.kill(); // SIGKILL: nothing is cleaned up
            QVERIFY(crashed.ended(5000));
        }
        QVERIFY(QFile::exists(runtime.filePath(QStringLiteral("vantyx.socket"))));
        QVERIFY(QFile::exists(runtime.filePath(QStringLiteral("vantyx.lock"))));

        Started next(runtime.path(), kUnreachable);
        QTRY_VERIFY2_WITH_TIMEOUT(next.out.contains("first frame"), next.out.constData(), 20000);
        QVERIFY(!next.out.contains("already running"));
        // And it is the instance now: a later start raises it.
        Started later(runtime.path(), {});
        QVERIFY2(later.ended(15000), later.out.constData());
        QCOMPARE(later.process.exitCode(), 0);
        QTRY_VERIFY(next.out.contains("Another start of Vantyx: raised the window"));
    }

    void versionAndHelpNeedNoDisplay_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray version = QByteArray("Vantyx ") + VX_VERSION;
        QTest::newRow("--version") << QStringLiteral("--version") << version;
        QTest::newRow("-v") << QStringLiteral("-v") << version;
        QTest::newRow("--help") << QStringLiteral("--help") << QByteArray("--pairing-url");
        QTest::newRow("-h") << QStringLiteral("-h") << QByteArray("--object-store-url");
    }

    void versionAndHelpNeedNoDisplay()
    {
        QFETCH(QString, option);
        QFETCH(QByteArray, expected);
        // With the instance running too: these answer themselves and raise nothing.
        const qsizetype raisedBefore = _first->out.count("raised the window");
        Started text(_runtime.path(), {option}, false);
        QVERIFY2(text.ended(10000), text.out.constData());
        QCOMPARE(text.process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(text.process.exitCode() == 0, text.out.constData());
        QVERIFY2(text.out.contains(expected), text.out.constData());
        QCOMPARE(_first->out.count("raised the window"), raisedBefore);
    }
};

QTEST_GUILESS_MAIN(TestVantyxInstance)
#include "test_vantyx_instance.moc"
