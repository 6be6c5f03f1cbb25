/*
 * Turns key presses anywhere in the application into actions on the pages below one root widget,
 * and shows a focus ring while the keyboard leads. An event filter on the application sees an
 * event before its widget does: ShortcutOverride claims the keys that have an action, then
 * KeyPress offers the key to the mention suggestions, maps it with actionFor() and carries it out
 * in run(). When run() returns false, the key travels on to the widget. Pages are looked up in the
 * widget tree at each key rather than kept, and _ringWanted carries the last way of input over to
 * the next focus change.
 */
#include "ui/shortcuts.h"

#include "models/conversation.h"
#include "models/message.h"
#include "ui/contacts_page.h"
#include "ui/detail_page.h"
#include "ui/focus_ring.h"
#include "ui/master_page.h"
#include "ui/routes.h"
#include "ui/session.h"
#include "ui/text_scale.h"
#include "ui/theme.h"
#include "ui/widgets/editor_widget.h"
#include "ui/widgets/media/attachment.h"
#include "ui/widgets/modal_dialog.h"

#include <QApplication>
#include <QBoxLayout>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <algorithm>

namespace vx {

// These rows are text only. What a key does is decided in actionFor(), in suggestionKeys() and by
// the widgets, so a key changed there must be changed here as well.
QList<ShortcutEntry> keyboardShortcuts()
{
    return {
        {QStringLiteral("Ctrl+F, Ctrl+K"), QStringLiteral("Search conversations")},
        {QStringLiteral("Ctrl+Shift+F"), QStringLiteral("Search in the conversation")},
        {QStringLiteral("Enter, Shift+Enter (in its search)"), QStringLiteral("Older match, newer match")},
        {QStringLiteral("Alt+Up, Ctrl+Shift+Tab"), QStringLiteral("Previous conversation")},
        {QStringLiteral("Alt+Down, Ctrl+Tab"), QStringLiteral("Next conversation")},
        {QStringLiteral("Escape"), QStringLiteral("Close the search, a panel or a dialog")},
        {QStringLiteral("Up (empty message field)"), QStringLiteral("Reply to the last message")},
        {QStringLiteral("Ctrl+Shift+A"), QStringLiteral("Attach a file")},
        {QStringLiteral("Ctrl+=, Ctrl++"), QStringLiteral("Larger text")},
        {QStringLiteral("Ctrl+-"), QStringLiteral("Smaller text")},
        {QStringLiteral("Ctrl+0"), QStringLiteral("Normal text size")},
        {QStringLiteral("Down (while names are offered)"), QStringLiteral("Choose a person to mention")},
        {QStringLiteral("Enter"), QStringLiteral("Send the message; open the chosen conversation")},
        {QStringLiteral("Shift+Enter"), QStringLiteral("New line in the message")},
        {QStringLiteral("Menu, Shift+F10 (on a message)"), QStringLiteral("Open the message's menu")},
        {QStringLiteral("Tab, Shift+Tab"), QStringLiteral("Move between controls")},
        {QStringLiteral("Ctrl+/, F1"), QStringLiteral("Show this list")},
    };
}

void showShortcutsDialog(QWidget* context)
{
    // Asking for the list again while ModalDialog::of() finds a dialog for the context does
    // nothing, so two lists are not stacked.
    if (!context || ModalDialog::of(context)) return;
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("shortcutsList"));
    body->setAccessibleName(QStringLiteral("Keyboard shortcuts"));
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(0, 8, 0, 8);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(8);
    int row = 0;
    for (const ShortcutEntry& entry : keyboardShortcuts()) {
        auto* keys = theme::textLabel(entry.keys, body);
        QFont f = keys->font();
        f.setWeight(QFont::DemiBold);
        keys->setFont(f);
        auto* action = theme::textLabel(entry.action, body);
        grid->addWidget(keys, row, 0);
        grid->addWidget(action, row, 1);
        ++row;
    }
    auto* content = ModalDialog::titledContent(QStringLiteral("Keyboard shortcuts"), body);
    auto* close = ModalDialog::textButton(QStringLiteral("Close"), content);
    close->setObjectName(QStringLiteral("closeShortcuts"));
    // The cast covers content whose layout is not a box: the button is then still a child of the
    // content, but no layout places it.
    if (auto* layout = qobject_cast<QBoxLayout*>(content->layout())) layout->addWidget(close, 0, Qt::AlignRight);
    ModalDialog::setEscapeButton(close);
    ModalDialog* dialog = ModalDialog::open(context, content, true);
    // The dialog is also the context object of the connection, so the lambda cannot run once the
    // dialog is gone.
    QObject::connect(close, &QPushButton::clicked, dialog, [dialog] { dialog->close(); });
    // The shortcut reason counts as keyboard focus in eventFilter().
    close->setFocus(Qt::ShortcutFocusReason);
}

KeyboardShortcuts::KeyboardShortcuts(QWidget* root, Session& session)
    : QObject(root), _root(root), _session(session), _ring(nullptr)
{
    // Installed on the application and not on the root, so events for widgets of other windows
    // arrive too. That is why ownsKeysOf() and showRingOn() compare windows first.
    qApp->installEventFilter(this);
}

KeyboardShortcuts::~KeyboardShortcuts()
{
    qApp->removeEventFilter(this);
    // The ring is a child of the window, not of this object. If the window deleted it first, the
    // QPointer is null and this does nothing.
    delete _ring;
}

MasterPage* KeyboardShortcuts::masterPage() const
{
    return _root ? _root->findChild<MasterPage*>() : nullptr;
}

DetailPage* KeyboardShortcuts::openPage() const
{
    if (!_root) return nullptr;
    // A page that is closing may still be among the children: the one on screen counts.
    const auto pages = _root->findChildren<DetailPage*>();
    // Going backwards tries the page that comes last among the children first, which is normally
    // the one stacked on top.
    for (auto it = pages.rbegin(); it != pages.rend(); ++it)
        if ((*it)->isVisible()) return *it;
    return nullptr;
}

bool KeyboardShortcuts::ownsKeysOf(QWidget* target) const
{
    // The root is null once its widget is destroyed, and from then on no key is taken.
    if (!_root || !target || target->window() != _root->window()) return false;
    // A menu or a dialog on top keeps the keyboard.
    if (QApplication::activePopupWidget() || QApplication::activeModalWidget()) return false;
    return ModalDialog::of(_root) == nullptr;
}

KeyboardShortcuts::Action KeyboardShortcuts::actionFor(const QKeyEvent& key, QWidget* target) const
{
    // Only the keypad flag is dropped, so Ctrl with the keypad's plus, minus or 0 works too. The
    // other modifiers must match exactly: Ctrl+Alt+F is not a search.
    const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
    const int k = key.key();
    const bool ctrl = mods == Qt::ControlModifier;
    if (ctrl && (k == Qt::Key_F || k == Qt::Key_K)) return Action::Search;
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && k == Qt::Key_F) return Action::FindInConversation;
    if (mods == Qt::AltModifier && k == Qt::Key_Up) return Action::PreviousConversation;
    if (mods == Qt::AltModifier && k == Qt::Key_Down) return Action::NextConversation;
    if (ctrl && k == Qt::Key_Tab) return Action::NextConversation;
    // Qt usually reports Tab with Shift as Key_Backtab, so both forms are accepted.
    if ((mods == (Qt::ControlModifier | Qt::ShiftModifier)) && (k == Qt::Key_Backtab || k == Qt::Key_Tab))
        return Action::PreviousConversation;
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && k == Qt::Key_A) return Action::Attach;
    if ((ctrl && (k == Qt::Key_Slash || k == Qt::Key_Question)) || (mods == Qt::NoModifier && k == Qt::Key_F1))
        return Action::ShowShortcuts;
    if (mods == Qt::NoModifier && k == Qt::Key_Escape) return Action::Close;
    // Ctrl++ comes with Shift where "+" shares its key with "=".
    if ((ctrl && k == Qt::Key_Equal) ||
        ((ctrl || mods == (Qt::ControlModifier | Qt::ShiftModifier)) && k == Qt::Key_Plus))
        return Action::LargerText;
    if (ctrl && k == Qt::Key_Minus) return Action::SmallerText;
    if (ctrl && k == Qt::Key_0) return Action::NormalText;
    if (mods == Qt::NoModifier && k == Qt::Key_Up) {
        // Up is taken only from an empty message field. With text in it, the key has to keep
        // moving the cursor.
        auto* field = qobject_cast<ComposerField*>(target);
        if (field && field->document()->isEmpty()) return Action::ReplyToLast;
    }
    return Action::None;
}

bool KeyboardShortcuts::eventFilter(QObject* watched, QEvent* event)
{
    // Layouts, actions and windows of the platform layer get events as well. The static_cast below
    // is valid only after this check.
    if (!watched->isWidgetType()) return false;
    auto* target = static_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // A click takes the ring away at once, without waiting for a focus change that may not
        // come when the clicked widget takes no focus.
        if (_ring && target->window() == _ring->parentWidget()) _ring->follow(nullptr);
        _ringWanted = false;
        return false;
    case QEvent::FocusIn: {
        // Reasons other than these, such as the window becoming active again, leave _ringWanted as
        // it was. A person who last used the keyboard then finds the ring again on return.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)
            _ringWanted = true;
        else if (reason == Qt::MouseFocusReason)
            _ringWanted = false;
        showRingOn(target);
        return false;
    }
    // An accepted override makes Qt deliver the keys as a KeyPress instead of triggering a
    // shortcut. Nothing acts here; the action runs in the KeyPress case.
    case QEvent::ShortcutOverride: {
        auto* key = static_cast<QKeyEvent*>(event);
        // Ours before any widget's own reading of the same keys (Ctrl+K deletes to the end of a line).
        if (ownsKeysOf(target) && actionFor(*key, target) != Action::None) key->accept();
        return false;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!ownsKeysOf(target)) return false;
        // Asked before actionFor(), because Escape on an offered name must only go back to the
        // message field, while actionFor() would read it as Close.
        if (suggestionKeys(*key, target)) return true;
        const Action action = actionFor(*key, target);
        if (action == Action::None) return false;
        // Set before run(), since moving the focus there sends FocusIn at once and that reads the
        // flag.
        _ringWanted = true;
        return run(action, target);
    }
    default:
        return false;
    }
}

void KeyboardShortcuts::showRingOn(QWidget* target)
{
    if (!_root || target->window() != _root->window() || target->windowType() == Qt::Popup) return;
    // The ring is made again when there is none yet, or when the target's window is no longer the
    // ring's parent.
    if (!_ring || _ring->parentWidget() != target->window()) {
        delete _ring;
        _ring = new FocusRing(target->window());
    }
    _ring->follow(_ringWanted ? target : nullptr);
}

bool KeyboardShortcuts::run(Action action, QWidget* target)
{
    switch (action) {
    case Action::Search: {
        Navigator* nav = _session.navigator();
        // With the contacts page on top, the focus goes to that page and the conversation search
        // is left alone.
        if (auto* contacts = nav ? qobject_cast<ContactPage*>(nav->topPage()) : nullptr) {
            contacts->setFocus(Qt::ShortcutFocusReason);
            return true;
        }
        MasterPage* page = masterPage();
        if (!page || !page->isVisible()) return false;
        page->searchField()->setFocus(Qt::ShortcutFocusReason);
        // Selecting the old search lets the next typed letter replace it.
        page->searchField()->selectAll();
        return true;
    }
    case Action::FindInConversation: {
        DetailPage* page = openPage();
        if (!page) return false;
        page->openFind();
        return true;
    }
    case Action::PreviousConversation:
        step(-1);
        return true;
    case Action::NextConversation:
        step(1);
        return true;
    case Action::Close:
        return closeSomething(target);
    case Action::ReplyToLast: {
        DetailPage* page = openPage();
        // Up belongs to the suggestions while they are shown, and the field must be the one of the
        // page found here.
        if (!page || page->editor()->field() != target || page->editor()->showSuggestions()) return false;
        Conversation& c = *page->conversation();
        // Takes the first message from the front of the list that is no status, not pending and
        // not of a negative type. If the first is pending and the second is an ordinary message,
        // the second is replied to. With none left the key goes on to the field.
        for (const auto& m : c.messages) {
            if (m->isStatus || m->isPending || m->type < 0) continue;
            c.setReplyMessage(m);
            return true;
        }
        return false;
    }
    case Action::Attach: {
        DetailPage* page = openPage();
        if (!page) return false;
        // Read before the toggle changes it. A menu halfway through its animation, say at 0.4,
        // counts as open, so the toggle is taken as closing and the message field gets the focus.
        const bool opening = page->attachmentMenu()->controllerValue() <= 0.0;
        if (opening) page->attachmentMenu()->takeFocusWhenOpen();
        page->toggleAttachmentMenu();
        if (!opening) page->editor()->field()->setFocus(Qt::ShortcutFocusReason);
        return true;
    }
    case Action::ShowShortcuts:
        showShortcutsDialog(_root);
        return true;
    case Action::LargerText:
        _session.textScale().larger();
        return true;
    case Action::SmallerText:
        _session.textScale().smaller();
        return true;
    case Action::NormalText:
        _session.textScale().reset();
        return true;
    case Action::None:
        break;
    }
    return false;
}

bool KeyboardShortcuts::suggestionKeys(const QKeyEvent& key, QWidget* target)
{
    // Only bare keys are handled, so Alt+Down on an offered name still goes to the next
    // conversation.
    if ((key.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    DetailPage* page = openPage();
    OptionList* list = page ? page->editor()->optionList() : nullptr;
    if (!list || !list->isVisible()) return false;
    const auto rows = list->findChildren<MentionRowWidget*>();
    if (rows.isEmpty()) return false;
    ComposerField* field = page->editor()->field();
    // From the field into the offered names.
    if (target == field) {
        if (key.key() != Qt::Key_Down || !page->editor()->showSuggestions()) return false;
        rows.first()->setFocus(Qt::ShortcutFocusReason);
        return true;
    }
    auto* row = qobject_cast<MentionRowWidget*>(target);
    // A target that is no suggestion row gives a null pointer, which is not in the list, so the
    // index is -1 and the key is left to actionFor().
    const qsizetype at = rows.indexOf(row);
    if (at < 0) return false;
    switch (key.key()) {
    case Qt::Key_Down:
        // On the last row Down stays put but is still consumed. Up on the first row returns to the
        // message field.
        if (at + 1 < rows.size()) rows.at(at + 1)->setFocus(Qt::ShortcutFocusReason);
        return true;
    case Qt::Key_Up:
        if (at > 0)
            rows.at(at - 1)->setFocus(Qt::ShortcutFocusReason);
        else
            field->setFocus(Qt::ShortcutFocusReason);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        emit row->chosen();
        return true;
    case Qt::Key_Escape:
        field->setFocus(Qt::ShortcutFocusReason);
        return true;
    default:
        return false;
    }
}

void KeyboardShortcuts::step(int delta)
{
    MasterPage* page = masterPage();
    if (!page) return;
    const auto& shown = page->shownConversations();
    if (shown.isEmpty()) return;
    const Conversation* selected = _session.selectedConversation();
    // Stays -1 when nothing is selected or when the selected conversation is not among those
    // shown, for instance during a search.
    int at = -1;
    for (int i = 0; i < shown.size(); ++i)
        if (selected && shown.at(i)->uid == selected->uid) at = i;
    // With five shown and none selected, next gives 0 and previous gives 4. From 4, next is
    // clamped to 4 again, so the method returns without opening anything.
    const int next = at < 0 ? (delta > 0 ? 0 : static_cast<int>(shown.size()) - 1)
                            : std::clamp(at + delta, 0, static_cast<int>(shown.size()) - 1);
    if (next == at) return;
    // Making the row current also lets the view scroll it into sight, which opening the
    // conversation alone need not do.
    if (QListView* list = page->listView()) list->setCurrentIndex(list->model()->index(next, 0));
    page->openConversation(next);
}

bool KeyboardShortcuts::closeSomething(QWidget* target)
{
    // The innermost thing first: the search being typed, then what lies over
    // the conversation, then the contacts pane.
    MasterPage* master = masterPage();
    // With text in the search the first Escape clears it and the second moves the focus to the
    // list. Both are consumed, so nothing else closes.
    if (master && target == master->searchField()) {
        if (!master->searchField()->text().isEmpty()) {
            master->searchField()->clear();
            return true;
        }
        master->listView()->setFocus(Qt::ShortcutFocusReason);
        return true;
    }
    if (DetailPage* page = openPage()) {
        // The find bar closes only when the focus is inside it. With the focus elsewhere, Escape
        // goes on to the checks below.
        if (page->findBar()->isVisible() && page->findBar()->isAncestorOf(target)) {
            page->findBar()->close();
            return true;
        }
        if (page->messageInfoPopup()) {
            page->conversation()->showMessageInfo(nullptr);
            return true;
        }
        // One press closes one thing. The focus then returns to the message field, because the
        // part that held it may be going out of sight.
        if (page->showDetails()) {
            page->setShowDetails(false);
            page->editor()->field()->setFocus(Qt::ShortcutFocusReason);
            return true;
        }
        if (page->attachmentMenu() && page->attachmentMenu()->controllerValue() > 0) {
            page->toggleAttachmentMenu();
            page->editor()->field()->setFocus(Qt::ShortcutFocusReason);
            return true;
        }
        if (page->editor()->showEmojiPanel()) {
            page->editor()->toggleEmojiPanel();
            return true;
        }
    }
    Navigator* nav = _session.navigator();
    if (nav && qobject_cast<ContactPage*>(nav->topPage())) {
        nav->pop();
        if (master) master->searchField()->setFocus(Qt::ShortcutFocusReason);
        return true;
    }
    return false;
}

} // namespace vx
