#include "ui/home_screen.h"

#include "ui/master_page.h"

#include <QHBoxLayout>

namespace vx {

HomeScreen::HomeScreen(Session& session, QWidget* parent) : QWidget(parent), _column(new MasterPage(session, this))
{
    setObjectName(QStringLiteral("HomeScreen"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    _column->setFixedWidth(kColumnWidth);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(_column);
    row->addStretch(1);
}

} // namespace vx
