#include "ui/widgets/row_activation.h"

#include <QAbstractItemView>
#include <QKeyEvent>

namespace vx {

namespace {

class EnterOpensRow : public QObject {
public:
    EnterOpensRow(QAbstractItemView* view, std::function<void(int)> open)
        : QObject(view), _view(view), _open(std::move(open))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == _view && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            const QModelIndex current = _view->currentIndex();
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) && current.isValid()) {
                _open(current.row());
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QAbstractItemView* _view;
    std::function<void(int)> _open;
};

} // namespace

void openRowOnClickOrEnter(QAbstractItemView* view, std::function<void(int row)> open)
{
    // The view's own "activated" is left alone: it comes on a double click
    // (or on a single one under some styles) on top of the click.
    QObject::connect(view, &QAbstractItemView::clicked, view, [open](const QModelIndex& index) {
        if (index.isValid()) open(index.row());
    });
    view->installEventFilter(new EnterOpensRow(view, std::move(open)));
}

} // namespace vx
