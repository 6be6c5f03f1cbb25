#include "ui/widgets/bubbles/message_bubbles.h"

#include "models/conversation.h"
#include "ui/plain_text.h"
#include "ui/text_scale.h"
#include "ui/theme.h"
#include "ui/widgets/bubbles/day_separator.h"
#include "ui/widgets/bubbles/selectable_auto_link_text.h"
#include "ui/widgets/context_menu_button.h"
#include "ui/widgets/media/multi_media_widget.h"
#include "ui/widgets/message_info.h"
#include "ui/widgets/scrollable_position/scrollable_positioned_list.h"
#include "util/highlight/bubble_highlight.h"
#include "util/log.h"
#include "util/utils.h"
#include "util/vx_color_generator.h"

#include <QDateTime>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QToolButton>
#include <QToolTip>
#include <cmath>

namespace vx {

namespace {

constexpr int kRowGap = 3;      // space above and below every bubble
constexpr int kGroupGap = 5;    // space above the first bubble of a group in the history
constexpr int kInGroupGap = 1;  // space above a bubble that continues its group
constexpr int kTailLength = 10; // how far down the card's edge the tail reaches
constexpr int kReplySpace = 40; // room beside a bubble for the reply icon
const QColor& kSent = theme::kSentBubble;
const QColor& kSentHighlight = theme::kSentHighlight;
const QColor& kReceived = theme::kReceivedBubble;
const QColor& kReceivedHighlight = theme::kReceivedHighlight;
const QColor& kQuoteBackground = theme::kQuoteBackground;
const QColor& kPlaceholderText = theme::kSecondaryIcon;

// Room beside the card for the reply icon; none where the bubble is only
// shown (the message info panel), so that a 300-pixel file fits its panel.
int replySpace(const QWidget* w)
{
    for (const QWidget* a = w; a; a = a->parentWidget()) {
        if (a->property("bubbleWithoutActions").toBool()) return 0;
    }
    return kReplySpace;
}

int windowHalf(const QWidget* w)
{
    // A narrow host (such as the message info panel) names the widest bubble it holds.
    for (const QWidget* a = w; a; a = a->parentWidget()) {
        const QVariant limit = a->property("bubbleMaxWidth");
        if (limit.isValid()) return limit.toInt();
    }
    const QWidget* top = w ? w->window() : nullptr;
    const int width = top && top != w && top->width() > 0 ? top->width() : 1000;
    return width / 2;
}

QString fileLabel(const Message& m)
{
    if (!m.fileData) return QStringLiteral("File");
    switch (m.fileData->fileType) {
    case 0:
        return QStringLiteral("Image");
    case 1:
        return QStringLiteral("Video");
    default:
        return QStringLiteral("File");
    }
}

} // namespace

QFont bubbleFont(int px, bool italic)
{
    QFont f;
    f.setPixelSize(px);
    f.setItalic(italic);
    return f;
}

QFont emojiFont(int px)
{
    QFont f(QStringLiteral("Noto Color Emoji"));
    f.setPixelSize(px);
    return f;
}

QFont glyphFont(int px)
{
    return theme::iconFont(px);
}

namespace {
// A font of the conversation text at the chosen text size.
QFont textFont(int px, double scale, bool italic = false)
{
    return bubbleFont(TextScale::scaled(px, scale), italic);
}
} // namespace

// ---- Quoted preview ----

QuotedMessageWidget::QuotedMessageWidget(std::shared_ptr<Message> quoted, const Message& message, QuotedTap onTap,
                                         double maxWidth, QWidget* parent, double scale)
    : QWidget(parent), _quoted(std::move(quoted)), _onTap(std::move(onTap)), _scale(scale)
{
    const QFont font = textFont(14, _scale);
    const auto measured = layoutTextTime(message.text, sentFiller(), font, maxWidth);
    double w = measured.below ? measured.textAlone.width() : measured.withFiller.width();
    w = std::max(w, 200.0);
    if (message.isFile) w = std::max(w, message.text.isEmpty() ? 200.0 : 300.0);
    w = std::min(w, maxWidth);
    _sender = _quoted->senderName;
    QString t = _quoted->isFile ? fileLabel(*_quoted) : _quoted->text;
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    _line = truncateWithEllipsis(static_cast<int>(w), t);
    const QFontMetrics small(textFont(12, _scale)), body(font);
    const int contentW =
        std::max(_sender.isEmpty() ? 0 : small.horizontalAdvance(_sender), body.horizontalAdvance(_line));
    const int h = 4 + (_sender.isEmpty() ? 0 : small.height() + 2) + body.height() + 4;
    _size = QSize(std::min(static_cast<int>(w), contentW + 16), h);
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("quote"));
    // Reached with the arrow keys inside a focused message, not with Tab.
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringList{QStringLiteral("Quoted message"), ui::oneLine(_sender), ui::oneLine(t)}
                          .filter(QRegularExpression(QStringLiteral("\\S")))
                          .join(QStringLiteral(", ")));
}

void QuotedMessageWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF r = rect();
    path.addRoundedRect(r, 6, 6);
    p.fillPath(path, kQuoteBackground);
    int y = 4;
    if (!_sender.isEmpty()) {
        p.setFont(textFont(12, _scale));
        p.setPen(QColor::fromRgba(VXColorGenerator::getColor(_sender)));
        const QFontMetrics fm(p.font());
        p.drawText(QRect(8, y, width() - 16, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   fm.elidedText(_sender, Qt::ElideRight, width() - 16));
        y += fm.height() + 2;
    }
    p.setFont(textFont(14, _scale));
    p.setPen(Qt::gray);
    const QFontMetrics fm(p.font());
    // One line that ends in an ellipsis where the preview ends, rather than a
    // word cut in half by the edge.
    p.drawText(QRect(8, y, width() - 16, fm.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               shownLine());
}

QString QuotedMessageWidget::shownLine() const
{
    return QFontMetrics(textFont(14, _scale)).elidedText(_line, Qt::ElideRight, std::max(0, width() - 16));
}

void QuotedMessageWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) activate();
}

void QuotedMessageWidget::activate()
{
    if (_onTap) _onTap(_quoted);
}

// ---- Bubbles ----

MessageBubble::MessageBubble(Kind kind, std::shared_ptr<Message> message, Conversation& conversation, int index,
                             QuotedTap onQuotedTap, BubbleHighlight* highlight, const BubbleServices& services,
                             QWidget* parent)
    : QWidget(parent), _kind(kind), _message(std::move(message)), _conversation(conversation), _index(index),
      _scale(services.textScale), _highlight(highlight)
{
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    const Message& m = *_message;
    const bool placeholder = m.type == message_type::placeholder;
    const double maxW = m.isFile ? 300 : windowHalf(parent);
    placeSender();

    if (!placeholder && m.quotedMessage)
        _quote = new QuotedMessageWidget(m.quotedMessage, m, onQuotedTap, maxW - 16, this, _scale);

    QString text = m.text;
    bool withText = true;
    if (!placeholder && m.isFile) {
        _media = new MultiMediaWidget(_message, services.downloads, this);
        _media->setTextScale(_scale);
        text = m.fileData ? m.fileData->caption.value_or(QString()) : QString();
        if (text.isEmpty() || (_kind == Kind::Sent && m.fileData && m.fileData->fileType == file_type::audio &&
                               text.contains(QLatin1Char(':'))))
            withText = false;
    }
    if (withText) {
        const QFont font = textFont(14, _scale, placeholder);
        const QString filler = _kind == Kind::Sent ? sentFiller() : receivedFiller();
        _textTime = layoutTextTime(text, filler, font, maxW - 16);
        // The shown text with the filler is the text measured with it.
        if (!_textTime.below) {
            _shownMaxWidth = static_cast<int>(maxW);
            _shownSize = _textTime.withFiller;
        }
        SelectableAutoLinkText::OnTap onTap;
        if (!placeholder) onTap = [](const QString& link) { auto_link::openLink(link); };
        _text = new SelectableAutoLinkText(_textTime.shown, onTap, font,
                                           placeholder ? kPlaceholderText : theme::kBubbleText, this);
        // The filler (or the line break) after the text only keeps room for the time.
        _text->setSelectableLength(static_cast<int>(text.size()));
    }

    _reply = new QToolButton(this);
    _reply->setIcon(QIcon(QStringLiteral(":/assets/reply.png")));
    _reply->setIconSize(QSize(25, 25));
    _reply->setFixedSize(32, 32);
    _reply->setAutoRaise(true);
    _reply->setCursor(Qt::PointingHandCursor);
    _reply->setToolTip(tr("Reply"));
    _reply->setStyleSheet(theme::style::bubbleReplyButton());
    _reply->hide();
    _reply->installEventFilter(this);
    connect(_reply, &QToolButton::clicked, this, [this] { _conversation.setReplyMessage(_message); });

    _info = new MessageInfoWidget(_message, services.phone, this);
    _info->setScale(_scale);

    // Shown and enabled while the pointer is over the bubble.
    _menu = new ContextMenuButton(_message, _conversation, services.phone, false, this);
    _menu->setTextScale(_scale);
    _menu->setObjectName(QStringLiteral("messageMenuButton"));
    _menu->installEventFilter(this);

    if (_highlight) connect(_highlight, &BubbleHighlight::changed, this, [this] { update(); });
    for (QWidget* inside : {static_cast<QWidget*>(_quote), static_cast<QWidget*>(_text), static_cast<QWidget*>(_media),
                            static_cast<QWidget*>(_info)})
        if (inside) inside->installEventFilter(this);
}

void MessageBubble::placeSender()
{
    const Message& m = *_message;
    const bool placeholder = m.type == message_type::placeholder;
    // The later bubbles of a group leave the name to the first one.
    const bool first = _placement.groupStart;
    _showsSender = m.isGroupMessage && first;
    _senderFirst.clear();
    _senderSecond.clear();
    _topGap = 0;
    if (_kind == Kind::Sent) {
        if (_showsSender) _topGap = TextScale::scaled(16, _scale);
        return;
    }
    if (_showsSender) {
        const auto parts = splitSenderName(ui::oneLine(m.senderName));
        _senderFirst = parts.first;
        _senderSecond = parts.second;
    }
    if (first && (m.isGroupMessage || _conversation.isGroup))
        _topGap = TextScale::scaled((m.isFile && !placeholder) ? 20 : 16, _scale);
}

void MessageBubble::setPlacement(const HistoryPlacement& placement)
{
    if (placement == _placement) return;
    _placement = placement;
    delete _daySeparator;
    _daySeparator = nullptr;
    if (!_placement.dayLabel.isEmpty()) {
        _daySeparator = new DaySeparator(_placement.dayLabel, _scale, this);
        _daySeparator->show();
    }
    placeSender();
    _cachedWidth = -1;
    updateGeometry();
    if (width() > 0) layoutFor(width(), true);
    update();
}

int MessageBubble::headHeight() const
{
    const int pill = _daySeparator ? _daySeparator->preferredHeight() : 0;
    if (!_placement.inHistory) return pill + kRowGap;
    return pill + (_placement.groupStart ? kGroupGap : kInGroupGap);
}

QList<QWidget*> MessageBubble::keyboardParts() const
{
    QList<QWidget*> parts;
    if (_quote) parts << _quote;
    if (_media) parts << _media;
    if (_text) {
        for (LinkStop* stop : _text->linkStops())
            parts << stop;
    }
    return parts;
}

QWidget* MessageBubble::replyButton() const
{
    return _reply;
}

QWidget* MessageBubble::menuButton() const
{
    return _menu;
}

bool MessageBubble::isHighlighted() const
{
    return _highlight && _highlight->value() == _index;
}

QColor MessageBubble::cardColor() const
{
    if (_kind == Kind::Sent) return isHighlighted() ? kSentHighlight : kSent;
    return isHighlighted() ? kReceivedHighlight : kReceived;
}

int MessageBubble::heightForWidth(int w) const
{
    if (w == _cachedWidth) return _cachedHeight;
    _cachedHeight = layoutFor(w, false);
    _cachedWidth = w;
    return _cachedHeight;
}

int MessageBubble::layoutFor(int width, bool apply) const
{
    const Message& m = *_message;
    const int maxW = m.isFile ? 300 : windowHalf(parentWidget());
    const int textTop = m.isGroupMessage ? 4 : 8;
    int contentW = 0;
    int y = _topGap;
    QRect quoteRect;
    if (_quote) {
        quoteRect = QRect(8, y + 8, _quote->sizeHint().width(), _quote->sizeHint().height());
        contentW = std::max(contentW, quoteRect.width() + 16);
        y = quoteRect.bottom() + 1;
    }
    QRect fileRect;
    if (_media) {
        fileRect = QRect(QPoint(8, y + 8), _media->sizeHint());
        contentW = std::max(contentW, fileRect.width() + 16);
        y = fileRect.bottom() + 1;
        if (!_text) y += 4 + _info->lineHeight() + 4;
    }
    QRect textRect;
    if (_text) {
        if (maxW != _shownMaxWidth) {
            _shownSize =
                measureText(_textTime.shown, textFont(14, _scale, m.type == message_type::placeholder), maxW - 16);
            _shownMaxWidth = maxW;
        }
        const QSizeF shown = _shownSize;
        int minW = m.isFile ? 300 : (m.quotedMessage ? 200 : 0);
        int boxW = std::min(maxW - 16, std::max(minW - 16, static_cast<int>(std::ceil(shown.width())) + 1));
        boxW = std::max(boxW, 1);
        const int textH = _text->heightForWidth(boxW);
        textRect = QRect(8, y + textTop, boxW, textH);
        contentW = std::max(contentW, boxW + 16);
        y = textRect.bottom() + 1 + (_textTime.below ? 0 : 4) + 4;
    }
    if (!_text && !_media) y += 8;
    int cardW = std::max(contentW, _kind == Kind::Sent ? TextScale::scaled(110, _scale) : 10);
    if (_showsSender) {
        const QFontMetrics small(textFont(12, _scale));
        const int nameW = _kind == Kind::Sent
                              ? small.horizontalAdvance(QStringLiteral("You")) + 16
                              : small.horizontalAdvance(_senderFirst) + 16 +
                                    (_senderSecond.isEmpty() ? 0 : small.horizontalAdvance(_senderSecond) + 16);
        cardW = std::max(cardW, nameW + 8);
    }
    cardW = std::min(cardW, std::max(10, width - replySpace(parentWidget()) - kTailWidth));
    const int cardH = y;
    // The outer side keeps room for the tail, drawn or not, so a group's cards line up.
    const int cardX = _kind == Kind::Sent ? width - cardW - kTailWidth : kTailWidth;
    const int top = headHeight();
    if (apply) {
        auto* self = const_cast<MessageBubble*>(this);
        if (_daySeparator) _daySeparator->setGeometry(0, 0, width, _daySeparator->preferredHeight());
        self->_card = QRect(cardX, top, cardW, cardH);
        if (_quote)
            _quote->setGeometry(quoteRect.translated(cardX, top).adjusted(0, 0, cardW - 16 - quoteRect.width(), 0));
        if (_media) _media->move(fileRect.translated(cardX, top).topLeft());
        if (_text) {
            _text->setGeometry(textRect.translated(cardX, top));
            self->_textArea = QRect(cardX, top + textRect.top() - textTop, cardW,
                                    textRect.height() + textTop + (_textTime.below ? 0 : 4) + 4);
        } else {
            self->_textArea = QRect(cardX, top, cardW, cardH);
        }
        const int replyX = _kind == Kind::Sent ? cardX - 36 : cardX + cardW + 4;
        _reply->move(replyX, top + (std::min(cardH, 60) - 32) / 2);
        _menu->move(cardX + cardW - 24, top + 2);
        const QRect lineArea = _text ? _textArea : _card;
        const QSize info = _info->sizeHint();
        _info->setGeometry(lineArea.right() - 8 - info.width() + 1, lineArea.bottom() - 4 - info.height() + 1,
                           info.width(), info.height());
    }
    return top + cardH + kRowGap;
}

void MessageBubble::resizeEvent(QResizeEvent*)
{
    layoutFor(width(), true);
}

void MessageBubble::paintEvent(QPaintEvent*)
{
    if (_cachedWidth != width() || _card.isNull()) layoutFor(width(), true);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(_card), 8, 8);
    if (hasTail()) {
        // The first bubble of a group points at its side: a square top corner
        // with a small wedge out of it.
        const double top = _card.top();
        QPainterPath tail;
        if (_kind == Kind::Sent) {
            const double edge = _card.right() + 1;
            tail.moveTo(edge - 8, top);
            tail.lineTo(edge + kTailWidth, top);
            tail.lineTo(edge, top + kTailLength);
            tail.lineTo(edge - 8, top + kTailLength);
        } else {
            const double edge = _card.left();
            tail.moveTo(edge + 8, top);
            tail.lineTo(edge - kTailWidth, top);
            tail.lineTo(edge, top + kTailLength);
            tail.lineTo(edge + 8, top + kTailLength);
        }
        tail.closeSubpath();
        path = path.united(tail);
    }
    p.fillPath(path, theme::kHairlineShadow); // a hairline shadow under the card
    p.fillPath(path.translated(0, -1), cardColor());
    if (_showsSender) {
        p.setFont(textFont(12, _scale));
        const QFontMetrics fm(p.font());
        const QRect line(_card.left() + 8, _card.top() + 4, _card.width() - 16, fm.height());
        if (_kind == Kind::Sent) {
            p.setPen(theme::kSend);
            p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("You"));
        } else {
            p.setPen(QColor::fromRgba(VXColorGenerator::getColor(_message->senderName)));
            p.drawText(line.adjusted(0, 0, -16, 0), Qt::AlignLeft | Qt::AlignVCenter,
                       fm.elidedText(_senderFirst, Qt::ElideRight, line.width() - 16));
            if (!_senderSecond.isEmpty()) {
                p.setPen(Qt::gray);
                p.drawText(line.adjusted(0, 0, -16, 0), Qt::AlignRight | Qt::AlignVCenter, _senderSecond);
            }
        }
    }
}

bool MessageBubble::canHover() const
{
    return !_message->isPending && _message->type != message_type::placeholder;
}

void MessageBubble::setHovered(bool pointerOver)
{
    // The pointer over any bubble but a placeholder shows the arrow of its
    // menu: a message still on its way offers "Delete", a failed one "Retry"
    // too. The reply icon (and the hovered state) waits until the message is
    // no longer on its way.
    const bool menu = pointerOver && _message->type != message_type::placeholder;
    const bool hovered = pointerOver && canHover();
    if (menu == _menuShown && hovered == _hovered) return;
    _hovered = hovered;
    _menuShown = menu;
    _reply->setVisible(hovered);
    // The arrow sits on a patch of the card's colour, clear of the time line under it.
    if (menu) _menu->setStyleSheet(theme::style::bubbleMenuButton(cardColor()));
    _menu->setVisible(menu);
    _menu->setEnabled(menu);
}

void MessageBubble::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    setHovered(_card.contains(pos) || (_reply->isVisible() && _reply->geometry().contains(pos)));
    QWidget::mouseMoveEvent(event);
}

void MessageBubble::enterEvent(QEnterEvent* event)
{
    setHovered(_card.contains(event->position().toPoint()));
}

void MessageBubble::leaveEvent(QEvent*)
{
    setHovered(false);
}

bool MessageBubble::event(QEvent* event)
{
    // The time line lets the pointer through; its hint shows over the clock.
    if (event->type() == QEvent::ToolTip && _info && !_info->toolTip().isEmpty()) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (_info->geometry().contains(help->pos())) {
            QToolTip::showText(help->globalPos(), _info->toolTip(), this, _info->geometry());
            return true;
        }
    }
    return QWidget::event(event);
}

bool MessageBubble::eventFilter(QObject* watched, QEvent* event)
{
    const bool arrives = event->type() == QEvent::Enter || event->type() == QEvent::MouseMove;
    // NOLINTNEXTLINE(bugprone-branch-clone): two ways onto the bubble, each with its own reason
    if ((watched == _reply || watched == _menu) && event->type() == QEvent::Enter) {
        setHovered(true);
    } else if (arrives && watched != _reply && watched != _menu) {
        // The text and the file view take the pointer's moves for their links
        // and rings; they lie inside the card, so the pointer is over the bubble.
        setHovered(true);
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Status line and unread band ----

StatusMessageWidget::StatusMessageWidget(std::shared_ptr<Message> message, QWidget* parent, double scale)
    : QWidget(parent), _message(std::move(message)), _scale(scale)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QColor StatusMessageWidget::noteColor() const
{
    return (_message->type == message_type::yellowNoteA || _message->type == message_type::yellowNoteB)
               ? theme::kNoteCard
               : theme::kStatusCard;
}

QRect StatusMessageWidget::noteRect(int w) const
{
    const QFontMetrics fm(textFont(12, _scale));
    const int maxText = std::max(40, w * 3 / 4);
    const QRect text = fm.boundingRect(QRect(0, 0, maxText, 10000), Qt::AlignCenter | Qt::TextWordWrap, _message->text);
    const int noteW = text.width() + 16, noteH = text.height() + 16;
    return QRect((w - noteW) / 2, headHeight() + 4, noteW, noteH);
}

int StatusMessageWidget::headHeight() const
{
    return _daySeparator ? _daySeparator->preferredHeight() : 0;
}

void StatusMessageWidget::setDayLabel(const QString& label)
{
    if (_daySeparator && _daySeparator->label() == label) return;
    delete _daySeparator;
    _daySeparator = nullptr;
    if (!label.isEmpty()) {
        _daySeparator = new DaySeparator(label, _scale, this);
        _daySeparator->setGeometry(0, 0, width(), _daySeparator->preferredHeight());
        _daySeparator->show();
    }
    updateGeometry();
    update();
}

void StatusMessageWidget::resizeEvent(QResizeEvent*)
{
    if (_daySeparator) _daySeparator->setGeometry(0, 0, width(), _daySeparator->preferredHeight());
}

int StatusMessageWidget::heightForWidth(int w) const
{
    return noteRect(w).bottom() + 1 + 4;
}

void StatusMessageWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect note = noteRect(width());
    QPainterPath path;
    path.addRoundedRect(QRectF(note), 8, 8);
    p.fillPath(path.translated(0, 1), theme::kBubbleShadow);
    p.fillPath(path, noteColor());
    p.setFont(textFont(12, _scale));
    p.setPen(theme::kBubbleText);
    p.drawText(note.adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, _message->text);
}

UnreadCountRow::UnreadCountRow(const QString& text, QWidget* parent, double scale)
    : QWidget(parent), _text(text), _scale(scale)
{
    setProperty(ScrollablePositionedList::kFullWidthProperty, true);
}

QSize UnreadCountRow::sizeHint() const
{
    return {300, TextScale::scaled(36, _scale)};
}

void UnreadCountRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The list gives the band its whole width, past the content insets.
    p.fillRect(QRect(0, 4, width(), height() - 8), theme::kDatePillVeil);
    p.setFont(textFont(12, _scale));
    const QFontMetrics fm(p.font());
    const int boxW = fm.horizontalAdvance(_text) + 24;
    const QRect box((width() - boxW) / 2, 8, boxW, height() - 16);
    QPainterPath path;
    path.addRoundedRect(QRectF(box), 4, 4);
    p.fillPath(path, theme::kSurface);
    p.setPen(theme::kDatePillText);
    p.drawText(box, Qt::AlignCenter, _text);
}

} // namespace vx
