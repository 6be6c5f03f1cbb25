#include "ui/widgets/scrollable_position/list_scroll_bar.h"

#include "ui/theme.h"
#include "ui/widgets/scrollable_position/scrollable_positioned_list.h"

#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>
#include <cmath>

namespace vx {

ListScrollBar::ListScrollBar(ScrollablePositionedList* list) : QScrollBar(Qt::Vertical, list), _list(list)
{
    setObjectName(QStringLiteral("messageScrollBar"));
    // The newest item is at the bottom: value 0 is the bottom end.
    setInvertedAppearance(true);
    setInvertedControls(false);
    setStyleSheet(theme::style::slimScrollBar());
    setCursor(Qt::ArrowCursor);
    connect(this, &QScrollBar::valueChanged, this, [this](int value) {
        if (!_syncing) moveListTo(value);
    });
    hide();
}

double ListScrollBar::itemsAt(int y) const
{
    // Items from the newest: item i covers [i, i + 1), its bottom edge at i.
    const QList<int> built = _list->builtIndices();
    if (built.isEmpty()) return 0;
    for (int index : built) {
        const QRect r = _list->itemRect(index);
        if (r.height() > 0 && y >= r.top() && y <= r.bottom()) return index + double(r.bottom() + 1 - y) / r.height();
    }
    const QRect newest = _list->itemRect(built.first());
    if (y > newest.bottom()) return built.first(); // below the lowest built item
    return built.last() + 1.0;                     // above the highest one
}

void ListScrollBar::sync()
{
    const int count = _list->itemCount();
    const double bottom = itemsAt(_list->height());
    const double top = itemsAt(0);
    const double shown = std::max(0.0, top - bottom);
    const bool atTop = _list->scrollOffset() >= _list->maxScrollOffset();
    const bool atBottom = _list->scrollOffset() <= _list->minScrollOffset();
    const int maximum = static_cast<int>(std::lround(std::max(0.0, count - shown) * kStepsPerItem));
    _syncing = true;
    setRange(0, maximum);
    setPageStep(std::max(1, static_cast<int>(std::lround(shown * kStepsPerItem))));
    setSingleStep(kStepsPerItem / 2);
    int value = static_cast<int>(std::lround(bottom * kStepsPerItem));
    if (atTop) value = maximum;
    if (atBottom) value = 0;
    if (!isSliderDown()) setValue(std::clamp(value, 0, maximum));
    _syncing = false;
    // Shown only when there is somewhere to scroll.
    const bool needed = count > 0 && maximum > 0 && !(atTop && atBottom);
    setGeometry(_list->width() - kWidth - 2, 2, kWidth, std::max(0, _list->height() - 4));
    setVisible(needed);
    if (needed) raise(); // above the items, which are made after the bar
}

QRect ListScrollBar::handleRect() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
}

void ListScrollBar::moveListTo(int value)
{
    const int count = _list->itemCount();
    if (count == 0) return;
    const double items = double(value) / kStepsPerItem;
    const int index = static_cast<int>(std::floor(items));
    _syncing = true;
    const auto toTop = [this, count] {
        // The oldest item at the top, as far as the list scrolls.
        _list->jumpTo(count - 1, 1.0);
        _list->scrollBy(_list->maxScrollOffset() - _list->scrollOffset());
    };
    if (value >= maximum() || index >= count) {
        toTop();
    } else if (value <= 0) {
        _list->jumpTo(0, 0);
    } else {
        _list->jumpTo(index, 0);
        const QRect r = _list->itemRect(index);
        if (r.height() > 0) _list->scrollBy((items - index) * r.height());
        // Item heights differ from the estimate: never leave room above the oldest.
        const QRect oldest = _list->itemRect(count - 1);
        if (oldest.isValid() && oldest.top() > ScrollablePositionedList::kEndInset) toTop();
    }
    _syncing = false;
}

} // namespace vx
