#include "ui/message_info_popup.h"

#include "models/conversation.h"
#include "ui/plain_text.h"
#include "ui/theme.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "ui/widgets/contact_icon.h"
#include "ui/widgets/message_info.h"
#include "ui/widgets/spinner.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace vx {

namespace {

constexpr int kSide = 16; // inner margin of the panel
constexpr int kColumn = 100;

// A white card with a soft shadow, like a raised sheet.
QWidget* card(QWidget* parent)
{
    auto* w = new QWidget(parent);
    w->setObjectName(QStringLiteral("infoCard"));
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet(theme::style::card(QStringLiteral("infoCard")));
    auto* shadow = new QGraphicsDropShadowEffect(w);
    shadow->setBlurRadius(6);
    shadow->setOffset(0, 1);
    shadow->setColor(theme::kCardShadow);
    w->setGraphicsEffect(shadow);
    return w;
}

// "Read" or "Delivered" with its two ticks, over the time.
QWidget* timeColumn(bool read, qint64 time, int headerPx, QWidget* parent)
{
    auto* w = new QWidget(parent);
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    auto* ticks = theme::textLabel(QString(), w);
    ticks->setPixmap(theme::iconPixmap(QStringLiteral("done_all"), 16, read ? theme::kTickBlue : theme::kGrey));
    head->addWidget(ticks);
    auto* name =
        theme::label(read ? QStringLiteral("Read") : QStringLiteral("Delivered"), headerPx, theme::kBlack54, w);
    name->setObjectName(read ? QStringLiteral("readLabel") : QStringLiteral("deliveredLabel"));
    head->addWidget(name);
    head->addStretch(1);
    column->addLayout(head);
    auto* when = theme::label(panelTimeText(time), 11, theme::kGrey, w);
    when->setObjectName(read ? QStringLiteral("readTime") : QStringLiteral("deliveredTime"));
    column->addWidget(when);
    return w;
}

} // namespace

MessageInfoPopup::MessageInfoPopup(std::shared_ptr<Message> message, Conversation& conversation,
                                   const BubbleServices& services, QWidget* parent)
    : QWidget(parent), _message(std::move(message)), _conversation(conversation)
{
    setObjectName(QStringLiteral("messageInfoPopup"));
    setFixedWidth(kWidth);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(theme::style::infoPanel());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 0, 0, 0); // the border line at the left
    auto* scroll = new QScrollArea(this);
    scroll->setAccessibleName(QStringLiteral("Message info"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(theme::style::transparentScrollArea());
    outer->addWidget(scroll);

    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("infoContent"));
    content->setAttribute(Qt::WA_StyledBackground);
    content->setStyleSheet(theme::style::infoContent());
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kSide, 12, kSide, 16);
    column->setSpacing(12);

    auto* close = theme::panelCloseButton(QStringLiteral("closeInfo"), content);
    _close = close;
    connect(close, &QToolButton::clicked, this, [this] { _conversation.showMessageInfo(nullptr); });
    column->addWidget(close, 0, Qt::AlignLeft);

    // The message as this account's bubble; the panel shows it, nothing more.
    content->setProperty("bubbleMaxWidth", kWidth - 2 * kSide - 40);
    content->setProperty("bubbleWithoutActions", true);
    auto* bubble = new SentMessageWidget(_message, _conversation, -1, {}, nullptr, services, content);
    bubble->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(bubble);

    _part = new QWidget(content);
    _partLayout = new QVBoxLayout(_part);
    _partLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_part);
    column->addStretch(1);
    scroll->setWidget(content);

    showGroupRecipient();
    _subscription = _conversation.stream().listen([this](const int&) { showGroupRecipient(); });
}

void MessageInfoPopup::showGroupRecipient()
{
    _spinner = nullptr;
    _recipientRows.clear();
    while (QLayoutItem* item = _partLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!_conversation.isGroup) {
        _partLayout->addWidget(_seenWidget(_message->readTime, _message->deliveredOrReceivedTime, _part));
        return;
    }
    if (_message->messageRecipientList.isEmpty()) {
        auto* spinner = new Spinner(36, _part);
        _spinner = spinner;
        _partLayout->addWidget(spinner, 0, Qt::AlignHCenter);
        return;
    }
    QWidget* list = card(_part);
    list->setObjectName(QStringLiteral("infoCard"));
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 4, 0, 4);
    rows->setSpacing(0);
    bool first = true;
    for (const MessageRecipient& r : _message->messageRecipientList) {
        if (!first) rows->addWidget(theme::divider(list));
        first = false;
        QWidget* row = _seenWidgetGroup(r, list);
        rows->addWidget(row);
        _recipientRows.append(row);
    }
    _partLayout->addWidget(list);
}

QWidget* MessageInfoPopup::_seenWidget(qint64 readTime, qint64 deliveredTime, QWidget* parent)
{
    QWidget* w = card(parent);
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(10);
    column->addWidget(timeColumn(true, readTime, 14, w));
    column->addWidget(theme::divider(w));
    column->addWidget(timeColumn(false, deliveredTime, 14, w));
    return w;
}

QWidget* MessageInfoPopup::_seenWidgetGroup(const MessageRecipient& recipient, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("recipientRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(12, 10, 12, 10);
    line->setSpacing(12);
    auto* avatar = new ContactIcon(recipient.name, false, recipient.profileUrl, 20, 0, row);
    line->addWidget(avatar, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    auto* name = theme::label(ui::shownName(recipient.name), 14, theme::kBlack87, row, QFont::Medium);
    name->setObjectName(QStringLiteral("recipientName"));
    column->addWidget(name);
    auto* times = new QHBoxLayout;
    times->setSpacing(0);
    QWidget* read = timeColumn(true, recipient.timeRead, 14, row);
    read->setFixedWidth(kColumn);
    QWidget* delivered = timeColumn(false, recipient.timeDelivered, 14, row);
    delivered->setFixedWidth(kColumn);
    times->addWidget(read);
    times->addWidget(delivered);
    times->addStretch(1);
    column->addLayout(times);
    line->addLayout(column, 1);
    return row;
}

} // namespace vx
