/*
 * Builds the message composer: a text field that grows with its text, the emoji panel above it,
 * the floating list of mention suggestions, and the bar that shows the message being answered.
 * Typing, pasting and moving the cursor end in signals of ComposerField; EditorWidget turns them
 * into a stored draft, an enabled or disabled send button and a fresh look at the word at the
 * cursor. That word decides whether OptionList is filled, placed and shown, and a chosen row comes
 * back through a callback that rewrites the text.
 */
#include "ui/widgets/editor_widget.h"

#include "models/conversation.h"
#include "ui/text_scale.h"
#include "ui/theme.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "ui/widgets/contact_icon.h"
#include "ui/widgets/emoji_picker.h"
#include "ui/widgets/media/file_intake.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/scrollable_position/scrollable_positioned_list.h"
#include "ui/widgets/spelling_highlighter.h"
#include "util/log.h"
#include "util/spell_checker.h"
#include "util/vx_color_generator.h"

#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vx {

namespace {

QToolButton* glyphButton(const QString& glyph, const QColor& color, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setText(glyph);
    b->setFont(glyphFont(24));
    b->setFixedSize(40, 40);
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoRaise(true);
    b->setStyleSheet(theme::style::glyphButton(color));
    return b;
}

} // namespace

// ---- Field ----

ComposerField::ComposerField(QWidget* parent) : QPlainTextEdit(parent)
{
    setPlaceholderText(tr("Type a message"));
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    QFont f = font();
    f.setPixelSize(kTextPx);
    setFont(f);
    document()->setDocumentMargin(4);
    // With a fixed vertical policy the layout takes the height from sizeHint alone, so a change
    // that can alter the line count has to call updateGeometry. The second connection catches what
    // textChanged misses, such as lines wrapping anew after a change of width.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { updateGeometry(); });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { updateGeometry(); });
    _spelling = new SpellingHighlighter(this, &SpellChecker::shared());
}

// Scales from kTextPx and not from the current font, so repeated calls don't add up: 1.5 twice
// gives the same size as 1.5 once, and 1 restores the normal size. The line height changes with
// the font, so the layout must ask for the height again.
void ComposerField::setTextScale(double factor)
{
    _textScale = factor;
    QFont f = font();
    f.setPixelSize(TextScale::scaled(kTextPx, factor));
    setFont(f);
    updateGeometry();
}

QSize ComposerField::sizeHint() const
{
    // One visual line up to five; beyond that the field scrolls.
    int lines = 0;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        lines += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
    lines = std::clamp(lines, 1, 5);
    // The 2 * 4 is the document margin set in the constructor, above and below; the two must
    // change together. Three lines with a spacing of 18 give 3 * 18 + 8 + 6 = 68, and seven lines
    // count as five: 104.
    const int lineH = fontMetrics().lineSpacing();
    return {200, lines * lineH + 2 * 4 + 6};
}

void ComposerField::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !(event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier))) {
        emit sendRequested();
        event->accept();
        return;
    }
    if (enter) {
        // Shift+Enter and Alt+Enter break the line.
        insertPlainText(QStringLiteral("\n"));
        event->accept();
        return;
    }
    // Sent before the base class inserts the character, so the participants are fresh by the time
    // textChanged looks for a mention.
    if (event->text() == QLatin1String("@")) emit atTyped();
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        // The context menu from the keyboard, for the word at the cursor (the
        // Menu key reaches contextMenuEvent from the platform).
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, cursorRect().center(),
                               viewport()->mapToGlobal(cursorRect().center()));
        contextMenuEvent(&menu);
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

bool ComposerField::canInsertFromMimeData(const QMimeData* source) const
{
    return offersFilesOrImage(source) || QPlainTextEdit::canInsertFromMimeData(source);
}

void ComposerField::insertFromMimeData(const QMimeData* source)
{
    // Tested before the text because copied files often carry their paths as text too, which would
    // otherwise land in the message. The signal is handled during the emit, while source is still
    // valid.
    if (offersFilesOrImage(source)) {
        emit filesOffered(source);
        return;
    }
    // The plain text of the clipboard only: rich text never becomes markup.
    QPlainTextEdit::insertFromMimeData(source);
}

void ComposerField::contextMenuEvent(QContextMenuEvent* event)
{
    // The usual entries, with corrections for a misspelled word on top.
    const std::unique_ptr<QMenu> menu(createStandardContextMenu());
    const bool byKey = event->reason() == QContextMenuEvent::Keyboard;
    _spelling->offerCorrections(*menu, byKey ? textCursor().position() : cursorForPosition(event->pos()).position());
    menu->exec(event->globalPos());
}

// ---- Suggestions ----

namespace {
constexpr int kMentionNamePx = 12;
constexpr int kReplyNamePx = 12;
constexpr int kReplyPreviewPx = 14;
} // namespace

MentionRowWidget::MentionRowWidget(const GroupParticipant& participant, double scale, QWidget* parent)
    : QWidget(parent), _participant(participant), _scale(scale)
{
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(rowHeight(scale));
}

// A font height of 15 is raised to 18 and gives 2 * 18 + 12 = 48, the minimum; a height of 24
// gives 60. paintEvent works out its line the same way, so a change here belongs there too.
int MentionRowWidget::rowHeight(double scale)
{
    // Two lines of text with their margins, never less than the avatar's row.
    const int line = std::max(18, QFontMetrics(bubbleFont(TextScale::scaled(kMentionNamePx, scale))).height());
    return std::max(48, 2 * line + 12);
}

void MentionRowWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (_hover) p.fillRect(rect(), theme::kHoverVeil);
    ContactIcon::paintAvatar(p, QRectF(10, (height() - 32) / 2.0, 32, 32),
                             ContactIcon::initials(_participant.name, false),
                             VXColorGenerator::getColor(_participant.name.left(1)), 14);
    const QString first = _participant.inRoster ? _participant.name : _participant.vxPin;
    const QString second = _participant.inRoster ? _participant.vxPin : QStringLiteral("~") + _participant.name;
    p.setFont(bubbleFont(TextScale::scaled(kMentionNamePx, _scale)));
    const QFontMetrics fm(p.font());
    const int line = std::max(18, fm.height());
    // The text starts right of the avatar, 10 + 32 + 10 = 52, and stops 12 short of the right
    // edge. In a row 48 high with lines of 18 it begins at (48 - 36) / 2 = 6.
    const QRect text(52, (height() - 2 * line) / 2, width() - 64, 2 * line);
    p.setPen(theme::kPrimaryText);
    p.drawText(QRect(text.left(), text.top(), text.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(first, Qt::ElideRight, text.width()));
    p.setPen(theme::kGrey);
    p.drawText(QRect(text.left(), text.top() + line, text.width(), line), Qt::AlignRight | Qt::AlignVCenter,
               fm.elidedText(second, Qt::ElideRight, text.width()));
    p.setPen(theme::kOptionDivider);
    p.drawLine(52, height() - 1, width(), height() - 1);
}

void MentionRowWidget::mouseReleaseEvent(QMouseEvent*)
{
    emit chosen();
}

void MentionRowWidget::enterEvent(QEnterEvent*)
{
    _hover = true;
    update();
}

void MentionRowWidget::leaveEvent(QEvent*)
{
    _hover = false;
    update();
}

OptionList::OptionList(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(theme::style::optionList());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 4, 1, 4);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _rows = new QWidget(scroll);
    _rows->setStyleSheet(theme::style::whiteBackground());
    _rowsLayout = new QVBoxLayout(_rows);
    _rowsLayout->setContentsMargins(0, 0, 0, 0);
    _rowsLayout->setSpacing(0);
    // The stretch stays the last item for good: it keeps a short list at the top, and setOptions
    // counts on it when it clears and fills the layout.
    _rowsLayout->addStretch();
    scroll->setWidget(_rows);
    outer->addWidget(scroll);
    hide();
}

// Replaces the rows as a whole. The old ones are deleted at once, so this must not run while one
// of them is still emitting chosen; chooseSuggestion keeps to that by blocking the field's signals
// while it rewrites the text.
void OptionList::setOptions(const QList<GroupParticipant>& options, double scale,
                            std::function<void(const GroupParticipant&)> onChoose)
{
    _options = options;
    while (_rowsLayout->count() > 1) {
        auto* item = _rowsLayout->takeAt(0);
        delete item->widget();
        delete item;
    }
    for (const auto& p : options) {
        auto* row = new MentionRowWidget(p, scale, _rows);
        // Down in the field walks into the list; a screen reader reads the name.
        row->setFocusPolicy(Qt::ClickFocus);
        row->setAccessibleName(p.name.isEmpty() ? p.vxPin : p.name);
        // The row holds its own copies of the participant and the callback, so neither has to
        // outlive this call.
        connect(row, &MentionRowWidget::chosen, this, [onChoose, p] { onChoose(p); });
        _rowsLayout->insertWidget(_rowsLayout->count() - 1, row);
        row->show();
    }
}

// ---- Reply bar ----

ReplyWidget::ReplyWidget(Conversation& conversation, std::shared_ptr<Message> message, double scale, QWidget* parent)
    : QWidget(parent), _conversation(conversation), _message(std::move(message))
{
    auto* close = glyphButton(QStringLiteral("close"), theme::kSecondaryIcon, this);
    close->setFixedSize(32, 32);
    close->setFont(glyphFont(20));
    close->setToolTip(tr("Cancel reply"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 12, 0);
    layout->addStretch();
    layout->addWidget(close);
    // The bar does not close itself; it only clears the reply in the conversation, which has to
    // outlive the bar since it is held by reference.
    connect(close, &QToolButton::clicked, this, [this] { _conversation.setReplyMessage(nullptr); });
    setTextScale(scale);
}

void ReplyWidget::setTextScale(double scale)
{
    _scale = scale;
    setFixedHeight(previewRect().bottom() + 1 + 6);
    update();
}

QRect ReplyWidget::nameRect() const
{
    const int h = std::max(16, QFontMetrics(bubbleFont(TextScale::scaled(kReplyNamePx, _scale))).height());
    return {15, 6, width() - 70, h};
}

QRect ReplyWidget::previewRect() const
{
    const int h = std::max(20, QFontMetrics(bubbleFont(TextScale::scaled(kReplyPreviewPx, _scale), true)).height());
    // QRect::bottom() is top + height - 1, one short of the real edge. For a name at 6 with height
    // 16 it is 21, so + 1 reaches the edge at 22 and + 2 leaves the gap: the preview starts at 24.
    return {15, nameRect().bottom() + 1 + 2, width() - 70, h};
}

// For files a fixed word stands in, whatever m.text holds; a file whose details are absent counts
// as a plain file. Line breaks in a text are kept here, and paintEvent flattens them.
QString ReplyWidget::previewText() const
{
    const Message& m = *_message;
    if (m.isFile) {
        if (!m.fileData) return QStringLiteral("File");
        if (m.fileData->fileType == file_type::image) return QStringLiteral("Image");
        if (m.fileData->fileType == file_type::video) return QStringLiteral("Video");
        return QStringLiteral("File");
    }
    return m.text;
}

void ReplyWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), theme::kRowPlain);
    const QColor color = QColor::fromRgba(VXColorGenerator::getColor(_message->senderName));
    p.fillRect(QRect(0, 0, 5, height()), color);
    p.setFont(bubbleFont(TextScale::scaled(kReplyNamePx, _scale)));
    p.setPen(color);
    p.drawText(nameRect(), Qt::AlignLeft | Qt::AlignVCenter, _message->senderName);
    QFont italic = bubbleFont(TextScale::scaled(kReplyPreviewPx, _scale), true);
    p.setFont(italic);
    p.setPen(theme::kStrongGrey);
    const QFontMetrics fm(italic);
    QString line = previewText();
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QRect preview = previewRect();
    p.drawText(preview, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(line, Qt::ElideRight, preview.width()));
}

// ---- Composer ----

EditorWidget::EditorWidget(Conversation& conversation, EmojiCatalog& emoji, ItemScrollController* scrollController,
                           QWidget* parent)
    : QWidget(parent), _conversation(conversation), _scrollController(scrollController)
{
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(theme::style::composer());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _emojiPanel = new QWidget(this);
    _emojiPanel->setFixedSize(600 + 40, 250 + 40);
    {
        auto* inset = new QVBoxLayout(_emojiPanel);
        inset->setContentsMargins(20, 20, 20, 20);
        auto* picker = new EmojiPicker(emoji, _emojiPanel);
        inset->addWidget(picker);
        connect(picker, &EmojiPicker::chosen, this, &EditorWidget::chooseEmoji);
    }
    _emojiPanel->hide();
    column->addWidget(_emojiPanel, 0, Qt::AlignLeft);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(6);
    _emoji = glyphButton(QStringLiteral("sentiment_satisfied"), theme::kSecondaryIcon, this);
    _emoji->setToolTip(tr("Emoji"));
    _emoji->setAccessibleName(tr("Emoji"));
    _field = new ComposerField(this);
    _field->setStyleSheet(theme::style::composerField());
    _field->setAccessibleName(tr("Message"));
    _send = glyphButton(QStringLiteral("send"), theme::kSend, this);
    _send->setToolTip(tr("Send"));
    _send->setAccessibleName(tr("Send"));
    _send->setEnabled(false);
    _attach = glyphButton(QStringLiteral("attach_file"), theme::kSecondaryIcon, this);
    _attach->setToolTip(tr("Attach"));
    _attach->setAccessibleName(tr("Attach"));
    row->addWidget(_emoji, 0, Qt::AlignBottom);
    row->addWidget(_field, 1, Qt::AlignBottom);
    row->addWidget(_send, 0, Qt::AlignBottom);
    row->addWidget(_attach, 0, Qt::AlignBottom);
    column->addLayout(row);

    connect(_emoji, &QToolButton::clicked, this, &EditorWidget::toggleEmojiPanel);
    connect(_send, &QToolButton::clicked, this, &EditorWidget::send);
    connect(_attach, &QToolButton::clicked, this, [this] {
        emit attachRequested();
        _field->setFocus();
    });
    connect(_field, &ComposerField::sendRequested, this, &EditorWidget::send);
    connect(_field, &ComposerField::atTyped, this, &EditorWidget::refreshParticipants);
    connect(_field, &ComposerField::filesOffered, this,
            [this](const QMimeData* offered) { openUploadDialogs(this, takeFiles(offered), _conversation); });
    // What was typed and not sent before comes back, with the cursor at its end.
    if (!_conversation.draft.isEmpty()) {
        // The textChanged handler is connected further down, so restoring the draft does not write
        // it back or open suggestions; the send button is therefore set by hand. A draft of spaces
        // comes back but cannot be sent.
        _field->setPlainText(_conversation.draft);
        _field->moveCursor(QTextCursor::End);
        _canSend = !_conversation.draft.trimmed().isEmpty();
        _send->setEnabled(_canSend);
    }
    connect(_field, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = _field->toPlainText();
        // The conversation keeps every change: the draft outlives this composer.
        _conversation.setDraft(text);
        _canSend = !text.trimmed().isEmpty();
        _send->setEnabled(_canSend);
        trackWord();
    });
    connect(_field, &QPlainTextEdit::cursorPositionChanged, this, &EditorWidget::trackWord);

    // A dialog on top keeps the keyboard; the field gets it when the dialog closes.
    _focusSubscription = _conversation.textFieldFocusStream().listen([this](const bool&) {
        if (isVisible()) ModalDialog::giveFocus(_field);
    });
    refreshParticipants();
    // Waits until control returns to the event loop, so the caller can finish placing the composer
    // first. The guard pointer covers a field that is gone by then.
    QTimer::singleShot(0, _field, [f = QPointer<ComposerField>(_field)] {
        if (f) ModalDialog::giveFocus(f);
    });
}

// The field is a child and is deleted in the base class destructor, after the members here are
// gone; a slot called by it then would touch dead members. Its connections are cut first.
EditorWidget::~EditorWidget()
{
    // The field goes with this widget; nothing it does on the way out is a draft.
    disconnect(_field, nullptr, this, nullptr);
    // The list is a child of the window, not of the composer, so it would stay behind with a
    // callback into a dead object. If the window deleted it first, the guarded pointer is null and
    // this does nothing.
    delete _options.data();
}

void EditorWidget::refreshParticipants()
{
    if (_conversation.isGroup && _conversation.groupDetail) _participants = _conversation.groupDetail->participants;
}

void EditorWidget::trackWord()
{
    const int cursor = _field->textCursor().position();
    if (cursor < 0) return;
    _selectedWord = mention::selectedWord(_field->toPlainText(), cursor, _pattern);
    _showSuggestions = _selectedWord.has_value();
    refreshSuggestions();
}

void EditorWidget::refreshSuggestions()
{
    refreshParticipants();
    QList<GroupParticipant> offered;
    if (_showSuggestions && _selectedWord) {
        const QString& w = _selectedWord->str;
        const QString q = mention::queryFor(w, _pattern);
        vx::log(QStringLiteral("show value ") + vx::logId(q) + QStringLiteral(": _pattern: ") + _pattern);
        vx::log(QStringLiteral("Selection ") + vx::logId(w));
        offered = mention::filter(_participants, q);
    }
    if (offered.isEmpty()) {
        if (_options) _options->hide();
        return;
    }
    // Made at the first match: only then is the window asked for, as the composer may not stand in
    // its final one while it is built.
    if (!_options) {
        // The list floats over the page, above the composer.
        QWidget* host = window() ? window() : parentWidget();
        _options = new OptionList(host);
    }
    _options->setOptions(offered, _field->textScale(), [this](const GroupParticipant& p) { chooseSuggestion(p); });
    placeSuggestions();
    _options->show();
    _options->raise();
}

void EditorWidget::placeSuggestions()
{
    if (!_options) return;
    QWidget* host = _options->parentWidget();
    // With a window 1000 wide and a composer 600 wide, maxW is 650 and w is 560, centred 20 in
    // from the composer's edge. A window narrower than 450 still leaves 100.
    const int maxW = std::max(100, host->width() - 350);
    const int w = std::min(maxW, std::max(280, width() - 40));
    // Three rows of 48 need 154; ten would need 490 and are cut to kMaxHeight, where the list
    // scrolls.
    const int h =
        std::min(OptionList::kMaxHeight, _options->rowCount() * MentionRowWidget::rowHeight(_field->textScale()) + 10);
    const QPoint top = mapTo(host, QPoint(0, 0));
    // Measured from the text row, so the list covers an open emoji panel instead of standing above
    // it.
    const int composerTop = top.y() + (_emojiPanel->isVisible() ? _emojiPanel->height() : 0);
    _options->setGeometry(top.x() + (width() - w) / 2, composerTop - h, w, h);
}

bool EditorWidget::eventFilter(QObject* watched, QEvent* event)
{
    return QWidget::eventFilter(watched, event);
}

void EditorWidget::chooseSuggestion(const GroupParticipant& participant)
{
    // Without a tracked word there is nothing to replace. The word is copied and reset first, so a
    // second choice before the next edit does nothing.
    if (!_selectedWord) return;
    const auto word = *_selectedWord;
    _selectedWord.reset();
    const auto result = mention::insert(_field->toPlainText(), word, participant.name);
    {
        // Unblocked, setPlainText would run the textChanged handler, which can refill the list and
        // delete the row whose signal led here. So draft, button and list are brought up to date
        // by hand below.
        const QSignalBlocker blocker(_field);
        _field->setPlainText(result.text);
        QTextCursor c = _field->textCursor();
        c.setPosition(std::min(result.cursor, static_cast<int>(result.text.size())));
        _field->setTextCursor(c);
    }
    _conversation.setDraft(result.text);
    _canSend = !result.text.trimmed().isEmpty();
    _send->setEnabled(_canSend);
    _showSuggestions = false;
    if (_options) _options->hide();
    _field->setFocus();
}

void EditorWidget::send()
{
    // Enter reaches this even while the send button is disabled, so a message of spaces is stopped
    // here.
    const QString text = _field->toPlainText().trimmed();
    if (text.isEmpty()) return;
    _conversation.sendTextMessage(text);
    _field->clear();
    _conversation.setDraft(QString());
    // Dropped only after the message is handed over, so the reply is still set while
    // sendTextMessage runs.
    _conversation.setReplyMessage(nullptr);
    if (_conversation.messages.size() > 1 && _scrollController && _scrollController->isAttached())
        _scrollController->jumpTo(0);
    _field->setFocus();
    _canSend = false;
    _send->setEnabled(false);
    if (_showEmojiPanel) toggleEmojiPanel();
}

void EditorWidget::toggleEmojiPanel()
{
    _showEmojiPanel = !_showEmojiPanel;
    _emojiPanel->setVisible(_showEmojiPanel);
    _emoji->setText(_showEmojiPanel ? QStringLiteral("close") : QStringLiteral("sentiment_satisfied"));
    _emoji->setStyleSheet(theme::style::emojiToggle(_showEmojiPanel));
    // Opening leaves the focus alone because the picker moves it to its search field when shown.
    if (!_showEmojiPanel) _field->setFocus();
}

void EditorWidget::chooseEmoji(const QString& emoji)
{
    // Emoji are appended at the end, wherever the cursor was. Moving first also drops a selection,
    // which insertPlainText would otherwise replace.
    _field->moveCursor(QTextCursor::End);
    _field->insertPlainText(emoji + QLatin1Char(' '));
    _field->moveCursor(QTextCursor::End);
    _canSend = true;
    _send->setEnabled(true);
}

} // namespace vx
