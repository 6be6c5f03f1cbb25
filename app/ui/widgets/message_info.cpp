#include "ui/widgets/message_info.h"

#include "models/message.h"

#include <QDateTime>
#include <QLocale>
#include <QPainter>

namespace vx {

namespace {

QFont timeFont()
{
    QFont f;
    f.setPixelSize(11);
    return f;
}

const QColor kTimeGrey(0x8A, 0x8A, 0x8A);

} // namespace

QString _getTimeText(qint64 ms)
{
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms), QStringLiteral("dd MMM HH:mm "));
}

QString panelTimeText(qint64 ms)
{
    if (ms == 0) return QStringLiteral("-");
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms);
    const int hour = t.time().hour() == 0 ? 24 : t.time().hour();
    return QLocale().toString(t, QStringLiteral("dd MMM ")) + QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0')) +
           QLocale().toString(t, QStringLiteral(":mm"));
}

MessageInfoWidget::MessageInfoWidget(std::shared_ptr<Message> message, QWidget* parent)
    : QWidget(parent), _message(std::move(message))
{
    setObjectName(QStringLiteral("messageInfo"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QString MessageInfoWidget::timeText() const
{
    return _getTimeText(_message->creationTime);
}

DeliveryIcon MessageInfoWidget::icon() const
{
    // The same choice as the conversation list's last-message line.
    return getColorForMessage(*_message);
}

QSize MessageInfoWidget::sizeHint() const
{
    const QFontMetrics fm(timeFont());
    // Room for the mark is kept even without one, so the line keeps its place
    // when the message's state changes.
    const int w = fm.horizontalAdvance(timeText()) + kIconSize + 2;
    return {w, kHeight};
}

void MessageInfoWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    int right = width();
    const DeliveryIcon mark = icon();
    if (mark != DeliveryIcon::None) {
        paintDeliveryIcon(p, QRectF(right - kIconSize, (height() - kIconSize) / 2.0, kIconSize, kIconSize), mark,
                          kIconSize);
        right -= kIconSize + 2;
    }
    p.setFont(timeFont());
    p.setPen(kTimeGrey);
    p.drawText(QRect(0, 0, right, height()), Qt::AlignRight | Qt::AlignVCenter, timeText());
}

} // namespace vx
