#include "ui/widgets/context_menu_button.h"

#include "models/conversation.h"
#include "protocol/phone_requests.h"
#include "ui/forward_widget.h"
#include "ui/theme.h"
#include "ui/widgets/modal_dialog.h"

#include <QMenu>
#include <QPointer>

namespace vx {

QList<MessageMenuEntry> messageMenuEntries(const Message& m)
{
    QList<MessageMenuEntry> out;
    if (m.type == message_type::placeholder) return out;
    if (m.isFailed) {
        out.append({message_menu::retry, QStringLiteral("Retry")});
    } else {
        if (!m.isReceived && !m.isPending) out.append({message_menu::info, QStringLiteral("Message info")});
        if (!m.isPending) {
            out.append({message_menu::reply, QStringLiteral("Reply")});
            out.append({message_menu::forward, QStringLiteral("Forward")});
        }
        if (!m.isReceived && !m.isPending) out.append({message_menu::retract, QStringLiteral("Retract")});
    }
    out.append({message_menu::remove, QStringLiteral("Delete")});
    return out;
}

ContextMenuButton::ContextMenuButton(std::shared_ptr<Message> message, Conversation& conversation, PhoneRequests& phone,
                                     bool enabled, QWidget* parent)
    : QToolButton(parent), _message(std::move(message)), _conversation(conversation), _phone(phone)
{
    theme::follow(
        this, [this] { setIcon(QIcon(theme::iconPixmap(QStringLiteral("arrow_drop_down"), 24, theme::kBlack54))); });
    setIconSize(QSize(24, 24));
    setFixedSize(24, 24);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(theme::style::flatToolButton());
    const bool usable = enabled && _message->type != message_type::placeholder;
    setEnabled(usable);
    setVisible(usable);
    connect(this, &QToolButton::clicked, this, [this] { openMenu(_message, _conversation, _phone, this, _textScale); });
}

QMenu* ContextMenuButton::buildMenu(const Message& message, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("messageMenu"));
    menu->setStyleSheet(theme::style::popupMenu());
    for (const MessageMenuEntry& entry : messageMenuEntries(message))
        menu->addAction(entry.text)->setData(entry.code);
    return menu;
}

QMenu* ContextMenuButton::openMenu(const std::shared_ptr<Message>& message, Conversation& conversation,
                                   PhoneRequests& phone, QWidget* anchor, double textScale)
{
    if (!message || message->type == message_type::placeholder) return nullptr;
    // The menu belongs to the window, not to the arrow: the arrow hides (and
    // its bubble may be rebuilt) as soon as the pointer leaves the bubble on
    // its way to the menu, and a hidden or deleted parent would take the menu
    // and the window its dialogs open over with it.
    QWidget* window = anchor ? anchor->window() : nullptr;
    QMenu* menu = buildMenu(*message, window);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    std::weak_ptr<Conversation> weak = conversation.weak_from_this();
    QPointer<QWidget> context = window;
    connect(menu, &QMenu::triggered, menu, [message, weak, &phone, context, textScale](QAction* action) {
        const auto c = weak.lock();
        if (!c) return;
        performActionOnMessage(action->data().toInt(), message, *c, phone, context, textScale);
    });
    QPoint at;
    if (anchor) {
        // Under the arrow, or above it when the window ends first.
        at = anchor->mapToGlobal(QPoint(0, anchor->height()));
        const int windowBottom = window->mapToGlobal(QPoint(0, window->height())).y();
        const int h = menu->sizeHint().height();
        if (at.y() + h > windowBottom)
            at.setY(std::max(window->mapToGlobal(QPoint(0, 0)).y(), at.y() - anchor->height() - h));
    }
    menu->popup(at);
    return menu;
}

void ContextMenuButton::performActionOnMessage(int code, const std::shared_ptr<Message>& message,
                                               Conversation& conversation, PhoneRequests& phone, QWidget* context,
                                               double textScale)
{
    conversation.setTextFieldFocus();
    if (!message) return;
    switch (code) {
    case message_menu::reply:
        conversation.setReplyMessage(message);
        break;
    case message_menu::forward:
        showForwardDialog(message, conversation, context, textScale);
        break;
    case message_menu::info:
        if (conversation.isGroup && message->messageRecipientList.isEmpty())
            phone.conversationAction(conversation, message.get(), ConversationAction::GroupMessageRecipient);
        conversation.showMessageInfo(message);
        break;
    case message_menu::retry:
        // A new round of attempts: the message shows the clock again until
        // the phone confirms it or the attempts run out once more.
        message->isPending = true;
        message->isFailed = false;
        conversation.sendMessage(message);
        break;
    case message_menu::remove:
    case message_menu::retract:
        showConfirmationDialog(message, conversation, phone, code, context);
        break;
    default:
        break;
    }
}

ModalDialog* ContextMenuButton::showForwardDialog(const std::shared_ptr<Message>& message, Conversation& conversation,
                                                  QWidget* context, double textScale)
{
    std::weak_ptr<Conversation> weak = conversation.weak_from_this();
    auto* body = new ForwardWidget(
        conversation.registry(),
        [message, weak](const QList<Conversation*>& chosen) {
            if (const auto source = weak.lock()) source->setReplyMessage(nullptr);
            for (Conversation* target : chosen) {
                if (message->isFile)
                    target->sendFileMessage(message->fileData);
                else
                    target->sendTextMessage(message->text);
            }
        },
        nullptr, textScale);
    ModalDialog* dialog = ModalDialog::open(context, body, false);
    if (!dialog) return nullptr;
    connect(body, &ForwardWidget::finished, dialog, &ModalDialog::close);
    return dialog;
}

ModalDialog* ContextMenuButton::showConfirmationDialog(const std::shared_ptr<Message>& message,
                                                       Conversation& conversation, PhoneRequests& phone, int code,
                                                       QWidget* context)
{
    std::weak_ptr<Conversation> weak = conversation.weak_from_this();
    const bool retract = code == message_menu::retract;
    auto onNo = [weak](ModalDialog& dialog) {
        if (const auto c = weak.lock()) c->setTextFieldFocus();
        dialog.close();
    };
    auto onYes = [weak, message, retract, &phone](ModalDialog& dialog) {
        if (const auto c = weak.lock()) {
            // A message the phone never confirmed exists only here: it goes at
            // once. Anything else is deleted or retracted by the phone.
            if (!retract && message->isPending)
                c->discardUnsent(message);
            else
                phone.conversationAction(*c, message.get(),
                                         retract ? ConversationAction::RetractMessage
                                                 : ConversationAction::DeleteMessage);
        }
        dialog.close();
    };
    QWidget* content = ModalDialog::alertContent(QStringLiteral("Confirmation"),
                                                 retract ? QStringLiteral("Do you want to retract this message?")
                                                         : QStringLiteral("Do you want to delete this message?"),
                                                 {{QStringLiteral("No"), onNo}, {QStringLiteral("Yes"), onYes}});
    return ModalDialog::open(context, content, false);
}

} // namespace vx
