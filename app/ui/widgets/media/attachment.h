#pragma once

#include <QWidget>
#include <functional>

class QVariantAnimation;

namespace vx {

// The attachment menu over the conversation page: "Photo", "Video" and
// "Document", each a label card beside a small round button. It follows the
// page's animation controller (0 closed, 1 open): the rows appear one after the
// other from the bottom, and nothing is drawn while the controller is closed.
class Attachment : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRows = 3;
    static constexpr int kRowHeight = 56;
    static constexpr int kButton = 40;

    // `callback` receives the kind of the pressed row (0, 1 or 4).
    Attachment(std::function<void(int kind)> callback, QVariantAnimation* controller, QWidget* parent);

    // The value of the row at `position` from the top for the controller value v.
    static double rowValue(int position, double v);
    static int kindOf(int position);
    static QString labelOf(int position);
    // The round button of a row, in this widget's coordinates.
    QRect buttonRect(int position) const;
    double controllerValue() const;
    // Places the menu 10 px from the right and 50 px from the bottom of the page.
    void place();
    QSize sizeHint() const override;
    // The menu takes the keyboard once it shows: Up and Down move between the
    // rows, Enter or Space chooses one.
    void takeFocusWhenOpen() { _takeFocus = true; }
    int currentRow() const { return _current; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onTick();
    QRect cardRect(int position) const;
    void choose(int position);
    void setCurrent(int position);

    std::function<void(int)> _callback;
    QVariantAnimation* _controller;
    bool _takeFocus = false;
    int _current = 0;
};

} // namespace vx
