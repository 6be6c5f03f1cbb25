#pragma once

#include <QPointer>
#include <QWidget>

namespace vx {

// The ring drawn around the widget that has the keyboard focus while the
// keyboard is in use: around the current row of a list, the card of a message,
// a button or a field. A click with the pointer hides it until the next key
// moves the focus. It lies over the window and takes no input.
class FocusRing : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 2;

    explicit FocusRing(QWidget* window);
    // Shows the ring around `target` (or hides it when null).
    void follow(QWidget* target);
    QWidget* target() const { return _target; }
    // The part of the target the ring surrounds, in the target's coordinates.
    static QRect focusArea(QWidget* target);

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void schedulePlace();
    void place();
    void watch(QObject* object, bool on);

    QPointer<QWidget> _target;
    QPointer<QWidget> _viewport;
    bool _placePending = false;
};

} // namespace vx
