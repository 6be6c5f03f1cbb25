#pragma once

#include <QList>
#include <QString>
#include <QToolButton>
#include <QWidget>
#include <functional>

class QLabel;
class QMenu;

namespace vx {

class Conversation;
class ContactIcon;

// The conversation page's title: the avatar (a click opens the details) and
// the name on one line.
class DetailsTittle : public QWidget {
    Q_OBJECT

public:
    DetailsTittle(std::function<void()> onTap, Conversation& conversation, QWidget* parent = nullptr);
    ContactIcon* avatar() const { return _avatar; }
    QLabel* title() const { return _title; }
    // The name at the text size `factor` (1 is the normal size).
    void setTextScale(double factor);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> _onTap;
    ContactIcon* _avatar;
    QLabel* _title;
    QString _name; // the whole name, on one line, that the title cuts to its room
    void elide();
};

// One entry of the title bar menu.
struct GroupMenuEntry {
    int code;
    QString text;
    bool operator==(const GroupMenuEntry&) const = default;
};

// The codes of the title bar menu.
namespace group_menu {
inline constexpr int groupInfo = 1;
inline constexpr int clearMessages = 2;
inline constexpr int mute = 3;
inline constexpr int contactInfo = 4;
inline constexpr int searchInConversation = 5;
} // namespace group_menu

// The entries of the title bar menu for the conversation as it is now.
QList<GroupMenuEntry> groupMenuEntries(const Conversation& conversation);

// The title bar's menu button; the menu is built when it opens, so the mute
// entry follows the conversation.
class GroupPopupMenu : public QToolButton {
    Q_OBJECT

public:
    GroupPopupMenu(Conversation& conversation, std::function<void(int code)> onSelected, QWidget* parent = nullptr);
    // Builds the menu (items 32 pixels high) and shows it under the button without blocking.
    QMenu* openMenu();

private:
    Conversation& _conversation;
    std::function<void(int)> _onSelected;
};

} // namespace vx
