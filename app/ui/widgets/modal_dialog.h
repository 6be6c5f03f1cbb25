#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vx {

// A dialog drawn inside the window: a dimmed layer over the whole window that
// takes every click, with a white card in its centre. It is modal for the
// window it covers; whether a click on the dimmed layer closes it is chosen
// when it is opened. It closes by itself when the page that opened it is
// closed.
class ModalDialog : public QWidget {
    Q_OBJECT

public:
    // Covers the window of `context` and shows `content` in the card.
    static ModalDialog* open(QWidget* context, QWidget* content, bool closeOnOutsideClick);
    // The open dialog over the window of `context`, or null.
    static ModalDialog* of(const QWidget* context);
    // Gives `widget` the keyboard focus, unless a dialog is open over its
    // window: then the dialog keeps the keyboard and hands it to `widget` when
    // it closes. Widgets behind dialogs (the composer) ask for the focus this way.
    static void giveFocus(QWidget* widget);

    QWidget* content() const { return _content; }
    QWidget* card() const { return _card; }
    bool closesOnOutsideClick() const { return _closeOnOutsideClick; }

    // Hides the dialog and deletes it once the current event is handled;
    // `accepted` tells whether it closed with a result. close() closes
    // without one, as a click outside does.
    void finish(bool accepted);
    void close() { finish(false); }
    // True from finish() on: its buttons no longer act.
    bool isClosing() const { return _closing; }

    // A title, a text and buttons at the right, in the given order.
    struct Button {
        QString text;
        std::function<void(ModalDialog&)> onClick;
    };
    static QWidget* alertContent(const QString& title, const QString& text, const QList<Button>& buttons);
    // A title over `body`, as in every dialog.
    static QWidget* titledContent(const QString& title, QWidget* body);
    // A flat text button in the accent colour, as in the dialogs' button row.
    static QPushButton* textButton(const QString& text, QWidget* parent);
    // Marks the button that Escape presses ("No", "Cancel") in a dialog that a
    // click outside does not close; the first button of an alert is marked.
    static void setEscapeButton(QPushButton* button);

signals:
    void finished(bool accepted);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ModalDialog(QWidget* window, QWidget* content, bool closeOnOutsideClick);
    void place();
    void watchPage(QWidget* context);
    // Puts the keyboard back inside the dialog.
    void takeKeyboard();

    QWidget* _content;
    QWidget* _card;
    bool _closeOnOutsideClick;
    bool _closing = false;
    QPointer<QWidget> _page;
    // Where the keyboard goes when the dialog closes: the widget that had it
    // before, or the last one behind the dialog that asked for it.
    QPointer<QWidget> _returnFocus;
    // The widget inside the dialog that last had the keyboard.
    QPointer<QWidget> _lastFocusInside;
};

// The alert of the application: title, text and one button closing it. A
// click outside does not close it; Escape presses the button. `onClose` runs
// when the button is pressed.
ModalDialog* showAlert(QWidget* context, const QString& title, const QString& text, const QString& button,
                       std::function<void()> onClose);

// Asks "Are you sure you want to clear history?" in a dialog over the window of
// `context`. "No" and "Yes" run their callbacks, which close the dialog; a
// click outside closes it without running either.
ModalDialog* showConfirmationDialog(QWidget* context, std::function<void(ModalDialog&)> onNo,
                                    std::function<void(ModalDialog&)> onYes);

} // namespace vx
