#include "ui/first_frame.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <utility>

namespace vx {

namespace {

class FirstFrame : public QObject {
public:
    FirstFrame(QWidget* widget, std::function<void()> then) : QObject(widget), _then(std::move(then))
    {
        widget->window()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::UpdateRequest && _then) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, parent(), std::exchange(_then, {}));
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> _then;
};

} // namespace

void afterFirstFrame(QWidget* widget, std::function<void()> then)
{
    new FirstFrame(widget, std::move(then));
}

} // namespace vx
