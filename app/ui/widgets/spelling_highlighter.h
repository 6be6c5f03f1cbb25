#pragma once

#include <QPointer>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

class QMenu;
class QPlainTextEdit;

namespace vx {

class SpellChecker;

// Draws a red wavy line under the misspelled words of a text field and offers
// corrections for them in the field's context menu. The word still being
// typed (the cursor at its end, right after a key) is left alone until the
// cursor leaves it.
class SpellingHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    static constexpr int kMaxCheckedBlock = 10000; // characters of one paragraph

    SpellingHighlighter(QPlainTextEdit* editor, SpellChecker* checker);

    // Checks with another dictionary (none: nothing is underlined).
    void setChecker(SpellChecker* checker);
    SpellChecker* checker() const { return _checker; }

    // The format of a misspelled word.
    static QTextCharFormat misspelledFormat();

    // When the document's `position` lies in a misspelled word: puts its
    // corrections ("No suggestions" when there are none) at the top of `menu`;
    // choosing one replaces the word in one step that Undo takes back.
    void offerCorrections(QMenu& menu, int position);

protected:
    void highlightBlock(const QString& text) override;

private:
    void noteEdit(int position, int removed, int added);
    void cursorMoved();
    void replace(int start, const QString& word, const QString& correction);

    QPointer<QPlainTextEdit> _editor;
    QPointer<SpellChecker> _checker;
    QMetaObject::Connection _ready;
    int _typingAt = -1; // where the last keystroke left the cursor, while a word may be in the making
    int _heldAt = -1;   // the end of the word left unchecked there
};

} // namespace vx
