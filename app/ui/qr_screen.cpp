#include "ui/qr_screen.h"

#include "models/conversation_registry.h"
#include "platform/interfaces.h"
#include "session/life_cycle.h"
#include "session/screen_services.h"
#include "ui/home_screen.h"
#include "ui/initial_conversation_widget.h"
#include "ui/qr_code_view.h"
#include "ui/routes.h"
#include "ui/session.h"
#include "ui/theme.h"
#include "ui/widgets/modal_dialog.h"
#include "util/errors.h"
#include "util/launch.h"
#include "util/log.h"
#include "util/settings.h"
#include "util/startup_trace.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace vx {

// Reads the version text from the platform and hands it to the screen after the next frame.
class QRScreenAVersion {
public:
    static QCoro::Task<> load(QPointer<QRScreenA> screen)
    {
        auto* packageInfo = platform::get<platform::PackageInfo>(platform::names::packageInfo);
        if (!packageInfo) co_return;
        try {
            QCoro::Task<platform::PackageInfo::Info> asking = packageInfo->fromPlatform();
            const platform::PackageInfo::Info info = co_await asking;
            if (!screen) co_return;
            const QString version = info.version;
            QTimer::singleShot(0, screen, [screen, version] {
                if (screen) screen->setVersion(version);
            });
        } catch (const std::exception& e) {
            log(QStringLiteral("Package information unavailable: ") + QString::fromUtf8(e.what()));
        }
    }
};

namespace {

QWidget* tealPage(QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setAutoFillBackground(true);
    theme::setRoleColor(page, QPalette::Window, theme::kPrimary);
    QPalette pal = page->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    pal.setColor(QPalette::ButtonText, Qt::white);
    page->setPalette(pal);
    return page;
}

QLabel* label(const QString& text, int pointSize, const QColor& color, QWidget* parent)
{
    auto* l = theme::textLabel(text, parent);
    QFont f = l->font();
    f.setPointSize(pointSize);
    l->setFont(f);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    theme::setRoleColor(l, QPalette::WindowText, color);
    return l;
}

} // namespace

QRScreenA::QRScreenA(Session& session, QWidget* parent)
    : QWidget(parent), _session(session), _stack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("QRScreenA"));
    _startView = tealPage(this);
    _startView->setObjectName(QStringLiteral("startView"));
    auto* title = label(QStringLiteral("Vantyx Desktop"), 28, Qt::white, _startView);
    title->setObjectName(QStringLiteral("startTitle"));
    QFont big = title->font();
    big.setWeight(QFont::DemiBold);
    title->setFont(big);
    // Shown with a pairing error the user can act on, under the title.
    _startError = label(QString(), 12, theme::kOnPrimaryError, _startView);
    _startError->setObjectName(QStringLiteral("pairingError"));
    _startError->hide();
    _tryAgain = new QPushButton(QStringLiteral("Try again"), _startView);
    _tryAgain->setObjectName(QStringLiteral("tryAgain"));
    _tryAgain->setCursor(Qt::PointingHandCursor);
    _tryAgain->setStyleSheet(theme::style::tryAgainButton());
    _tryAgain->hide();
    connect(_tryAgain, &QPushButton::clicked, this, [this] { _session.pairing().requestQr(); });
    auto* startLayout = new QVBoxLayout(_startView);
    startLayout->addStretch(1);
    startLayout->addWidget(title);
    startLayout->addSpacing(16);
    startLayout->addWidget(_startError);
    startLayout->addSpacing(8);
    startLayout->addWidget(_tryAgain, 0, Qt::AlignHCenter);
    startLayout->addStretch(1);
    _stack->addWidget(_startView);

    _progressView = messageView(_progressLabel);
    _stack->addWidget(_progressView);
    // The QR and update views are made when first shown: the start view is
    // what the first frame needs.
    _stack->setCurrentWidget(_startView);

    // Start: the build number, the first pairing attempt, then the version text.
    _buildNumber = QStringLiteral(VX_BUILD_NUMBER);
    startupMark("pairing views built");
    _session.pairing().requestQr();
    startupMark("pairing attempt started");
    QPointer<QRScreenA> self(this);
    QRScreenAVersion::load(self);

    // Listening starts after the first request was announced: that one keeps the start view.
    _lifeCycleSubscription = _session.pairing().onLifeCycle([this](const LifeCycle& code) { onLifeCycle(code); });
}

QWidget* QRScreenA::messageView(QLabel*& text)
{
    QWidget* page = tealPage(this);
    page->setObjectName(QStringLiteral("progressView"));
    text = label(QString(), 14, Qt::white, page);
    text->setObjectName(QStringLiteral("progressText"));
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(text);
    return page;
}

QWidget* QRScreenA::qrView()
{
    if (!_qrView) {
        _qrView = buildQrView();
        _stack->addWidget(_qrView);
    }
    return _qrView;
}

QWidget* QRScreenA::updateView()
{
    if (!_updateView) {
        _updateView = buildUpdateView();
        _stack->addWidget(_updateView);
    }
    return _updateView;
}

QWidget* QRScreenA::buildQrView()
{
    QWidget* page = tealPage(this);
    page->setObjectName(QStringLiteral("qrView"));
    auto* column = new QWidget(page);
    column->setFixedWidth(350);
    auto* welcome = label(QStringLiteral("Welcome to Vantyx"), 24, Qt::white, column);
    welcome->setObjectName(QStringLiteral("welcome"));
    auto* hint = label(QStringLiteral("Please scan this QRCode in Vantyx mobile application"), 11,
                       theme::kOnPrimaryHint, column);
    _qrCode = new QrCodeView(column);
    auto* refresh =
        new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), QStringLiteral("Refresh QR"), column);
    refresh->setObjectName(QStringLiteral("refreshQR"));
    refresh->setFlat(true);
    refresh->setCursor(Qt::PointingHandCursor);
    connect(refresh, &QPushButton::clicked, this, [this] { _session.pairing().requestQr(); });
    _versionLabel = label(_version, 10, theme::kOnPrimaryFaint, column);
    _versionLabel->setObjectName(QStringLiteral("versionLabel"));

    auto* layout = new QVBoxLayout(column);
    layout->setSpacing(14);
    layout->addWidget(welcome);
    layout->addWidget(hint);
    layout->addSpacing(8);
    layout->addWidget(_qrCode, 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    layout->addWidget(refresh, 0, Qt::AlignHCenter);
    layout->addWidget(_versionLabel);
    auto* outer = new QVBoxLayout(page);
    outer->addStretch(1);
    outer->addWidget(column, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    return page;
}

QWidget* QRScreenA::buildUpdateView()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("updateView"));
    page->setAutoFillBackground(true);
    theme::setRoleColor(page, QPalette::Window, theme::kUpdateBackground);
    auto* icon = theme::textLabel(QString(), page);
    icon->setObjectName(QStringLiteral("appIcon"));
    icon->setFixedSize(150, 150);
    icon->setPixmap(QPixmap(QStringLiteral(":/assets/app_icon.png"))
                        .scaled(150, 150, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    auto* text =
        label(QStringLiteral("New update is available, please update the application"), 14, theme::kBodyText, page);
    auto* update = new QPushButton(QStringLiteral("UPDATE"), page);
    update->setObjectName(QStringLiteral("updateButton"));
    update->setFlat(true);
    update->setCursor(Qt::PointingHandCursor);
    theme::setRoleColor(update, QPalette::ButtonText, theme::kAccentText);
    connect(update, &QPushButton::clicked, this, [this] { _launchInBrowser(); });
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(1);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    layout->addWidget(text);
    layout->addWidget(update, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

QString QRScreenA::qrText() const
{
    return _qrCode ? _qrCode->text() : QString();
}

void QRScreenA::setVersion(const QString& platformVersion)
{
    _version = platformVersion + QStringLiteral(" (v") + _buildNumber + QStringLiteral(")");
    if (_versionLabel) _versionLabel->setText(_version);
}

void QRScreenA::showQr()
{
    QWidget* view = qrView();
    _qrCode->setText(_session.pairing().qrCode() + kQrSuffix);
    _stack->setCurrentWidget(view);
    // One refresh per code shown; it does nothing once the phone has scanned.
    std::erase_if(_refreshTimers, [](const Timer& t) { return !t.isActive(); });
    _refreshTimers.push_back(Timer::singleShot(refreshPeriodMs, [this] {
        if (_awaitingScan) _session.pairing().requestQr();
    }));
}

void QRScreenA::onLifeCycle(LifeCycle code)
{
    using enum LifeCycle;
    // Once the phone has scanned, a late answer of another pairing attempt
    // never brings the pairing views back.
    if (!_awaitingScan && (code == requestingQR || code == qrReceived || code == forceUpdate || code == pairingFailed))
        return;
    // Each failed attempt of one outage reports "reconnecting" again; only the
    // first starts the wait for the full-screen view.
    if (code == reconnecting && _lifeCycle == reconnecting) return;
    _reconnectingViewTimer.cancel();
    _lifeCycle = code;
    if (code >= pairing && code <= reconnecting) _awaitingScan = false;
    const bool failed = code == pairingFailed;
    _startError->setText(failed ? _session.pairing().error() : QString());
    _startError->setVisible(failed);
    _tryAgain->setVisible(failed);
    switch (code) {
    case requestingQR:
        _progressLabel->setText(QStringLiteral("Generating QR code..."));
        _stack->setCurrentWidget(_progressView);
        break;
    case qrReceived:
        showQr();
        break;
    case pairing:
        _progressLabel->setText(QStringLiteral("Pairing with mobile device..."));
        _stack->setCurrentWidget(_progressView);
        break;
    case fetchingInitialData:
        _progressLabel->setText(QStringLiteral("Fetching data from mobile device..."));
        _stack->setCurrentWidget(_progressView);
        break;
    case reconnecting:
        // A short loss leaves the home and whatever is open on it in view:
        // the main page shows its banner meanwhile. The full-screen view
        // comes when the loss outlasts the controller's period, or at once
        // when the home is not what is shown.
        if (_home && _stack->currentWidget() == _home) {
            _reconnectingViewTimer =
                Timer::singleShot(_session.pairing().reconnectingViewAfterMs(), [this] { showReconnectingView(); });
        } else {
            showReconnectingView();
        }
        break;
    case ready:
        if (!_home) {
            _home = new HomeScreen(_session, this);
            _stack->addWidget(_home);
        } else if (auto* nav = _session.navigator(); nav && !nav->canPop()) {
            // The conversation pane was closed while the connection was away:
            // the home shows its placeholder again, and no row stays selected.
            _session.clearSelection();
            nav->push(new InitialConversationWidget(), HomeScreen::kColumnWidth);
        }
        _stack->setCurrentWidget(_home);
        // What the full-screen view covered is back as it was left.
        if (auto* nav = _session.navigator()) nav->setPanesCovered(false);
        break;
    case forceUpdate:
        _stack->setCurrentWidget(updateView());
        break;
    default:
        _stack->setCurrentWidget(_startView);
        break;
    }
}

void QRScreenA::showReconnectingView()
{
    // An open dialog closes. The panes stay as the person left them (the
    // open conversation with its place in the history and its composer),
    // covered by the view until the link is back.
    if (ModalDialog* dialog = ModalDialog::of(this)) {
        dialog->close();
    } else if (QWidget* window = QApplication::activeModalWidget()) {
        window->close();
    }
    if (auto* nav = _session.navigator()) nav->setPanesCovered(true);
    _progressLabel->setText(QStringLiteral("Reconnecting..."));
    _stack->setCurrentWidget(_progressView);
}

void QRScreenA::_launchInBrowser()
{
    openDownloadPage();
}

} // namespace vx
