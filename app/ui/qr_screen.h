#pragma once

#include "util/broadcast_channel.h"

#include <QWidget>
#include <optional>

class QStackedLayout;
class QLabel;

namespace vx {

// The first screen: pairing progress chosen by the controller's lifecycle, and
// the home screen once the client is ready.
class QRScreenA : public QWidget {
    Q_OBJECT
public:
    explicit QRScreenA(QWidget* parent = nullptr);

    bool awaitingScan() const { return _awaitingScan; }
    std::optional<int> lifeCycle() const { return _lifeCycle; }

private:
    void onLifeCycle(int code);
    QWidget* messageView(QLabel*& label);

    bool _awaitingScan = true;
    std::optional<int> _lifeCycle;
    QStackedLayout* _stack;
    QWidget* _startView;
    QWidget* _progressView;
    QLabel* _progressLabel = nullptr;
    QWidget* _home = nullptr;
    Subscription _lifeCycleSubscription;
};

} // namespace vx
