#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QVBoxLayout;

namespace vx {

// A dialog drawn over the whole window: a dimmed barrier with a white card in
// the middle holding a title and a body. A click on the barrier closes it when
// it is dismissible. It deletes itself once closed.
class OverlayDialog : public QWidget {
    Q_OBJECT

public:
    OverlayDialog(QWidget* window, const QString& title, QWidget* body, bool dismissible);

    QWidget* card() const { return _card; }
    QWidget* body() const { return _body; }
    bool isDismissible() const { return _dismissible; }
    // Closes the dialog; `accepted` tells whether it closed with a result.
    void finish(bool accepted);
    // A click on the barrier, as the user makes it outside the card.
    void dismiss();

signals:
    void finished(bool accepted);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* _card = nullptr;
    QWidget* _body = nullptr;
    bool _dismissible = true;
    bool _done = false;
};

// The alert of the application: title, text and one button closing it. A
// click outside does not close it. `onClose` runs when the button is pressed.
OverlayDialog* showAlert(QWidget* window, const QString& title, const QString& text, const QString& button,
                         std::function<void()> onClose);

} // namespace vx
