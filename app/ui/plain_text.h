#pragma once

#include <QString>

class QWidget;

// Text that came from the phone, a contact or a server is shown as the
// characters it holds, never as markup. Labels get that from the theme's
// factories (theme::label, theme::textLabel), which make every label
// Qt::PlainText; tooltips, which Qt always inspects for rich text, get it from
// plainToolTip() here.
namespace vx::ui {

// The longest tooltip shown, in characters; longer text is cut with an ellipsis.
inline constexpr int kToolTipMaxChars = 500;

// A tooltip that shows `text` as plain characters: text that Qt would take for
// rich text (Qt::mightBeRichText) is escaped and wrapped in a paragraph, so its
// tags show as written and load nothing; other text is left as it is. Cut to
// kToolTipMaxChars.
QString plainToolTip(const QString& text);
// widget->setToolTip(plainToolTip(text)), unless it already shows that.
void setPlainToolTip(QWidget* widget, const QString& text);

// Whether `tip` shows as plain characters: Qt does not take it for rich text,
// or it is an escaped paragraph as plainToolTip() makes it (no tag other than
// <p> and <br />).
bool isPlainToolTip(const QString& tip);

// A name on one line: line and paragraph breaks and other control characters
// become spaces.
QString oneLine(const QString& text);

// A received name for a label of its own: on one line and cut with an
// ellipsis to `maxChars` characters, so that no name widens its screen past
// the window.
QString shownName(const QString& text, int maxChars = 100);

// `text` without its bidirectional control characters (embeddings,
// overrides, isolates and marks), for a received name painted on its own: it
// shows in the order it is stored, so "holiday_\u202Egpj.sh" cannot pass
// for a picture. Letters keep their natural direction.
QString withoutBidiControls(const QString& text);

// `text` between the bidirectional isolates FSI and PDI, so that a direction
// override inside it (U+202E) cannot turn the text around it.
QString isolated(const QString& text);

// A received name inside a sentence of the program (a warning, a question):
// on one line, without any bidirectional control character (so that it shows
// in the order it is stored: "photo\u202Egpj.sh" shows as "photogpj.sh"), cut
// in the middle to at most `maxChars` characters so that its end (a file's
// extension) stays visible, and isolated.
QString quotedName(const QString& text, int maxChars = 80);

} // namespace vx::ui
