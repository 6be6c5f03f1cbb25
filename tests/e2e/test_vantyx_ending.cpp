// However the real Vantyx ends, no decrypted file stays behind: a closed
// terminal (SIGHUP), SIGQUIT, or the X server going away under it (Qt's X11
// connection then ends the process through exit()). Each case runs Vantyx on
// an X server of its own (Xvfb) with a runtime folder and a temporary folder
// of its own, and puts a file where downloads go once the window is up.

#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/stat.h>

class TestVantyxEnding : public QObject {
    Q_OBJECT

    static QString tool(const char* name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }

private slots:
    void initTestCase()
    {
        if (tool("Xvfb").isEmpty()) QSKIP("needs Xvfb (scripts/setup installs it)");
    }

    void noDecryptedFileSurvivesTheEnd_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("SIGHUP") << QStringLiteral("SIGHUP") << 0;
        QTest::newRow("SIGQUIT") << QStringLiteral("SIGQUIT") << 0;
        QTest::newRow("display lost") << QStringLiteral("display") << 1;
    }

    void noDecryptedFileSurvivesTheEnd()
    {
        QFETCH(QString, ending);
        QFETCH(int, exitCode);
        QTemporaryDir runtime, temp, home;
        QVERIFY(::chmod(QFile::encodeName(runtime.path()).constData(), 0700) == 0);

        QProcess xvfb;
        xvfb.start(tool("Xvfb"), {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        QVERIFY(xvfb.waitForStarted(5000));
        QVERIFY(QTest::qWaitFor([&] { return xvfb.canReadLine(); }, 10000));
        const QString display = QStringLiteral(":") + QString::fromLatin1(xvfb.readLine().trimmed());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("TMPDIR"), temp.path());
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("VX_REPORT_FIRST_FRAME"), QStringLiteral("1"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        QProcess vantyx;
        vantyx.setProcessEnvironment(env);
        vantyx.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray out;
        connect(&vantyx, &QProcess::readyRead, this, [&] { out += vantyx.readAll(); });
        vantyx.start(QStringLiteral(VX_VANTYX_BIN), {"--pairing-url", "https://127.0.0.1:9"});
        QVERIFY(vantyx.waitForStarted(5000));
        QVERIFY2(QTest::qWaitFor([&] { return out.contains("first frame"); }, 30000), out.constData());

        // A downloaded file where the downloads of this run go: the runtime folder.
        const QString folder = QDir(runtime.path()).filePath(QStringLiteral("VantyxDesktop"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/0a1b2c")));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
        QFile plain(folder + QStringLiteral("/0a1b2c/minutes.pdf"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("%PDF-1.4 the decrypted minutes");
        plain.close();

        if (ending == QLatin1String("SIGHUP"))
            ::kill(pid_t(vantyx.processId()), SIGHUP);
        else if (ending == QLatin1String("SIGQUIT"))
            ::kill(pid_t(vantyx.processId()), SIGQUIT);
        else
            xvfb.kill();
        QVERIFY2(QTest::qWaitFor([&] { return vantyx.state() == QProcess::NotRunning; }, 20000), out.constData());
        const QByteArray how = QByteArray::number(vantyx.exitCode()) + ' ' + out.right(3000);
        QVERIFY2(!QFileInfo::exists(folder), how.constData());
        QVERIFY2(vantyx.exitStatus() == QProcess::NormalExit, how.constData());
        QVERIFY2(vantyx.exitCode() == exitCode, how.constData());
        QCOMPARE(QDir(temp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).filter("VantyxDesktop"),
                 QStringList{});

        if (xvfb.state() != QProcess::NotRunning) {
            xvfb.terminate();
            xvfb.waitForFinished(5000);
        }
    }
};

QTEST_GUILESS_MAIN(TestVantyxEnding)
#include "test_vantyx_ending.moc"
