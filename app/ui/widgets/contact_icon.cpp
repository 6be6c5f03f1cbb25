#include "ui/widgets/contact_icon.h"

#include "util/image_decoder.h"
#include "util/network_image_ssl.h"
#include "util/safe_image.h"
#include "util/utils.h"
#include "util/vx_color_generator.h"

#include <QAbstractScrollArea>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTextBoundaryFinder>
#include <cmath>
#include <utility>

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
    qsizetype start = 0;
    // Spaces and invisible format characters (a direction override) are no initial.
    while (start < name.size() && (name.at(start).isSpace() || name.at(start).category() == QChar::Other_Format))
        ++start;
    if (start == name.size()) return QString();
    const QString rest = name.mid(start);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, rest);
    const int wanted = isGroup ? 2 : 1;
    qsizetype end = 0;
    for (int taken = 0; taken < wanted; ++taken) {
        const qsizetype next = graphemes.toNextBoundary();
        if (next < 0) break;
        end = next;
    }
    // A group named "a b" shows "A", not "A" and a space.
    return rest.left(end).toUpper().trimmed();
}

void ContactIcon::set(const QString& name, bool isGroup, const QString& profileUrl)
{
    _initials = initials(name, isGroup);
    const QString url = getProperUrl(profileUrl);
    if (url != _url && _pictures) _picture = url.isEmpty() ? QPixmap() : _pictures->picture(url);
    _url = url;
    _color = VXColorGenerator::getColor(name.left(1));
    update();
}

void ContactIcon::setPictureSource(NetworkImageSSL* pictures)
{
    if (_pictures) _pictures->disconnect(this);
    _pictures = pictures;
    if (!pictures || _url.isEmpty()) return;
    connect(pictures, &NetworkImageSSL::pictureReady, this, [this](const QString& url) {
        if (url == _url && _pictures) setPicture(_pictures->picture(url));
    });
    const QPixmap here = pictures->picture(_url);
    if (!here.isNull()) setPicture(here);
}

void ContactIcon::repaintOnPictures(NetworkImageSSL& pictures, QWidget* view)
{
    if (!view) return;
    auto* area = qobject_cast<QAbstractScrollArea*>(view);
    QWidget* target = area ? area->viewport() : view;
    QObject::connect(&pictures, &NetworkImageSSL::pictureReady, target, [target] { target->update(); });
}

void ContactIcon::setPicture(const QPixmap& picture)
{
    _picture = picture;
    update();
}

void ContactIcon::setPictureData(const QByteArray& bytes)
{
    // Twice the drawn size, for screens with two device pixels per pixel.
    const int side = static_cast<int>(std::ceil(_radius * 2)) * 2;
    const ImageDecoder::Job job{bytes, {}, QSize(side, side), safe_image::Fit::Cover, safe_image::kAvatarLimits};
    ImageDecoder& decoder = ImageDecoder::shared();
    if (!std::exchange(_hearsDecoder, true))
        connect(&decoder, &ImageDecoder::decoded, this, [this](const QByteArray& key, const safe_image::Result& r) {
            if (key != _dataKey) return;
            _dataKey.clear();
            _refusal = r.reason;
            if (r.ok()) setPicture(QPixmap::fromImage(r.image));
        });
    _dataKey = ImageDecoder::keyOf(job);
    _refusal.clear();
    if (const auto result = decoder.request(_dataKey, job)) {
        _dataKey.clear();
        _refusal = result->reason;
        if (result->ok()) setPicture(QPixmap::fromImage(result->image));
    }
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
