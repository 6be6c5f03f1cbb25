#include "plugins/linux_tray.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFont>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>
#include <QWidget>
#include <algorithm>

namespace host {

const QString LinuxTray::kLauncherPath = QStringLiteral("/com/vantyx/desktop/launcher");
const QString LinuxTray::kLauncherInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");

namespace {
constexpr int kIconSize = 64;
const QColor kBadge(0xE0, 0x1B, 0x24);
} // namespace

QString badgeText(int count)
{
    if (count <= 0) return {};
    if (count > 99) return QStringLiteral("99+");
    return QString::number(count);
}

QImage badgedIcon(const QImage& base, int count)
{
    QImage image = base.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QString text = badgeText(count);
    if (text.isEmpty() || image.isNull()) return image;
    const qreal side = std::min(image.width(), image.height());
    QFont font;
    font.setBold(true);
    font.setPixelSize(std::max(6, int(side * (text.size() > 2 ? 0.30 : 0.36))));
    const QFontMetricsF metrics(font);
    // A disc for one or two digits, a pill for "99+", at the top right.
    const qreal height = side * 0.52;
    const qreal width = std::max(height, metrics.horizontalAdvance(text) + side * 0.16);
    const QRectF badge(image.width() - width, 0, width, height);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QPainterPath shape;
    shape.addRoundedRect(badge.adjusted(1, 1, -1, -1), height / 2 - 1, height / 2 - 1);
    painter.setPen(QPen(Qt::white, std::max(1.0, side / 32)));
    painter.setBrush(kBadge);
    painter.drawPath(shape);
    painter.setPen(Qt::white);
    painter.setFont(font);
    painter.drawText(badge, Qt::AlignCenter, text);
    return image;
}

LinuxTray::LinuxTray(QWidget* window, std::function<bool()> available)
    : _window(window), _available(std::move(available))
{
    if (!_available) _available = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
}

LinuxTray::~LinuxTray()
{
    if (_window) _window->removeEventFilter(this);
}

bool LinuxTray::isAvailable() const
{
    return _available();
}

QString LinuxTray::launcherUri()
{
    QString name = QGuiApplication::desktopFileName();
    if (name.isEmpty()) name = QStringLiteral("vantyx");
    if (!name.endsWith(QLatin1String(".desktop"))) name += QStringLiteral(".desktop");
    return QStringLiteral("application://") + name;
}

void LinuxTray::install(Handlers handlers)
{
    if (_installed) return;
    _installed = true;
    _handlers = std::move(handlers);
    sendLauncherCount();
    if (!isAvailable()) return; // closing the window ends the program, as without a tray
    _base = QImage(QStringLiteral(":/assets/app_icon.png"))
                .scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    _menu = std::make_unique<QMenu>();
    _menu->setObjectName(QStringLiteral("TrayMenu"));
    connect(_menu->addAction(tr("Open")), &QAction::triggered, this, [this] {
        if (_handlers.open) _handlers.open();
    });
    connect(_menu->addAction(tr("Quit")), &QAction::triggered, this, [this] {
        if (_handlers.quit) _handlers.quit();
    });
    _icon = std::make_unique<QSystemTrayIcon>();
    _icon->setContextMenu(_menu.get());
    connect(_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) && _handlers.open)
            _handlers.open();
    });
    _inTray = true;
    // The icon and its menu are widgets' kin: they go before the application does.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        _inTray = false;
        _icon.reset();
        _menu.reset();
    });
    setUnreadCount(_count);
    _icon->show();
    // The program now ends by "Quit" (or a signal), not when its last window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    if (_window) _window->installEventFilter(this);
}

void LinuxTray::setUnreadCount(int conversations)
{
    const int count = std::max(0, conversations);
    const bool changed = count != _count;
    _count = count;
    if (_icon) {
        _icon->setIcon(QIcon(QPixmap::fromImage(badgedIcon(_base, count))));
        _icon->setToolTip(count == 0   ? QStringLiteral("Vantyx")
                          : count == 1 ? QStringLiteral("Vantyx: 1 unread conversation")
                                       : QStringLiteral("Vantyx: %1 unread conversations").arg(count));
    }
    if (changed && _installed) sendLauncherCount();
}

void LinuxTray::showMessage(const QString& title, const QString& text)
{
    if (_icon) _icon->showMessage(title, text, QSystemTrayIcon::Information, 10000);
}

void LinuxTray::sendLauncherCount()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage update = QDBusMessage::createSignal(kLauncherPath, kLauncherInterface, QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("count"), qint64(_count));
    properties.insert(QStringLiteral("count-visible"), _count > 0);
    update << launcherUri() << properties;
    bus.send(update);
}

bool LinuxTray::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _window && event->type() == QEvent::Close && _inTray) {
        // Closed into the tray: the window goes, the connection stays.
        event->ignore();
        _window->hide();
        if (_handlers.keptRunning) _handlers.keptRunning();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace host
