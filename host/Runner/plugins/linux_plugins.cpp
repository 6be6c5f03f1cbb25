#include "plugins/linux_plugins.h"

#include "util/log.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLibrary>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>

#include <libffmpegthumbnailer/videothumbnailerc.h>

namespace host {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
} // namespace

QCoro::Task<> LinuxWindowManager::ensureInitialized()
{
    co_return;
}

void LinuxWindowManager::waitUntilReadyToShow(std::function<QCoro::Task<>()> ready)
{
    // The window exists as soon as the host built it; it is ready on the next turn of the loop.
    QTimer::singleShot(0, [ready = std::move(ready)]() { ready(); });
}

QCoro::Task<> LinuxWindowManager::show()
{
    if (_window) _window->show();
    co_return;
}

QCoro::Task<> LinuxWindowManager::focus()
{
    if (_window) {
        _window->raise();
        _window->activateWindow();
    }
    co_return;
}

namespace {
// The video thumbnailer and the codec libraries under it (over a hundred) are
// loaded on the first thumbnail, not at start: they cost the start-up a few
// hundred milliseconds and tens of MiB for a feature used when a video is
// attached.
struct Thumbnailer {
    decltype(&video_thumbnailer_create) create = nullptr;
    decltype(&video_thumbnailer_destroy) destroy = nullptr;
    decltype(&video_thumbnailer_set_size) setSize = nullptr;
    decltype(&video_thumbnailer_generate_thumbnail_to_file) toFile = nullptr;
    bool loaded() const { return create && destroy && setSize && toFile; }
};

const Thumbnailer& thumbnailer()
{
    static const Thumbnailer functions = [] {
        Thumbnailer t;
        QLibrary library(QStringLiteral("ffmpegthumbnailer"), 4);
        if (!library.load()) {
            vx::log(QStringLiteral("Video thumbnails unavailable: ") + library.errorString());
            return t;
        }
        t.create = reinterpret_cast<decltype(t.create)>(library.resolve("video_thumbnailer_create"));
        t.destroy = reinterpret_cast<decltype(t.destroy)>(library.resolve("video_thumbnailer_destroy"));
        t.setSize = reinterpret_cast<decltype(t.setSize)>(library.resolve("video_thumbnailer_set_size"));
        t.toFile =
            reinterpret_cast<decltype(t.toFile)>(library.resolve("video_thumbnailer_generate_thumbnail_to_file"));
        return t;
    }();
    return functions;
}
} // namespace

QString LinuxVideoThumbnails::thumbnailFile(const QString& videoPath, const QString& outputDir, int maxWidth,
                                            int maxHeight, int quality)
{
    const Thumbnailer& library = thumbnailer();
    if (!library.loaded()) return {};
    video_thumbnailer* thumbnailer = library.create();
    if (!thumbnailer) return {};
    library.setSize(thumbnailer, maxWidth, maxHeight);
    thumbnailer->thumbnail_image_quality = qBound(0, quality / 10, 10);
    thumbnailer->thumbnail_image_type = Png;
    thumbnailer->maintain_aspect_ratio = 1;
    QDir().mkpath(outputDir);
    const QString out = QDir(outputDir).filePath(QFileInfo(videoPath).completeBaseName() + QStringLiteral(".png"));
    const int rc =
        library.toFile(thumbnailer, QFile::encodeName(videoPath).constData(), QFile::encodeName(out).constData());
    library.destroy(thumbnailer);
    return rc == 0 ? out : QString();
}

std::optional<QString> LinuxFileDialog::openFile(const QString& prompt, const QList<Filter>& filters)
{
    QStringList parts;
    for (const Filter& f : filters) {
        QStringList globs;
        for (const QString& ext : f.extensions)
            globs << QStringLiteral("*.") + ext;
        if (globs.isEmpty()) globs << QStringLiteral("*");
        parts << QStringLiteral("%1 (%2)").arg(f.label, globs.join(QLatin1Char(' ')));
    }
    const QString chosen = QFileDialog::getOpenFileName(_window, prompt, QString(), parts.join(QStringLiteral(";;")));
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

LinuxNotifications::LinuxNotifications(Deferral afterFirstFrame) : _afterFirstFrame(std::move(afterFirstFrame)) {}

QCoro::Task<bool> LinuxNotifications::initialize(const InitSettings& settings, TapHandler onTap)
{
    _settings = settings;
    _onTap = std::move(onTap);
    _connectPending = true;
    // The session bus and the icon's file wait for the window's first frame:
    // nothing is shown before it, and the first notification connects at once.
    if (_afterFirstFrame) {
        QPointer<LinuxNotifications> self(this);
        _afterFirstFrame([self] {
            if (self) self->connectToService();
        });
    } else {
        connectToService();
    }
    co_return true;
}

void LinuxNotifications::connectToService()
{
    if (!_connectPending) return;
    _connectPending = false;
    // The service wants a file for the icon; the asset is written out once per run.
    const QString asset = QStringLiteral(":/assets/") + _settings.defaultIcon;
    if (QFile::exists(asset)) {
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        QDir().mkpath(dir);
        _iconPath = QDir(dir).filePath(QStringLiteral("app_icon.png"));
        QFile::remove(_iconPath);
        QFile::copy(asset, _iconPath);
    }
    auto bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(onActionInvoked(uint, QString)));
        bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(onClosed(uint, uint)));
        bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationReplied"), this,
                    SLOT(onReplied(uint, QString)));
        // What the service can do decides how a reply is offered: typed into
        // the notification, or in the program.
        // The answer comes while the program starts; until then replies are offered in the program.
        QDBusMessage ask =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
        auto* asking = new QDBusPendingCallWatcher(bus.asyncCall(ask, 5000), this);
        connect(asking, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
            const QDBusPendingReply<QStringList> reply = *w;
            w->deleteLater();
            if (!reply.isError()) {
                _capabilities = reply.value();
                _capabilitiesKnown = true;
            }
        });
    } else {
        // Without a session bus notifications are not shown; the client runs on.
        reportFailure(QStringLiteral("no session bus"));
    }
}

void LinuxNotifications::reportFailure(const QString& reason)
{
    if (_failureReported) return;
    _failureReported = true;
    vx::log(QStringLiteral("Desktop notifications unavailable: ") + reason);
}

QString LinuxNotifications::bodyForService(const QString& body) const
{
    // Notification services show the summary as plain text; only the body may be read as markup.
    if (_capabilitiesKnown && !_capabilities.contains(QStringLiteral("body-markup"))) return body;
    return body.toHtmlEscaped();
}

void LinuxNotifications::show(int id, const QString& title, const QString& body, const QString& payload,
                              const QString& threadIdentifier)
{
    Request request;
    request.id = id;
    request.title = title;
    request.body = body;
    request.payload = payload;
    request.threadIdentifier = threadIdentifier;
    notify(request);
}

void LinuxNotifications::notify(const Request& request)
{
    const int id = request.id;
    const QString& title = request.title;
    const QString body = bodyForService(request.body);
    const QString& payload = request.payload;
    const QString& threadIdentifier = request.threadIdentifier;
    connectToService();
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        reportFailure(QStringLiteral("no session bus"));
        return;
    }
    // A notification with the identifier, thread and context of an earlier one
    // takes its place: the service is told which of its notifications to
    // replace. Notifications about other things (another conversation) stay.
    const QString key =
        QString::number(id) + QLatin1Char('\n') + threadIdentifier + QLatin1Char('\n') + request.context;
    Slot& slot = _shown[key];
    slot.context = request.context;
    slot.withdrawn = false;
    const quint64 generation = ++slot.generation;
    const uint replaces = slot.serverId;
    slot.latestReplaces = replaces;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("suppress-sound"), _settings.defaultSuppressSound);
    if (!threadIdentifier.isEmpty()) hints.insert(QStringLiteral("x-vantyx-thread"), threadIdentifier);
    QStringList actions{QStringLiteral("default"), _settings.defaultActionName};
    for (const Action& action : request.actions) {
        if (action.key == inlineReplyKey && !supportsInlineReply()) continue;
        actions << action.key << action.label;
        if (action.key == inlineReplyKey)
            hints.insert(QStringLiteral("x-kde-reply-placeholder-text"), QStringLiteral("Reply to ") + title);
    }
    call << QCoreApplication::applicationName() << replaces << _iconPath << title << body << actions << hints
         << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    const Shown shown{payload, request.context};
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, shown, key, generation](QDBusPendingCallWatcher* w) {
                QDBusPendingReply<uint> reply = *w;
                w->deleteLater();
                if (reply.isError()) {
                    reportFailure(reply.error().message());
                    return;
                }
                const uint serverId = reply.value();
                const auto it = _shown.find(key);
                if (it == _shown.end() || it->generation != generation) {
                    // A later request went out before this answer came, without
                    // its id: this one is superseded, unless the later one
                    // replaces this very id.
                    if (it == _shown.end() || it->latestReplaces != serverId) close(serverId);
                    return;
                }
                it->answered = generation;
                if (it->withdrawn) {
                    // Withdrawn before the service had shown it.
                    it->withdrawn = false;
                    it->serverId = 0;
                    close(serverId);
                    return;
                }
                if (it->serverId != 0 && it->serverId != serverId) _payloads.remove(it->serverId);
                it->serverId = serverId;
                _payloads.insert(serverId, shown);
            });
}

void LinuxNotifications::withdraw(const QString& context)
{
    for (auto it = _shown.begin(); it != _shown.end(); ++it) {
        if (it->context != context) continue;
        // A request still unanswered is closed once its answer names it.
        if (it->answered != it->generation) it->withdrawn = true;
        if (it->serverId != 0) close(it->serverId);
        it->serverId = 0;
    }
}

void LinuxNotifications::close(uint serverId)
{
    _payloads.remove(serverId);
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || serverId == 0) return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    call << serverId;
    // The service answers with nothing worth waiting for (or an error for a
    // notification already gone).
    bus.asyncCall(call);
}

void LinuxNotifications::respond(uint serverId, const QString& actionKey, const std::optional<QString>& replyText)
{
    // Only the service's answers about our own notifications count.
    if (!_payloads.contains(serverId) || !_onTap) return;
    const Shown shown = _payloads.value(serverId);
    Response response;
    response.interaction = actionKey == QLatin1String("default") ? Interaction::Body : Interaction::ActionButton;
    response.actionId = actionKey;
    response.payload = shown.payload;
    response.context = shown.context;
    response.replyText = replyText;
    _onTap(response);
}

void LinuxNotifications::onActionInvoked(uint serverId, const QString& actionKey)
{
    // The reply field's button announces itself as an action too; its text follows as a reply.
    if (actionKey == inlineReplyKey) return;
    respond(serverId, actionKey, std::nullopt);
}

void LinuxNotifications::onReplied(uint serverId, const QString& text)
{
    respond(serverId, inlineReplyKey, text);
}

void LinuxNotifications::onClosed(uint serverId, uint)
{
    _payloads.remove(serverId);
    // A closed notification is not replaced: the next one is a new one.
    for (auto& slot : _shown) {
        if (slot.serverId == serverId) slot.serverId = 0;
    }
}

QCoro::Task<vx::platform::PackageInfo::Info> LinuxPackageInfo::fromPlatform()
{
    Info info;
    info.appName = QCoreApplication::applicationName();
    info.packageName = QStringLiteral("vantyx");
    info.version = QCoreApplication::applicationVersion();
    info.buildNumber = QStringLiteral(VX_BUILD_NUMBER);
    co_return info;
}

QString LinuxPaths::temporaryDirectory() const
{
    return QDir::tempPath();
}

QString LinuxPaths::runtimeDirectory() const
{
    // Only what the session names: Qt's own fallback would be a folder on disk.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return QDir::isAbsolutePath(runtime) ? runtime : QString();
}

QString LinuxPaths::documentsDirectory() const
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QSize LinuxScreenInfo::primaryScreenSize() const
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->size() : QSize();
}

double LinuxScreenInfo::devicePixelRatio() const
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

bool LinuxLinks::canLaunch(const QUrl& url)
{
    return url.isValid() && !url.scheme().isEmpty();
}

bool LinuxLinks::launch(const QUrl& url)
{
    return canLaunch(url) && QDesktopServices::openUrl(url);
}

} // namespace host
