// The host's tray: the unread count drawn on the icon, the menu's entries
// chosen through the menu, closing the window into the tray (and, without a
// tray, closing as before), and the launcher count sent as the
// com.canonical.Unity.LauncherEntry signal on a private session bus.

#include "input_actions.h"
#include "plugins/linux_tray.h"
#include "private_session_bus.h"
#include "test_env.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTest>

using host::LinuxTray;

namespace {

// A dock: records the launcher updates it hears.
class Dock : public QObject {
    Q_OBJECT
public:
    QStringList uris;
    QList<QVariantMap> updates;

public slots:
    void onUpdate(const QString& uri, const QVariantMap& properties)
    {
        uris << uri;
        updates << properties;
    }
};

QImage plainIcon()
{
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0x1E, 0x88, 0xE5));
    return image;
}

bool isBadgeRed(QRgb pixel)
{
    const QColor c(pixel);
    return c.red() > 180 && c.green() < 90 && c.blue() < 90;
}

int redPixels(const QImage& image, const QRect& area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += isBadgeRed(image.pixel(x, y)) ? 1 : 0;
    return n;
}

struct Handled {
    int opened = 0;
    int quit = 0;
    int keptRunning = 0;
    vx::platform::Tray::Handlers handlers()
    {
        return {[this] { ++opened; }, [this] { ++quit; }, [this] { ++keptRunning; }};
    }
};

} // namespace

class TestLinuxTray : public QObject {
    Q_OBJECT

    vx::test::PrivateSessionBus _bus;

private slots:
    void initTestCase()
    {
        QVERIFY2(_bus.start(), "no private session bus (dbus-daemon)");
        QGuiApplication::setDesktopFileName(QStringLiteral("app.vantyx.client"));
    }

    void init() { QApplication::setQuitOnLastWindowClosed(true); }

    void theCountIsDrawnOnTheIcon_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0 << "";
        QTest::newRow("below none") << -4 << "";
        QTest::newRow("one") << 1 << "1";
        QTest::newRow("two digits") << 42 << "42";
        QTest::newRow("the most shown") << 99 << "99";
        QTest::newRow("more") << 100 << "99+";
        QTest::newRow("many more") << 25000 << "99+";
    }

    void theCountIsDrawnOnTheIcon()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(host::badgeText(count), text);
        const QImage base = plainIcon();
        const QImage drawn = host::badgedIcon(base, count);
        QCOMPARE(drawn.size(), base.size());
        const QRect topRight(40, 2, 22, 22);
        if (text.isEmpty()) {
            QCOMPARE(drawn, base);
            return;
        }
        QVERIFY(redPixels(drawn, topRight) > 100);
        // The badge stays in its corner: the rest of the icon is untouched.
        QCOMPARE(redPixels(drawn, QRect(0, 36, 64, 28)), 0);
        QCOMPARE(drawn.pixel(4, 60), base.pixel(4, 60));
        // "99+" needs a wider badge than one digit.
        if (text == "99+") QVERIFY(redPixels(drawn, QRect(10, 4, 20, 20)) > 0);
    }

    void aScreenshotOfTheBadges()
    {
        const QImage app =
            QImage(":/assets/app_icon.png").scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QVERIFY(!app.isNull());
        QImage sheet(4 * 72, 72, QImage::Format_ARGB32_Premultiplied);
        sheet.fill(QColor(0x30, 0x30, 0x30));
        QPainter painter(&sheet);
        int x = 4;
        for (int count : {0, 3, 42, 120}) {
            painter.drawImage(x, 4, host::badgedIcon(app, count));
            x += 72;
        }
        painter.end();
        QVERIFY(sheet.scaled(sheet.size() * 2).save(vx::test::outputDir() + "/tray_badges.png"));
    }

    void theMenuOpensAndQuits()
    {
        QWidget window;
        LinuxTray tray(&window, [] { return true; });
        Handled handled;
        tray.install(handled.handlers());
        QVERIFY(tray.icon());
        QVERIFY(tray.menu());
        QStringList entries;
        for (QAction* a : tray.menu()->actions())
            entries << a->text();
        QCOMPARE(entries, (QStringList{"Open", "Quit"}));

        // The desktop shows the icon's menu where the icon sits.
        tray.menu()->popup(QPoint(300, 20));
        QTRY_VERIFY(tray.menu()->isVisible());
        QVERIFY(tray.menu()->grab().save(vx::test::outputDir() + "/tray_menu.png"));
        QVERIFY(vx::test::ui::chooseFromMenu("Open"));
        QCOMPARE(handled.opened, 1);
        QCOMPARE(handled.quit, 0);
        tray.menu()->popup(QPoint(300, 20));
        QVERIFY(vx::test::ui::chooseFromMenuWithKeys("Quit"));
        QCOMPARE(handled.quit, 1);
        // A click on the icon opens the window too.
        emit tray.icon()->activated(QSystemTrayIcon::Trigger);
        QCOMPARE(handled.opened, 2);
    }

    void closingKeepsTheProgramInTheTray()
    {
        QWidget window;
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        LinuxTray tray(&window, [] { return true; });
        Handled handled;
        tray.install(handled.handlers());
        QVERIFY(!QApplication::quitOnLastWindowClosed());
        // The window manager's close button.
        window.windowHandle()->close();
        QTRY_VERIFY(!window.isVisible());
        QCOMPARE(handled.keptRunning, 1);
        QVERIFY(tray.icon()->isVisible());
        window.show();
        QVERIFY(!window.close());
        QCOMPARE(handled.keptRunning, 2);
    }

    void withoutATrayClosingEndsAsBefore()
    {
        QWidget window;
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        LinuxTray tray(&window, [] { return false; });
        Handled handled;
        tray.install(handled.handlers());
        QVERIFY(!tray.icon());
        QVERIFY(QApplication::quitOnLastWindowClosed());
        QVERIFY(window.close());
        QCOMPARE(handled.keptRunning, 0);
    }

    void theLauncherHearsTheCount()
    {
        auto dockBus = QDBusConnection::connectToBus(_bus.address(), QStringLiteral("dock"));
        QVERIFY(dockBus.isConnected());
        Dock dock;
        QVERIFY(dockBus.connect(QString(), LinuxTray::kLauncherPath, LinuxTray::kLauncherInterface,
                                QStringLiteral("Update"), &dock, SLOT(onUpdate(QString, QVariantMap))));
        // Without a tray the launcher still shows the count.
        QWidget window;
        LinuxTray tray(&window, [] { return false; });
        tray.setUnreadCount(3); // before the set-up after the first frame: not sent yet
        Handled handled;
        tray.install(handled.handlers());
        QTRY_COMPARE(dock.updates.size(), 1);
        tray.setUnreadCount(3); // no change, no signal
        tray.setUnreadCount(0);
        QTRY_COMPARE(dock.updates.size(), 2);
        QCOMPARE(dock.uris,
                 (QStringList{"application://app.vantyx.client.desktop", "application://app.vantyx.client.desktop"}));
        const QVariantMap first = dock.updates.at(0);
        QCOMPARE(first.value("count").metaType(), QMetaType::fromType<qlonglong>());
        QCOMPARE(first.value("count").toLongLong(), 3);
        QCOMPARE(first.value("count-visible").metaType(), QMetaType::fromType<bool>());
        QCOMPARE(first.value("count-visible").toBool(), true);
        QCOMPARE(dock.updates.at(1).value("count").toLongLong(), 0);
        QCOMPARE(dock.updates.at(1).value("count-visible").toBool(), false);
        QDBusConnection::disconnectFromBus(QStringLiteral("dock"));
    }
};

QTEST_MAIN(TestLinuxTray)
#include "test_linux_tray.moc"
