#include "ui/qr_code_view.h"

#include "ui/theme.h"
#include "util/log.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <cerrno>
#include <cstring>
#include <qrencode.h>

namespace vx {

QrCodeView::QrCodeView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("qrCode"));
    setFixedSize(kBoxSize, kBoxSize);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 3);
    shadow->setColor(theme::kDialogShadow);
    setGraphicsEffect(shadow);
}

void QrCodeView::setText(const QString& text)
{
    if (text == _text && _width > 0) return;
    _text = text;
    _width = 0;
    _modules.clear();
    const QByteArray utf8 = text.toUtf8();
    if (QRcode* code = QRcode_encodeData(static_cast<int>(utf8.size()),
                                         reinterpret_cast<const unsigned char*>(utf8.constData()), 0, QR_ECLEVEL_L)) {
        _width = code->width;
        _modules.resize(static_cast<qsizetype>(_width) * _width);
        for (qsizetype i = 0; i < _modules.size(); ++i)
            _modules[i] = static_cast<char>(code->data[i] & 1);
        QRcode_free(code);
    } else {
        log(QStringLiteral("QR code could not be encoded: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    update();
}

void QrCodeView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme::kQrLight);
    painter.drawRoundedRect(rect(), kRadius, kRadius);
    if (_width <= 0) return;
    // Whole pixels per module keep the modules square and sharp; the symbol is centred in the margin.
    const int area = kBoxSize - 2 * kMargin;
    const int module = qMax(1, area / _width);
    const int offset = (kBoxSize - module * _width) / 2;
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(theme::kQrDark);
    for (int y = 0; y < _width; ++y) {
        for (int x = 0; x < _width; ++x) {
            if (_modules[y * _width + x]) painter.drawRect(offset + x * module, offset + y * module, module, module);
        }
    }
}

} // namespace vx
