#pragma once

#include <QFont>
#include <QList>
#include <QSizeF>
#include <QString>

namespace vx {

// Fillers that reserve room for the time line at the end of the last text line.
QString receivedFiller(); // 19 spaces and a narrow no-break space
QString sentFiller();     // 22 spaces and a narrow no-break space

// A text as it is laid out: explicit line breaks become line separators, and a
// run of more than kLongestUnbroken characters without white space gets a
// zero-width space after every kLongestUnbroken of them. Such a run is wider
// than any bubble and wraps anyway; the breaks keep the cost of wrapping it in
// proportion to its length (one unbroken word otherwise costs in proportion to
// the square of it). Offsets convert between the text and the laid-out text.
struct LaidOutText {
    static constexpr int kLongestUnbroken = 200;

    QString text;
    QList<int> breaks; // offsets in the text before which a zero-width space goes

    int toLayout(int offset) const;
    int fromLayout(int position) const;
};
LaidOutText laidOutText(const QString& text);

// Lays a text out within maxWidth in the given font and returns the width of
// its longest line and its height.
QSizeF measureText(const QString& text, const QFont& font, double maxWidth);

// Where the time of a bubble goes. The text is measured alone (A) and with the
// filler (B); when the filler makes it wider or taller, and the text already
// spans more than one line (20 pixels high at 14 pixels, in proportion at
// other font sizes), the time gets a line of its own.
struct TextTimeLayout {
    QSizeF textAlone;
    QSizeF withFiller;
    bool grows = false;
    bool below = false;
    QString shown; // the text followed by "\n" or by the filler
};
TextTimeLayout layoutTextTime(const QString& text, const QString& filler, const QFont& font, double maxWidth);

} // namespace vx
