#include "ui/widgets/scrollable_position/scrollable_positioned_list.h"

#include "ui/widgets/scrollable_position/list_scroll_bar.h"
#include "util/errors.h"
#include "util/memory_release.h"

#include <QKeyEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>

namespace vx {

QString ItemPosition::toString() const
{
    return QStringLiteral("ItemPosition(index: %1, itemLeadingEdge: %2, itemTrailingEdge: %3)")
        .arg(index)
        .arg(itemLeadingEdge)
        .arg(itemTrailingEdge);
}

ItemScrollController::~ItemScrollController()
{
    if (_list) _list->_controller = nullptr;
}

void ItemScrollController::jumpTo(int index, double alignment)
{
    if (!_list) throw Error(QStringLiteral("ItemScrollController is not attached to a list"));
    _list->jumpTo(index, alignment);
}

int ItemPositionsListener::addObserver(Observer observer)
{
    const int id = _nextId++;
    _observers.emplace(id, std::move(observer));
    return id;
}

void ItemPositionsListener::removeObserver(int id)
{
    _observers.erase(id);
}

void ItemPositionsListener::setPositions(QList<ItemPosition> positions)
{
    if (positions == _positions) return;
    _positions = std::move(positions);
    const auto observers = _observers;
    for (const auto& [id, fn] : observers)
        fn();
}

ScrollablePositionedList::ScrollablePositionedList(ItemBuilder builder, ItemScrollController* controller,
                                                   ItemPositionsListener* listener, QWidget* parent)
    : QWidget(parent), _builder(std::move(builder)), _controller(controller), _listener(listener)
{
    setFocusPolicy(Qt::ClickFocus);
    // Items take their width limits when they are made (a bubble's widest
    // line follows the window): after a resize they are made again, once.
    _widthSettle.setSingleShot(true);
    _widthSettle.setInterval(kWidthSettleMs);
    connect(&_widthSettle, &QTimer::timeout, this, [this] {
        const int w = contentWidth();
        for (const auto& [index, slot] : _slots) {
            if (slot.widget && slot.builtWidth != w) {
                rebuild();
                return;
            }
        }
    });
    if (_controller) {
        if (_controller->_list) _controller->_list->_controller = nullptr;
        _controller->_list = this;
    }
    _scrollBar = new ListScrollBar(this);
    connect(_scrollBar, &QScrollBar::sliderReleased, _scrollBar, &ListScrollBar::sync);
}

ScrollablePositionedList::~ScrollablePositionedList()
{
    if (_controller && _controller->_list == this) _controller->_list = nullptr;
}

void ScrollablePositionedList::setItemCount(int count)
{
    _count = std::max(0, count);
    if (_count == 0)
        _target = 0;
    else if (_target > _count - 1)
        _target = _count - 1;
    rebuild();
}

void ScrollablePositionedList::itemsInsertedAtStart(int count)
{
    if (count <= 0) return;
    _target += count;
    std::map<int, Slot> moved;
    for (auto& [index, slot] : _slots)
        moved.emplace(index + count, slot);
    _slots.swap(moved);
    _heights.clear();
}

bool ScrollablePositionedList::isSettlingWidth() const
{
    return _widthSettle.isActive();
}

void ScrollablePositionedList::rebuild()
{
    // Built items stand for the data as it was. When the target lies outside
    // what is built, the lowest built item becomes the anchor so that nothing
    // moves and no unbuilt run has to be measured again.
    if (!_slots.empty() && !_slots.count(_target)) {
        const auto& [index, slot] = *_slots.begin();
        if (index < _count) {
            _offset = _alignment * height() - slot.leading;
            _target = index;
        }
    }
    const int w = contentWidth();
    for (auto& [index, slot] : _slots) {
        if (!slot.widget) continue;
        if (slot.key.isEmpty() || slot.builtWidth != w || !_reusable.emplace(slot.key, slot.widget).second)
            delete slot.widget;
    }
    _slots.clear();
    _heights.clear();
    const double anchored = _offset;
    relayout();
    for (auto& [key, widget] : _reusable)
        delete widget;
    _reusable.clear();
    // Content that shrank under the view moves it to the new end: that is a
    // scroll as far as listeners are concerned (the top may just have come
    // into view without a wheel turn).
    if (_offset != anchored) emit scrolled(_offset);
}

void ScrollablePositionedList::setItemKey(ItemKey key, ItemReused reused)
{
    _itemKey = std::move(key);
    _itemReused = std::move(reused);
}

void ScrollablePositionedList::jumpTo(int index, double alignment)
{
    _target = _count == 0 ? 0 : std::clamp(index, 0, _count - 1);
    _alignment = alignment;
    _offset = 0;
    relayout();
    emit scrolled(_offset);
}

void ScrollablePositionedList::scrollBy(double delta)
{
    const double before = _offset;
    _offset = std::clamp(_offset + delta, _minOffset, _maxOffset);
    if (_offset == before) return;
    relayout();
    if (_offset != before) emit scrolled(_offset);
}

QList<int> ScrollablePositionedList::builtIndices() const
{
    QList<int> out;
    for (const auto& [index, slot] : _slots)
        if (slot.widget) out << index;
    return out;
}

QWidget* ScrollablePositionedList::builtItem(int index) const
{
    auto it = _slots.find(index);
    return it == _slots.end() ? nullptr : it->second.widget;
}

QRect ScrollablePositionedList::itemRect(int index) const
{
    auto it = _slots.find(index);
    if (it == _slots.end() || !it->second.widget) return {};
    return it->second.widget->geometry();
}

int ScrollablePositionedList::contentWidth() const
{
    return std::max(0, width() - 2 * kHorizontalInset);
}

int ScrollablePositionedList::heightOf(QWidget* widget) const
{
    const int w = contentWidth();
    if (widget->hasHeightForWidth()) return std::max(0, widget->heightForWidth(w));
    return std::max(0, widget->sizeHint().height());
}

QWidget* ScrollablePositionedList::buildItem(int index, QString& key)
{
    key = _itemKey ? _itemKey(index) : QString();
    if (!key.isEmpty()) {
        if (auto it = _reusable.find(key); it != _reusable.end()) {
            QWidget* widget = it->second;
            _reusable.erase(it);
            if (_itemReused) _itemReused(widget, index);
            widget->update();
            ++_reuseCount;
            return widget;
        }
    }
    QWidget* widget = _builder ? _builder(index, this) : nullptr;
    if (!widget) widget = new QWidget(this);
    if (widget->parentWidget() != this) widget->setParent(this);
    ++_buildCount;
    return widget;
}

bool ScrollablePositionedList::layoutPass()
{
    const double h = height();
    const double margin = 2 * h;
    const double low = -margin, high = h + margin;
    std::map<int, Slot> next;
    auto take = [&](int index, double leading) -> Slot& {
        Slot slot;
        auto it = _slots.find(index);
        if (it != _slots.end()) {
            slot = it->second;
            _slots.erase(it);
        }
        slot.leading = leading;
        return next[index] = slot;
    };
    auto measure = [&](int index, double leading, bool mustBuild) -> int {
        // Items inside the build region are built; items outside it that lie
        // between the anchor and the region only need their height.
        auto cached = _heights.find(index);
        if (!mustBuild && cached != _heights.end()) return cached->second;
        Slot& slot = take(index, leading);
        if (!slot.widget) {
            slot.widget = buildItem(index, slot.key);
            slot.builtWidth = _laidOutWidth;
        }
        slot.height = heightOf(slot.widget);
        _heights[index] = slot.height;
        return slot.height;
    };

    _minOffset = -std::numeric_limits<double>::infinity();
    _maxOffset = std::numeric_limits<double>::infinity();
    if (_count > 0) {
        const double anchor = _alignment * h - _offset;
        // Centre and trailing runs, upwards.
        double edge = anchor;
        double trailingExtent = 0;
        int i = _target;
        for (; i < _count && edge < high; ++i) {
            const int cached = _heights.count(i) ? _heights[i] : -1;
            const bool inRegion = edge + std::max(cached, 0) > low || cached < 0;
            const int ih = measure(i, edge, inRegion);
            edge += ih;
            trailingExtent += ih;
        }
        if (i == _count) {
            trailingExtent += kEndInset;
            _maxOffset = std::max(0.0, trailingExtent - (1 - _alignment) * h);
        }
        // Leading run, downwards.
        edge = anchor;
        double leadingExtent = 0;
        int j = _target - 1;
        for (; j >= 0 && edge > low; --j) {
            const int cached = _heights.count(j) ? _heights[j] : -1;
            const bool inRegion = edge - std::max(cached, 0) < high || cached < 0;
            const int jh = measure(j, edge - std::max(cached, 0), inRegion);
            edge -= jh;
            leadingExtent += jh;
            if (auto it = next.find(j); it != next.end()) it->second.leading = edge;
        }
        if (j < 0) {
            leadingExtent += kEndInset;
            _minOffset = std::min(0.0, _alignment * h - leadingExtent);
        }
        if (_minOffset > _maxOffset) _minOffset = _maxOffset;
    } else {
        _minOffset = _maxOffset = 0;
    }

    // Items that left the region are discarded.
    bool discarded = !_slots.empty();
    for (auto& [index, slot] : _slots)
        delete slot.widget;
    _slots = std::move(next);
    for (auto it = _slots.begin(); it != _slots.end();) {
        const Slot& slot = it->second;
        if (slot.leading + slot.height <= low || slot.leading >= high) {
            delete slot.widget;
            it = _slots.erase(it);
            discarded = true;
        } else {
            ++it;
        }
    }
    if (discarded) releaseFreedMemorySoon();

    const double clamped = std::clamp(_offset, _minOffset, _maxOffset);
    if (clamped != _offset) {
        _offset = clamped;
        return false;
    }
    return true;
}

void ScrollablePositionedList::relayout()
{
    const int w = contentWidth();
    if (w != _laidOutWidth) {
        _heights.clear();
        _laidOutWidth = w;
    }
    for (int pass = 0; pass < kMaxCorrections; ++pass) {
        if (layoutPass()) break;
    }
    const int h = height();
    for (auto& [index, slot] : _slots) {
        const int top = static_cast<int>(std::lround(h - slot.leading - slot.height));
        // A band (such as the unread band) spans the list from edge to edge.
        if (slot.widget->property(kFullWidthProperty).toBool())
            slot.widget->setGeometry(0, top, width(), slot.height);
        else
            slot.widget->setGeometry(kHorizontalInset, top, w, slot.height);
        if (!slot.widget->isVisible() && isVisible()) slot.widget->show();
    }
    update();
    schedulePositions();
    if (_scrollBar) _scrollBar->sync();
}

void ScrollablePositionedList::schedulePositions()
{
    if (_positionsScheduled || !_listener) return;
    _positionsScheduled = true;
    QPointer<ScrollablePositionedList> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) self->reportPositions();
        },
        Qt::QueuedConnection);
}

void ScrollablePositionedList::reportPositions()
{
    _positionsScheduled = false;
    if (!_listener) return;
    const double h = height();
    QList<ItemPosition> positions;
    if (h > 0) {
        for (const auto& [index, slot] : _slots) {
            if (!std::isfinite(slot.leading)) continue;
            const double x = slot.leading;
            const double l = std::round(x);
            const double t = std::round(x + slot.height);
            positions.append({index, l / h, t / h});
        }
    }
    _listener->setPositions(std::move(positions));
}

void ScrollablePositionedList::resizeEvent(QResizeEvent* event)
{
    relayout();
    if (event->oldSize().width() != event->size().width()) _widthSettle.start();
}

void ScrollablePositionedList::wheelEvent(QWheelEvent* event)
{
    double delta = 0;
    if (!event->pixelDelta().isNull())
        delta = event->pixelDelta().y();
    else
        delta = event->angleDelta().y() / 120.0 * 60.0;
    // Wheel up shows older items, which lie above.
    scrollBy(delta);
    event->accept();
}

void ScrollablePositionedList::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_PageUp:
        scrollBy(height() * 0.9);
        break;
    case Qt::Key_PageDown:
        scrollBy(-height() * 0.9);
        break;
    case Qt::Key_Up:
        scrollBy(40);
        break;
    case Qt::Key_Down:
        scrollBy(-40);
        break;
    case Qt::Key_End:
        jumpTo(0);
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace vx
