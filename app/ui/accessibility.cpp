#include "ui/accessibility.h"

#include "models/conversation.h"
#include "models/file_data.h"
#include "models/message.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "ui/widgets/bubbles/selectable_auto_link_text.h"
#include "ui/widgets/context_menu_button.h"
#include "ui/widgets/conversation_row.h"
#include "ui/widgets/media/multi_media_widget.h"
#include "util/time_format.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDateTime>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>

namespace vx {

namespace {

QString stateOf(DeliveryIcon icon)
{
    switch (icon) {
    case DeliveryIcon::Failed:
        return QStringLiteral("failed");
    case DeliveryIcon::Pending:
        return QStringLiteral("sending");
    case DeliveryIcon::Sent:
        return QStringLiteral("sent");
    case DeliveryIcon::Delivered:
        return QStringLiteral("delivered");
    case DeliveryIcon::Read:
        return QStringLiteral("read");
    case DeliveryIcon::None:
        break;
    }
    return {};
}

QString fileLabel(const Message& m)
{
    if (!m.fileData) return QStringLiteral("File");
    QString kind = QStringLiteral("File");
    if (m.fileData->fileType == file_type::image) kind = QStringLiteral("Image");
    if (m.fileData->fileType == file_type::video) kind = QStringLiteral("Video");
    const QString name = m.fileData->fileName.value_or(QString());
    const QString caption = m.fileData->caption.value_or(QString());
    QStringList parts{kind};
    if (!name.isEmpty()) parts << name;
    if (!caption.isEmpty()) parts << caption;
    return parts.join(QLatin1Char(' '));
}

QString join(const QStringList& parts)
{
    QStringList kept;
    for (const QString& p : parts)
        if (!p.trimmed().isEmpty()) kept << p.trimmed();
    return kept.join(QStringLiteral(", "));
}

// A message card: a list item whose name is said again at each reading, so
// that the ticks arriving later are heard.
class BubbleAccessible : public QAccessibleWidget {
public:
    explicit BubbleAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::ListItem) {}
    QString text(QAccessible::Text t) const override
    {
        auto* bubble = static_cast<MessageBubble*>(widget());
        if (t == QAccessible::Name && bubble->message()) return describeMessage(*bubble->message());
        return QAccessibleWidget::text(t);
    }
};

// A button drawn as an icon is named by its tooltip: the icon's ligature
// ("send", "attach_file") is not a name.
class ButtonNamer : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Polish) return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (button && button->accessibleName().isEmpty() && !button->toolTip().isEmpty() &&
            !button->toolTip().contains(QLatin1Char('\n')))
            button->setAccessibleName(button->toolTip());
        return false;
    }
};

// The selectable text of a message: read as its text.
class MessageTextAccessible : public QAccessibleWidget {
public:
    explicit MessageTextAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) return static_cast<SelectableAutoLinkText*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

// The file view of a message: a button whose name says its action, the file
// and its state ("Download, report.pdf, PDF 20 MB"); pressing it is a click.
class MediaAccessible : public QAccessibleWidget {
public:
    explicit MediaAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Button) {}
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        if (name == pressAction()) static_cast<MultiMediaWidget*>(widget())->activate();
    }
};

// A part of a message reached with the arrow keys (the quote, a link): pressing it activates it.
template <typename Part>
class PartAccessible : public QAccessibleWidget {
public:
    PartAccessible(QWidget* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        if (name == pressAction()) static_cast<Part*>(widget())->activate();
    }
};

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType()) return nullptr;
    if (className == QLatin1String("vx::LinkStop"))
        return new PartAccessible<LinkStop>(static_cast<QWidget*>(object), QAccessible::Link);
    if (className == QLatin1String("vx::QuotedMessageWidget"))
        return new PartAccessible<QuotedMessageWidget>(static_cast<QWidget*>(object), QAccessible::Button);
    if (className == QLatin1String("vx::SelectableAutoLinkText"))
        return new MessageTextAccessible(static_cast<QWidget*>(object));
    if (className == QLatin1String("vx::MultiMediaWidget")) return new MediaAccessible(static_cast<QWidget*>(object));
    if (className == QLatin1String("vx::SentMessageWidget") || className == QLatin1String("vx::ReceivedMessagesWidget"))
        return new BubbleAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

// The keys of a focused bubble.
class BubbleKeys : public QObject {
public:
    BubbleKeys(MessageBubble* bubble, Conversation& conversation, PhoneRequests& phone)
        : QObject(bubble), _watched(bubble), _bubble(bubble), _conversation(conversation.weak_from_this()),
          _phone(phone)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Compared as plain objects: while the bubble is being destroyed its
        // children's leave events still pass here, and it is no bubble by then.
        if (event->type() != QEvent::KeyPress || !_bubble) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if (watched != _watched) return partKey(watched, key->key(), mods);
        if (key->key() == Qt::Key_Right && mods == Qt::NoModifier) return focusPart(0);
        const bool menuKey = (key->key() == Qt::Key_Menu && mods == Qt::NoModifier) ||
                             (key->key() == Qt::Key_F10 && mods == Qt::ShiftModifier) ||
                             ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && mods == Qt::NoModifier);
        if (!menuKey) return false;
        const auto conversation = _conversation.lock();
        if (!conversation || messageMenuEntries(*_bubble->message()).isEmpty()) return true;
        // The menu opens under the bubble's card, where its arrow would be.
        QMenu* menu = ContextMenuButton::openMenu(_bubble->message(), *conversation, _phone, _bubble);
        if (menu && !menu->actions().isEmpty()) menu->setActiveAction(menu->actions().first());
        return true;
    }

private:
    // Right and Left move through the parts of the message (Left from the
    // first back to the message), Escape returns to it, Enter activates.
    bool partKey(QObject* watched, int key, Qt::KeyboardModifiers mods)
    {
        const QList<QWidget*> parts = _bubble->keyboardParts();
        qsizetype at = -1;
        for (qsizetype i = 0; i < parts.size(); ++i)
            if (static_cast<QObject*>(parts.at(i)) == watched) at = i;
        if (at < 0 || mods != Qt::NoModifier) return false;
        switch (key) {
        case Qt::Key_Right:
            focusPart(at + 1); // the last part keeps the focus
            return true;
        case Qt::Key_Left:
            if (at == 0) {
                _bubble->setFocus(Qt::BacktabFocusReason);
                return true;
            }
            return focusPart(at - 1);
        case Qt::Key_Escape:
            _bubble->setFocus(Qt::BacktabFocusReason);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            activate(parts.at(at));
            return true;
        default:
            return false;
        }
    }

    bool focusPart(qsizetype at)
    {
        const QList<QWidget*> parts = _bubble->keyboardParts();
        if (at < 0 || at >= parts.size()) return false;
        parts.at(at)->setFocus(Qt::TabFocusReason);
        return true;
    }

    static void activate(QWidget* part)
    {
        if (auto* quote = qobject_cast<QuotedMessageWidget*>(part))
            quote->activate();
        else if (auto* link = qobject_cast<LinkStop*>(part))
            link->activate();
        else if (auto* media = qobject_cast<MultiMediaWidget*>(part))
            media->activate();
    }

    const QObject* _watched;
    QPointer<MessageBubble> _bubble;
    std::weak_ptr<Conversation> _conversation;
    PhoneRequests& _phone;
};

} // namespace

QString describeConversation(const Conversation& c)
{
    const RowSubtitle subtitle = generateSubtitle(c);
    QString text = subtitle.draft ? kDraftPrefix + subtitle.text : subtitle.text;
    QStringList state;
    if (subtitle.icon != DeliveryIcon::None) state << stateOf(subtitle.icon);
    if (c.unreadCount > 0)
        state << (c.unreadCount == 1 ? QStringLiteral("1 unread message")
                                     : QStringLiteral("%1 unread messages").arg(c.unreadCount));
    if (c.isMute) state << QStringLiteral("muted");
    return join({c.name, time_format::timestampToLastSeen(c.lastUpdateTime), text, state.join(QStringLiteral(", "))});
}

QString describeMessage(const Message& m)
{
    if (m.isStatus) return m.text;
    const QString who = m.isReceived ? m.senderName : QStringLiteral("You");
    const QString time = m.creationTime > 0
                             ? QDateTime::fromMSecsSinceEpoch(m.creationTime).toString(QStringLiteral("HH:mm"))
                             : QString();
    const QString text = m.isFile ? join({fileLabel(m), m.text}) : m.text;
    // A sent message the phone has taken but not yet marked shows no tick; it is said as sent.
    QString state = m.isReceived ? QStringLiteral("received") : stateOf(getColorForMessage(m));
    if (state.isEmpty()) state = QStringLiteral("sent");
    return join({who, time, text, state});
}

void installAccessibility()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(&factory);
    qApp->installEventFilter(new ButtonNamer(qApp));
}

void makeKeyboardReachable(MessageBubble* bubble, Conversation& conversation, PhoneRequests& phone)
{
    if (!bubble) return;
    bubble->setFocusPolicy(Qt::TabFocus);
    auto* keys = new BubbleKeys(bubble, conversation, phone);
    bubble->installEventFilter(keys);
    for (QWidget* part : bubble->keyboardParts())
        part->installEventFilter(keys);
}

} // namespace vx
