#include "ui/forward_widget.h"

#include "models/conversation.h"
#include "models/conversation_registry.h"
#include "ui/plain_text.h"
#include "ui/theme.h"
#include "ui/widgets/conversation_row.h"
#include "ui/widgets/modal_dialog.h"
#include "util/log.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace vx {

namespace {

constexpr int kWidth = 350;

// A conversation row with its check box; a click anywhere on it toggles the box.
class CheckRow : public QWidget {
public:
    CheckRow(Conversation* conversation, double scale, QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_StyledBackground);
        // The same light ground as the conversation row it holds.
        setStyleSheet(theme::style::plainBackground());
        setCursor(Qt::PointingHandCursor);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(8, 0, 0, 0);
        row->setSpacing(0);
        box = new QCheckBox(this);
        // The box is what the keyboard reaches: it says whose row it ticks.
        box->setAccessibleName(conversation->name);
        box->setCursor(Qt::PointingHandCursor);
        row->addWidget(box);
        auto* tile = new ConversationRowWidget(conversation, false, this, scale);
        tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        tile->setFixedHeight(ConversationRowPainter::height(scale));
        tile->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(tile, 1);
        column->addLayout(row);
        column->addWidget(theme::divider(this));
    }
    QCheckBox* box = nullptr;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) box->toggle();
    }
};

} // namespace

ForwardWidget::ForwardWidget(const std::shared_ptr<ConversationRegistry>& conversations, OnForward onForward,
                             QWidget* parent, double textScale)
    : QWidget(parent), _textScale(textScale), _conversations(conversations), _onForward(std::move(onForward)),
      _candidates(conversations ? conversations->all() : QList<Conversation*>())
{
    setObjectName(QStringLiteral("forwardWidget"));
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* title = theme::textLabel(QStringLiteral("Forward message"), this);
    title->setObjectName(QStringLiteral("forwardTitle"));
    QFont tf = title->font();
    tf.setPointSize(20);
    tf.setWeight(QFont::Normal);
    title->setFont(tf);
    column->addWidget(title);

    _search = new QLineEdit(this);
    _search->setObjectName(QStringLiteral("search"));
    _search->setPlaceholderText(QStringLiteral("Search"));
    _search->setAccessibleName(QStringLiteral("Search conversations"));
    _search->setMaxLength(50);
    QAction* searchIcon = _search->addAction(QIcon(), QLineEdit::LeadingPosition);
    searchIcon->setText(QStringLiteral("Search"));
    theme::follow(searchIcon, [searchIcon] {
        searchIcon->setIcon(QIcon(theme::iconPixmap(QStringLiteral("search"), 18, theme::kDarkGrey)));
    });
    _search->setStyleSheet(theme::style::forwardSearch());
    theme::setRoleColor(_search, QPalette::PlaceholderText, theme::kDarkGrey);
    _search->setFixedHeight(36);
    column->addWidget(_search);
    connect(_search, &QLineEdit::textChanged, this, &ForwardWidget::onSearchChanged);

    _banner = theme::textLabel(QStringLiteral("You can be forward up to 10 chats"), this);
    _banner->setObjectName(QStringLiteral("limitBanner"));
    _banner->setAttribute(Qt::WA_StyledBackground);
    _banner->setStyleSheet(theme::style::errorBanner());
    _bannerOpacity = new QGraphicsOpacityEffect(_banner);
    _bannerOpacity->setOpacity(0);
    _banner->setGraphicsEffect(_bannerOpacity);
    _bannerFade = new QPropertyAnimation(_bannerOpacity, "opacity", this);
    _bannerFade->setDuration(300);
    // Hidden, the banner takes no room: it shows only while it fades in, is
    // shown, or fades out.
    _banner->hide();
    connect(_bannerFade, &QPropertyAnimation::finished, this, [this] {
        if (!_overLimit) _banner->hide();
    });
    column->addWidget(_banner);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("candidates"));
    scroll->setAccessibleName(QStringLiteral("Conversations to forward to"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedHeight(4 * (ConversationRowPainter::height(textScale) + 1) + 20);
    scroll->verticalScrollBar()->setStyleSheet(theme::style::slimScrollBar());
    _rows = new QWidget(scroll);
    _rows->setAttribute(Qt::WA_StyledBackground);
    _rows->setStyleSheet(theme::style::plainBackground());
    _rowLayout = new QVBoxLayout(_rows);
    _rowLayout->setContentsMargins(0, 0, 0, 0);
    _rowLayout->setSpacing(0);
    scroll->setWidget(_rows);
    column->addWidget(scroll);

    _names = theme::textLabel(QString(), this);
    _names->setObjectName(QStringLiteral("selectedNames"));
    _names->setWordWrap(true);
    _names->setStyleSheet(theme::style::forwardNames());
    column->addWidget(_names);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = ModalDialog::textButton(QStringLiteral("Cancel"), this);
    ModalDialog::setEscapeButton(cancel);
    cancel->setObjectName(QStringLiteral("cancel"));
    auto* send = ModalDialog::textButton(QStringLiteral("Forward"), this);
    send->setObjectName(QStringLiteral("forward"));
    buttons->addWidget(cancel);
    buttons->addWidget(send);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &ForwardWidget::finished);
    connect(send, &QPushButton::clicked, this, &ForwardWidget::forward);

    rebuildRows();
    setFocusProxy(_search);
    _search->setFocus();
}

QCheckBox* ForwardWidget::checkBoxFor(const Conversation* conversation) const
{
    for (const auto& [c, box] : _boxes) {
        if (c == conversation) return box;
    }
    return nullptr;
}

void ForwardWidget::onSearchChanged(const QString& text)
{
    const auto conversations = _conversations.lock();
    if (!text.trimmed().isEmpty()) {
        _candidates = conversations ? conversations->findConversation(text) : QList<Conversation*>();
        vx::log(QStringLiteral("Filtered conversation %1").arg(_candidates.size()));
    } else {
        _candidates = conversations ? conversations->all() : QList<Conversation*>();
    }
    rebuildRows();
}

void ForwardWidget::rebuildRows()
{
    _boxes.clear();
    while (QLayoutItem* item = _rowLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    _keepAlive.clear();
    for (Conversation* c : _selected)
        _keepAlive.append(c->shared_from_this());
    for (Conversation* c : _candidates) {
        _keepAlive.append(c->shared_from_this());
        auto* row = new CheckRow(c, _textScale, _rows);
        row->box->setChecked(_selected.contains(c));
        connect(row->box, &QCheckBox::toggled, this, [this, c, box = QPointer<QCheckBox>(row->box)](bool on) {
            if (on)
                check(c);
            else
                uncheck(c);
            // The box shows the selection, which may have refused the tick.
            if (box && box->isChecked() != _selected.contains(c)) {
                const QSignalBlocker block(box);
                box->setChecked(_selected.contains(c));
            }
        });
        _rowLayout->addWidget(row);
        _boxes.append({c, row->box});
    }
    _rowLayout->addStretch(1);
}

void ForwardWidget::check(Conversation* conversation)
{
    if (!conversation || _selected.contains(conversation)) return;
    if (_selected.size() >= kLimit) {
        setOverLimit(true);
        QPointer<ForwardWidget> self = this;
        _bannerTimer = Timer::singleShot(kBannerMs, [self] {
            if (self) self->setOverLimit(false);
        });
        return;
    }
    _selected.append(conversation);
    refreshNames();
}

void ForwardWidget::uncheck(Conversation* conversation)
{
    if (_selected.removeOne(conversation)) refreshNames();
    if (_selected.size() <= kLimit) setOverLimit(false);
}

void ForwardWidget::refreshNames()
{
    QStringList names;
    QStringList shown; // each on one line, cut short and isolated, so that no name turns the others around
    for (Conversation* c : _selected) {
        names << c->name;
        shown << ui::isolated(ui::shownName(c->name, 40));
    }
    _selectedNames = names.join(QStringLiteral(", "));
    _names->setText(shown.join(QStringLiteral(", ")));
    for (const auto& [c, box] : _boxes) {
        if (box->isChecked() != _selected.contains(c)) {
            const QSignalBlocker block(box);
            box->setChecked(_selected.contains(c));
        }
    }
}

void ForwardWidget::setOverLimit(bool over)
{
    if (over == _overLimit) return;
    _overLimit = over;
    _bannerFade->stop();
    _bannerFade->setStartValue(_bannerOpacity->opacity());
    _bannerFade->setEndValue(over ? 1.0 : 0.0);
    if (over) _banner->show();
    _bannerFade->start();
}

void ForwardWidget::forward()
{
    const QList<Conversation*> chosen = _selected;
    if (_onForward) _onForward(chosen);
    emit finished();
}

} // namespace vx
