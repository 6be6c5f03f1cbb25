#pragma once

#include "ui/widgets/conversation_row.h"
#include "util/broadcast_channel.h"

#include <QWidget>
#include <memory>

namespace vx {

class Message;
class PhoneRequests;

// The time of a bubble line: the clock time alone, "HH:mm " as the lists show
// it (ending in a space); the date is the day separator's.
QString _getTimeText(qint64 ms);
// A time of the info panel: "dd MMM kk:mm" (hours 1-24, so the hour after
// midnight reads 24), or "-" for 0.
QString panelTimeText(qint64 ms);

// The line at the end of a bubble: the time, then the clock or the error mark
// while the message is being sent, or the delivery ticks of a sent message.
class MessageInfoWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 16;
    static constexpr int kIconSize = 12;

    MessageInfoWidget(std::shared_ptr<Message> message, PhoneRequests& phone, QWidget* parent = nullptr);

    QString timeText() const;
    // The mark or the ticks drawn after the time (read from the message now).
    DeliveryIcon icon() const;
    // A pending message while the relay is down: its clock says it waits for the link.
    bool isWaitingForLink() const;
    // A pending message while the relay is up and the phone silent: it waits for the phone.
    bool isWaitingForPhone() const;
    static inline const QString kWaitingForPhoneHint = QStringLiteral("Waiting for the phone");
    QSize sizeHint() const override;
    // The time and the mark at the text size of the bubble (1 is the normal size).
    void setScale(double factor);
    int lineHeight() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void describe();

    std::shared_ptr<Message> _message;
    PhoneRequests& _phone;
    double _scale = 1.0;
    Subscription _lifeCycleSubscription;
    Subscription _phoneSubscription;
};

} // namespace vx
