#include "ui/widgets/spinner.h"

#include "ui/theme.h"

#include <QPainter>
#include <QVariantAnimation>

namespace vx {

Spinner::Spinner(int side, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("spinner"));
    setFixedSize(side, side);
    _turn = new QVariantAnimation(this);
    _turn->setStartValue(0.0);
    _turn->setEndValue(360.0);
    _turn->setDuration(1200);
    _turn->setLoopCount(-1);
    connect(_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _angle = v.toReal();
        update();
    });
}

void Spinner::showEvent(QShowEvent*)
{
    _turn->start();
}

void Spinner::hideEvent(QHideEvent*)
{
    _turn->stop();
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal pen = std::max(3.0, width() / 10.0);
    QPen arc(theme::kAccentText, pen, Qt::SolidLine, Qt::RoundCap);
    p.setPen(arc);
    const QRectF r = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    p.drawArc(r, static_cast<int>(-_angle * 16), 270 * 16);
}

} // namespace vx
