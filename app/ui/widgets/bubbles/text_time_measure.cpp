#include "ui/widgets/bubbles/text_time_measure.h"

#include <QTextLayout>
#include <QTextOption>
#include <algorithm>

namespace vx {

QString receivedFiller()
{
    return QString(19, QLatin1Char(' ')) + QChar(0x202F);
}

QString sentFiller()
{
    return QString(22, QLatin1Char(' ')) + QChar(0x202F);
}

int LaidOutText::toLayout(int offset) const
{
    // A break at the offset itself goes before the character there.
    return offset + static_cast<int>(std::upper_bound(breaks.begin(), breaks.end(), offset) - breaks.begin());
}

int LaidOutText::fromLayout(int position) const
{
    // The k-th break sits at breaks[k] + k in the laid-out text; a position on
    // a break maps to the character after it.
    int inserted = 0;
    while (inserted < breaks.size() && breaks[inserted] + inserted < position)
        ++inserted;
    return position - inserted;
}

LaidOutText laidOutText(const QString& text)
{
    LaidOutText out;
    int run = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isSpace()) {
            run = 0;
            continue;
        }
        // Never between the halves of a surrogate pair or before a combining mark.
        if (run >= LaidOutText::kLongestUnbroken && !c.isLowSurrogate() && !c.isMark()) {
            out.breaks.append(i);
            run = 0;
        }
        ++run;
    }
    out.text.reserve(text.size() + out.breaks.size());
    int from = 0;
    for (const int at : out.breaks) {
        out.text += QStringView(text).mid(from, at - from);
        out.text += QChar(0x200B);
        from = at;
    }
    out.text += QStringView(text).mid(from);
    out.text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return out;
}

QSizeF measureText(const QString& text, const QFont& font, double maxWidth)
{
    QTextLayout layout(laidOutText(text).text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    double width = 0, height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(maxWidth);
        line.setPosition(QPointF(0, height));
        width = std::max(width, line.naturalTextWidth());
        height += line.height();
    }
    layout.endLayout();
    return {width, height};
}

TextTimeLayout layoutTextTime(const QString& text, const QString& filler, const QFont& font, double maxWidth)
{
    TextTimeLayout out;
    out.textAlone = measureText(text, font, maxWidth);
    out.withFiller = measureText(text + filler, font, maxWidth);
    out.grows = out.withFiller.width() - out.textAlone.width() > 0.001 ||
                out.withFiller.height() - out.textAlone.height() > 0.001;
    // More than one line: 20 pixels at the normal 14-pixel text, in proportion at other sizes.
    const double oneLine = font.pixelSize() > 0 ? 20.0 * font.pixelSize() / 14.0 : 20.0;
    out.below = out.textAlone.height() >= oneLine && out.grows;
    out.shown = out.below ? text + QLatin1Char('\n') : text + filler;
    return out;
}

} // namespace vx
