#include "ui/qr_screen.h"

#include "master_controller.h"
#include "ui/home_screen.h"
#include "ui/routes.h"
#include "ui/theme.h"

#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace vx {
namespace {
QWidget* tealPage(QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, theme::kPrimary);
    pal.setColor(QPalette::WindowText, Qt::white);
    page->setPalette(pal);
    return page;
}
} // namespace

QRScreenA::QRScreenA(QWidget* parent) : QWidget(parent), _stack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("QRScreenA"));
    _startView = tealPage(this);
    auto* title = new QLabel(QStringLiteral("Vantyx Desktop"), _startView);
    title->setObjectName(QStringLiteral("startTitle"));
    QFont big = title->font();
    big.setPointSize(28);
    big.setWeight(QFont::DemiBold);
    title->setFont(big);
    title->setAlignment(Qt::AlignCenter);
    auto* startLayout = new QVBoxLayout(_startView);
    startLayout->addWidget(title);
    _stack->addWidget(_startView);

    _progressView = messageView(_progressLabel);
    _stack->addWidget(_progressView);
    _stack->setCurrentWidget(_startView);

    _lifeCycleSubscription =
        MasterController::instance().lifeCycleStream().listen([this](const int& code) { onLifeCycle(code); });
}

QWidget* QRScreenA::messageView(QLabel*& label)
{
    QWidget* page = tealPage(this);
    label = new QLabel(page);
    label->setObjectName(QStringLiteral("progressText"));
    label->setAlignment(Qt::AlignCenter);
    QFont f = label->font();
    f.setPointSize(14);
    label->setFont(f);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(label);
    return page;
}

void QRScreenA::onLifeCycle(int code)
{
    _lifeCycle = code;
    if (code >= pairing && code <= reconnecting) _awaitingScan = false;
    switch (code) {
    case requestingQR:
        _progressLabel->setText(QStringLiteral("Generating QR code..."));
        _stack->setCurrentWidget(_progressView);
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
        if (auto* nav = Navigator::root(); nav && nav->canPop()) nav->pop();
        _progressLabel->setText(QStringLiteral("Reconnecting..."));
        _stack->setCurrentWidget(_progressView);
        break;
    case ready:
        if (!_home) {
            _home = new HomeScreen(this);
            _stack->addWidget(_home);
        }
        _stack->setCurrentWidget(_home);
        break;
    default:
        _stack->setCurrentWidget(_startView);
        break;
    }
}

} // namespace vx
