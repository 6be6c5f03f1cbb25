#include "ui/focus_ring.h"

#include "ui/widgets/bubbles/message_bubbles.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QPainter>
#include <QTimer>

namespace vx {

namespace {
const QColor kRingColor(0x1A, 0x73, 0xE8);
constexpr int kGap = 1; // between the widget and the ring
} // namespace

FocusRing::FocusRing(QWidget* window) : QWidget(window)
{
    setObjectName(QStringLiteral("focusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

QRect FocusRing::focusArea(QWidget* target)
{
    if (!target) return {};
    if (auto* view = qobject_cast<QAbstractItemView*>(target)) {
        const QModelIndex current = view->currentIndex();
        if (current.isValid()) {
            const QRect row = view->visualRect(current).intersected(view->viewport()->rect());
            if (!row.isEmpty()) return QRect(view->viewport()->mapTo(view, row.topLeft()), row.size());
        }
        return view->rect();
    }
    if (auto* bubble = qobject_cast<MessageBubble*>(target)) {
        if (bubble->cardRect().isValid()) return bubble->cardRect();
    }
    return target->rect();
}

void FocusRing::follow(QWidget* target)
{
    if (target != _target) {
        watch(_target, false);
        watch(_viewport, false);
        _target = target;
        auto* view = qobject_cast<QAbstractItemView*>(target);
        _viewport = view ? view->viewport() : nullptr;
        watch(_target, true);
        watch(_viewport, true);
    }
    place();
}

void FocusRing::watch(QObject* object, bool on)
{
    if (!object) return;
    if (on)
        object->installEventFilter(this);
    else
        object->removeEventFilter(this);
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Paint: // a list scrolled or its current row moved
        if (watched == _target || watched == _viewport) schedulePlace();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::schedulePlace()
{
    if (_placePending) return;
    _placePending = true;
    QTimer::singleShot(0, this, [this] {
        _placePending = false;
        place();
    });
}

void FocusRing::place()
{
    QWidget* window = parentWidget();
    if (!_target || !window || !_target->isVisible() || _target->window() != window) {
        hide();
        return;
    }
    // Only the part of the target that shows: a card half scrolled out of its
    // list gets its ring cut at the list's edge.
    QRect area = focusArea(_target).adjusted(-kGap - kWidth, -kGap - kWidth, kGap + kWidth, kGap + kWidth);
    QRect visible = _target->rect().adjusted(-kGap - kWidth, -kGap - kWidth, kGap + kWidth, kGap + kWidth);
    for (QWidget* w = _target; w && w != window; w = w->parentWidget()) {
        QWidget* parent = w->parentWidget();
        if (!parent) break;
        visible = QRect(w->mapTo(parent, visible.topLeft()), visible.size()).intersected(parent->rect());
        area.translate(w->pos());
    }
    area = area.intersected(visible);
    if (area.isEmpty()) {
        hide();
        return;
    }
    if (geometry() != area) setGeometry(area);
    if (!isVisible()) show();
    raise();
}

void FocusRing::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(kRingColor, kWidth);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const qreal half = kWidth / 2.0;
    p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 6, 6);
}

} // namespace vx
