#include "ui/widgets/spelling_highlighter.h"

#include "ui/theme.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "util/emoji_runs.h"
#include "util/spell_checker.h"

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace vx {

SpellingHighlighter::SpellingHighlighter(QPlainTextEdit* editor, SpellChecker* checker)
    : QSyntaxHighlighter(static_cast<QObject*>(editor)), _editor(editor)
{
    // Connected before the highlighter's own: the edit is known when its block is drawn.
    connect(editor->document(), &QTextDocument::contentsChange, this, &SpellingHighlighter::noteEdit);
    connect(editor, &QPlainTextEdit::cursorPositionChanged, this, &SpellingHighlighter::cursorMoved);
    setDocument(editor->document());
    setChecker(checker);
}

void SpellingHighlighter::setChecker(SpellChecker* checker)
{
    if (_checker == checker) return;
    disconnect(_ready);
    _checker = checker;
    if (checker) {
        _ready = connect(checker, &SpellChecker::ready, this, &SpellingHighlighter::rehighlight);
        checker->load();
    }
    rehighlight();
}

QTextCharFormat SpellingHighlighter::misspelledFormat()
{
    QTextCharFormat format;
    // Drawn as the style draws spelling marks (a wavy line), and told to screen readers as such.
    format.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
    format.setUnderlineColor(theme::kSpellUnderline);
    return format;
}

void SpellingHighlighter::noteEdit(int position, int removed, int added)
{
    // One key adds or removes one character (two for a surrogate pair); a
    // paste or a restored draft is checked whole at once.
    const bool keystroke = (added > 0 && added <= 2 && removed == 0) || (removed > 0 && removed <= 2 && added == 0);
    _typingAt = keystroke ? position + added : -1;
}

void SpellingHighlighter::cursorMoved()
{
    if (!_editor || _typingAt < 0 || _editor->textCursor().position() == _typingAt) return;
    _typingAt = -1;
    if (_heldAt < 0) return;
    const QTextBlock block = document()->findBlock(_heldAt);
    _heldAt = -1;
    if (block.isValid()) rehighlightBlock(block);
}

void SpellingHighlighter::highlightBlock(const QString& text)
{
    // Every key checks its block again: a block longer than a message
    // usually is (a large paste) goes unchecked rather than slowing typing.
    if (text.size() > kMaxCheckedBlock) return;
    // Emoji are drawn from the colour font, also where the text font has a
    // plain glyph of its own for them.
    const QList<EmojiRun> runs = emojiRuns(text);
    if (!runs.isEmpty()) {
        QTextCharFormat emoji;
        emoji.setFontFamilies(emojiFont(12).families());
        for (const EmojiRun& run : runs)
            setFormat(run.start, run.length, emoji);
    }
    if (!_checker || !_checker->isReady() || text.size() > kMaxCheckedBlock) return;
    const int base = currentBlock().position();
    if (_heldAt >= base && _heldAt <= base + int(text.size())) _heldAt = -1;
    const QTextCharFormat misspelled = misspelledFormat();
    for (const SpellingWord& w : spellingWords(text)) {
        const int end = base + w.start + w.length;
        if (end == _typingAt) {
            _heldAt = end;
            continue;
        }
        if (!_checker->isCorrect(QStringView(text).mid(w.start, w.length))) setFormat(w.start, w.length, misspelled);
    }
}

void SpellingHighlighter::offerCorrections(QMenu& menu, int position)
{
    if (!_checker || !_checker->isReady() || !document()) return;
    const QTextBlock block = document()->findBlock(position);
    if (!block.isValid()) return;
    const QString text = block.text();
    const int inBlock = position - block.position();
    for (const SpellingWord& w : spellingWords(text)) {
        if (inBlock < w.start || inBlock > w.start + w.length) continue;
        const QString word = text.mid(w.start, w.length);
        if (_checker->isCorrect(word)) return;
        QAction* first = menu.actions().isEmpty() ? nullptr : menu.actions().first();
        const QStringList corrections = _checker->suggestions(word);
        const int start = block.position() + w.start;
        for (const QString& correction : corrections) {
            QString label = correction;
            auto* action = new QAction(label.replace(QLatin1Char('&'), QStringLiteral("&&")), &menu);
            QFont bold = action->font();
            bold.setBold(true);
            action->setFont(bold);
            connect(action, &QAction::triggered, this,
                    [this, start, word, correction] { replace(start, word, correction); });
            menu.insertAction(first, action);
        }
        if (corrections.isEmpty()) {
            auto* none = new QAction(tr("No suggestions"), &menu);
            none->setEnabled(false);
            menu.insertAction(first, none);
        }
        if (first) menu.insertSeparator(first);
        return;
    }
}

void SpellingHighlighter::replace(int start, const QString& word, const QString& correction)
{
    if (!_editor) return;
    QTextCursor cursor(document());
    cursor.setPosition(start);
    cursor.setPosition(start + int(word.size()), QTextCursor::KeepAnchor);
    // The text may have changed since the menu opened: only the same word is replaced.
    if (cursor.selectedText() != word) return;
    cursor.beginEditBlock();
    cursor.insertText(correction);
    cursor.endEditBlock();
    _editor->setTextCursor(cursor);
}

} // namespace vx
