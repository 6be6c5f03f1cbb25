#pragma once

#include "ui/find/find_bar.h"
#include "ui/message_info_popup.h"
#include "ui/widgets/scrollable_position/scrollable_positioned_list.h"
#include "util/broadcast_channel.h"
#include "util/time_source.h"

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QToolButton;
class QVariantAnimation;
class QVBoxLayout;

namespace vx {

class Attachment;
class BubbleHighlight;
struct BubbleServices;
class Conversation;
class DetailsTittle;
class EditorWidget;
class GroupPopupMenu;
class Message;
class ReplyWidget;
class Session;

// The conversation pane's page for one conversation: header, history, reply
// bar and composer. It reads the conversation at every redraw and asks the
// phone for history, integrity checks, group details and the read mark.
class DetailPage : public QWidget {
    Q_OBJECT

public:
    DetailPage(Conversation* conversation, BubbleHighlight* highlight, Session& session, QWidget* parent = nullptr);
    ~DetailPage() override;

    Conversation* conversation() const { return _conversation; }
    ScrollablePositionedList* list() const { return _list; }
    ItemScrollController& scrollController() { return _itemScrollController; }
    ItemPositionsListener& positionsListener() { return _itemPositionsListener; }
    EditorWidget* editor() const { return _editor; }
    ReplyWidget* replyBar() const { return _replyBar; }
    bool isLoading() const { return _isLoading; }
    bool showJumpButton() const { return _showJumpButton; }
    bool showDetails() const { return _showDetails; }
    // Opens or closes the details panel at the right edge.
    void setShowDetails(bool show);
    QWidget* detailsPanel() const { return _detailsPanel; }
    MessageInfoPopup* messageInfoPopup() const { return _infoPopup; }
    DetailsTittle* detailsTitle() const { return _detailsTitle; }
    GroupPopupMenu* menuButton() const { return _menuButton; }
    QWidget* spinnerRow() const { return _spinner; }
    Attachment* attachmentMenu() const { return _attachment; }
    // The attachment menu's 50 ms open/close animation (0 closed, 1 open).
    QVariantAnimation* attachmentController() const { return _attachmentController; }
    // Opens the attachment menu when closed, closes it otherwise.
    void toggleAttachmentMenu();

    // Asks for the page of history older than the oldest message held.
    void loadData(const std::optional<QString>& till = std::nullopt);
    // Brings the message with the same uuid into view and highlights it.
    void moveToMessage(const std::shared_ptr<Message>& message);
    // Runs the scroll handling for the current offset of the list.
    void onScrolled();
    // Acts on a value of the conversation menu.
    void onMenuChosen(int value);
    void jumpToNewest();
    // True while the newest message's end is in view.
    bool newestInView() const;
    // The quoted message being fetched page by page, or null.
    const std::shared_ptr<Message>& soughtQuote() const { return _soughtQuote; }
    // The short note over the list (a quoted message not found), or null.
    QLabel* quoteNote() const { return _quoteNote; }
    // The find bar over the history (hidden until opened).
    FindBar* findBar() const { return _findBar; }
    // Opens the find bar with the focus in its field.
    void openFind();
    // How long that note stays.
    static constexpr qint64 kQuoteNoteMs = 3000;

protected:
    void resizeEvent(QResizeEvent*) override;
    // Local files dropped onto the page open the upload dialog, one message each.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QWidget* buildItem(int index, QWidget* parent);
    QString itemKey(int index) const;
    void markRead();
    void redraw();
    void watchDayChange();
    void onConversationEvent(int code);
    void setReplyMessage(const std::shared_ptr<Message>& message);
    void setShowJumpButton(bool show);
    void updateJumpButton();
    void askForOlderPage(const std::optional<QString>& till);
    void continueQuoteSearch();
    void showQuoteNote(const QString& text);
    void placeOverlays();
    void showMessageInfo(const std::shared_ptr<Message>& message);
    BubbleServices bubbleServices() const;
    void markFound(QWidget* item, int index) const;
    void markFoundEverywhere() const;
    void showFound(int index);
    void scaleHeader();
    static constexpr int kHeaderHeight = 56;

    Conversation* _conversation;
    Session& _session;
    // A logout empties the registry while a closing page may still be waiting
    // for deletion, its timers running: the page keeps its conversation alive.
    std::shared_ptr<Conversation> _keepAlive;
    QPointer<BubbleHighlight> _highlight;
    ItemScrollController _itemScrollController;
    ItemPositionsListener _itemPositionsListener;
    bool _isLoading = false;
    int _answersAtAsk = -1; // the conversation's history answers when the last older page was asked for
    bool _showJumpButton = false;
    bool _showDetails = false;
    bool _atTop = false;
    double _lastScrollOffset = 0;
    // The newest message when the list was last told its count.
    QString _shownNewest;
    Timer _integrityTimer;
    Timer _unreadTimer;
    Timer _highlightTimer;
    Timer _quoteNoteTimer;
    Timer _dayTimer;
    std::shared_ptr<Message> _soughtQuote;
    OlderPageWatch _soughtWatch;
    FoldCache _folds;
    FindBar* _findBar = nullptr;
    QLabel* _quoteNote = nullptr;
    QWidget* _header = nullptr;
    QLabel* _title = nullptr;
    DetailsTittle* _detailsTitle = nullptr;
    GroupPopupMenu* _menuButton = nullptr;
    QPointer<QWidget> _detailsPanel;
    QPointer<MessageInfoPopup> _infoPopup;
    QWidget* _spinner = nullptr;
    ScrollablePositionedList* _list = nullptr;
    QVBoxLayout* _replyHolder = nullptr;
    ReplyWidget* _replyBar = nullptr;
    EditorWidget* _editor = nullptr;
    QToolButton* _jumpButton = nullptr;
    QGraphicsOpacityEffect* _jumpOpacity = nullptr;
    QPropertyAnimation* _jumpFade = nullptr;
    QVariantAnimation* _attachmentController = nullptr;
    Attachment* _attachment = nullptr;
    Subscription _conversationSubscription;
    Subscription _replySubscription;
    Subscription _messageInfoSubscription;
};

// What the conversation pane shows for one conversation: the highlight state
// shared by its bubbles and the page keyed by the conversation's uid.
class ConversationScreen : public QWidget {
    Q_OBJECT

public:
    ConversationScreen(Conversation* conversation, Session& session, QWidget* parent = nullptr);
    DetailPage* page() const { return _page; }
    BubbleHighlight* highlight() const { return _highlight; }
    Conversation* conversation() const { return _conversation; }

private:
    Conversation* _conversation;
    BubbleHighlight* _highlight;
    DetailPage* _page;
};

} // namespace vx
