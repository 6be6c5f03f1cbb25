#include "ui/plain_text.h"

#include <QTextDocument>
#include <QWidget>

namespace vx::ui {

namespace {

bool isBidiControl(char16_t c)
{
    return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Cut to `max` characters without splitting a surrogate pair.
QString cutEnd(const QString& text, int max)
{
    if (text.size() <= max) return text;
    int keep = max - 1;
    if (keep > 0 && text.at(keep - 1).isHighSurrogate()) --keep;
    return text.left(keep) + QChar(0x2026);
}

} // namespace

QString plainToolTip(const QString& text)
{
    QString cut = cutEnd(text, kToolTipMaxChars);
    if (!Qt::mightBeRichText(cut)) return cut;
    return Qt::convertFromPlainText(cut, Qt::WhiteSpaceNormal);
}

void setPlainToolTip(QWidget* widget, const QString& text)
{
    const QString tip = plainToolTip(text);
    if (widget->toolTip() != tip) widget->setToolTip(tip);
}

bool isPlainToolTip(const QString& tip)
{
    if (!Qt::mightBeRichText(tip)) return true;
    QString rest = tip;
    rest.remove(QStringLiteral("<p>")).remove(QStringLiteral("</p>")).remove(QStringLiteral("<br>"));
    return !rest.contains(QLatin1Char('<'));
}

QString oneLine(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            c = QLatin1Char(' ');
    }
    return out;
}

QString shownName(const QString& text, int maxChars)
{
    return cutEnd(oneLine(text), maxChars);
}

QString isolated(const QString& text)
{
    return QChar(0x2068) + text + QChar(0x2069);
}

QString withoutBidiControls(const QString& text)
{
    QString out = text;
    out.removeIf([](QChar c) { return isBidiControl(c.unicode()); });
    return out;
}

QString quotedName(const QString& text, int maxChars)
{
    QString name = withoutBidiControls(oneLine(text));
    if (maxChars > 2 && name.size() > maxChars) {
        int head = (maxChars - 1) / 2;
        int tail = maxChars - 1 - head;
        if (head > 0 && name.at(head - 1).isHighSurrogate()) --head;
        if (name.at(name.size() - tail).isLowSurrogate()) --tail;
        name = name.left(head) + QChar(0x2026) + name.right(tail);
    }
    return isolated(name);
}

} // namespace vx::ui
