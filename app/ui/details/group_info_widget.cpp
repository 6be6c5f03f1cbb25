/*
 * Draws the details panel beside a conversation, in one form for groups and one for contacts. The
 * common base builds the scroll area, close button and large avatar, and the derived constructors
 * append their parts to its body() layout. The group form fills one sub-layout from the
 * conversation's groupDetail, with a spinner while that is null, and rebuilds it whole whenever
 * the conversation list stream fires. Its rows paint themselves and only report clicks; the panel
 * decides whether a click opens a conversation. The contact form reads its values once, when it is
 * built.
 */
#include "ui/details/group_info_widget.h"

#include "models/conversation.h"
#include "models/conversation_registry.h"
#include "ui/plain_text.h"
#include "ui/session.h"
#include "ui/theme.h"
#include "ui/widgets/contact_icon.h"
#include "ui/widgets/spinner.h"
#include "util/log.h"
#include "util/network_image_ssl.h"
#include "util/vx_color_generator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace vx {

namespace {

const QColor kAdminGreen(0x43, 0xA0, 0x47);

} // namespace

// ---- Participant row ----

GroupParticipantRowWidget::GroupParticipantRowWidget(const GroupParticipant& participant, bool, QWidget* parent)
    : QWidget(parent), _participant(participant)
{
    setObjectName(QStringLiteral("participantRow"));
    setFixedHeight(57);
    // Only the cursor tells the two kinds apart here: clicked() is emitted for participants
    // outside the roster too, and GroupInfoWidget::onParticipant drops those.
    if (_participant.inRoster) setCursor(Qt::PointingHandCursor);
}

void GroupParticipantRowWidget::setPictureSource(NetworkImageSSL* pictures)
{
    // A null source is allowed: paintEvent then hands an empty pixmap to the avatar painter.
    _pictures = pictures;
    if (pictures) ContactIcon::repaintOnPictures(*pictures, this);
    update();
}

QString GroupParticipantRowWidget::firstLine() const
{
    return _participant.inRoster ? _participant.name : _participant.vxPin;
}

QString GroupParticipantRowWidget::secondLine() const
{
    // The lines swap for someone outside the roster: the pin leads and the name follows with a
    // tilde, such as ~Ann under 4711.
    return _participant.inRoster ? _participant.vxPin : QStringLiteral("~") + _participant.name;
}

void GroupParticipantRowWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The last pixel row belongs to the divider, so the avatar is centred in the rest: (57 - 1 -
    // 32) / 2 = 12.
    const int avatarTop = (height() - 1 - 32) / 2;
    const QPixmap picture = _pictures ? _pictures->picture(_participant.profileUrl) : QPixmap();
    ContactIcon::paintAvatar(p, QRectF(16, avatarTop, 32, 32), ContactIcon::initials(_participant.name, false),
                             VXColorGenerator::getColor(_participant.name.left(1)), 14, picture);
    const int left = 16 + 32 + 12;
    int right = width() - 12;
    if (_participant.isAdmin) {
        QFont tagFont;
        tagFont.setPixelSize(10);
        const QString tag = QStringLiteral("Group Admin");
        const int tagW = QFontMetrics(tagFont).horizontalAdvance(tag) + 10;
        const QRectF box(right - tagW, 8, tagW, 16);
        QPainterPath path;
        // Half a pixel inwards puts the one-pixel pen on pixel centres, which keeps the straight
        // edges sharp under antialiasing.
        path.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        p.setPen(QPen(kAdminGreen, 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        p.setFont(tagFont);
        p.drawText(box, Qt::AlignCenter, tag);
        // Takes the tag and an 8-pixel gap from the first line only. In a row 299 wide with a tag
        // 70 wide, right goes from 287 to 209 and the first line keeps 149 pixels.
        right -= tagW + 8;
    }
    QFont f;
    f.setPixelSize(12);
    p.setFont(f);
    const QFontMetrics fm(f);
    // Colours swap along with the lines, so the name is the dark one in both cases.
    p.setPen(_participant.inRoster ? theme::kBlack87 : theme::kGrey);
    p.drawText(QRect(left, 10, right - left, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(ui::oneLine(firstLine()), Qt::ElideRight, right - left));
    p.setPen(_participant.inRoster ? theme::kGrey : theme::kBlack87);
    // The second line lies below the tag, so it may run to the right margin even for an admin.
    p.drawText(QRect(left, 12 + fm.height() + 4, width() - 12 - left, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(ui::oneLine(secondLine()), Qt::ElideRight, width() - 12 - left));
    p.fillRect(QRect(left, height() - 1, width() - left, 1), theme::kDivider);
}

void GroupParticipantRowWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

// ---- Panels ----

DetailsPanel::DetailsPanel(Conversation& conversation, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), _conversation(conversation)
{
    setFixedWidth(kWidth);
    // A QWidget subclass paints its style sheet's background and border only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(theme::style::sidePanel(QStringLiteral("vx--GroupInfoWidget,vx--ContactInfoWidget")));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 0, 0, 0); // the border line at the left
    auto* scroll = new QScrollArea(this);
    scroll->setAccessibleName(QStringLiteral("Details"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("detailsContent"));
    content->setAttribute(Qt::WA_StyledBackground);
    content->setStyleSheet(theme::style::namedWhiteBackground(QStringLiteral("detailsContent")));
    _body = new QVBoxLayout(content);
    _body->setContentsMargins(0, 12, 0, 16);
    _body->setSpacing(12);

    auto* close = theme::panelCloseButton(QStringLiteral("closeDetails"), content);
    connect(close, &QToolButton::clicked, this, [onClose = std::move(onClose)] {
        if (onClose) onClose();
    });
    _close = close;
    auto* closeRow = new QHBoxLayout;
    closeRow->setContentsMargins(12, 0, 12, 0);
    closeRow->addWidget(close);
    closeRow->addStretch(1);
    _body->addLayout(closeRow);

    auto* avatar = new ContactIcon(conversation.name, conversation.isGroup, conversation.profileUrl.value_or(QString()),
                                   75, 50, content);
    avatar->setObjectName(QStringLiteral("detailsAvatar"));
    _body->addWidget(avatar, 0, Qt::AlignHCenter);
    // Handed over after its layout is in place, as QScrollArea requires; later additions through
    // body() still resize it because the widget is resizable.
    scroll->setWidget(content);
}

GroupInfoWidget::GroupInfoWidget(Conversation& conversation, Session& session, std::function<void()> onClose,
                                 QWidget* parent)
    : DetailsPanel(conversation, std::move(onClose), parent), _session(session)
{
    setObjectName(QStringLiteral("groupInfo"));
    // Adding it to body() below moves it from the panel to the scrolled content, as a layout
    // reparents the widgets it takes.
    _part = new QWidget(this);
    _partLayout = new QVBoxLayout(_part);
    _partLayout->setContentsMargins(0, 0, 0, 0);
    _partLayout->setSpacing(0);
    body()->addWidget(_part);
    body()->addStretch(1);
    redraw();
    _subscription = _session.conversations().convListStream().listen([this](const int&) { redraw(); });
}

void GroupInfoWidget::redraw()
{
    // Cleared before the widgets go, so that the accessors can't return deleted ones; the spinner
    // branch leaves the count null and the rows empty.
    _spinner = nullptr;
    _count = nullptr;
    _rows.clear();
    while (QLayoutItem* item = _partLayout->takeAt(0)) {
        // The layout item doesn't own its widget, so both need a delete, the widget first because
        // it is reached through the item.
        delete item->widget();
        delete item;
    }
    const auto detail = conversation().groupDetail;
    if (!detail) {
        auto* spinner = new Spinner(36, _part);
        _spinner = spinner;
        _partLayout->addWidget(spinner, 0, Qt::AlignHCenter);
        return;
    }
    _count = theme::label(QString::number(detail->participants.size()) + QStringLiteral(" participants"), 12,
                          theme::kAccentText, _part);
    _count->setObjectName(QStringLiteral("participantCount"));
    _count->setContentsMargins(16, 4, 16, 8);
    _partLayout->addWidget(_count);
    for (const GroupParticipant& participant : detail->participants) {
        auto* row = new GroupParticipantRowWidget(participant, false, _part);
        row->setPictureSource(&_session.pictures());
        connect(row, &GroupParticipantRowWidget::clicked, this, [this, participant] { onParticipant(participant); });
        _partLayout->addWidget(row);
        _rows.append(row);
    }
}

void GroupInfoWidget::onParticipant(const GroupParticipant& participant)
{
    if (!participant.inRoster) return;
    bool ok = false;
    const qint64 pin = participant.vxPin.toLongLong(&ok);
    // The conversion refuses an empty, non-numeric or overflowing pin, and then no conversation is
    // opened.
    if (!ok) {
        log(QStringLiteral("Participant without a number: ") + logId(participant.name));
        return;
    }
    // An empty profileUrl is passed on as nullopt, not as a blank string.
    const std::optional<QString> url =
        participant.profileUrl.isEmpty() ? std::nullopt : std::optional<QString>(participant.profileUrl);
    _session.openConversation(_session.conversations().findOrCreateContactBy(pin, participant.name, url));
}

ContactInfoWidget::ContactInfoWidget(Conversation& conversation, std::function<void()> onClose, QWidget* parent)
    : DetailsPanel(conversation, std::move(onClose), parent)
{
    setObjectName(QStringLiteral("contactInfo"));
    // Without a vxPin the label is still made, with no text, so numberLabel() is valid either way.
    const QString number = conversation.vxPin ? QString::number(*conversation.vxPin) : QString();
    _number = theme::label(number, 20, theme::kBlack54, this, QFont::Medium);
    _number->setObjectName(QStringLiteral("contactNumber"));
    _number->setAlignment(Qt::AlignCenter);
    body()->addWidget(_number);
    QString server = ui::isolated(ui::shownName(conversation.serverName));
    if (!conversation.orgName.isEmpty())
        server += QStringLiteral(" | ") + ui::isolated(ui::shownName(conversation.orgName));
    _server = theme::label(server, 16, theme::kBlack54, this, QFont::Medium);
    _server->setObjectName(QStringLiteral("contactServer"));
    _server->setAlignment(Qt::AlignCenter);
    _server->setWordWrap(true);
    body()->addWidget(_server);
    body()->addStretch(1);
}

} // namespace vx
