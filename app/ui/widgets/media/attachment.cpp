/*
 * Draws and runs a menu of three rows whose openness comes entirely from an animation controller
 * owned elsewhere. Controller ticks reach onTick(), which places, shows or hides the widget and
 * asks for a repaint; painting and hit testing then take a row's progress from rowValue() and its
 * geometry from buttonRect(). Mouse and keyboard both end in choose(), which starts the closing
 * run and reports the row's kind.
 */
#include "ui/widgets/media/attachment.h"

#include "ui/theme.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <algorithm>

namespace vx {

namespace {

const char* const kGlyphs[Attachment::kRows] = {"photo", "play_circle_outline", "attach_file"};
constexpr int kCardWidth = 112;
constexpr int kGap = 14;

QFont labelFont()
{
    QFont font;
    font.setPixelSize(14);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

Attachment::Attachment(std::function<void(int)> callback, QVariantAnimation* controller, QWidget* parent)
    : QWidget(parent), _callback(std::move(callback)), _controller(controller)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    setCurrent(0);
    resize(sizeHint());
    connect(_controller, &QVariantAnimation::valueChanged, this, [this] { onTick(); });
    connect(_controller, &QVariantAnimation::finished, this, [this] { onTick(); });
    if (parent) parent->installEventFilter(this);
    // Settles visibility from the controller's present value. When closed, this hides the widget
    // explicitly, so showing the parent later does not bring it up.
    onTick();
}

// Each row uses its own third of the run, the bottom row first. With v = 0.5, v * kRows is 1.5:
// position 2 gets 1, position 1 gets 0.5, and position 0 gets -0.5, clamped to 0.
double Attachment::rowValue(int position, double v)
{
    const double interval = kRows - 1 - position;
    return std::clamp(v * kRows - interval, 0.0, 1.0);
}

// Positions and kinds part at the last row, where position 2 is kind 4. The index is not checked,
// so it must lie between 0 and kRows - 1.
int Attachment::kindOf(int position)
{
    static const int kinds[kRows] = {0, 1, 4};
    return kinds[position];
}

QString Attachment::labelOf(int position)
{
    static const char* const labels[kRows] = {"Photo", "Video", "Document"};
    return QString::fromLatin1(labels[position]);
}

QSize Attachment::sizeHint() const
{
    return {kCardWidth + kGap + kButton + 16, kRows * kRowHeight + 8};
}

double Attachment::controllerValue() const
{
    return _controller->currentValue().isValid() ? _controller->currentValue().toDouble() : 0.0;
}

// Measured from the right edge and centred in the row's height. At the sizeHint() width of 182 the
// left edge is 134 and the tops are 12, 68 and 124; cardRect() builds on this and starts at 8.
QRect Attachment::buttonRect(int position) const
{
    const int top = 4 + position * kRowHeight + (kRowHeight - kButton) / 2;
    return {width() - 8 - kButton, top, kButton, kButton};
}

QRect Attachment::cardRect(int position) const
{
    const QRect button = buttonRect(position);
    return {button.left() - kGap - kCardWidth, button.top() + 4, kCardWidth, kButton - 8};
}

void Attachment::place()
{
    if (!parentWidget()) return;
    resize(sizeHint());
    move(parentWidget()->width() - 10 - width(), parentWidget()->height() - 50 - height());
}

void Attachment::onTick()
{
    const bool open = controllerValue() > 0.0;
    if (open && isHidden()) {
        place();
        show();
    }
    if (open) raise();
    setVisible(open);
    // The request is used up once, so later ticks of the same run neither move the selection back
    // to the first row nor take the focus again.
    if (open && _takeFocus) {
        _takeFocus = false;
        setCurrent(0);
        setFocus(Qt::ShortcutFocusReason);
    }
    update();
}

void Attachment::paintEvent(QPaintEvent*)
{
    const double v = controllerValue();
    if (v <= 0.0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (int c = 0; c < kRows; ++c) {
        const double t = rowValue(c, v);
        if (t <= 0.0) continue;
        p.setOpacity(t);
        // The label card with a soft shadow (elevation 6).
        const QRectF card = cardRect(c);
        // The veils overlap from widest to narrowest, so the shade is densest near the card; they
        // reach further down than up, which puts the shadow below it.
        for (int i = 4; i >= 1; --i) {
            QPainterPath shadow;
            shadow.addRoundedRect(card.adjusted(-i * 0.5, -i * 0.25, i * 0.5, i * 1.0), 6, 6);
            p.fillPath(shadow, theme::kHoverVeil);
        }
        QPainterPath path;
        path.addRoundedRect(card, 6, 6);
        p.fillPath(path, theme::kSurface);
        p.setFont(labelFont());
        p.setPen(theme::kBodyText);
        p.drawText(card, Qt::AlignCenter, labelOf(c));
        // The round button, scaled by the row's value.
        const QRectF button = buttonRect(c);
        const double side = button.width() * t;
        const QRectF scaled(button.center().x() - side / 2, button.center().y() - side / 2, side, side);
        p.setPen(Qt::NoPen);
        p.setBrush(theme::kBadgeVeil);
        p.drawEllipse(scaled.translated(0, 2));
        p.setBrush(theme::kPrimary);
        p.drawEllipse(scaled);
        // Early in the run 22 * t truncates to 0 (t = 0.04 gives 0.88), so the size is held at 1
        // or more.
        p.setFont(theme::iconFont(std::max(1, int(22 * t))));
        p.setPen(Qt::white);
        p.drawText(scaled, Qt::AlignCenter, QString::fromLatin1(kGlyphs[c]));
        if (hasFocus() && c == _current && t >= 1.0) {
            // The row the keyboard stands on.
            p.setOpacity(1.0);
            p.setPen(QPen(theme::kFocusRing, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(cardRect(c).united(buttonRect(c))).adjusted(-3, -3, 3, 3), 8, 8);
        }
    }
}

void Attachment::setCurrent(int position)
{
    _current = std::clamp(position, 0, kRows - 1);
    setAccessibleName(QStringLiteral("Attach: ") + labelOf(_current));
    update();
}

// Closing begins before the callback runs. A run still in progress turns round from where it is; a
// stopped controller has to be started.
void Attachment::choose(int position)
{
    _controller->setDirection(QAbstractAnimation::Backward);
    if (_controller->state() != QAbstractAnimation::Running) _controller->start();
    if (_callback) _callback(kindOf(position));
}

void Attachment::keyPressEvent(QKeyEvent* event)
{
    if (controllerValue() <= 0.0) return QWidget::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_Up:
        setCurrent(_current - 1);
        break;
    case Qt::Key_Down:
        setCurrent(_current + 1);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        choose(_current);
        break;
    default:
        return QWidget::keyPressEvent(event);
    }
    event->accept();
}

void Attachment::mouseReleaseEvent(QMouseEvent* event)
{
    if (controllerValue() <= 0.0) return;
    for (int c = 0; c < kRows; ++c) {
        if (rowValue(c, controllerValue()) <= 0.0) continue;
        const QRect button = buttonRect(c);
        const QPoint d = event->position().toPoint() - button.center();
        // Compares squared distances, here against 20 * 20, so the corners of the button's square
        // do not count as a hit.
        if (d.x() * d.x() + d.y() * d.y() > (kButton / 2) * (kButton / 2)) continue;
        choose(c);
        return;
    }
}

bool Attachment::eventFilter(QObject* watched, QEvent* event)
{
    // The parent already has its new size when this event arrives, so place() can work from it.
    // The event is not consumed, and the parent still handles it.
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

} // namespace vx
