#pragma once

#include <QFont>
#include <QSizeF>
#include <QString>

namespace vx {

// Fillers that reserve room for the time line at the end of the last text line.
QString receivedFiller(); // 19 spaces and a narrow no-break space
QString sentFiller();     // 22 spaces and a narrow no-break space

// Lays a text out within maxWidth in the given font and returns the width of
// its longest line and its height.
QSizeF measureText(const QString& text, const QFont& font, double maxWidth);

// Where the time of a bubble goes. The text is measured alone (A) and with the
// filler (B); when the filler makes it wider or taller, and the text already
// spans more than one line, the time gets a line of its own.
struct TextTimeLayout {
    QSizeF textAlone;
    QSizeF withFiller;
    bool grows = false;
    bool below = false;
    QString shown; // the text followed by "\n" or by the filler
};
TextTimeLayout layoutTextTime(const QString& text, const QString& filler, const QFont& font, double maxWidth);

} // namespace vx
