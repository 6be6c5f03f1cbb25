// However the real Vantyx ends, no decrypted file stays behind: a closed
// terminal (SIGHUP), SIGQUIT, or the X server going away under it (Qt's X11
// connection then ends the process through exit()). Each case runs Vantyx on
// an X server of its own (Xvfb) with a runtime folder and a temporary folder
// of its own, pairs with the sandbox, opens a conversation as a person does
// (xdotool) and lets a picture from the phone download into the data folder.

#include "sandbox.h"
#include "test_env.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/stat.h>

class TestVantyxEnding : public QObject {
    Q_OBJECT

    vx::test::Sandbox _sandbox;

    static QString tool(const char* name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }

    static QByteArray xdotool(const QString& display, const QStringList& args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        p.setProcessEnvironment(env);
        p.start(tool("xdotool"), args);
        if (!p.waitForFinished(10000)) p.kill();
        return p.readAllStandardOutput();
    }

    // Files under `folder`, at any depth.
    static QStringList filesUnder(const QString& folder)
    {
        QStringList out;
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next();
        return out;
    }

private slots:
    void initTestCase()
    {
        if (tool("Xvfb").isEmpty() || tool("xdotool").isEmpty())
            QSKIP("needs Xvfb and xdotool (scripts/setup installs them)");
        QString error;
        QVERIFY2(_sandbox.start({"--scan-delay-ms", "300", "--incoming-every-ms", "0"}, error), qPrintable(error));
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
        // The debugging run's log names the conversation opened, so that the phone writes in that one.
        env.insert(QStringLiteral("VX_LOG_DETAIL"), QStringLiteral("1"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        QProcess vantyx;
        // Whatever the outcome, nothing of this case runs on.
        const auto stop = qScopeGuard([&] {
            for (QProcess* p : {&vantyx, &xvfb})
                if (p->state() != QProcess::NotRunning) {
                    p->kill();
                    p->waitForFinished(5000);
                }
        });
        vantyx.setProcessEnvironment(env);
        vantyx.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray out;
        connect(&vantyx, &QProcess::readyRead, this, [&] { out += vantyx.readAll(); });
        vantyx.start(QStringLiteral(VX_VANTYX_BIN),
                     {"--pairing-url", _sandbox.address("pairingUrl"), "--object-store-url",
                      _sandbox.address("objectStoreUrl"), "--ca-file", _sandbox.address("caFile")});
        QVERIFY(vantyx.waitForStarted(5000));
        QVERIFY2(QTest::qWaitFor([&] { return out.contains("first frame"); }, 30000), out.constData());
        // The phone scans the code by itself; the home follows the initial data.
        QVERIFY2(QTest::qWaitFor([&] { return out.contains("InitialData received"); }, 60000), out.constData());

        // A contact's conversation, found through the search field and opened with a click.
        QString name, conversationID;
        for (const auto& value : _sandbox.get(QStringLiteral("/conversations")).value("conversations").toArray()) {
            const QJsonObject c = value.toObject();
            if (name.isEmpty() && c.value("kind").toString() == QLatin1String("contact") &&
                c.value("messages").toInt() >= 2) {
                name = c.value("name").toString();
                conversationID = c.value("conversationID").toString();
            }
        }
        QVERIFY(!name.isEmpty());
        QPoint origin;
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const QByteArray& id :
                     xdotool(display, {"search", "--onlyvisible", "--class", "Vantyx"}).split('\n')) {
                    const QByteArray g = xdotool(display, {"getwindowgeometry", "--shell", QString::fromLatin1(id)});
                    if (!g.contains("WIDTH=1100")) continue;
                    for (const QByteArray& line : g.split('\n')) {
                        if (line.startsWith("X=")) origin.setX(line.mid(2).toInt());
                        if (line.startsWith("Y=")) origin.setY(line.mid(2).toInt());
                    }
                    return true;
                }
                return false;
            },
            20000));
        auto click = [&](QPoint at) {
            xdotool(display, {"mousemove", QString::number(origin.x() + at.x()), QString::number(origin.y() + at.y())});
            xdotool(display, {"click", "1"});
        };
        click({175, 82}); // the search field
        xdotool(display, {"type", "--delay", "25", name});
        click({175, 144}); // the first row
        QVERIFY2(QTest::qWaitFor([&] { return out.contains("Selected conversation"); }, 10000), out.constData());
        // "Selected conversation #token (uid)"
        const QByteArray selected = out.mid(out.lastIndexOf("Selected conversation")).split('\n').first();
        conversationID = QString::fromUtf8(selected.mid(selected.indexOf('(') + 1).chopped(1));

        // A picture from the phone downloads by itself into the runtime folder.
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(picture.save(&buffer, "PNG"));
        const QJsonObject sent =
            _sandbox.post(QStringLiteral("/file"), {{"conversationID", conversationID},
                                                    {"fileName", "holiday.png"},
                                                    {"fileType", 0},
                                                    {"contentBase64", QString::fromLatin1(png.toBase64())}});
        QVERIFY2(!sent.contains("error"), qPrintable(sent.value("error").toString()));
        const QString folder = QDir(runtime.path()).filePath(QStringLiteral("VantyxDesktop"));
        QVERIFY2(QTest::qWaitFor([&] { return !filesUnder(folder).filter("holiday.png").isEmpty(); }, 30000),
                 out.right(2000).constData());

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
    }
};

QTEST_GUILESS_MAIN(TestVantyxEnding)
#include "test_vantyx_ending.moc"
