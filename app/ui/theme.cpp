#include "ui/theme.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QToolButton>

namespace vx::theme {

QFont iconFont(int pixelSize)
{
    static const QString family = [] {
        const QString systemFont =
            QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
        if (!QFontDatabase::families().contains(QStringLiteral("Material Icons"))) {
            const int id = QFontDatabase::addApplicationFont(systemFont);
            if (id >= 0) return QFontDatabase::applicationFontFamilies(id).value(0);
        }
        return QStringLiteral("Material Icons");
    }();
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

QPixmap iconPixmap(const QString& glyph, int size, const QColor& color)
{
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(iconFont(size));
    painter.setPen(color);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, glyph);
    return pixmap;
}

QLabel* label(const QString& text, int px, const QColor& color, QWidget* parent, QFont::Weight weight)
{
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setPixelSize(px);
    f.setWeight(weight);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}

QWidget* pageHeader(QWidget* parent)
{
    auto* header = new QWidget(parent);
    header->setAutoFillBackground(true);
    QPalette palette = header->palette();
    palette.setColor(QPalette::Window, kHeader);
    palette.setColor(QPalette::WindowText, Qt::white);
    header->setPalette(palette);
    header->setFixedHeight(60);
    return header;
}

QWidget* searchBox(QLineEdit* field, const QString& placeholder, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(10, 8, 10, 8);
    field->setParent(box);
    field->setObjectName(QStringLiteral("search"));
    field->setPlaceholderText(placeholder);
    field->setMaxLength(50);
    field->addAction(QIcon(iconPixmap(QStringLiteral("search"), 18, kGrey)), QLineEdit::LeadingPosition);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: #F0F0F0; border: none; border-radius: 16px;"
                                        " padding: 6px 8px; font-size: 14px; }"));
    row->addWidget(field);
    return box;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: #E6E6E6;"));
    return line;
}

QToolButton* panelCloseButton(const QString& objectName, QWidget* parent)
{
    auto* close = new QToolButton(parent);
    close->setObjectName(objectName);
    close->setIcon(QIcon(iconPixmap(QStringLiteral("close"), 20, QColor(0, 0, 0, 138))));
    close->setIconSize(QSize(20, 20));
    close->setFixedSize(36, 36);
    close->setCursor(Qt::PointingHandCursor);
    close->setToolTip(QObject::tr("Close"));
    close->setStyleSheet(QStringLiteral("QToolButton{border:none;border-radius:18px;background:white;}"
                                        "QToolButton:hover{background:#EEEEEE;}"));
    return close;
}

void styleRowList(QListView* list)
{
    list->setUniformItemSizes(true);
    list->setFrameShape(QFrame::NoFrame);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setMouseTracking(true);
    list->setCursor(Qt::PointingHandCursor);
    list->verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                       "QScrollBar::handle:vertical { background: #C8C8C8; border-radius: 4px; min-height: 32px; }"
                       "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                       "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));
    list->viewport()->setAutoFillBackground(true);
    QPalette palette = list->viewport()->palette();
    palette.setColor(QPalette::Base, kRowPlain);
    list->viewport()->setPalette(palette);
}

} // namespace vx::theme
