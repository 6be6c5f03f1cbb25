/*
 * Runs dialogs as child widgets that cover their window, with a scrim, a centred card and control
 * of the keyboard focus. open() creates the dialog around ready-made content and ties it to the
 * page it came from; finish() hides it, emits the result, returns the focus and schedules
 * deletion. Dialogs can be stacked: of() finds the topmost one still open, and the focus code asks
 * it who may hold the keyboard. The content helpers build widgets before a dialog exists, so their
 * buttons look up the dialog only when clicked.
 */
#include "ui/widgets/modal_dialog.h"

#include "ui/routes.h"
#include "ui/theme.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace vx {

namespace {

const char* const kEscapeProperty = "vxEscapeButton";

// Starts at the object itself and climbs the parents. It gives null while the content is not yet
// inside a dialog.
ModalDialog* enclosingDialog(QObject* object)
{
    for (QObject* o = object; o; o = o->parent()) {
        if (auto* dialog = qobject_cast<ModalDialog*>(o)) return dialog;
    }
    return nullptr;
}

} // namespace

ModalDialog::ModalDialog(QWidget* window, QWidget* content, bool closeOnOutsideClick)
    : QWidget(window), _content(content), _closeOnOutsideClick(closeOnOutsideClick)
{
    setAttribute(Qt::WA_NoMousePropagation);
    _card = new QWidget(this);
    _card->setObjectName(QStringLiteral("dialogCard"));
    _card->setAttribute(Qt::WA_StyledBackground);
    _card->setStyleSheet(theme::style::card(QStringLiteral("dialogCard")));
    auto* shadow = new QGraphicsDropShadowEffect(_card);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 6);
    shadow->setColor(theme::kDialogShadow);
    _card->setGraphicsEffect(shadow);
    auto* layout = new QVBoxLayout(_card);
    layout->setContentsMargins(24, 20, 24, 12);
    layout->addWidget(content);
    window->installEventFilter(this);
    _card->installEventFilter(this);
    // Read before the content takes the focus below, or the dialog would remember its own content.
    // The window itself, an ancestor of the dialog, is not kept as a place to return to.
    if (QWidget* before = window->focusWidget(); before && !before->isAncestorOf(this)) _returnFocus = before;
    place();
    show();
    raise();
    content->setFocus(Qt::PopupFocusReason);
    // The keyboard stays in the dialog on top while it is open: a widget
    // behind it (a Tab, a click that slipped through) cannot take it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // Focus that goes nowhere or to another top-level window is left alone. While closing,
        // finish() must be able to move the focus out without this handler pulling it back.
        if (_closing || !now || now->window() != this->window()) return;
        if (now == this || isAncestorOf(now)) {
            _lastFocusInside = now;
            return;
        }
        if (of(this) != this) return; // a newer dialog above this one has the keyboard
        takeKeyboard();
    });
}

// Goes back to the widget last focused inside the dialog; if that one has been hidden or is gone,
// the content takes the keyboard.
void ModalDialog::takeKeyboard()
{
    if (_lastFocusInside && _lastFocusInside->isVisible())
        _lastFocusInside->setFocus(Qt::PopupFocusReason);
    else
        _content->setFocus(Qt::PopupFocusReason);
}

// Focuses a widget without fighting an open dialog. If the topmost dialog does not contain the
// widget, focusing it directly would be undone by that dialog's focus handler, so the widget is
// stored as the place finish() returns the focus to.
void ModalDialog::giveFocus(QWidget* widget)
{
    if (!widget) return;
    ModalDialog* dialog = of(widget);
    if (!dialog || dialog->isAncestorOf(widget)) {
        widget->setFocus(Qt::OtherFocusReason);
        return;
    }
    dialog->_returnFocus = widget;
    dialog->takeKeyboard();
}

// Takes over the content in either case: it becomes a child of the card or, when there is no
// window to cover, is deleted. Callers have to expect null then.
ModalDialog* ModalDialog::open(QWidget* context, QWidget* content, bool closeOnOutsideClick)
{
    QWidget* window = context ? context->window() : nullptr;
    if (!window) {
        delete content;
        return nullptr;
    }
    auto* dialog = new ModalDialog(window, content, closeOnOutsideClick);
    dialog->watchPage(context);
    return dialog;
}

void ModalDialog::watchPage(QWidget* context)
{
    // The page that opened the dialog: its route. Once it is closed (hidden)
    // or gone, the dialog closes with it, so that no button can reach it.
    _page = OverlayHost::of(context);
    if (!_page) return;
    _page->installEventFilter(this);
    connect(_page, &QObject::destroyed, this, [this] { close(); });
}

// Dialogs are direct children of their window, and raise() moves a widget to the end of the child
// list, so searching backwards meets the topmost first. Dialogs that are closing but not yet
// deleted are skipped.
ModalDialog* ModalDialog::of(const QWidget* context)
{
    QWidget* window = context ? context->window() : nullptr;
    if (!window) return nullptr;
    const auto dialogs = window->findChildren<ModalDialog*>(Qt::FindDirectChildrenOnly);
    for (auto it = dialogs.crbegin(); it != dialogs.crend(); ++it) {
        if (!(*it)->_closing) return *it;
    }
    return nullptr;
}

void ModalDialog::finish(bool accepted)
{
    if (_closing) return;
    // Set before anything else: repeated calls return early, and of() below no longer finds this
    // dialog.
    _closing = true;
    // A guarded copy, since slots of finished() may delete the widget; it then reads as null and
    // no focus is moved.
    const QPointer<QWidget> back = _returnFocus;
    hide();
    emit finished(accepted);
    // The keyboard goes back where it was (the composer), or to the dialog
    // still open below this one, which hands it on when it closes.
    if (back && back->isVisible() && back->isEnabled()) {
        if (ModalDialog* below = of(back); below && !below->isAncestorOf(back)) {
            // A return target the lower dialog already has is kept.
            if (!below->_returnFocus) below->_returnFocus = back;
            below->takeKeyboard();
        } else {
            back->setFocus(Qt::OtherFocusReason);
        }
    }
    // Deferred, because finish() is often called from a click handler of a button inside this
    // dialog.
    deleteLater();
}

// Covers the window and centres the card at the size its contents want, leaving at least 16 pixels
// on each side. In a 400 by 300 window, a card wanting 500 by 200 gets 368 by 200 at x 16, y 50.
void ModalDialog::place()
{
    QWidget* window = parentWidget();
    setGeometry(window->rect());
    QSize size = _card->sizeHint().expandedTo(_card->minimumSizeHint());
    // Wrapped text (such as a growing list of names) needs the height for the width.
    if (QLayout* layout = _card->layout(); layout && layout->hasHeightForWidth())
        size.setHeight(std::max(size.height(), layout->totalHeightForWidth(size.width())));
    size = size.boundedTo(window->size() - QSize(32, 32));
    _card->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

bool ModalDialog::eventFilter(QObject* watched, QEvent* event)
{
    // A Hide event also comes when an ancestor is hidden; isHidden() is true only if the page
    // itself was, so hiding the whole window does not close the dialog.
    if (watched == _page && event->type() == QEvent::Hide && _page->isHidden()) close();
    // A layout request from the card means its contents changed size, so it is measured and
    // centred anew.
    if ((watched == parentWidget() && event->type() == QEvent::Resize) ||
        (watched == _card && event->type() == QEvent::LayoutRequest))
        place();
    return QWidget::eventFilter(watched, event);
}

void ModalDialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), theme::kScrim);
}

void ModalDialog::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void ModalDialog::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // Releases that the card's widgets ignore arrive here as well, so the position decides.
    if (_closeOnOutsideClick && !_card->geometry().contains(event->position().toPoint())) close();
}

void ModalDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Escape) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // Escape does what a click outside does; where that does nothing, it
    // presses the dialog's refusing button.
    if (_closeOnOutsideClick) {
        close();
        return;
    }
    // The first marked button that is visible and enabled is clicked, which runs its ordinary
    // handler. Without one, Escape does nothing but is still consumed.
    for (auto* button : _content->findChildren<QPushButton*>())
        if (button->property(kEscapeProperty).toBool() && button->isVisible() && button->isEnabled()) {
            button->click();
            return;
        }
}

// The mark sits on the button, so it can be set before the content belongs to a dialog.
void ModalDialog::setEscapeButton(QPushButton* button)
{
    button->setProperty(kEscapeProperty, true);
}

QPushButton* ModalDialog::textButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumWidth(64);
    button->setStyleSheet(theme::style::dialogTextButton());
    return button;
}

// The result has no parent; it belongs to the caller until open() takes it. The body becomes its
// child.
QWidget* ModalDialog::titledContent(const QString& title, QWidget* body)
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto* titleLabel = theme::textLabel(title, content);
    titleLabel->setObjectName(QStringLiteral("dialogTitle"));
    QFont tf = titleLabel->font();
    tf.setPixelSize(20);
    tf.setWeight(QFont::Medium);
    titleLabel->setFont(tf);
    column->addWidget(titleLabel);
    body->setParent(content);
    column->addWidget(body);
    return content;
}

// The first button in the list also becomes the one Escape presses, so the refusing choice goes
// first.
QWidget* ModalDialog::alertContent(const QString& title, const QString& text, const QList<Button>& buttons)
{
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto* textLabel = theme::textLabel(text, body);
    textLabel->setObjectName(QStringLiteral("dialogText"));
    textLabel->setWordWrap(true);
    QFont bf = textLabel->font();
    bf.setPixelSize(15);
    textLabel->setFont(bf);
    textLabel->setStyleSheet(theme::style::dialogText());
    textLabel->setMinimumWidth(280);
    column->addWidget(textLabel);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    for (const Button& b : buttons) {
        auto* button = textButton(b.text, body);
        QObject::connect(button, &QPushButton::clicked, button, [button, onClick = b.onClick] {
            ModalDialog* dialog = enclosingDialog(button);
            // The handler gets the dialog and must finish it itself; a button without a handler
            // does nothing. Clicks during closing are dropped.
            if (dialog && !dialog->isClosing() && onClick) onClick(*dialog);
        });
        // Comparing addresses works because b refers to the list's own element.
        if (&b == &buttons.first()) setEscapeButton(button);
        row->addWidget(button);
    }
    column->addLayout(row);
    return titledContent(title, body);
}

ModalDialog* showAlert(QWidget* context, const QString& title, const QString& text, const QString& button,
                       std::function<void()> onClose)
{
    QWidget* content =
        ModalDialog::alertContent(title, text, {{button, [onClose = std::move(onClose)](ModalDialog& dialog) {
                                                     // Finishing first returns the focus and takes this
                                                     // dialog out of of(), so onClose may open another
                                                     // one.
                                                     dialog.finish(true);
                                                     if (onClose) onClose();
                                                 }}});
    // Wide enough for a one-line notice.
    if (auto* label = content->findChild<QLabel*>(QStringLiteral("dialogText"))) label->setMinimumWidth(340);
    return ModalDialog::open(context, content, false);
}

// Neither callback is followed by an automatic close: each has to call finish() on the dialog it
// receives. Escape and a click outside go through close() and do not press "No", so onNo does not
// run for them.
ModalDialog* showConfirmationDialog(QWidget* context, std::function<void(ModalDialog&)> onNo,
                                    std::function<void(ModalDialog&)> onYes)
{
    QWidget* content = ModalDialog::alertContent(
        QStringLiteral("Confirmation"), QStringLiteral("Are you sure you want to clear history?"),
        {{QStringLiteral("No"), std::move(onNo)}, {QStringLiteral("Yes"), std::move(onYes)}});
    return ModalDialog::open(context, content, true);
}

} // namespace vx
