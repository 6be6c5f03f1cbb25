#include "main.h"

#include "file/file_download.h"
#include "file/file_upload.h"
#include "session/master_controller.h"
#include "session/session_end.h"
#include "ui/accessibility.h"
#include "ui/app_look.h"
#include "ui/contacts_page.h"
#include "ui/notification_actions.h"
#include "ui/qr_screen.h"
#include "ui/routes.h"
#include "ui/session.h"
#include "ui/shortcuts.h"
#include "ui/text_scale.h"
#include "ui/theme_choice.h"
#include "ui/tray_presence.h"
#include "ui/unread_title.h"
#include "util/data_folder.h"
#include "util/errors.h"
#include "util/log.h"
#include "util/notification.h"
#include "util/startup_trace.h"

#include <QCoreApplication>
#include <QTimer>
#include <QVBoxLayout>

namespace vx {

namespace {
QCoro::Task<> runMain(QPointer<EngineView> view)
{
    bool ok = true;
    try {
        co_await main(view);
    } catch (const std::exception& e) {
        ok = false;
        log(QStringLiteral("Application start failed: %1").arg(QString::fromUtf8(e.what())));
    }
    if (view) emit view->startFinished(ok);
}

QCoro::Task<> showAndFocus(platform::WindowManager* windowManager)
{
    co_await windowManager->show();
    co_await windowManager->focus();
}
} // namespace

EngineView::EngineView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("EngineView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(this, &EngineView::startFinished, this, [this] { _started = true; });
    QTimer::singleShot(0, this, [this] { runMain(this); });
}

void EngineView::setRoot(QWidget* root)
{
    if (_root) _root->deleteLater();
    _root = root;
    layout()->addWidget(root);
}

MyApp::MyApp(QWidget* parent)
    : QWidget(parent), _navigator(new Navigator(this)),
      _session(new Session(MasterController::instance(), DownloadRegister::instance(), _navigator, this))
{
    setObjectName(QStringLiteral("MyApp"));
    // Transfers take the TLS material of the pairing of the moment as they start.
    const TlsSource pairingTls = [] { return MasterController::instance().tlsInfo; };
    DownloadRegister::instance().setTlsSource(pairingTls);
    UploadRegisterEntry::setTlsSource(pairingTls);
    setWindowTitle(QStringLiteral("Vantyx"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_navigator);
    Session& session = *_session;
    _navigator->registerRoute(QString(), [&session] { return new QRScreenA(session); });
    _navigator->registerRoute(QStringLiteral("/QRScreenA"), [&session] { return new QRScreenA(session); });
    _navigator->registerRoute(QStringLiteral("/ContactPage"), [&session] { return new ContactPage(session); });
    Navigator::setRoot(_navigator);
    // The text size chosen in an earlier run (one small file, read before the pairing screen draws).
    session.textScale().keepIn(Preferences());
    // The colour scheme chosen earlier, from the same file, before the first
    // frame; the desktop's own is asked for after it.
    session.themeChoice().keepIn(Preferences());
    session.themeChoice().followDesktopAfterFirstFrame(this);
    _navigator->setHomeRoute(QString());
    TrayPresence::startAfterFirstFrame(this, new UnreadTitle(*_session, this));
    installAccessibility();
    new KeyboardShortcuts(this, session);
    new NotificationActions(session, this);
}

ReplayChannel<std::optional<QString>>& selectNotificationSubject()
{
    static ReplayChannel<std::optional<QString>> subject;
    return subject;
}

platform::Notifications::InitSettings notificationInitSettings()
{
    platform::Notifications::InitSettings s;
    s.defaultActionName = QStringLiteral("Open notification");
    s.defaultIcon = QStringLiteral("icons/app_icon.png");
    s.defaultSuppressSound = false;
    return s;
}

void onNotificationResponse(const platform::Notifications::Response& response)
{
    // A conversation's notification acts on its conversation; the payload
    // of a click still goes to the listeners below.
    const bool routed = routeNotificationResponse(response);
    if (routed && response.interaction == platform::Notifications::Interaction::ActionButton) return;
    if (response.interaction == platform::Notifications::Interaction::ActionButton &&
        response.actionId != QLatin1String("id_3"))
        return;
    selectNotificationSubject().add(response.payload);
}

QCoro::Task<> main(EngineView* view)
{
    QPointer<EngineView> guard(view);
    startupMark("App main");
    // One locale, English (United States), and the Fusion style in the scheme in force.
    theme::applyApplicationLook();
    // Decrypted files never outlive a run: what a crash left behind goes now,
    // this run's files at a normal exit.
    removeDataFolders();
    removeDataFoldersAtExit();
    static bool cleansAtExit = false;
    if (!cleansAtExit) {
        cleansAtExit = true;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
            stopAllTransfers();
            removeDataFolders();
        });
    }
    auto* windowManager = platform::get<platform::WindowManager>(platform::names::windowManager);
    if (!windowManager) throw Error(QStringLiteral("No window manager registered"));
    co_await windowManager->ensureInitialized();
    windowManager->waitUntilReadyToShow([windowManager] { return showAndFocus(windowManager); });

    auto* notifications = platform::get<platform::Notifications>(platform::names::localNotifier);
    if (!notifications) throw Error(QStringLiteral("No notification service registered"));
    const platform::Notifications::InitSettings settings = notificationInitSettings();
    // Arguments are prepared as named values: this compiler mishandles
    // temporaries inside a co_await expression.
    QCoro::Task<bool> initializing = notifications->initialize(settings, &onNotificationResponse);
    if (!co_await initializing) throw Error(QStringLiteral("The notification service could not be initialised"));

    // After a suspend or a change of network the relay connection may be
    // dead without a word: it is checked at once rather than by the monitor.
    if (auto* events = platform::get<platform::SystemEvents>(platform::names::systemEvents)) {
        events->watch([](platform::SystemEvents::Event event) {
            log(event == platform::SystemEvents::Event::resumed ? QStringLiteral("Woke from a suspend")
                                                                : QStringLiteral("The network changed"));
            MasterController::instance().checkLinkNow();
        });
    }

    if (!guard) co_return;
    startupMark("notifications ready");
    guard->setRoot(new MyApp(guard));
    startupMark("root built");
}

} // namespace vx
