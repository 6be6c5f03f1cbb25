// The positioned message list: where items stand after jumps and scrolling,
// which items get built, and what the positions listener reports.

#include "ui/widgets/scrollable_position/scrollable_positioned_list.h"
#include "util/errors.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <algorithm>
#include <memory>

using namespace vx;

namespace {

class FixedItem : public QWidget {
public:
    FixedItem(int h, QWidget* parent) : QWidget(parent), _h(h) {}
    QSize sizeHint() const override { return {50, _h}; }

private:
    int _h;
};

int heightFor(int index)
{
    return 40 + (index % 3) * 10; // 40, 50, 60, ...
}

struct Fixture {
    ItemScrollController controller;
    ItemPositionsListener listener;
    std::unique_ptr<ScrollablePositionedList> list;
    explicit Fixture(int count, int height = 600)
    {
        list = std::make_unique<ScrollablePositionedList>(
            [](int i, QWidget* parent) { return new FixedItem(heightFor(i), parent); }, &controller, &listener);
        list->resize(400, height);
        list->setItemCount(count);
        list->show();
    }
    // Distance of an item's bottom edge above the list's bottom edge.
    int bottomOf(int index) const { return list->height() - list->itemRect(index).bottom() - 1; }
};

} // namespace

class TestPositionedList : public QObject {
    Q_OBJECT

private slots:
    void jumpGeometry_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("alignment");
        QTest::addColumn<int>("expectedTarget");
        QTest::addColumn<int>("expectedBottom"); // of the target item, pixels above the list's bottom
        QTest::newRow("newest at the bottom") << 100 << 0 << 0.0 << 0 << 0;
        QTest::newRow("far item at 0.4") << 10000 << 5000 << 0.4 << 5000 << 240;
        QTest::newRow("near item at 0.4") << 100 << 3 << 0.4 << 3 << 240;
        QTest::newRow("beyond the last") << 50 << 500 << 0.0 << 49 << 0;
    }

    void jumpGeometry()
    {
        QFETCH(int, count);
        QFETCH(int, index);
        QFETCH(double, alignment);
        QFETCH(int, expectedTarget);
        QFETCH(int, expectedBottom);
        Fixture f(count);
        f.controller.jumpTo(index, alignment);
        QCOMPARE(f.list->targetIndex(), expectedTarget);
        QCOMPARE(f.bottomOf(expectedTarget), expectedBottom);
        QCOMPARE(f.list->itemRect(expectedTarget).left(), ScrollablePositionedList::kHorizontalInset);
        QCOMPARE(f.list->itemRect(expectedTarget).width(), 400 - 2 * ScrollablePositionedList::kHorizontalInset);
        // Only the items within the visible height plus twice that on each side exist.
        const auto built = f.list->builtIndices();
        QVERIFY(!built.isEmpty());
        for (int i : built) {
            const QRect r = f.list->itemRect(i);
            QVERIFY2(r.bottom() >= -2 * 600 && r.top() <= 3 * 600, qPrintable(QString::number(i)));
        }
        QVERIFY(built.size() <= 5 * 600 / 40 + 2);
        // Neighbours stand edge to edge around the target.
        if (expectedTarget + 1 < count)
            QCOMPARE(f.list->itemRect(expectedTarget + 1).bottom() + 1, f.list->itemRect(expectedTarget).top());
        if (expectedTarget > 0)
            QCOMPARE(f.list->itemRect(expectedTarget - 1).top(), f.list->itemRect(expectedTarget).bottom() + 1);
    }

    void farJumpBuildsNothingInBetween()
    {
        Fixture f(10000);
        const int before = f.list->buildCount();
        f.controller.jumpTo(5000, 0.4);
        QVERIFY(f.list->buildCount() - before < 100);
        QVERIFY(!f.list->builtItem(100));
        QVERIFY(!f.list->builtItem(0));
    }

    void emptyListBuildsAndReportsNothing()
    {
        Fixture f(0);
        f.controller.jumpTo(3);
        QCOMPARE(f.list->targetIndex(), 0);
        QVERIFY(f.list->builtIndices().isEmpty());
        QCoreApplication::processEvents();
        QVERIFY(f.listener.itemPositions().isEmpty());
        f.list->scrollBy(100);
        QCOMPARE(f.list->scrollOffset(), 0.0);
    }

    void endInsetsAndNoScrollingPastEitherEnd()
    {
        Fixture f(40); // about 2,000 pixels of items in a 600-pixel list
        f.list->scrollBy(-1000);
        QCOMPARE(f.list->scrollOffset(), -8.0);
        QCOMPARE(f.bottomOf(0), ScrollablePositionedList::kEndInset);
        for (int k = 0; k < 20; ++k)
            f.list->scrollBy(500);
        QCOMPARE(f.list->scrollOffset(), f.list->maxScrollOffset());
        QCOMPARE(f.list->itemRect(39).top(), ScrollablePositionedList::kEndInset);
        f.list->scrollBy(500);
        QCOMPARE(f.list->itemRect(39).top(), ScrollablePositionedList::kEndInset);
    }

    void shortContentStaysAtTheBottom()
    {
        Fixture f(3);
        f.list->scrollBy(300);
        QCOMPARE(f.list->scrollOffset(), 0.0);
        QCOMPARE(f.bottomOf(0), 0);
    }

    void positionsAreReportedAfterTheFrame()
    {
        Fixture f(100);
        int told = 0;
        f.listener.addObserver([&] { ++told; });
        f.controller.jumpTo(10, 0.5);
        f.list->scrollBy(10);
        f.list->scrollBy(10);
        QCOMPARE(told, 0); // not before the frame
        QCoreApplication::processEvents();
        QCOMPARE(told, 1); // several changes, one update
        const auto positions = f.listener.itemPositions();
        ItemPosition target;
        for (const auto& p : positions)
            if (p.index == 10) target = p;
        QCOMPARE(target.index, 10);
        QCOMPARE(target.itemLeadingEdge, (300.0 - 20) / 600);
        QCOMPARE(target.itemTrailingEdge, (300.0 - 20 + heightFor(10)) / 600);
        QCOMPARE(target.toString(), QStringLiteral("ItemPosition(index: 10, itemLeadingEdge: %1, itemTrailingEdge: %2)")
                                        .arg(target.itemLeadingEdge)
                                        .arg(target.itemTrailingEdge));
    }

    void scrollingReplacesBuiltItems()
    {
        Fixture f(1000);
        for (int k = 0; k < 200; ++k)
            f.list->scrollBy(100);
        const auto built = f.list->builtIndices();
        QVERIFY(!built.contains(0));
        QVERIFY(built.size() <= 5 * 600 / 40 + 2);
        // Rebuilding after a data change keeps what is on screen where it was.
        const int visible = built.at(built.size() / 2);
        const QRect before = f.list->itemRect(visible);
        f.list->rebuild();
        QCOMPARE(f.list->itemRect(visible), before);
    }

    // With item keys, a rebuild keeps the items whose key is unchanged, tells
    // them their new index, and builds the rest; a change of width makes all
    // items again by itself once it settles.
    void rebuildKeepsItemsWithUnchangedKeys()
    {
        Fixture f(50);
        int shift = 0;
        QList<std::pair<QWidget*, int>> told;
        f.list->setItemKey([&](int i) { return i == 0 ? QString() : QString::number(i - shift); },
                           [&](QWidget* item, int i) {
                               told.append({item, i});
                           });
        f.list->rebuild(); // items built before the key was set have none
        QWidget* five = f.list->builtItem(5);
        QPointer<QWidget> newest = f.list->builtItem(0);
        shift = 1; // one item arrived below: item 5 is now item 6
        f.list->setItemCount(51);
        QCOMPARE(f.list->builtItem(6), five);
        QVERIFY(told.contains(std::pair{five, 6}));
        QVERIFY(!newest); // keyless items are always built anew
        const int reused = f.list->reuseCount();
        QVERIFY(reused > 10);

        // Narrower: once the width has settled, every item is made again, none kept.
        QList<QPointer<QWidget>> before;
        for (int i : f.list->builtIndices())
            before << f.list->builtItem(i);
        f.list->resize(300, 600);
        QVERIFY(before.first()); // not at once: a window being dragged wider does not rebuild at every step
        QTRY_VERIFY(std::none_of(before.begin(), before.end(), [](const QPointer<QWidget>& w) { return bool(w); }));
        QCOMPARE(f.list->reuseCount(), reused);
    }

    void countChangesClampTheTarget()
    {
        Fixture f(100);
        f.controller.jumpTo(80);
        f.list->setItemCount(20);
        QCOMPARE(f.list->targetIndex(), 19);
        f.list->setItemCount(0);
        QCOMPARE(f.list->targetIndex(), 0);
    }

    void detachedControllerIsAnError()
    {
        ItemScrollController controller;
        QVERIFY_THROWS_EXCEPTION(Error, controller.jumpTo(0));
        {
            ScrollablePositionedList list([](int, QWidget*) { return nullptr; }, &controller, nullptr);
            QVERIFY(controller.isAttached());
        }
        QVERIFY(!controller.isAttached());
    }
};

QTEST_MAIN(TestPositionedList)
#include "test_positioned_list.moc"
