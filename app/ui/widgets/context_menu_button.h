#pragma once

#include <QList>
#include <QString>
#include <QToolButton>
#include <memory>

class QMenu;

namespace vx {

class Conversation;
class Message;
class ModalDialog;
class PhoneRequests;

// One entry of the message menu: the code it carries and its text.
struct MessageMenuEntry {
    int code;
    QString text;
    bool operator==(const MessageMenuEntry&) const = default;
};

// The codes of the message menu.
namespace message_menu {
inline constexpr int info = 1;
inline constexpr int reply = 2;
inline constexpr int remove = 3;
inline constexpr int forward = 4;
inline constexpr int retract = 5;
inline constexpr int retry = 6;
} // namespace message_menu

// The entries offered for a message, in menu order, from its flags at this
// moment; none for a placeholder.
QList<MessageMenuEntry> messageMenuEntries(const Message& message);

// The drop-down arrow of a bubble and the actions on its message. The menu is
// built from the message's flags each time it opens; the actions the phone
// carries out are asked of `phone`.
class ContextMenuButton : public QToolButton {
    Q_OBJECT

public:
    ContextMenuButton(std::shared_ptr<Message> message, Conversation& conversation, PhoneRequests& phone, bool enabled,
                      QWidget* parent = nullptr);
    // The text size the dialogs it opens show their rows at (1 is the normal size).
    void setTextScale(double factor) { _textScale = factor; }

    // Builds the menu for the message (items 32 pixels high, each carrying its code).
    static QMenu* buildMenu(const Message& message, QWidget* parent);
    // Shows the menu under `anchor` without blocking; choosing an entry runs it.
    static QMenu* openMenu(const std::shared_ptr<Message>& message, Conversation& conversation, PhoneRequests& phone,
                           QWidget* anchor, double textScale = 1.0);

    // Runs a chosen entry. `context` is a widget of the window the dialogs open over.
    static void performActionOnMessage(int code, const std::shared_ptr<Message>& message, Conversation& conversation,
                                       PhoneRequests& phone, QWidget* context, double textScale = 1.0);
    // The forward dialog; a click outside does not close it.
    static ModalDialog* showForwardDialog(const std::shared_ptr<Message>& message, Conversation& conversation,
                                          QWidget* context, double textScale = 1.0);
    // The delete (code 3) or retract (code 5) confirmation; a click outside does not close it.
    static ModalDialog* showConfirmationDialog(const std::shared_ptr<Message>& message, Conversation& conversation,
                                               PhoneRequests& phone, int code, QWidget* context);

private:
    std::shared_ptr<Message> _message;
    Conversation& _conversation;
    PhoneRequests& _phone;
    double _textScale = 1.0;
};

} // namespace vx
