#pragma once

#include <QWidget>

class QVariantAnimation;

namespace vx {

// An indeterminate progress circle: an arc turning in the accent colour.
class Spinner : public QWidget {
    Q_OBJECT

public:
    explicit Spinner(int side = 36, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QVariantAnimation* _turn;
    qreal _angle = 0;
};

} // namespace vx
