#include "ui/widgets/bubbles/day_separator.h"

#include "ui/text_scale.h"
#include "ui/theme.h"
#include "ui/widgets/bubbles/message_bubbles.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace vx {

namespace {
constexpr int kMargin = 8; // above and below the pill
constexpr int kPadX = 12, kPadY = 4;

QFont pillFont(double scale)
{
    return bubbleFont(TextScale::scaled(12, scale));
}
} // namespace

DaySeparator::DaySeparator(const QString& label, double scale, QWidget* parent)
    : QWidget(parent), _label(label), _scale(scale)
{
    setFocusPolicy(Qt::NoFocus);
    setObjectName(QStringLiteral("daySeparator"));
    setAccessibleName(_label);
    // The pointer passes through to the bubble under it (and its selection).
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

int DaySeparator::preferredHeight() const
{
    return QFontMetrics(pillFont(_scale)).height() + 2 * kPadY + 2 * kMargin;
}

QRect DaySeparator::pillRect() const
{
    const QFontMetrics fm(pillFont(_scale));
    // A pixel or two beyond the advance: the eliding measures a little wider.
    const int w = std::min(width(), fm.boundingRect(_label).width() + 2 * kPadX + 4);
    const int h = fm.height() + 2 * kPadY;
    return {(width() - w) / 2, kMargin, w, h};
}

void DaySeparator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect pill = pillRect();
    QPainterPath path;
    path.addRoundedRect(QRectF(pill), pill.height() / 2.0, pill.height() / 2.0);
    p.fillPath(path.translated(0, 1), theme::kBubbleShadow);
    p.fillPath(path, theme::kStatusCard);
    p.setFont(pillFont(_scale));
    p.setPen(theme::kDatePillText);
    p.drawText(pill, Qt::AlignCenter | Qt::TextSingleLine,
               QFontMetrics(p.font()).elidedText(_label, Qt::ElideRight, pill.width() - 2 * kPadX + 4));
}

} // namespace vx
