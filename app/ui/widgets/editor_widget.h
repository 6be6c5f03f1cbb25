#pragma once

#include "models/group_detail.h"
#include "ui/widgets/mention/mention_logic.h"
#include "util/broadcast_channel.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

class QMimeData;
class QToolButton;
class QVBoxLayout;

namespace vx {

class Conversation;
class EmojiCatalog;
class ItemScrollController;
class Message;
class SpellingHighlighter;

// The text field of the composer: Enter sends, Shift+Enter and Alt+Enter break
// the line; it grows from one line to five.
class ComposerField : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit ComposerField(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    SpellingHighlighter* spelling() const { return _spelling; }
    // The text at the chosen text size (1 is the normal size).
    void setTextScale(double factor);
    double textScale() const { return _textScale; }

signals:
    void sendRequested();
    void atTyped();
    // Files or a picture were pasted or dropped; `offered` lives for the call only.
    void filesOffered(const QMimeData* offered);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Files and pictures go to the upload dialog; text goes in as plain text.
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    static constexpr int kTextPx = 15;
    SpellingHighlighter* _spelling = nullptr;
    double _textScale = 1.0;
};

// One suggestion of the mention list.
class MentionRowWidget : public QWidget {
    Q_OBJECT

public:
    // `scale` is the text size (1 is the normal size); the row's height follows it.
    MentionRowWidget(const GroupParticipant& participant, double scale, QWidget* parent = nullptr);
    // The height of a row at the text size `scale`.
    static int rowHeight(double scale);
    QSize sizeHint() const override { return {300, height()}; }

signals:
    void chosen();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    GroupParticipant _participant;
    double _scale;
    bool _hover = false;
};

// The list of offered participants, floated above the composer.
class OptionList : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaxHeight = 300;
    explicit OptionList(QWidget* parent = nullptr);
    // The rows take the text size `scale`.
    void setOptions(const QList<GroupParticipant>& options, double scale,
                    std::function<void(const GroupParticipant&)> onChoose);
    int rowCount() const { return static_cast<int>(_options.size()); }
    const QList<GroupParticipant>& options() const { return _options; }

private:
    QList<GroupParticipant> _options;
    QWidget* _rows = nullptr;
    QVBoxLayout* _rowsLayout = nullptr;
};

// The bar above the composer showing the message being replied to.
class ReplyWidget : public QWidget {
    Q_OBJECT

public:
    // `scale` is the text size (1 is the normal size); the bar's height follows it.
    ReplyWidget(Conversation& conversation, std::shared_ptr<Message> message, double scale, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {400, height()}; }
    QString previewText() const;
    void setTextScale(double scale);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // Where the sender's name and the preview stand at the current text size.
    QRect nameRect() const;
    QRect previewRect() const;

    Conversation& _conversation;
    std::shared_ptr<Message> _message;
    double _scale = 1.0;
};

// The composer: emoji button and panel, the text field with mention
// suggestions, and the send and attachment buttons.
class EditorWidget : public QWidget {
    Q_OBJECT

public:
    // The emoji panel picks from `emoji`.
    EditorWidget(Conversation& conversation, EmojiCatalog& emoji, ItemScrollController* scrollController,
                 QWidget* parent = nullptr);
    ~EditorWidget() override;

    ComposerField* field() const { return _field; }
    bool canSend() const { return _canSend; }
    bool showEmojiPanel() const { return _showEmojiPanel; }
    bool showSuggestions() const { return _showSuggestions; }
    const std::optional<mention::LengthMap>& selectedWord() const { return _selectedWord; }
    OptionList* optionList() const { return _options; }
    QToolButton* sendButton() const { return _send; }
    QToolButton* attachButton() const { return _attach; }
    QToolButton* emojiButton() const { return _emoji; }
    const QList<GroupParticipant>& participants() const { return _participants; }

    void send();
    void toggleEmojiPanel();
    void chooseEmoji(const QString& emoji);
    void chooseSuggestion(const GroupParticipant& participant);
    // Places the suggestion list above the composer; the page calls it on resizes.
    void placeSuggestions();

signals:
    // The attachment button was pressed; the attachment menu answers it.
    void attachRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshParticipants();
    void trackWord();
    void refreshSuggestions();

    Conversation& _conversation;
    ItemScrollController* _scrollController;
    ComposerField* _field = nullptr;
    QToolButton* _emoji = nullptr;
    QToolButton* _send = nullptr;
    QToolButton* _attach = nullptr;
    QWidget* _emojiPanel = nullptr;
    QPointer<OptionList> _options;
    QList<GroupParticipant> _participants;
    bool _canSend = false;
    bool _showEmojiPanel = false;
    bool _showSuggestions = false;
    std::optional<mention::LengthMap> _selectedWord;
    QString _pattern = mention::kTrigger;
    Subscription _focusSubscription;
};

} // namespace vx
