#include "ui/widgets/message_info.h"

#include "models/message.h"
#include "protocol/phone_requests.h"
#include "ui/text_scale.h"
#include "ui/theme.h"

#include <QDateTime>
#include <QLocale>
#include <QPainter>

namespace vx {

namespace {

QFont timeFont(double scale)
{
    QFont f;
    f.setPixelSize(TextScale::scaled(11, scale));
    return f;
}

const QColor kTimeGrey(0x8A, 0x8A, 0x8A);
const QColor kWaitingAmber(0xF5, 0x7C, 0x00);
const QString kWaitingHint = QStringLiteral("waiting for connection");

} // namespace

QString _getTimeText(qint64 ms)
{
    // The day stands in the date pill above the day's first message.
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms).time(), QStringLiteral("HH:mm "));
}

QString panelTimeText(qint64 ms)
{
    if (ms == 0) return QStringLiteral("-");
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms);
    const int hour = t.time().hour() == 0 ? 24 : t.time().hour();
    return QLocale().toString(t, QStringLiteral("dd MMM ")) + QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0')) +
           QLocale().toString(t, QStringLiteral(":mm"));
}

MessageInfoWidget::MessageInfoWidget(std::shared_ptr<Message> message, PhoneRequests& phone, QWidget* parent)
    : QWidget(parent), _message(std::move(message)), _phone(phone)
{
    setObjectName(QStringLiteral("messageInfo"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The clock of a pending message changes its hint when the relay goes or comes back.
    _lifeCycleSubscription = _phone.sessionChanges().listen([this](const LifeCycle&) {
        describe();
        update();
    });
    if (auto* phoneChanges = _phone.phoneChanges()) {
        _phoneSubscription = phoneChanges->listen([this](const bool&) {
            describe();
            update();
        });
    }
    describe();
}

bool MessageInfoWidget::isWaitingForLink() const
{
    return icon() == DeliveryIcon::Pending && _phone.relayLost();
}

bool MessageInfoWidget::isWaitingForPhone() const
{
    return icon() == DeliveryIcon::Pending && !_message->isFailed && !_phone.relayLost() && _phone.phoneSilent();
}

void MessageInfoWidget::describe()
{
    // The widget lets the pointer through to its bubble, which shows this
    // tooltip over the clock.
    const bool waiting = isWaitingForLink();
    const bool waitingForPhone = !waiting && isWaitingForPhone();
    QString name = timeText().trimmed();
    if (waiting)
        name += QStringLiteral(", ") + kWaitingHint;
    else if (waitingForPhone)
        name += QStringLiteral(", ") + kWaitingForPhoneHint.toLower();
    else if (icon() == DeliveryIcon::Pending)
        name += QStringLiteral(", sending");
    else if (icon() == DeliveryIcon::Failed)
        name += QStringLiteral(", not sent");
    if (accessibleName() != name) setAccessibleName(name);
    const QString tip = waiting ? QStringLiteral("Waiting for connection: the message goes out when the link is back")
                        : waitingForPhone ? kWaitingForPhoneHint
                                          : QString();
    if (toolTip() != tip) setToolTip(tip);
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

void MessageInfoWidget::setScale(double factor)
{
    _scale = factor;
    updateGeometry();
    update();
}

int MessageInfoWidget::lineHeight() const
{
    return TextScale::scaled(kHeight, _scale);
}

QSize MessageInfoWidget::sizeHint() const
{
    const QFontMetrics fm(timeFont(_scale));
    // Room for the mark is kept even without one, so the line keeps its place
    // when the message's state changes.
    const int w = fm.horizontalAdvance(timeText()) + TextScale::scaled(kIconSize, _scale) + 2;
    return {w, lineHeight()};
}

void MessageInfoWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    describe();
    int right = width();
    const DeliveryIcon mark = icon();
    const int iconSize = TextScale::scaled(kIconSize, _scale);
    const QRectF markRect(right - iconSize, (height() - iconSize) / 2.0, iconSize, iconSize);
    if (isWaitingForLink() || isWaitingForPhone()) {
        // The clock in amber: this one waits for the link or for the phone to
        // answer, not for the phone's copy.
        p.setFont(theme::iconFont(iconSize));
        p.setPen(kWaitingAmber);
        p.drawText(markRect, Qt::AlignCenter, QStringLiteral("schedule"));
        right -= iconSize + 2;
    } else if (mark != DeliveryIcon::None) {
        paintDeliveryIcon(p, markRect, mark, iconSize);
        right -= iconSize + 2;
    }
    p.setFont(timeFont(_scale));
    p.setPen(kTimeGrey);
    p.drawText(QRect(0, 0, right, height()), Qt::AlignRight | Qt::AlignVCenter, timeText());
}

} // namespace vx
