#pragma once

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QKeyEvent;
class QWidget;

namespace vx {

class DetailPage;
class FocusRing;
class MasterPage;
class Session;

// One entry of the shortcuts list: the keys as a person reads them and what they do.
struct ShortcutEntry {
    QString keys;
    QString action;
};

// Every keyboard shortcut of the program, in the order the list shows them.
QList<ShortcutEntry> keyboardShortcuts();

// The "Keyboard shortcuts" dialog over the window of `context`.
void showShortcutsDialog(QWidget* context);

// The program's keyboard shortcuts, for the window that shows `root`. Keys go
// to the focused widget first only where they mean something there (Escape
// clears a search before it closes a panel); otherwise the shortcut acts
// wherever the focus is. Nothing acts while a dialog or a menu is open over
// the window: those keep the keyboard.
class KeyboardShortcuts : public QObject {
    Q_OBJECT

public:
    KeyboardShortcuts(QWidget* root, Session& session);
    ~KeyboardShortcuts() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Action {
        None,
        Search,
        FindInConversation,
        PreviousConversation,
        NextConversation,
        Close,
        ReplyToLast,
        Attach,
        ShowShortcuts,
        LargerText,
        SmallerText,
        NormalText
    };
    Action actionFor(const QKeyEvent& key, QWidget* target) const;
    bool run(Action action, QWidget* target);
    bool ownsKeysOf(QWidget* target) const;

    MasterPage* masterPage() const;
    DetailPage* openPage() const;
    void step(int delta);
    bool closeSomething(QWidget* target);
    // Down from the message field into the offered names of a mention, and the keys there.
    bool suggestionKeys(const QKeyEvent& key, QWidget* target);
    void showRingOn(QWidget* target);

    QPointer<QWidget> _root;
    Session& _session;
    QPointer<FocusRing> _ring;
    bool _ringWanted = false; // the keyboard moved the focus last, not the pointer
};

} // namespace vx
