#include "ui/home_screen.h"

#include "ui/master_page.h"
#include "ui/theme.h"

#include <QHBoxLayout>

namespace vx {

HomeScreen::HomeScreen(Session& session, QWidget* parent) : QWidget(parent), _column(new MasterPage(session, this))
{
    setObjectName(QStringLiteral("HomeScreen"));
    setAutoFillBackground(true);
    theme::setRoleColor(this, QPalette::Window, theme::kSurface);
    _column->setFixedWidth(kColumnWidth);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(_column);
    row->addStretch(1);
}

} // namespace vx
