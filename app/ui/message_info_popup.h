#pragma once

#include "util/broadcast_channel.h"

#include <QWidget>
#include <memory>

class QVBoxLayout;

namespace vx {

class Conversation;
class Message;
struct BubbleServices;
struct MessageRecipient;

// The panel of "Message info": the message as a sent bubble, then when it was
// delivered and read, for each recipient of a group message. The group part
// follows the conversation's channel, so the recipients appear once the phone
// has sent them.
class MessageInfoPopup : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 350;
    static constexpr int kWindowMargin = 105; // the panel is the window's height less this

    MessageInfoPopup(std::shared_ptr<Message> message, Conversation& conversation, const BubbleServices& services,
                     QWidget* parent = nullptr);

    const std::shared_ptr<Message>& message() const { return _message; }
    // The spinner shown while the recipients are on their way, or null.
    QWidget* spinner() const { return _spinner; }
    // The rows of the recipients, in order.
    QList<QWidget*> recipientRows() const { return _recipientRows; }
    QWidget* closeButton() const { return _close; }

    // Redraws the group part (or the one-to-one card) from the message.
    void showGroupRecipient();

private:
    QWidget* _seenWidget(qint64 readTime, qint64 deliveredTime, QWidget* parent);
    QWidget* _seenWidgetGroup(const MessageRecipient& recipient, QWidget* parent);

    std::shared_ptr<Message> _message;
    Conversation& _conversation;
    QWidget* _close = nullptr;
    QWidget* _part = nullptr;
    QVBoxLayout* _partLayout = nullptr;
    QWidget* _spinner = nullptr;
    QList<QWidget*> _recipientRows;
    Subscription _subscription;
};

} // namespace vx
