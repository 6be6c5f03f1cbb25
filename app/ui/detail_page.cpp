#include "ui/detail_page.h"

#include "models/conversation.h"
#include "ui/theme.h"
#include "ui/widgets/contact_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vx {

InitialConversationWidget::InitialConversationWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("InitialConversationWidget"));
}

void InitialConversationWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Qt::white);
    const QRectF box(width() / 2.0 - 160, height() / 2.0 - 20, 320, 40);
    QPainterPath path;
    path.addRoundedRect(box, 24, 24);
    p.fillPath(path, theme::argb(0xFFEEEEEE));
    QFont f = font();
    f.setPixelSize(14);
    p.setFont(f);
    p.setPen(theme::kDarkGrey);
    p.drawText(box, Qt::AlignCenter, QStringLiteral("Select a chat to start messaging"));
}

ConversationScreen::ConversationScreen(Conversation* conversation, QWidget* parent)
    : QWidget(parent), _conversation(conversation)
{
    setObjectName(QStringLiteral("ConversationScreen"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, theme::kChatBackground);
    setPalette(pal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new QWidget(this);
    header->setAutoFillBackground(true);
    QPalette hp = header->palette();
    hp.setColor(QPalette::Window, theme::kHeader);
    hp.setColor(QPalette::WindowText, Qt::white);
    header->setPalette(hp);
    header->setFixedHeight(64);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 8, 16, 8);
    row->addWidget(new ContactIcon(conversation->name, conversation->isGroup,
                                   conversation->profileUrl.value_or(QString()), 20, 18, header));
    auto* name = new QLabel(conversation->name, header);
    QFont nf = name->font();
    nf.setPixelSize(16);
    nf.setWeight(QFont::Medium);
    name->setFont(nf);
    row->addWidget(name, 1);
    layout->addWidget(header);
    layout->addStretch(1);
}

} // namespace vx
