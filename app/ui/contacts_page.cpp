#include "ui/contacts_page.h"

#include "ui/theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vx {

ContactPage::ContactPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ContactPage"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* header = new QLabel(QStringLiteral("New Chat"), this);
    header->setAutoFillBackground(true);
    QPalette pal = header->palette();
    pal.setColor(QPalette::Window, theme::kHeader);
    pal.setColor(QPalette::WindowText, Qt::white);
    header->setPalette(pal);
    header->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(header);
    layout->addStretch(1);
}

} // namespace vx
