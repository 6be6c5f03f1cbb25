#pragma once

#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

namespace vx {

class Conversation;
class Message;
class NetworkImageSSL;
class TextScale;

// The delivery state shown beside a sent message.
enum class DeliveryIcon { None, Failed, Pending, Sent, Delivered, Read };

// Which delivery icon a message shows (none for received messages, status
// entries and placeholders).
DeliveryIcon getColorForMessage(const Message& message);

// Draws a delivery icon of `size` pixels centred in `rect`.
void paintDeliveryIcon(QPainter& painter, const QRectF& rect, DeliveryIcon icon, int size = 12);

// What the second line of a row says.
struct RowSubtitle {
    enum class Kind { Empty, File, Text };
    Kind kind = Kind::Empty;
    QString text;  // the text, or the file label ("Image", "Video", "File", "other")
    QString glyph; // the file icon
    bool italic = false;
    DeliveryIcon icon = DeliveryIcon::None;
    bool draft = false; // `text` is the unsent draft, shown after kDraftPrefix
};
// What stands before a draft in place of the last message.
inline const QString kDraftPrefix = QStringLiteral("Draft: ");
RowSubtitle generateSubtitle(const Conversation& conversation);

// The mute icon and the unread badge at the right of the subtitle; the row of
// the selected conversation shows no badge.
struct UnreadGroup {
    bool muted = false;
    bool badge = false;
    int count = 0;
};
UnreadGroup unreadCount(const Conversation& conversation, bool selected);

// Paints one conversation row; shared by the list delegate and the row widget.
class ConversationRowPainter {
public:
    static constexpr int kHeight = 72;
    // The row's height with its texts at `scale` (1 is the normal text size).
    static int height(double scale);
    // `picture`: the conversation's picture when it is here; the initials otherwise.
    static void paint(QPainter& painter, const QRect& rect, const Conversation& conversation, bool selected,
                      bool drawBackground = true, const QPixmap& picture = {}, double scale = 1.0);
};

// One conversation as a widget (used where rows are few, such as dialogs).
class ConversationRowWidget : public QWidget {
    Q_OBJECT
public:
    // `scale`: the text size of the row (1 is the normal size).
    ConversationRowWidget(Conversation* conversation, bool selected, QWidget* parent = nullptr, double scale = 1.0);
    void setSelected(bool selected);
    Conversation* conversation() const { return _conversation; }
    QSize sizeHint() const override { return {350, ConversationRowPainter::height(_scale)}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Conversation* _conversation;
    bool _selected;
    double _scale;
};

// Paints the rows of a list whose items carry a Conversation* in item_role::conversation.
// With `pictures`, rows show the conversations' pictures as they arrive; with
// `scale`, their texts follow the chosen text size.
class ConversationRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ConversationRowDelegate(QObject* parent = nullptr, NetworkImageSSL* pictures = nullptr,
                                     const TextScale* scale = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    double factor() const;

    NetworkImageSSL* _pictures;
    QPointer<const TextScale> _scale;
};

} // namespace vx
