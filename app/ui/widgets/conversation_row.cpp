#include "ui/widgets/conversation_row.h"

#include "models/conversation.h"
#include "ui/item_roles.h"
#include "ui/plain_text.h"
#include "ui/text_scale.h"
#include "ui/theme.h"
#include "ui/widgets/contact_icon.h"
#include "util/network_image_ssl.h"
#include "util/time_format.h"
#include "util/vx_color_generator.h"

#include <QPainter>

namespace vx {

DeliveryIcon getColorForMessage(const Message& m)
{
    if (m.isReceived || m.type == message_type::placeholder || m.isStatus) return DeliveryIcon::None;
    if (m.isPending && m.isFailed) return DeliveryIcon::Failed;
    if (m.isPending) return DeliveryIcon::Pending;
    if (m.status == message_status::sent) return DeliveryIcon::Sent;
    if (m.status == message_status::read) return DeliveryIcon::Read;
    if (m.status == message_status::delivered) return DeliveryIcon::Delivered;
    if (m.isGroupMessage) return DeliveryIcon::Sent;
    return DeliveryIcon::None;
}

void paintDeliveryIcon(QPainter& painter, const QRectF& rect, DeliveryIcon icon, int size)
{
    QString glyph;
    QColor color = theme::kGrey;
    switch (icon) {
    case DeliveryIcon::None:
        return;
    case DeliveryIcon::Failed:
        glyph = QStringLiteral("error");
        color = theme::kError;
        break;
    case DeliveryIcon::Pending:
        glyph = QStringLiteral("schedule");
        break;
    case DeliveryIcon::Sent:
        glyph = QStringLiteral("check");
        break;
    case DeliveryIcon::Delivered:
        glyph = QStringLiteral("done_all");
        break;
    case DeliveryIcon::Read:
        glyph = QStringLiteral("done_all");
        color = theme::kTickBlue;
        break;
    }
    painter.save();
    painter.setFont(theme::iconFont(size));
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, glyph);
    painter.restore();
}

namespace {
// A long text shows its first 30 characters, a text of at most 64 whole.
QString shortened(const QString& text)
{
    return text.size() <= 64 ? text : text.left(30);
}
} // namespace

RowSubtitle generateSubtitle(const Conversation& conversation)
{
    RowSubtitle out;
    // A draft stands in place of the last message while one is being written.
    if (conversation.hasDraft()) {
        out.kind = RowSubtitle::Kind::Text;
        out.text = shortened(conversation.draft.trimmed());
        out.draft = true;
        return out;
    }
    if (conversation.messages.isEmpty()) return out;
    const Message& m = *conversation.messages.first();
    if (!conversation.isGroup && m.isStatus) return out;
    out.icon = m.isReceived ? DeliveryIcon::None : getColorForMessage(m);
    if (m.isFile) {
        out.kind = RowSubtitle::Kind::File;
        if (!m.fileData) {
            out.text = QStringLiteral("other");
            out.glyph = QStringLiteral("insert_drive_file");
        } else if (m.fileData->fileType == file_type::image) {
            out.text = QStringLiteral("Image");
            out.glyph = QStringLiteral("image");
        } else if (m.fileData->fileType == file_type::video) {
            out.text = QStringLiteral("Video");
            out.glyph = QStringLiteral("play_circle_filled");
        } else {
            out.text = QStringLiteral("File");
            out.glyph = QStringLiteral("insert_drive_file");
        }
        out.italic = true;
        return out;
    }
    out.kind = RowSubtitle::Kind::Text;
    out.text = shortened(m.text);
    out.italic = m.type == message_type::placeholder;
    return out;
}

UnreadGroup unreadCount(const Conversation& conversation, bool selected)
{
    UnreadGroup g;
    g.muted = conversation.isMute;
    g.count = conversation.unreadCount;
    g.badge = conversation.unreadCount != 0 && !selected;
    return g;
}

namespace {

const QPixmap& muteImage()
{
    static const QPixmap image = QPixmap(QStringLiteral(":/assets/mute.png"));
    return image;
}

// Draws the unread group ending at `right`; returns its left edge.
qreal paintUnreadGroup(QPainter& p, qreal right, qreal centerY, const UnreadGroup& g, double scale)
{
    qreal x = right;
    if (g.badge) {
        const qreal side = TextScale::scaled(18, scale);
        const QRectF disc(x - side, centerY - side / 2, side, side);
        p.setPen(Qt::NoPen);
        p.setBrush(theme::kPrimary);
        p.drawEllipse(disc);
        QFont f = p.font();
        f.setPixelSize(TextScale::scaled(g.count > 99 ? 9 : 12, scale));
        f.setWeight(QFont::Normal);
        f.setItalic(false);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(disc, Qt::AlignCenter, QString::number(g.count));
        x = disc.left();
    }
    if (g.muted) {
        x -= 4;
        p.drawPixmap(QRectF(x - 12, centerY - 6, 12, 12), muteImage(), QRectF(muteImage().rect()));
        x -= 12;
    }
    return x;
}

} // namespace

namespace {
constexpr int kRowPadding = 14; // above the name and below the subtitle
constexpr int kLineHeight = 20; // each of the two lines at the normal text size
constexpr int kLineGap = 4;
} // namespace

int ConversationRowPainter::height(double scale)
{
    return 2 * kRowPadding + 2 * TextScale::scaled(kLineHeight, scale) + kLineGap;
}

void ConversationRowPainter::paint(QPainter& p, const QRect& rect, const Conversation& c, bool selected,
                                   bool drawBackground, const QPixmap& picture, double scale)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (drawBackground) p.fillRect(rect, selected ? theme::kRowSelected : theme::kRowPlain);

    const qreal left = rect.left() + 12;
    const QRectF avatar(left, rect.top() + (rect.height() - 40) / 2.0, 40, 40);
    ContactIcon::paintAvatar(p, avatar, ContactIcon::initials(c.name, c.isGroup),
                             VXColorGenerator::getColor(c.name.left(1)), 18, picture);

    const qreal x = avatar.right() + 12;
    const qreal right = rect.right() - 12;
    const qreal top = rect.top() + kRowPadding;
    const qreal lineH = TextScale::scaled(kLineHeight, scale);

    // First line: name and time.
    QFont timeFont = p.font();
    timeFont.setPixelSize(TextScale::scaled(12, scale));
    const QString time = time_format::timestampToLastSeen(c.lastUpdateTime);
    const qreal timeWidth = time.isEmpty() ? 0 : QFontMetricsF(timeFont).horizontalAdvance(time);
    if (!time.isEmpty()) {
        p.setFont(timeFont);
        p.setPen(selected ? theme::kPrimaryText : theme::kDarkGrey);
        p.drawText(QRectF(right - timeWidth, top, timeWidth, lineH), Qt::AlignRight | Qt::AlignVCenter, time);
    }
    QFont nameFont = p.font();
    nameFont.setPixelSize(TextScale::scaled(15, scale));
    nameFont.setWeight(QFont::Medium);
    p.setFont(nameFont);
    p.setPen(theme::kPrimaryText);
    const qreal nameWidth = right - x - timeWidth - 8;
    p.drawText(QRectF(x, top, nameWidth, lineH), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(nameFont).elidedText(ui::oneLine(c.name), Qt::ElideRight, nameWidth));

    // Second line: the subtitle, then the unread group at the right.
    const qreal lineTop = top + lineH + kLineGap;
    const qreal centerY = lineTop + lineH / 2;
    const RowSubtitle sub = generateSubtitle(c);
    if (sub.kind == RowSubtitle::Kind::Empty) {
        p.restore();
        return;
    }
    const qreal groupLeft = paintUnreadGroup(p, right, centerY, unreadCount(c, selected), scale);
    qreal cx = x;
    if (sub.icon != DeliveryIcon::None) {
        paintDeliveryIcon(p, QRectF(cx, centerY - 8, 16, 16), sub.icon, 14);
        cx += 16 + 4;
    }
    QFont textFont = p.font();
    textFont.setPixelSize(TextScale::scaled(14, scale));
    textFont.setItalic(sub.italic);
    if (sub.kind == RowSubtitle::Kind::File) {
        p.setFont(theme::iconFont(14));
        p.setPen(theme::kDarkGrey);
        p.drawText(QRectF(cx, centerY - 7, 14, 14), Qt::AlignCenter, sub.glyph);
        cx += 14 + 4;
        textFont.setWeight(QFont::Normal);
        p.setPen(theme::kDarkGrey);
    } else {
        textFont.setWeight(selected ? QFont::DemiBold : QFont::Normal);
        p.setPen(selected ? theme::kPrimaryText : theme::kDarkGrey);
    }
    qreal textWidth = qMax<qreal>(0, groupLeft - 6 - cx);
    if (sub.draft) {
        // The word "Draft:" in the accent colour, then the draft as any text.
        QFont prefixFont = textFont;
        prefixFont.setWeight(QFont::DemiBold);
        const QFontMetricsF prefixMetrics(prefixFont);
        const qreal prefixWidth = qMin(textWidth, prefixMetrics.horizontalAdvance(kDraftPrefix));
        p.setFont(prefixFont);
        p.setPen(theme::kSend);
        p.drawText(QRectF(cx, lineTop, prefixWidth, lineH), Qt::AlignLeft | Qt::AlignVCenter,
                   prefixMetrics.elidedText(kDraftPrefix, Qt::ElideRight, prefixWidth));
        cx += prefixWidth;
        textWidth = qMax<qreal>(0, textWidth - prefixWidth);
        p.setPen(selected ? theme::kPrimaryText : theme::kDarkGrey);
    }
    p.setFont(textFont);
    QString line = sub.text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    p.drawText(QRectF(cx, lineTop, textWidth, lineH), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(textFont).elidedText(line, Qt::ElideRight, textWidth));
    p.restore();
}

ConversationRowWidget::ConversationRowWidget(Conversation* conversation, bool selected, QWidget* parent, double scale)
    : QWidget(parent), _conversation(conversation), _selected(selected), _scale(scale)
{
    setMinimumHeight(ConversationRowPainter::height(scale));
}

void ConversationRowWidget::setSelected(bool selected)
{
    _selected = selected;
    update();
}

void ConversationRowWidget::paintEvent(QPaintEvent*)
{
    if (!_conversation) return;
    QPainter p(this);
    ConversationRowPainter::paint(p, rect(), *_conversation, _selected, true, {}, _scale);
}

ConversationRowDelegate::ConversationRowDelegate(QObject* parent, NetworkImageSSL* pictures, const TextScale* scale)
    : QStyledItemDelegate(parent), _pictures(pictures), _scale(scale)
{
    if (_pictures) ContactIcon::repaintOnPictures(*_pictures, qobject_cast<QWidget*>(parent));
    // Every row takes the new height: the view lays its items out again.
    if (scale) connect(scale, &TextScale::changed, this, [this] { emit sizeHintChanged(QModelIndex()); });
}

double ConversationRowDelegate::factor() const
{
    return _scale ? _scale->factor() : 1.0;
}

void ConversationRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    auto* conversation = static_cast<Conversation*>(index.data(item_role::conversation).value<void*>());
    if (!conversation) return;
    const bool selected = index.data(item_role::selected).toBool();
    const QPixmap picture = _pictures ? _pictures->picture(conversation->profileUrl.value_or(QString())) : QPixmap();
    ConversationRowPainter::paint(*painter, option.rect.adjusted(0, 0, 0, -1), *conversation, selected, true, picture,
                                  factor());
    painter->fillRect(QRect(option.rect.left() + 64, option.rect.bottom(), option.rect.width() - 64, 1),
                      theme::kDivider);
}

QSize ConversationRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return {350, ConversationRowPainter::height(factor()) + 1};
}

} // namespace vx
