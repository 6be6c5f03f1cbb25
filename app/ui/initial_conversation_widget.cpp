#include "ui/initial_conversation_widget.h"

#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace vx {

InitialConversationWidget::InitialConversationWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("InitialConversationWidget"));
}

void InitialConversationWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), theme::kSurface);
    const QRectF box(width() / 2.0 - 160, height() / 2.0 - 20, 320, 40);
    QPainterPath path;
    path.addRoundedRect(box, 24, 24);
    p.fillPath(path, theme::kLightGrey);
    QFont f = font();
    f.setPixelSize(14);
    p.setFont(f);
    p.setPen(theme::kDarkGrey);
    p.drawText(box, Qt::AlignCenter, QStringLiteral("Select a chat to start messaging"));
}

} // namespace vx
