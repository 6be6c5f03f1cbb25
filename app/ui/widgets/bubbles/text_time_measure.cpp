#include "ui/widgets/bubbles/text_time_measure.h"

#include <QTextLayout>
#include <QTextOption>

namespace vx {

QString receivedFiller()
{
    return QString(19, QLatin1Char(' ')) + QChar(0x202F);
}

QString sentFiller()
{
    return QString(22, QLatin1Char(' ')) + QChar(0x202F);
}

QSizeF measureText(const QString& text, const QFont& font, double maxWidth)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // Explicit line breaks become line separators, as in the drawn text.
    QString laidOut = text;
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(laidOut);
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
    out.below = out.textAlone.height() >= 20 && out.grows;
    out.shown = out.below ? text + QLatin1Char('\n') : text + filler;
    return out;
}

} // namespace vx
