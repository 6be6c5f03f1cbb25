/*
 * Lays a dimmed layer with a centred card over a window and reports the outcome through the
 * finished signal instead of blocking the caller. The constructor builds and shows everything at
 * once, and its event filter on the window and the card keeps the layer as large as the window and
 * the card in its middle. Clicks outside the card and Escape go through dismiss(), which respects
 * the dismissible flag, while finish() closes in either case, but once.
 */
#include "ui/widgets/media/overlay_dialog.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace vx {

OverlayDialog::OverlayDialog(QWidget* window, const QString& title, QWidget* body, bool dismissible)
    : QWidget(window), _body(body), _dismissible(dismissible)
{
    setAccessibleName(QStringLiteral("Dismiss"));
    setGeometry(window->rect());
    window->installEventFilter(this);

    _card = new QWidget(this);
    _card->setObjectName(QStringLiteral("overlayCard"));
    _card->setAttribute(Qt::WA_StyledBackground);
    _card->setStyleSheet(QStringLiteral("#overlayCard{background:white;border-radius:6px;}"
                                        "#overlayCard QWidget{background:transparent;}"));
    auto* shadow = new QGraphicsDropShadowEffect(_card);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 90));
    _card->setGraphicsEffect(shadow);
    auto* column = new QVBoxLayout(_card);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(14);
    // Keeps the card at the size its contents ask for; when they grow or shrink, the card's resize
    // event reaches eventFilter(), which centres it again.
    column->setSizeConstraint(QLayout::SetFixedSize);
    auto* heading = new QLabel(title, _card);
    heading->setObjectName(QStringLiteral("overlayTitle"));
    QFont font = heading->font();
    font.setPixelSize(20);
    font.setWeight(QFont::Medium);
    heading->setFont(font);
    column->addWidget(heading);
    body->setParent(_card);
    column->addWidget(body);
    _card->installEventFilter(this);
    show();
    raise();
    _card->adjustSize();
    _card->move((width() - _card->width()) / 2, (height() - _card->height()) / 2);
}

void OverlayDialog::finish(bool accepted)
{
    // A second call, for example from a slot of finished(), must not send the signal again.
    if (_done) return;
    _done = true;
    hide();
    emit finished(accepted);
    // Deletion waits for the event loop, because finish() can run inside the click handler of a
    // button the dialog owns.
    deleteLater();
}

void OverlayDialog::dismiss()
{
    if (_dismissible) finish(false);
}

void OverlayDialog::keyPressEvent(QKeyEvent* event)
{
    // Escape does what a click outside does.
    if (event->key() == Qt::Key_Escape) {
        // Accepted even when the dialog cannot be dismissed, so that Escape does not travel on to
        // the window behind.
        event->accept();
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void OverlayDialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 138));
}

void OverlayDialog::mousePressEvent(QMouseEvent* event)
{
    // Presses that the card's widgets ignore climb up to here too, hence the test against the
    // card's area.
    if (!_card->geometry().contains(event->position().toPoint())) dismiss();
}

bool OverlayDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        _card->move((width() - _card->width()) / 2, (height() - _card->height()) / 2);
    } else if (watched == _card && event->type() == QEvent::Resize) {
        _card->move((width() - _card->width()) / 2, (height() - _card->height()) / 2);
    }
    return QWidget::eventFilter(watched, event);
}

OverlayDialog* showAlert(QWidget* window, const QString& title, const QString& text, const QString& button,
                         std::function<void()> onClose)
{
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    auto* label = new QLabel(text, body);
    label->setObjectName(QStringLiteral("alertText"));
    QFont font = label->font();
    font.setPixelSize(15);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color:#424242;"));
    label->setMinimumWidth(340);
    label->setWordWrap(true);
    column->addWidget(label);
    auto* ok = new QPushButton(button, body);
    ok->setObjectName(QStringLiteral("alertButton"));
    ok->setFlat(true);
    ok->setCursor(Qt::PointingHandCursor);
    ok->setStyleSheet(QStringLiteral("QPushButton{color:#235A71;font-weight:600;font-size:14px;border:none;"
                                     "padding:6px 12px;}QPushButton:hover{background:#EEF3F5;}"));
    column->addWidget(ok, 0, Qt::AlignRight);
    auto* dialog = new OverlayDialog(window, title, body, false);
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog, onClose = std::move(onClose)] {
        // Closing comes first, so onClose runs with the dialog hidden and finished() already sent.
        dialog->finish(true);
        if (onClose) onClose();
    });
    return dialog;
}

} // namespace vx
