#include "ui/widgets/contact_icon.h"

#include "util/safe_image.h"
#include "util/utils.h"
#include "util/vx_color_generator.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>

namespace vx {

ContactIcon::ContactIcon(const QString& name, bool isGroup, const QString& profileUrl, double radius, int fontSize,
                         QWidget* parent)
    : QWidget(parent), _radius(radius), _fontSize(fontSize)
{
    const int side = static_cast<int>(std::ceil(radius * 2));
    setFixedSize(side, side);
    set(name, isGroup, profileUrl);
}

QString ContactIcon::initials(const QString& name, bool isGroup)
{
    if (name.isEmpty()) return QString();
    if (isGroup) return name.left(name.size() <= 1 ? 1 : 2).toUpper();
    return name.left(1).toUpper();
}

void ContactIcon::set(const QString& name, bool isGroup, const QString& profileUrl)
{
    _initials = initials(name, isGroup);
    _url = getProperUrl(profileUrl);
    _color = VXColorGenerator::getColor(name.left(1));
    update();
}

void ContactIcon::setPicture(const QPixmap& picture)
{
    _picture = picture;
    update();
}

bool ContactIcon::setPictureData(const QByteArray& bytes)
{
    // Twice the drawn size, for screens with two device pixels per pixel.
    const int side = static_cast<int>(std::ceil(_radius * 2)) * 2;
    const auto loaded = safe_image::fromData(bytes, QSize(side, side), safe_image::Fit::Cover);
    if (!loaded.ok()) return false;
    setPicture(QPixmap::fromImage(loaded.image));
    return true;
}

void ContactIcon::paintAvatar(QPainter& painter, const QRectF& rect, const QString& initials, quint32 color,
                              int fontSize, const QPixmap& picture)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(color));
    painter.drawEllipse(rect);
    if (!picture.isNull()) {
        QPainterPath clip;
        clip.addEllipse(rect);
        painter.setClipPath(clip);
        painter.drawPixmap(rect, picture, QRectF(picture.rect()));
    } else if (!initials.isEmpty()) {
        QFont font = painter.font();
        if (fontSize > 0) font.setPixelSize(fontSize);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(rect, Qt::AlignCenter, initials);
    }
    painter.restore();
}

void ContactIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintAvatar(painter, QRectF(0, 0, _radius * 2, _radius * 2), _initials, _color, _fontSize, _picture);
}

} // namespace vx
