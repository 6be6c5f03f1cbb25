/*
 * Finds the home's query in the messages held by the conversations and draws the results as list
 * rows. A search gathers the findable messages into one flat corpus, filters it down to a list of
 * indexes, and turns the newest of those into rows with their first hit. Corpus and indexes stay
 * between keystrokes, and the indexes mean something only for the corpus they were made from. The
 * snippet function cuts a line around a hit; the delegate reads such a line from the model and
 * paints it, leaving conversation rows to another delegate.
 */
#include "ui/find/home_search.h"

#include "models/conversation.h"
#include "models/message.h"
#include "ui/item_roles.h"
#include "ui/theme.h"
#include "util/time_format.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>

namespace vx {

namespace {

constexpr int kHeaderHeight = 32;
// Fits the fixed layout in paint(): 8 above, two lines of 20 with 4 between them, 8 below. Change
// them together.
constexpr int kMessageHeight = 60;
constexpr int kMoreHeight = 32;
constexpr int kPadding = 16;

bool isSpace(QChar c)
{
    return c.isSpace() || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

} // namespace

// With 80 characters allowed, a match of 5 at 100 in a text of 200 gets (80 - 5) / 3 = 25
// characters before it, so the cut runs from 75 to 155. At 190 the text ends first, and the start
// moves back from 165 to 120.
Snippet snippetAround(const QString& text, FindHit hit, int maxChars)
{
    const int size = static_cast<int>(text.size());
    const int start = std::clamp(hit.start, 0, size);
    const int length = std::clamp(hit.length, 0, size - start);
    // Some words before the match, the rest after it.
    const int before = std::max(0, std::min(start, (maxChars - length) / 3));
    int from = start - before;
    // A match longer than `maxChars` is still kept whole.
    const int to = std::min(size, std::max(start + length, from + maxChars));
    // Near the end of the text, more of what comes before.
    if (to - from < maxChars) from = std::max(0, to - maxChars);
    // Never split a pair of UTF-16 units.
    if (from > 0 && text.at(from).isLowSurrogate()) --from;
    Snippet out;
    if (from > 0) out.text += QChar(0x2026);
    bool lastSpace = false;
    for (int i = from; i < to; ++i) {
        // Measured in the output, since an ellipsis and dropped spaces shift it: in "Hi", two line
        // breaks and "Bob", the match "Bob" stands at 4 but is marked at 3.
        if (i == start) out.markStart = static_cast<int>(out.text.size());
        const QChar c = text.at(i);
        const bool space = isSpace(c) || c.category() == QChar::Other_Control;
        // Runs of white space shrink only outside the match. Inside it each character is kept, so
        // the mark covers the match at its full length.
        if (space && lastSpace && (i < start || i >= start + length)) continue;
        out.text += space ? QChar(u' ') : c;
        lastSpace = space;
        if (i + 1 == start + length) out.markLength = static_cast<int>(out.text.size()) - out.markStart;
    }
    if (to < size) out.text += QChar(0x2026);
    return out;
}

// Replaces the corpus, so indexes from an earlier one must not be used afterwards. The fold cache
// stays, and messages it already knows are not folded again.
void MessageSearch::gather(const QList<Conversation*>& conversations, qsizetype held)
{
    _corpus.clear();
    _corpus.reserve(static_cast<size_t>(held));
    for (Conversation* conversation : conversations) {
        for (const auto& message : conversation->messages) {
            if (message->isStatus || findableText(*message).isEmpty()) continue;
            _corpus.push_back({conversation, message, _folds.of(message).folded, message->creationTime});
        }
    }
    _held = held;
    _from = conversations;
}

const QList<MessageMatch>& MessageSearch::search(const QList<Conversation*>& conversations, const QString& query)
{
    const QString folded = foldQuery(query.trimmed());
    _shown.clear();
    // Happens for white space alone, which is trimmed away. The corpus is kept, so the next letter
    // need not gather again.
    if (folded.isEmpty()) {
        _query.clear();
        _candidates.clear();
        return _shown;
    }
    // A message that came or went since the last key: everything is looked at again.
    qsizetype held = 0;
    for (const Conversation* conversation : conversations)
        held += conversation->messages.size();
    // Only the total and the list of conversations are compared; a change that leaves both alike
    // needs reset() first.
    const bool same = held == _held && conversations == _from;
    if (!same) gather(conversations, held);

    // A text that holds "hello" also holds "hel", so the earlier candidates are enough. They are
    // indexes, hence the need for the same corpus.
    const bool narrowing = same && !_query.isEmpty() && folded.startsWith(_query);
    const auto holds = [this, &folded](int at) {
        const QString& text = _corpus[static_cast<size_t>(at)].folded;
        return text.size() >= folded.size() && text.contains(folded);
    };
    std::vector<int> next;
    if (narrowing) {
        for (const int at : _candidates)
            if (holds(at)) next.push_back(at);
    } else {
        for (int at = 0; at < static_cast<int>(_corpus.size()); ++at)
            if (holds(at)) next.push_back(at);
    }
    _candidates = std::move(next);
    _query = folded;

    // The newest first; only the rows shown are put in order.
    std::vector<int> newest(std::min<size_t>(kMaxRows, _candidates.size()));
    // With 5000 matches only the newest 100 are sorted out. `_candidates` itself stays complete,
    // because the next longer query filters it and more() counts it.
    std::partial_sort_copy(_candidates.begin(), _candidates.end(), newest.begin(), newest.end(), [this](int a, int b) {
        return _corpus[static_cast<size_t>(a)].time > _corpus[static_cast<size_t>(b)].time;
    });
    for (const int at : newest) {
        const Entry& e = _corpus[static_cast<size_t>(at)];
        // Goes through the cache, not the corpus copy, because the hit needs the source offsets. A
        // message whose text no longer holds the query gets no row.
        const QList<FindHit> hits = findHits(_folds.of(e.message), folded, 1);
        if (!hits.isEmpty()) _shown.append({e.conversation, e.message, hits.first()});
    }
    return _shown;
}

void MessageSearch::reset()
{
    _corpus.clear();
    // No count of messages can be -1, so the next search gathers even for an empty list of
    // conversations.
    _held = -1;
    _from.clear();
    _query.clear();
    _candidates.clear();
    _shown.clear();
}

SearchRowDelegate::SearchRowDelegate(QStyledItemDelegate* conversations, QObject* parent)
    : QStyledItemDelegate(parent), _conversations(conversations)
{
    // The conversation rows change height with the text size: the list hears it through this one.
    connect(_conversations, &QAbstractItemDelegate::sizeHintChanged, this, &QAbstractItemDelegate::sizeHintChanged);
}

void SearchRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int kind = index.data(item_role::rowKind).toInt();
    // An index without this role reads as 0, which is `conversation`, so plain rows go to the
    // other delegate here and in sizeHint().
    if (kind == search_row::conversation) {
        _conversations->paint(painter, option, index);
        return;
    }
    QPainter& p = *painter;
    p.save();
    const QRect r = option.rect;
    const bool current = option.state & QStyle::State_Selected || option.state & QStyle::State_HasFocus;
    p.fillRect(r, kind == search_row::message && current ? theme::kRowSelected : theme::kRowPlain);
    QFont font = option.font;
    const QRect inner = r.adjusted(kPadding, 0, -kPadding, 0);
    if (kind == search_row::header || kind == search_row::more) {
        font.setPixelSize(13);
        font.setWeight(kind == search_row::header ? QFont::DemiBold : QFont::Normal);
        p.setFont(font);
        p.setPen(theme::kDarkGrey);
        p.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());
        p.restore();
        return;
    }
    // Name and date on the first line, the snippet below.
    const QString name = index.data(item_role::matchName).toString();
    const QString date = index.data(item_role::matchDate).toString();
    const Snippet snippet = index.data(item_role::matchSnippet).value<Snippet>();
    const int top = r.top() + 8;
    const int lineH = 20;
    font.setPixelSize(12);
    p.setFont(font);
    const QFontMetricsF dateMetrics(font);
    const qreal dateWidth = dateMetrics.horizontalAdvance(date);
    p.setPen(theme::kGrey);
    p.drawText(QRectF(inner.right() - dateWidth, top, dateWidth, lineH), Qt::AlignRight | Qt::AlignVCenter, date);
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    p.setPen(theme::kPrimaryText);
    const QFontMetricsF nameMetrics(font);
    const qreal nameWidth = inner.width() - dateWidth - 8;
    p.drawText(QRectF(inner.left(), top, nameWidth, lineH), Qt::AlignLeft | Qt::AlignVCenter,
               nameMetrics.elidedText(name, Qt::ElideRight, nameWidth));

    // The snippet in three runs: before the match, the match on its mark, after it.
    font.setPixelSize(14);
    font.setWeight(QFont::Normal);
    QFont strong = font;
    strong.setWeight(QFont::Bold);
    const QString head = snippet.text.left(snippet.markStart);
    const QString mark = snippet.text.mid(snippet.markStart, snippet.markLength);
    const QString tail = snippet.text.mid(snippet.markStart + snippet.markLength);
    const QFontMetricsF plain(font);
    const QFontMetricsF bold(strong);
    const qreal y = top + lineH + 4;
    const qreal right = inner.right();
    qreal x = inner.left();
    // A long beginning is cut at its left so that the match shows.
    const qreal markWidth = bold.horizontalAdvance(mark);
    // The match and the first 8 characters after it get their width first, the beginning what is
    // left: of 300 pixels, with 60 for the match and 50 for those characters, it may use 190.
    const qreal room = std::max<qreal>(0, inner.width() - markWidth - plain.horizontalAdvance(tail.left(8)));
    const QString shownHead = plain.elidedText(head, Qt::ElideLeft, room);
    p.setFont(font);
    p.setPen(theme::kBodyText);
    const qreal headWidth = plain.horizontalAdvance(shownHead);
    p.drawText(QRectF(x, y, headWidth + 1, lineH), Qt::AlignLeft | Qt::AlignVCenter, shownHead);
    x += headWidth;
    if (!mark.isEmpty()) {
        const qreal w = std::min(markWidth, right - x);
        p.fillRect(QRectF(x, y + 1, w, lineH - 2), theme::kPending);
        p.setFont(strong);
        p.setPen(theme::kPrimaryText);
        p.drawText(QRectF(x, y, w, lineH), Qt::AlignLeft | Qt::AlignVCenter, bold.elidedText(mark, Qt::ElideRight, w));
        x += w;
    }
    if (x < right) {
        p.setFont(font);
        p.setPen(theme::kBodyText);
        p.drawText(QRectF(x, y, right - x, lineH), Qt::AlignLeft | Qt::AlignVCenter,
                   plain.elidedText(tail, Qt::ElideRight, right - x));
    }
    p.setPen(theme::kDivider);
    // The bottom of a QRect is its last pixel row, so the line falls inside this row.
    p.drawLine(r.left() + kPadding, r.bottom(), r.right(), r.bottom());
    p.restore();
}

QSize SearchRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    switch (index.data(item_role::rowKind).toInt()) {
    case search_row::header:
        return {option.rect.width(), kHeaderHeight};
    case search_row::message:
        return {option.rect.width(), kMessageHeight};
    case search_row::more:
        return {option.rect.width(), kMoreHeight};
    default:
        return _conversations->sizeHint(option, index);
    }
}

} // namespace vx
