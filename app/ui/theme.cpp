#include "ui/theme.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>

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

} // namespace vx::theme
