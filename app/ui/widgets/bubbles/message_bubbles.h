#pragma once

#include "ui/widgets/bubbles/history_layout.h"
#include "ui/widgets/bubbles/text_time_measure.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QToolButton;

namespace vx {

class BubbleHighlight;
class Conversation;
class ContextMenuButton;
class DaySeparator;
class DownloadRegister;
class Message;
class MultiMediaWidget;
class PhoneRequests;
class MessageInfoWidget;
class SelectableAutoLinkText;

using QuotedTap = std::function<void(const std::shared_ptr<Message>& quoted)>;

// What a bubble reaches beyond its message: the phone its menu asks and the
// register its file view downloads through.
struct BubbleServices {
    PhoneRequests& phone;
    DownloadRegister& downloads;
    // The text size the bubble is made at (1 is the normal size).
    double textScale = 1.0;
};

// Fonts of the conversation view, sized in pixels like the rest of the page.
QFont bubbleFont(int px, bool italic = false);
// The colour emoji font, for the stretches of a text that are emoji.
QFont emojiFont(int px);
// The Material Icons font; a glyph is drawn from its name ("check", "reply").
QFont glyphFont(int px);

// The preview of a quoted message at the top of a bubble.
class QuotedMessageWidget : public QWidget {
    Q_OBJECT

public:
    QuotedMessageWidget(std::shared_ptr<Message> quoted, const Message& message, QuotedTap onTap, double maxWidth,
                        QWidget* parent = nullptr, double scale = 1.0);
    QSize sizeHint() const override { return _size; }
    // The line shown for the quoted message (the measured width in characters).
    const QString& previewText() const { return _line; }
    // What the line shows at the preview's width: cut with an ellipsis.
    QString shownLine() const;
    // What a tap does: shows the quoted message.
    void activate();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    std::shared_ptr<Message> _quoted;
    QuotedTap _onTap;
    QString _sender;
    QString _line;
    QSize _size;
    double _scale;
};

// One sent or received message: the card with the sender, the quoted preview,
// the text with its time line, and the reply and menu affordances under the pointer.
// The menu arrow is the bubble's own ContextMenuButton.
class MessageBubble : public QWidget {
    Q_OBJECT

public:
    enum class Kind { Sent, Received };

    MessageBubble(Kind kind, std::shared_ptr<Message> message, Conversation& conversation, int index,
                  QuotedTap onQuotedTap, BubbleHighlight* highlight, const BubbleServices& services, QWidget* parent);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override { return {300, heightForWidth(width() > 0 ? width() : 600)}; }

    bool isHovered() const { return _hovered; }
    bool isHighlighted() const;
    const std::shared_ptr<Message>& message() const { return _message; }
    // The bubble moved in the list (newer messages came below it).
    void setIndex(int index) { _index = index; }
    QColor cardColor() const;
    QRect cardRect() const { return _card; }
    QWidget* replyButton() const;
    QWidget* menuButton() const;
    SelectableAutoLinkText* textWidget() const { return _text; }
    MultiMediaWidget* mediaWidget() const { return _media; }
    MessageInfoWidget* infoWidget() const { return _info; }
    QuotedMessageWidget* quoteWidget() const { return _quote; }
    // The parts of the bubble the arrow keys reach once it has the focus: the
    // quote, each link, the file view, in reading order.
    QList<QWidget*> keyboardParts() const;
    const TextTimeLayout& textLayout() const { return _textTime; }
    // Where the message stands among its neighbours: the date pill above it,
    // and whether it opens its sender's group (the name and the tail) or
    // continues it (closer to the bubble above, without either).
    void setPlacement(const HistoryPlacement& placement);
    const HistoryPlacement& placement() const { return _placement; }
    DaySeparator* daySeparator() const { return _daySeparator; }
    bool showsSender() const { return _showsSender; }
    bool hasTail() const { return _placement.groupStart; }
    // Room kept beside the card on its outer side for the tail.
    static constexpr int kTailWidth = 6;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int layoutFor(int width, bool apply) const;
    void setHovered(bool pointerOver);
    bool canHover() const;
    void placeSender();
    int headHeight() const; // the date pill and the space above the card

    Kind _kind;
    std::shared_ptr<Message> _message;
    Conversation& _conversation;
    int _index;
    double _scale;
    QPointer<BubbleHighlight> _highlight;
    bool _hovered = false;
    bool _menuShown = false;   // the arrow of the message menu, under the pointer
    bool _showsSender = false; // "You" or the sender name pinned top-left
    QString _senderFirst, _senderSecond;
    int _topGap = 0;
    HistoryPlacement _placement;
    DaySeparator* _daySeparator = nullptr;
    QuotedMessageWidget* _quote = nullptr;
    SelectableAutoLinkText* _text = nullptr;
    MultiMediaWidget* _media = nullptr; // the file view of a file message
    TextTimeLayout _textTime;
    MessageInfoWidget* _info = nullptr; // the time line at the end
    QToolButton* _reply = nullptr;
    ContextMenuButton* _menu = nullptr;
    mutable QRect _card;
    mutable QRect _textArea;
    mutable int _cachedWidth = -1;
    mutable int _shownMaxWidth = -1; // the widest the text may be, when _shownSize was measured
    mutable QSizeF _shownSize;
    mutable int _cachedHeight = 0;
};

class SentMessageWidget : public MessageBubble {
    Q_OBJECT

public:
    SentMessageWidget(std::shared_ptr<Message> message, Conversation& conversation, int index, QuotedTap onQuotedTap,
                      BubbleHighlight* highlight, const BubbleServices& services, QWidget* parent = nullptr)
        : MessageBubble(Kind::Sent, std::move(message), conversation, index, std::move(onQuotedTap), highlight,
                        services, parent)
    {
    }
};

class ReceivedMessagesWidget : public MessageBubble {
    Q_OBJECT

public:
    ReceivedMessagesWidget(std::shared_ptr<Message> message, Conversation& conversation, int index,
                           QuotedTap onQuotedTap, BubbleHighlight* highlight, const BubbleServices& services,
                           QWidget* parent = nullptr)
        : MessageBubble(Kind::Received, std::move(message), conversation, index, std::move(onQuotedTap), highlight,
                        services, parent)
    {
    }
};

// A note of the phone centred in the list.
class StatusMessageWidget : public QWidget {
    Q_OBJECT

public:
    explicit StatusMessageWidget(std::shared_ptr<Message> message, QWidget* parent = nullptr, double scale = 1.0);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override { return {300, heightForWidth(600)}; }
    QColor noteColor() const;
    // The date pill above the note when a day begins with it (empty: none).
    void setDayLabel(const QString& label);
    DaySeparator* daySeparator() const { return _daySeparator; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QRect noteRect(int w) const;
    int headHeight() const;
    std::shared_ptr<Message> _message;
    double _scale;
    DaySeparator* _daySeparator = nullptr;
};

// The "N UNREAD MESSAGES" band above the first unread message.
class UnreadCountRow : public QWidget {
    Q_OBJECT

public:
    explicit UnreadCountRow(const QString& text, QWidget* parent = nullptr, double scale = 1.0);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _text;
    double _scale;
};

} // namespace vx
