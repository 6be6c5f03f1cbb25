#include "ui/detail_page.h"

#include "models/conversation.h"
#include "protocol/phone_requests.h"
#include "ui/accessibility.h"
#include "ui/details/details_title.h"
#include "ui/details/group_info_widget.h"
#include "ui/message_info_popup.h"
#include "ui/session.h"
#include "ui/text_scale.h"
#include "ui/theme.h"
#include "ui/widgets/bubbles/history_layout.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "ui/widgets/bubbles/selectable_auto_link_text.h"
#include "ui/widgets/contact_icon.h"
#include "ui/widgets/editor_widget.h"
#include "ui/widgets/link_status.h"
#include "ui/widgets/media/attachment.h"
#include "ui/widgets/media/file_intake.h"
#include "ui/widgets/media/file_upload_picking.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/spinner.h"
#include "util/highlight/bubble_highlight.h"
#include "util/log.h"
#include "util/notification.h"

#include <QApplication>
#include <QDropEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindow>
#include <algorithm>
#include <limits>

namespace vx {

namespace {

class EmptyItem : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return {0, 0}; }
};

} // namespace

DetailPage::DetailPage(Conversation* conversation, BubbleHighlight* highlight, Session& session, QWidget* parent)
    : QWidget(parent), _conversation(conversation), _session(session),
      _keepAlive(conversation->weak_from_this().lock()), _highlight(highlight)
{
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(theme::style::conversationPage());
    Conversation& c = *_conversation;

    // Start: history from now, the integrity timer, then the read mark or the group details.
    PhoneRequests& phone = _session.phone();
    phone.moreMessages(c, nowMs());
    _integrityTimer = Timer::periodic(30'000, [this] { _session.phone().integrityCheck(*_conversation); });
    if (c.unreadCount > 0 && _session.isSelected(c)) {
        phone.readConversation(c);
        _unreadTimer = Timer::periodic(5'000, [this] {
            _conversation->clearUnread(_conversation->uid);
            _conversation->markRead();
        });
    }
    // A group's panel and its "@" suggestions need the participants, also
    // when the page opened on unread messages.
    if (c.isGroup && !c.groupDetail) phone.conversationAction(c, nullptr, ConversationAction::GroupDetail);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    _header = new QWidget(this);
    _header->setAttribute(Qt::WA_StyledBackground);
    _header->setStyleSheet(theme::style::conversationHeader());
    _header->setFixedHeight(kHeaderHeight);
    auto* headerRow = new QHBoxLayout(_header);
    headerRow->setContentsMargins(14, 0, 8, 0);
    headerRow->setSpacing(12);
    _detailsTitle = new DetailsTittle([this] { setShowDetails(true); }, c, _header);
    _detailsTitle->avatar()->setPictureSource(&_session.pictures());
    _title = _detailsTitle->title();
    _menuButton = new GroupPopupMenu(
        c, [this](int value) { onMenuChosen(value); }, _header);
    headerRow->addWidget(_detailsTitle, 1);
    headerRow->addWidget(_menuButton);
    column->addWidget(_header);

    // Find bar, under the header while open.
    FindBar::Page findPage{[this] { askForOlderPage(std::nullopt); },
                           // A page is on its way while no history answer has come since it was asked
                           // for: the answer is counted at once, the page hears of it a turn later.
                           [this] { return _isLoading && _conversation->historyAnswers == _answersAtAsk; },
                           [this](int index) { showFound(index); }, [this] { markFoundEverywhere(); },
                           [this] { _editor->field()->setFocus(Qt::ShortcutFocusReason); }};
    _findBar = new FindBar(c, _session.link(), _folds, std::move(findPage), this);
    column->addWidget(_findBar);

    // Spinner row.
    _spinner = new QWidget(this);
    auto* spinnerRow = new QHBoxLayout(_spinner);
    spinnerRow->setContentsMargins(0, 4, 0, 4);
    auto* circle = new Spinner(22, _spinner);
    spinnerRow->addWidget(circle, 0, Qt::AlignCenter);
    _spinner->setFixedHeight(0);
    _spinner->hide();
    column->addWidget(_spinner);

    // Message list.
    _list = new ScrollablePositionedList([this](int i, QWidget* p) { return buildItem(i, p); }, &_itemScrollController,
                                         &_itemPositionsListener, this);
    // A phone packet that touches the conversation rebuilds the list; bubbles
    // that show the same thing are kept, with their selection and hover.
    _list->setItemKey([this](int i) { return itemKey(i); },
                      [this](QWidget* item, int i) {
                          markRead();
                          if (auto* bubble = qobject_cast<MessageBubble*>(item)) bubble->setIndex(i);
                          markFound(item, i);
                      });
    _list->setAttribute(Qt::WA_StyledBackground);
    _list->setAccessibleName(QStringLiteral("Messages"));
    _list->setStyleSheet(theme::style::conversationList());
    column->addWidget(_list, 1);
    connect(_list, &ScrollablePositionedList::scrolled, this, [this] { onScrolled(); });

    // The short note that a quoted message could not be found.
    _quoteNote = theme::textLabel(QString(), this);
    _quoteNote->setObjectName(QStringLiteral("quoteNote"));
    _quoteNote->setAttribute(Qt::WA_StyledBackground);
    _quoteNote->setStyleSheet(QStringLiteral("#quoteNote { background: rgba(0, 0, 0, 170); color: white; "
                                             "border-radius: 12px; padding: 6px 14px; font-size: 13px; }"));
    _quoteNote->hide();

    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(theme::style::conversationDivider());
    column->addWidget(divider);

    _replyHolder = new QVBoxLayout;
    _replyHolder->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_replyHolder);
    column->addWidget(new WaitingForLinkNote(c, _session.link(), this));

    _editor = new EditorWidget(c, _session.emoji(), &_itemScrollController, this);
    column->addWidget(_editor);
    // A new text size makes every bubble again, as a new width does.
    _editor->field()->setTextScale(_session.textScale().factor());
    scaleHeader();
    connect(&_session.textScale(), &TextScale::changed, this, [this] {
        _editor->field()->setTextScale(_session.textScale().factor());
        if (_replyBar) _replyBar->setTextScale(_session.textScale().factor());
        scaleHeader();
        _list->rebuild();
    });

    // Jump button.
    _jumpButton = new QToolButton(this);
    _jumpButton->setObjectName(QStringLiteral("jumpToNewest"));
    _jumpButton->setAccessibleName(QStringLiteral("Jump to the newest message"));
    _jumpButton->setText(QStringLiteral("keyboard_arrow_down"));
    _jumpButton->setFont(glyphFont(26));
    _jumpButton->setFixedSize(40, 40);
    _jumpButton->setCursor(Qt::PointingHandCursor);
    _jumpButton->setStyleSheet(theme::style::jumpButton());
    _jumpOpacity = new QGraphicsOpacityEffect(_jumpButton);
    _jumpOpacity->setOpacity(0);
    _jumpButton->setGraphicsEffect(_jumpOpacity);
    _jumpFade = new QPropertyAnimation(_jumpOpacity, "opacity", this);
    _jumpFade->setDuration(300);
    _jumpButton->hide();
    connect(_jumpButton, &QToolButton::clicked, this, &DetailPage::jumpToNewest);
    connect(_jumpFade, &QPropertyAnimation::finished, this, [this] {
        if (!_showJumpButton) _jumpButton->hide();
    });

    // Attachment menu over the page, opened by the composer's attach button.
    _attachmentController = new QVariantAnimation(this);
    _attachmentController->setStartValue(0.0);
    _attachmentController->setEndValue(1.0);
    _attachmentController->setDuration(50);
    _attachment =
        new Attachment([this](int kind) { pickFile(this, kind, *_conversation); }, _attachmentController, this);
    connect(_editor, &EditorWidget::attachRequested, this, &DetailPage::toggleAttachmentMenu);
    setAcceptDrops(true);

    // The window back in front: what arrived meanwhile is read now.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] {
        if (isVisible()) markRead();
    });

    _conversationSubscription = c.stream().listen([this](const int& code) { onConversationEvent(code); });
    _replySubscription = c.replyStream().listen([this](const std::shared_ptr<Message>& m) { setReplyMessage(m); });
    _messageInfoSubscription =
        c.messageInfoStream().listen([this](const std::shared_ptr<Message>& m) { showMessageInfo(m); });

    // A reply begun before the page last closed is still being written.
    if (c.replyMessage) setReplyMessage(c.replyMessage);

    _shownNewest = c.messages.isEmpty() ? QString() : c.messages.first()->globalID;
    _list->setItemCount(static_cast<int>(c.messages.size()));
    watchDayChange();
}

// "Today" becomes "Yesterday" at midnight: the pills are made again then.
void DetailPage::watchDayChange()
{
    _dayTimer = Timer::singleShot(history_layout::msUntilNextDay(nowMs()), [this] {
        _list->rebuild();
        watchDayChange();
    });
}

DetailPage::~DetailPage()
{
    _integrityTimer.cancel();
    _unreadTimer.cancel();
    _highlightTimer.cancel();
    _quoteNoteTimer.cancel();
    _dayTimer.cancel();
}

// Showing the conversation's messages reads them, while the window is in
// front of the person: a message that arrives with the window behind another
// stays unread (and its notification stays) until the window comes back.
void DetailPage::markRead()
{
    Conversation& c = *_conversation;
    if (c.unreadCount > 0 && programWindowIsActive()) _session.markRead(c);
}

QWidget* DetailPage::buildItem(int index, QWidget* parent)
{
    markRead();
    Conversation& c = *_conversation;
    if (index < 0 || index >= c.messages.size()) return new EmptyItem(parent);
    const auto& m = c.messages.at(index);
    // A tap comes from inside the quote's own bubble, which the jump may
    // discard: the jump runs once that event has returned.
    auto onQuoted = [this](const std::shared_ptr<Message>& q) {
        QMetaObject::invokeMethod(
            this, [this, q] { moveToMessage(q); }, Qt::QueuedConnection);
    };
    MessageBubble* bubble = nullptr;
    if (m->isReceived)
        bubble = new ReceivedMessagesWidget(m, c, index, onQuoted, _highlight, bubbleServices(), parent);
    else if (!m->isStatus)
        bubble = new SentMessageWidget(m, c, index, onQuoted, _highlight, bubbleServices(), parent);
    const HistoryPlacement placement = history_layout::placementOf(c.messages, index, nowMs());
    if (bubble) {
        bubble->setPlacement(placement);
        makeKeyboardReachable(bubble, c, _session.phone());
        markFound(bubble, index);
        return bubble;
    }
    const double scale = _session.textScale().factor();
    if (m->type == message_type::unreadMarker) return new UnreadCountRow(m->text, parent, scale);
    if (m->type == message_type::placeholder) {
        vx::log(QStringLiteral("Empty Container"));
        return new EmptyItem(parent);
    }
    auto* note = new StatusMessageWidget(m, parent, scale);
    note->setDayLabel(placement.dayLabel);
    return note;
}

// The conversation's name in the header takes the text size; the header grows
// with it so that the name keeps its margins.
void DetailPage::scaleHeader()
{
    _detailsTitle->setTextScale(_session.textScale().factor());
    _header->setFixedHeight(std::max(kHeaderHeight, _title->fontMetrics().height() + 16));
}

BubbleServices DetailPage::bubbleServices() const
{
    return {_session.phone(), _session.downloads(), _session.textScale().factor()};
}

// Everything an item takes from its message, its neighbours (the date pill,
// the group it belongs to) and the text size when it is built. Delivery marks
// and read times are drawn from the message at each paint and need no new item;
// a file descriptor never changes once made.
QString DetailPage::itemKey(int index) const
{
    const Conversation& c = *_conversation;
    if (index < 0 || index >= c.messages.size()) return {};
    const Message& m = *c.messages.at(index);
    const auto id = [](const void* p) { return QString::number(quintptr(p), 16); };
    QStringList parts{
        QString::number(_session.textScale().percent()),
        id(&m),
        QString::number(m.type),
        QString::number(int(m.isReceived) | int(m.isStatus) << 1 | int(m.isFile) << 2 | int(m.isGroupMessage) << 3),
        QString::number(m.creationTime),
        m.senderName,
        m.text,
        id(m.fileData.get())};
    // A neighbour that arrives, goes or changes can start or end a day or a group here.
    const HistoryPlacement placement = history_layout::placementOf(c.messages, index, nowMs());
    parts << placement.dayLabel << QString::number(int(placement.groupStart));
    if (const Message* q = m.quotedMessage.get())
        parts << id(q) << QString::number(q->type) << QString::number(int(q->isFile)) << q->senderName << q->text
              << id(q->fileData.get());
    return parts.join(QChar(0x1f));
}

void DetailPage::toggleAttachmentMenu()
{
    const double value = _attachment->controllerValue();
    const bool opening = _attachmentController->state() == QAbstractAnimation::Running
                             ? _attachmentController->direction() == QAbstractAnimation::Backward
                             : value <= 0.0;
    _attachmentController->setDirection(opening ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
    if (_attachmentController->state() != QAbstractAnimation::Running) _attachmentController->start();
}

void DetailPage::redraw()
{
    _spinner->setFixedHeight(_isLoading ? 30 : 0);
    _spinner->setVisible(_isLoading);
    const auto& messages = _conversation->messages;
    // Messages that came in at the newest end while the person reads further
    // up (after an outage, say) leave what they read where it was; at the
    // newest end the list goes on showing the newest.
    if (!_shownNewest.isEmpty() && !newestInView()) {
        for (qsizetype i = 0; i < messages.size(); ++i) {
            if (messages.at(i)->globalID == _shownNewest) {
                _list->itemsInsertedAtStart(static_cast<int>(i));
                break;
            }
        }
    }
    _shownNewest = messages.isEmpty() ? QString() : messages.first()->globalID;
    _list->setItemCount(static_cast<int>(messages.size()));
}

void DetailPage::onConversationEvent(int code)
{
    _isLoading = code == 1;
    redraw();
    if (code != 1) {
        continueQuoteSearch();
        _findBar->onConversationChanged();
    }
    updateJumpButton();
}

void DetailPage::setReplyMessage(const std::shared_ptr<Message>& message)
{
    delete _replyBar;
    _replyBar = nullptr;
    if (message) {
        _replyBar = new ReplyWidget(*_conversation, message, _session.textScale().factor(), this);
        _replyHolder->addWidget(_replyBar);
    }
}

void DetailPage::loadData(const std::optional<QString>& till)
{
    const auto& messages = _conversation->messages;
    const qint64 time = messages.isEmpty() ? nowMs() : messages.last()->creationTime;
    _session.phone().moreMessages(*_conversation, time, till);
}

void DetailPage::onScrolled()
{
    const double p = _list->scrollOffset();
    const double max = _list->maxScrollOffset();
    // Arriving at the top counts even when the last step there was a short one
    // (the list stops at its end); staying there asks nothing more.
    const bool atTop = p >= max;
    const bool reachedTop = atTop && !_atTop;
    _atTop = atTop;
    if (p - _lastScrollOffset >= 20 || reachedTop) {
        _lastScrollOffset = p;
        if (!_isLoading && atTop) {
            _isLoading = true;
            _answersAtAsk = _conversation->historyAnswers;
            loadData();
            _conversation->notifyConversationChanged(1);
        }
    }
    if (_lastScrollOffset - p >= 20) _lastScrollOffset = p;
    updateJumpButton();
}

bool DetailPage::newestInView() const
{
    // The newest message rests with its end on the list's bottom edge; a view
    // moved up by more than 10 pixels (or to another part of the history by a
    // jump) no longer shows that end.
    if (_conversation->messages.isEmpty()) return true;
    QWidget* newest = _list->builtItem(0);
    if (!newest) return false;
    const int bottomEdge = newest->y() + newest->height();
    return bottomEdge <= _list->height() + 10 && bottomEdge > 0;
}

void DetailPage::updateJumpButton()
{
    setShowJumpButton(!newestInView());
}

void DetailPage::setShowJumpButton(bool show)
{
    if (show == _showJumpButton) return;
    _showJumpButton = show;
    _jumpFade->stop();
    _jumpFade->setStartValue(_jumpOpacity->opacity());
    _jumpFade->setEndValue(show ? 1.0 : 0.0);
    if (show) {
        _jumpButton->show();
        _jumpButton->raise();
    }
    _jumpFade->start();
}

void DetailPage::jumpToNewest()
{
    _itemScrollController.jumpTo(0, 0);
    _lastScrollOffset = 0;
    setShowJumpButton(false);
}

void DetailPage::moveToMessage(const std::shared_ptr<Message>& message)
{
    if (!message) return;
    const auto& messages = _conversation->messages;
    int found = -1;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (messages.at(i)->uuid == message->uuid) {
            found = static_cast<int>(i);
            break;
        }
    }
    if (found < 0) {
        // Not held yet: older pages are fetched, one at a time, until it
        // arrives (then the page jumps to it) or the history ends.
        _soughtQuote = message;
        _soughtWatch.start(*_conversation);
        _quoteNote->hide();
        askForOlderPage(message->uuid);
        return;
    }
    _soughtQuote.reset();
    _itemScrollController.jumpTo(found, 0.4);
    if (_highlight) _highlight->setValue(found);
    QPointer<BubbleHighlight> highlight = _highlight;
    _highlightTimer = Timer::singleShot(1000, [highlight] {
        if (highlight) highlight->setValue(-1);
    });
    updateJumpButton();
}

void DetailPage::askForOlderPage(const std::optional<QString>& till)
{
    _isLoading = true;
    _answersAtAsk = _conversation->historyAnswers;
    loadData(till);
    _conversation->notifyConversationChanged(1); // shows the spinner
}

void DetailPage::continueQuoteSearch()
{
    if (!_soughtQuote) return;
    const auto sought = _soughtQuote;
    const auto& messages = _conversation->messages;
    for (const auto& m : messages) {
        if (m->uuid == sought->uuid) {
            moveToMessage(sought);
            return;
        }
    }
    switch (_soughtWatch.after(*_conversation)) {
    case OlderPageWatch::Outcome::Older:
        // A page of older messages came, but not the one quoted: the next one.
        askForOlderPage(sought->uuid);
        break;
    case OlderPageWatch::Outcome::Ended:
        // The phone had nothing older: the history starts after the quote.
        _soughtQuote.reset();
        showQuoteNote(QStringLiteral("The quoted message is no longer in the history"));
        break;
    case OlderPageWatch::Outcome::Pending:
        break;
    }
}

void DetailPage::openFind()
{
    _findBar->open();
}

void DetailPage::markFound(QWidget* item, int index) const
{
    auto* bubble = qobject_cast<MessageBubble*>(item);
    if (!bubble || !bubble->textWidget()) return;
    bubble->textWidget()->setFindMarks(_findBar ? _findBar->marksFor(bubble->message().get(), index) : FindMarks{});
}

void DetailPage::markFoundEverywhere() const
{
    for (const int index : _list->builtIndices())
        markFound(_list->builtItem(index), index);
}

void DetailPage::showFound(int index)
{
    // A match already in full view stays where it is; any other comes to the
    // list's middle, as a jump to a quoted message does.
    const QRect item = _list->itemRect(index);
    if (item.isNull() || item.top() < 0 || item.bottom() > _list->height()) {
        _itemScrollController.jumpTo(index, 0.4);
        _lastScrollOffset = 0;
    }
    updateJumpButton();
}

void DetailPage::showQuoteNote(const QString& text)
{
    _quoteNote->setText(text);
    _quoteNote->adjustSize();
    placeOverlays();
    _quoteNote->show();
    _quoteNote->raise();
    QPointer<QLabel> note = _quoteNote;
    _quoteNoteTimer = Timer::singleShot(kQuoteNoteMs, [note] {
        if (note) note->hide();
    });
}

void DetailPage::onMenuChosen(int value)
{
    switch (value) {
    case group_menu::groupInfo:
    case group_menu::contactInfo:
        setShowDetails(true);
        break;
    case group_menu::clearMessages:
        showConfirmationDialog(
            this, [](ModalDialog& dialog) { dialog.close(); },
            [this](ModalDialog& dialog) {
                _session.phone().conversationAction(*_conversation, nullptr, ConversationAction::ClearHistory);
                dialog.close();
            });
        break;
    case group_menu::searchInConversation:
        openFind();
        break;
    case group_menu::mute:
        _session.phone().conversationAction(*_conversation, nullptr, ConversationAction::MuteConversation);
        break;
    default:
        break;
    }
}

void DetailPage::setShowDetails(bool show)
{
    _showDetails = show;
    // The panel may be closing from its own button: it goes once the click is handled.
    if (_detailsPanel) {
        _detailsPanel->hide();
        _detailsPanel->deleteLater();
        _detailsPanel = nullptr;
    }
    if (show) {
        auto onClose = [this] { setShowDetails(false); };
        if (_conversation->isGroup)
            _detailsPanel = new GroupInfoWidget(*_conversation, _session, onClose, this);
        else
            _detailsPanel = new ContactInfoWidget(*_conversation, onClose, this);
        if (auto* avatar = _detailsPanel->findChild<ContactIcon*>(QStringLiteral("detailsAvatar")))
            avatar->setPictureSource(&_session.pictures());
        _detailsPanel->show();
        placeOverlays();
    }
}

void DetailPage::showMessageInfo(const std::shared_ptr<Message>& message)
{
    if (_infoPopup) {
        _infoPopup->hide();
        _infoPopup->deleteLater();
        _infoPopup = nullptr;
    }
    if (message) {
        _infoPopup = new MessageInfoPopup(message, *_conversation, bubbleServices(), this);
        _infoPopup->show();
        placeOverlays();
    }
}

void DetailPage::placeOverlays()
{
    _jumpButton->move(width() - 40 - _jumpButton->width(), height() - 100 - _jumpButton->height());
    if (_quoteNote) {
        const QRect listArea = _list->geometry();
        _quoteNote->move(listArea.center().x() - _quoteNote->width() / 2, listArea.top() + 12);
    }
    if (_editor) _editor->placeSuggestions();
    // The panels lie over the messages at the right edge, below the header.
    const int windowHeight = window() ? window()->height() : height();
    const int top = _header->height();
    for (QWidget* panel : {static_cast<QWidget*>(_infoPopup.data()), _detailsPanel.data()}) {
        if (!panel) continue;
        const int h = std::max(0, std::min(windowHeight - 105, height() - top));
        panel->setGeometry(width() - panel->width(), top, panel->width(), h);
        panel->raise();
    }
}

void DetailPage::resizeEvent(QResizeEvent*)
{
    placeOverlays();
}

ConversationScreen::ConversationScreen(Conversation* conversation, Session& session, QWidget* parent)
    : QWidget(parent), _conversation(conversation)
{
    _highlight = new BubbleHighlight(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _page = new DetailPage(conversation, _highlight, session, this);
    _page->setObjectName(conversation ? conversation->uid : QString());
    layout->addWidget(_page);
}

void DetailPage::dragEnterEvent(QDragEnterEvent* event)
{
    if (offersLocalFiles(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void DetailPage::dragMoveEvent(QDragMoveEvent* event)
{
    if (offersLocalFiles(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void DetailPage::dropEvent(QDropEvent* event)
{
    if (!_conversation || !offersLocalFiles(event->mimeData())) {
        event->ignore();
        return;
    }
    const FileIntake intake = takeFiles(event->mimeData());
    if (intake.files.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    openUploadDialogs(this, intake, *_conversation);
}

} // namespace vx
