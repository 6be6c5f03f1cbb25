/*
 * Builds the header strip of a conversation page: the avatar with the elided name, and the menu
 * button whose choices leave as integer codes. The title keeps the one-line name apart from the
 * label's text, and an event filter on both children turns avatar clicks into the tap callback and
 * label resizes into a fresh cut. The button asks groupMenuEntries for its entries at each opening
 * and passes the chosen code to its callback, taking no action itself.
 */
#include "ui/details/details_title.h"

#include "models/conversation.h"
#include "ui/plain_text.h"
#include "ui/text_scale.h"
#include "ui/theme.h"
#include "ui/widgets/contact_icon.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>

namespace vx {

namespace {
constexpr int kTitlePx = 16;
} // namespace

DetailsTittle::DetailsTittle(std::function<void()> onTap, Conversation& c, QWidget* parent)
    : QWidget(parent), _onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("detailsTitle"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    _avatar = new ContactIcon(c.name, c.isGroup, c.profileUrl.value_or(QString()), 20, 18, this);
    _avatar->setCursor(Qt::PointingHandCursor);
    _avatar->installEventFilter(this);
    row->addWidget(_avatar);
    _title = theme::textLabel(QString(), this);
    _title->setObjectName(QStringLiteral("conversationTitle"));
    setTextScale(1.0);
    _title->setMinimumWidth(10);
    // The label takes whatever room the row leaves instead of asking for the name's full width, so
    // a long name can't widen the page; elide() fits the text afterwards.
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _name = ui::oneLine(c.name);
    // Set whole here, since the label has no laid-out width yet; a Resize event seen by the filter
    // cuts it later.
    _title->setText(_name);
    ui::setPlainToolTip(_title, c.name);
    _title->installEventFilter(this);
    row->addWidget(_title, 1);
}

void DetailsTittle::setTextScale(double factor)
{
    QFont titleFont = _title->font();
    titleFont.setPixelSize(TextScale::scaled(kTitlePx, factor));
    titleFont.setWeight(QFont::Medium);
    _title->setFont(titleFont);
    elide();
}

void DetailsTittle::elide()
{
    // Cuts from _name, not from the label's current text, so a widened label gets its letters
    // back.
    _title->setText(_title->fontMetrics().elidedText(_name, Qt::ElideRight, _title->width()));
}

bool DetailsTittle::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _avatar && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Released outside the avatar, a press counts as cancelled, the way a button behaves.
        if (mouse->button() == Qt::LeftButton && _avatar->rect().contains(mouse->position().toPoint()) && _onTap)
            _onTap();
    }
    // The name is cut with an ellipsis to the room it gets.
    if (watched == _title && event->type() == QEvent::Resize) elide();
    return QWidget::eventFilter(watched, event);
}

QList<GroupMenuEntry> groupMenuEntries(const Conversation& c)
{
    QList<GroupMenuEntry> out;
    if (c.isGroup)
        out.append({group_menu::groupInfo, QStringLiteral("Group Info")});
    else
        out.append({group_menu::contactInfo, QStringLiteral("Contact Info")});
    out.append({group_menu::searchInConversation, QStringLiteral("Search in conversation")});
    out.append({group_menu::clearMessages, QStringLiteral("Clear Messages")});
    out.append({group_menu::mute, c.isMute ? QStringLiteral("UnMute Chat") : QStringLiteral("Mute Chat")});
    return out;
}

GroupPopupMenu::GroupPopupMenu(Conversation& conversation, std::function<void(int)> onSelected, QWidget* parent)
    : QToolButton(parent), _conversation(conversation), _onSelected(std::move(onSelected))
{
    setObjectName(QStringLiteral("conversationMenu"));
    theme::follow(this,
                  [this] { setIcon(QIcon(theme::iconPixmap(QStringLiteral("more_vert"), 24, theme::kMoreIcon))); });
    setIconSize(QSize(24, 24));
    setAutoRaise(true);
    setFixedSize(40, 40);
    setToolTip(tr("Menu"));
    setStyleSheet(theme::style::moreButton());
    setCursor(Qt::PointingHandCursor);
    connect(this, &QToolButton::clicked, this, [this] { openMenu(); });
}

QMenu* GroupPopupMenu::openMenu()
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("conversationMenuPopup"));
    // The menu deletes itself on closing, so the returned pointer must not be kept past that.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(theme::style::popupMenu());
    for (const GroupMenuEntry& entry : groupMenuEntries(_conversation))
        menu->addAction(entry.text)->setData(entry.code);
    connect(menu, &QMenu::triggered, this, [this](QAction* action) {
        if (_onSelected) _onSelected(action->data().toInt());
    });
    // Lines up the right edges: with a button 40 wide and a menu 180 wide, x is 40 - 180 = -140
    // and y is 40, just below the button.
    menu->popup(mapToGlobal(QPoint(width() - menu->sizeHint().width(), height())));
    return menu;
}

} // namespace vx
