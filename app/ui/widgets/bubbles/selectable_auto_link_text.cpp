/*
 * Shows a read-only text whose links open on a short press and whose characters can be selected
 * and copied. Selection, find hits and links are offsets in the message text, while the layout
 * holds a copy with extra break characters, so offsets pass through toLayout and fromLayout on the
 * way in and out. One layout serves measuring, painting and hit testing, which is why these first
 * call relayout with the width they need. A press records an anchor and a link, a drag moves the
 * cursor and drops the link, and the release opens the link if it is still held.
 */
#include "ui/widgets/bubbles/selectable_auto_link_text.h"

#include "ui/plain_text.h"
#include "util/time_source.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTextOption>
#include <algorithm>

namespace vx {

void SelectableAutoLinkText::applyLinkFormats()
{
    QList<QTextLayout::FormatRange> formats;
    for (const auto& run : _runs) {
        if (!run.isLink) continue;
        QTextLayout::FormatRange range;
        range.start = _laidOut.toLayout(run.start);
        // Both ends are mapped, since breaks inside a link lengthen it in the layout: a link at 10
        // with 100 characters and one break at 60 runs from 10 to 111, a length of 101.
        range.length = _laidOut.toLayout(run.start + static_cast<int>(run.text.size())) - range.start;
        range.format.setForeground(linkColor());
        formats.append(range);
    }
    _layout.setFormats(formats);
}

LinkStop::LinkStop(QString link, std::function<void(const QString&)> open, QWidget* parent)
    : QWidget(parent), _link(std::move(link)), _open(std::move(open))
{
    setObjectName(QStringLiteral("linkStop"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Reached with the arrow keys inside a focused message, not with Tab.
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Link, ") + ui::oneLine(_link));
}

void LinkStop::activate()
{
    // Calling an empty std::function would throw.
    if (_open) _open(_link);
}

SelectableAutoLinkText::SelectableAutoLinkText(const QString& text, OnTap onTap, const QFont& font, const QColor& color,
                                               QWidget* parent)
    : QWidget(parent), _text(text), _onTap(std::move(onTap)), _font(font), _color(color)
{
    _runs = auto_link::splitRuns(text);
    int links = 0;
    for (auto& run : _runs) {
        // Clearing the flag here is enough to make a link plain text: the formats, the stops and
        // linkAt all skip runs without it. With 101 links the last one loses it.
        if (run.isLink && ++links > kMaxLinks) run.isLink = false;
    }
    _laidOut = laidOutText(text);
    _layout.setText(_laidOut.text);
    _layout.setFont(font);
    QTextOption option;
    // The same wrap mode as measureText, so that a text measured there breaks into the same lines
    // here at the same font and width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    _layout.setTextOption(option);
    // The text and its links take the colours of the scheme in force, again after each change.
    theme::follow(this, [this, live = theme::liveColor(color)] {
        _color = live();
        applyLinkFormats();
        update();
    });
    if (_onTap) {
        for (const auto& run : _runs)
            if (run.isLink) _linkStops << new LinkStop(run.text, _onTap, this);
    }
    // Moves must arrive without a button held for the pointer to change shape over a link.
    setMouseTracking(true);
    // Copy and Select All need the focus, which a click gives; losing it clears the selection.
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void SelectableAutoLinkText::relayout(double width) const
{
    // Breaking lines costs time in the length of the text, so a repeated width returns at once.
    // The initial -1 matches no real width, so the first call does the work.
    if (width == _laidOutWidth) return;
    _laidOutWidth = width;
    ++_layoutCount;
    double w = 0, h = 0;
    _layout.beginLayout();
    for (QTextLine line = _layout.createLine(); line.isValid(); line = _layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, h));
        w = std::max(w, line.naturalTextWidth());
        h += line.height();
    }
    _layout.endLayout();
    _laidOutSize = {w, h};
}

// Leaves the layout broken at maxWidth, not at the widget's width, until another method lays it
// out again.
QSizeF SelectableAutoLinkText::layoutFor(double maxWidth)
{
    relayout(maxWidth);
    return _laidOutSize;
}

int SelectableAutoLinkText::heightForWidth(int w) const
{
    relayout(w);
    // Rounded up, as a fraction of a pixel cut off would clip the last line.
    return static_cast<int>(std::ceil(_laidOutSize.height()));
}

QSize SelectableAutoLinkText::sizeHint() const
{
    relayout(std::max(width(), 1));
    return {static_cast<int>(std::ceil(_laidOutSize.width())), static_cast<int>(std::ceil(_laidOutSize.height()))};
}

void SelectableAutoLinkText::resizeEvent(QResizeEvent*)
{
    relayout(width());
    placeLinkStops();
}

// Reads the lines as they stand, so the layout must already be at the widget's width; resizeEvent
// sees to that.
void SelectableAutoLinkText::placeLinkStops()
{
    int k = 0;
    for (const auto& run : _runs) {
        // The stops were made in run order from the same link runs, so counting links pairs each
        // with its stop. Without a tap handler there are no stops and nothing is placed.
        if (!run.isLink || k >= _linkStops.size()) continue;
        LinkStop* stop = _linkStops.at(k++);
        const int from = _laidOut.toLayout(run.start);
        const int to = _laidOut.toLayout(run.start + static_cast<int>(run.text.size()));
        const QTextLine line = _layout.lineForTextPosition(from);
        if (!line.isValid()) continue;
        // A link that wraps is covered only up to the end of its first line.
        const int end = std::min(to, line.textStart() + line.textLength());
        const double x1 = line.cursorToX(from), x2 = line.cursorToX(end);
        // In right-to-left text the end lies left of the start, hence the minimum and the absolute
        // width.
        stop->setGeometry(QRectF(std::min(x1, x2), line.y(), std::abs(x2 - x1), line.height()).toAlignedRect());
    }
}

void SelectableAutoLinkText::paintEvent(QPaintEvent* event)
{
    relayout(width());
    QPainter p(this);
    // With a clip the layout draws only the lines in it: a long text that
    // reaches past the view costs no more to paint than the part on screen.
    p.setClipRect(event->rect());
    p.setPen(_color);
    QList<QTextLayout::FormatRange> selections;
    addFindMarks(selections);
    if (_anchor >= 0 && _cursor >= 0 && _anchor != _cursor) {
        QTextLayout::FormatRange sel;
        sel.start = _laidOut.toLayout(std::min(_anchor, _cursor));
        sel.length = _laidOut.toLayout(std::max(_anchor, _cursor)) - sel.start;
        sel.format.setBackground(palette().highlight());
        sel.format.setForeground(palette().highlightedText());
        selections.append(sel);
    }
    _layout.draw(&p, QPointF(0, 0), selections);
}

void SelectableAutoLinkText::setFindMarks(const FindMarks& marks)
{
    if (marks == _findMarks) return;
    _findMarks = marks;
    update();
}

void SelectableAutoLinkText::addFindMarks(QList<QTextLayout::FormatRange>& ranges) const
{
    const int end = selectableEnd();
    for (qsizetype i = 0; i < _findMarks.hits.size(); ++i) {
        const FindHit& hit = _findMarks.hits.at(i);
        const int from = std::clamp(hit.start, 0, end);
        // A hit is cut at the selectable end: with the end at 50, a hit at 48 of length 5 marks 48
        // to 50, and one at 52 shrinks to nothing and is skipped.
        const int to = std::clamp(hit.start + hit.length, from, end);
        if (to <= from) continue;
        QTextLayout::FormatRange range;
        range.start = _laidOut.toLayout(from);
        range.length = _laidOut.toLayout(to) - range.start;
        QColor mark = theme::kPending;
        if (i != _findMarks.current) mark.setAlpha(90);
        range.format.setBackground(mark);
        ranges.append(range);
    }
}

void SelectableAutoLinkText::setSelectableLength(int length)
{
    // Never negative after this, so -1 keeps its meaning of no limit set.
    _selectableLength = std::clamp(length, 0, static_cast<int>(_text.size()));
}

int SelectableAutoLinkText::selectableEnd() const
{
    return _selectableLength < 0 ? static_cast<int>(_text.size()) : _selectableLength;
}

int SelectableAutoLinkText::cursorAt(const QPointF& pos) const
{
    relayout(width());
    for (int i = 0; i < _layout.lineCount(); ++i) {
        const QTextLine line = _layout.lineAt(i);
        // A point below the text counts as on the last line, and one above it as on the first.
        if (pos.y() < line.y() + line.height() || i == _layout.lineCount() - 1) {
            return std::min(_laidOut.fromLayout(line.xToCursor(pos.x())), selectableEnd());
        }
    }
    return 0;
}

const auto_link::Run* SelectableAutoLinkText::linkAt(int cursor) const
{
    for (const auto& run : _runs) {
        if (run.isLink && cursor >= run.start && cursor < run.start + run.text.size()) return &run;
    }
    return nullptr;
}

QString SelectableAutoLinkText::selectedText() const
{
    const int start = std::min(std::min(_anchor, _cursor), selectableEnd());
    const int end = std::min(std::max(_anchor, _cursor), selectableEnd());
    if (_anchor < 0 || _cursor < 0 || start == end) return {};
    // Taken from the message text rather than the layout's copy, so the inserted breaks are not
    // copied and newlines stay newlines.
    return _text.mid(start, end - start);
}

void SelectableAutoLinkText::selectAll()
{
    _anchor = 0;
    _cursor = selectableEnd();
    update();
}

void SelectableAutoLinkText::copy() const
{
    const QString selected = selectedText();
    if (!selected.isEmpty()) QApplication::clipboard()->setText(selected);
}

void SelectableAutoLinkText::mousePressEvent(QMouseEvent* event)
{
    _pressedLink = nullptr;
    // Other buttons leave the selection alone, so the context menu can still copy it.
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const int c = cursorAt(event->position());
    _anchor = _cursor = c;
    _dragging = true;
    _pressedLink = linkAt(c);
    _pressAt = nowMs();
    update();
}

void SelectableAutoLinkText::mouseMoveEvent(QMouseEvent* event)
{
    const int c = cursorAt(event->position());
    setCursor(linkAt(c) && !_dragging ? Qt::PointingHandCursor : Qt::IBeamCursor);
    if (_dragging && (event->buttons() & Qt::LeftButton)) {
        _cursor = c;
        // Dragging back to the anchor does not restore the link.
        if (_cursor != _anchor) _pressedLink = nullptr; // a drag selects, it does not open
        update();
    }
}

void SelectableAutoLinkText::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    _dragging = false;
    const auto* link = _pressedLink;
    _pressedLink = nullptr;
    if (!link || nowMs() - _pressAt >= kLongPressMs) return;
    // Runs are compared by address, so releasing on another link with the same text opens nothing.
    if (linkAt(cursorAt(event->position())) != link) return;
    if (_onTap) _onTap(link->text);
}

void SelectableAutoLinkText::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click selects the word under the pointer.
    const int c = cursorAt(event->position());
    int s = c, e = c;
    // In "one two" a click at offset 5 grows to 4 and 7, selecting "two"; at offset 3, on the
    // space, it takes "one" before it.
    while (s > 0 && !_text.at(s - 1).isSpace())
        --s;
    while (e < selectableEnd() && !_text.at(e).isSpace())
        ++e;
    _anchor = s;
    _cursor = e;
    // Keeps the release that ends the double click from opening a link.
    _pressedLink = nullptr;
    update();
}

void SelectableAutoLinkText::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    // Passes other keys on to the parent widget.
    event->ignore();
}

void SelectableAutoLinkText::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copyAction = menu.addAction(tr("Copy"), this, [this] { copy(); });
    copyAction->setEnabled(!selectedText().isEmpty());
    menu.addAction(tr("Select All"), this, [this] { selectAll(); });
    menu.exec(event->globalPos());
}

void SelectableAutoLinkText::focusOutEvent(QFocusEvent* event)
{
    // The context menu takes the focus as a popup; clearing the selection then would leave its
    // Copy with nothing.
    if (event->reason() != Qt::PopupFocusReason) {
        _anchor = _cursor = -1;
        update();
    }
    QWidget::focusOutEvent(event);
}

} // namespace vx
