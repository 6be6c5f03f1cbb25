#pragma once

#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>

namespace vx {

class ListScrollBar;
class ScrollablePositionedList;

// Where one built item stands, as fractions of the visible extent measured from
// the list's leading edge (the bottom of a reversed list).
struct ItemPosition {
    int index = 0;
    double itemLeadingEdge = 0;
    double itemTrailingEdge = 0;

    bool operator==(const ItemPosition& other) const = default;
    QString toString() const;
};

// Jump-to-index handle of one list; attached while that list lives.
class ItemScrollController {
public:
    ItemScrollController() = default;
    ItemScrollController(const ItemScrollController&) = delete;
    ItemScrollController& operator=(const ItemScrollController&) = delete;
    ~ItemScrollController();

    // Shows item index (clamped to the last one) with its leading edge at
    // alignment × the visible extent from the leading edge. Throws vx::Error
    // when no list is attached.
    void jumpTo(int index, double alignment = 0);
    bool isAttached() const { return _list != nullptr; }

private:
    friend class ScrollablePositionedList;
    ScrollablePositionedList* _list = nullptr;
};

// Receives the positions of the built items after each frame that moved them.
class ItemPositionsListener {
public:
    using Observer = std::function<void()>;

    const QList<ItemPosition>& itemPositions() const { return _positions; }
    // Observers are told after every change; the returned id removes one.
    int addObserver(Observer observer);
    void removeObserver(int id);

private:
    friend class ScrollablePositionedList;
    void setPositions(QList<ItemPosition> positions);
    QList<ItemPosition> _positions;
    std::map<int, Observer> _observers;
    int _nextId = 1;
};

// A vertical list of items of any height, built on demand and drawn from the
// bottom up (index 0 at the bottom). It keeps a target item and an alignment
// and lays the target out first, on the anchor line at alignment × height
// from the bottom, with the newer items below it and the older ones above;
// the scroll offset moves everything together. Items are built only when they
// come within the visible height plus twice that on either side, so a jump to
// any index costs the same whatever lies between.
class ScrollablePositionedList : public QWidget {
    Q_OBJECT

public:
    using ItemBuilder = std::function<QWidget*(int index, QWidget* parent)>;
    // What an item shows, as a key: two items with the same key look the same.
    // An empty key means the item is never reused.
    using ItemKey = std::function<QString(int index)>;
    // Tells a reused item its new index.
    using ItemReused = std::function<void(QWidget* item, int index)>;

    static constexpr int kHorizontalInset = 16;
    // An item with this property set to true is laid out over the list's
    // whole width, past the horizontal insets.
    static constexpr const char* kFullWidthProperty = "vxFullWidthItem";
    static constexpr int kEndInset = 8;
    static constexpr int kMaxCorrections = 10;
    // How long the width must stay unchanged before items are made for it.
    static constexpr int kWidthSettleMs = 150;

    ScrollablePositionedList(ItemBuilder builder, ItemScrollController* controller, ItemPositionsListener* listener,
                             QWidget* parent = nullptr);
    ~ScrollablePositionedList() override;

    // Changes the item count and rebuilds every item (items depend on the data).
    void setItemCount(int count);
    // Says that `count` items were added before index 0 since the last build:
    // the items on screen keep their place (their indices grow by `count`).
    // Call it before setItemCount.
    void itemsInsertedAtStart(int count);
    int itemCount() const { return _count; }
    // Discards every built item and builds again from the current data. With
    // an item key, a built item whose key is unchanged is kept (at its new
    // index) instead, so its state (a text selection, a hover) survives.
    // Items built for another width (before a resize) are built again; this
    // happens by itself once a change of width has settled.
    void rebuild();
    // True while a change of width waits to settle before items are made again.
    bool isSettlingWidth() const;
    void setItemKey(ItemKey key, ItemReused reused = {});

    void jumpTo(int index, double alignment = 0);
    // Moves the content by delta pixels towards older items (negative: newer),
    // within the scroll bounds.
    void scrollBy(double delta);

    int targetIndex() const { return _target; }
    double alignment() const { return _alignment; }
    // Offset from the target's anchor: 0 after a jump, growing towards older items.
    double scrollOffset() const { return _offset; }
    // The largest offset, or +infinity while the oldest item is not built.
    double maxScrollOffset() const { return _maxOffset; }
    double minScrollOffset() const { return _minOffset; }

    // Indices of the items currently built, ascending.
    QList<int> builtIndices() const;
    QWidget* builtItem(int index) const;
    // Geometry of a built item in list coordinates (null rect when not built).
    QRect itemRect(int index) const;
    // How many items were built since the list was made (for measurements).
    int buildCount() const { return _buildCount; }
    // How many built items were kept by rebuilds.
    int reuseCount() const { return _reuseCount; }

    QSize sizeHint() const override { return {400, 400}; }
    // The bar at the right edge that drags the list (hidden while everything fits).
    ListScrollBar* scrollBar() const { return _scrollBar; }

private:
    friend class ItemScrollController;

public:
signals:
    // The scroll offset changed (by scrolling or a jump).
    void scrolled(double offset);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Slot {
        QWidget* widget = nullptr;
        int height = 0;
        double leading = 0;  // distance of its bottom edge above the list's bottom
        QString key;         // what it showed when built, if it can be reused
        int builtWidth = -1; // the width it was built for
    };
    void relayout();
    bool layoutPass();
    int heightOf(QWidget* widget) const;
    int contentWidth() const; // the width items are laid out at
    QWidget* buildItem(int index, QString& key);
    void schedulePositions();
    void reportPositions();

    ItemBuilder _builder;
    ItemKey _itemKey;
    ItemReused _itemReused;
    // During a rebuild: the items that were built, by key, until taken again.
    std::map<QString, QWidget*> _reusable;
    ItemScrollController* _controller;
    ItemPositionsListener* _listener;
    int _count = 0;
    int _target = 0;
    double _alignment = 0;
    double _offset = 0;
    double _minOffset = 0;
    double _maxOffset = 0;
    int _laidOutWidth = -1;
    std::map<int, Slot> _slots;
    std::map<int, int> _heights; // measured heights by index, valid until the data or width change
    bool _positionsScheduled = false;
    QTimer _widthSettle;
    int _buildCount = 0;
    int _reuseCount = 0;
    ListScrollBar* _scrollBar = nullptr;
};

} // namespace vx
