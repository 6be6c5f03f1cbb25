#pragma once

#include "util/broadcast_channel.h"
#include "util/time_source.h"

#include <QWidget>
#include <optional>
#include <vector>

class QStackedLayout;
class QLabel;
class QPushButton;

namespace vx {

class QrCodeView;
class Session;
enum class LifeCycle : int;

// The first screen: starts pairing, shows the QR code and the progress chosen
// by the controller's lifecycle, the update view when this version may no
// longer pair, and the home screen once the client is ready.
class QRScreenA : public QWidget {
    Q_OBJECT
public:
    // The text after the QR payload in the code shown.
    static inline const QString kQrSuffix = QStringLiteral(":195-140");

    explicit QRScreenA(Session& session, QWidget* parent = nullptr);

    bool awaitingScan() const { return _awaitingScan; }
    std::optional<LifeCycle> lifeCycle() const { return _lifeCycle; }
    QString buildNumber() const { return _buildNumber; }
    QString version() const { return _version; }
    // The text encoded in the QR code on screen.
    QString qrText() const;

    // How long a code stays before a new one is requested; tests shorten it.
    qint64 refreshPeriodMs = 540000;

    // Opens the download page in the browser; a failure is logged.
    void _launchInBrowser();

private:
    void onLifeCycle(LifeCycle code);
    void showQr();
    void showReconnectingView();
    void setVersion(const QString& platformVersion);
    QWidget* messageView(QLabel*& label);
    QWidget* qrView();     // made on first use
    QWidget* updateView(); // made on first use
    QWidget* buildQrView();
    QWidget* buildUpdateView();
    friend class QRScreenAVersion;

    Session& _session;
    bool _awaitingScan = true;
    QString _buildNumber;
    QString _version;
    std::optional<LifeCycle> _lifeCycle;
    QStackedLayout* _stack;
    QWidget* _startView;
    QLabel* _startError = nullptr;
    QPushButton* _tryAgain = nullptr;
    QWidget* _progressView;
    QLabel* _progressLabel = nullptr;
    QWidget* _qrView = nullptr;
    QrCodeView* _qrCode = nullptr;
    QLabel* _versionLabel = nullptr;
    QWidget* _updateView = nullptr;
    QWidget* _home = nullptr;
    std::vector<Timer> _refreshTimers;
    Timer _reconnectingViewTimer;
    Subscription _lifeCycleSubscription;
};

} // namespace vx
