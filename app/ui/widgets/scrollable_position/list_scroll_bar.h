#pragma once

#include <QScrollBar>

namespace vx {

class ScrollablePositionedList;

// The scroll bar of a positioned list. The list builds only the items near
// what it shows, so no pixel extent of the whole content exists; the bar
// measures in items instead: its value is how far (in items, counted from the
// newest) the bottom of the view stands, its page the number of items in
// view. Dragging the handle, clicking the groove or turning the wheel over it
// moves the list to the matching item; the top end shows the oldest item at
// the top, as scrolling there with the wheel does.
class ListScrollBar : public QScrollBar {
    Q_OBJECT

public:
    static constexpr int kStepsPerItem = 1000;
    static constexpr int kWidth = 10;

    explicit ListScrollBar(ScrollablePositionedList* list);

    // Follows the list: range, page and value from what it shows now.
    void sync();
    // Where the handle is drawn, in the bar's coordinates.
    QRect handleRect() const;

private:
    // Moves the list so that the bottom of the view stands at `value`.
    void moveListTo(int value);
    // Where (in items from the newest) the list's row at `y` lies.
    double itemsAt(int y) const;

    ScrollablePositionedList* _list;
    bool _syncing = false;
};

} // namespace vx
