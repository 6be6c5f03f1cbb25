/*
 * Searches a conversation's messages for typed text and steps through the matches, fetching older
 * history when the ones held run out. Typing goes through onQueryChanged() into collect(), which
 * lists matches newest first; next() and previous() move _current over that list. When next() runs
 * past the oldest match, fetchOlder() asks the page for history, and the answer is picked up in
 * onConversationChanged(), which has to be called after each change of the conversation.
 * OlderPageWatch tells that answer from unrelated changes. Matches keep message indexes, so
 * marksFor() is right only once they have been collected again after a change.
 */
#include "ui/find/find_bar.h"

#include "models/conversation.h"
#include "models/message.h"
#include "session/screen_services.h"
#include "ui/theme.h"
#include "ui/widgets/spinner.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>
#include <limits>

namespace vx {

void OlderPageWatch::start(const Conversation& conversation)
{
    const auto& messages = conversation.messages;
    // Messages run newest first, so the last is the oldest. An empty conversation counts as the
    // largest time, which makes a first page that arrives count as older.
    _oldest = messages.isEmpty() ? std::numeric_limits<qint64>::max() : messages.last()->creationTime;
    _answers = conversation.historyAnswers;
}

OlderPageWatch::Outcome OlderPageWatch::after(const Conversation& conversation)
{
    // Other changes (a new message, the group's details, a read mark) come
    // meanwhile: only a page of history answers the request.
    if (conversation.historyAnswers == _answers) return Outcome::Pending;
    _answers = conversation.historyAnswers;
    const auto& messages = conversation.messages;
    const qint64 oldest = messages.isEmpty() ? std::numeric_limits<qint64>::max() : messages.last()->creationTime;
    // With 500 as the oldest time at the start, an answer that brings 420 gives Older and moves
    // the mark to 420; one that leaves 500 gives Ended.
    if (oldest < _oldest) {
        _oldest = oldest;
        return Outcome::Older;
    }
    return Outcome::Ended;
}

namespace {

QToolButton* barButton(const QString& name, const QString& glyph, const QString& accessible, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(QIcon(theme::iconPixmap(glyph, 22, theme::kBlack54)));
    button->setIconSize(QSize(22, 22));
    button->setAutoRaise(true);
    button->setFixedSize(32, 32);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(accessible);
    button->setAccessibleName(accessible);
    // Reachable with Tab, but a click leaves the focus in the search field, so typing can go on.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

} // namespace

// The conversation, link and fold cache are held by reference and must outlive the bar. Of the
// page's callbacks, askOlder is called without a null check and has to be set; the others used
// here are tested first.
FindBar::FindBar(Conversation& conversation, LinkStatus& link, FoldCache& folds, Page page, QWidget* parent)
    : QWidget(parent), _conversation(conversation), _link(link), _folds(folds), _page(std::move(page))
{
    setObjectName(QStringLiteral("findBar"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#findBar { background: white; border-bottom: 1px solid #E0E0E0; }"));
    setFixedHeight(48);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 8, 6);
    row->setSpacing(4);

    _field = new QLineEdit(this);
    _field->setObjectName(QStringLiteral("findField"));
    _field->setPlaceholderText(QStringLiteral("Search in conversation"));
    _field->setAccessibleName(QStringLiteral("Search in conversation"));
    _field->setMaxLength(100);
    _field->setClearButtonEnabled(false);
    auto* icon = _field->addAction(QIcon(theme::iconPixmap(QStringLiteral("search"), 18, theme::kGrey)),
                                   QLineEdit::LeadingPosition);
    icon->setText(QStringLiteral("Search"));
    icon->setToolTip(QStringLiteral("Search"));
    _field->setStyleSheet(QStringLiteral("QLineEdit { background: #F0F0F0; border: none; border-radius: 16px;"
                                         " padding: 5px 8px; font-size: 14px; }"));
    _field->installEventFilter(this);
    connect(_field, &QLineEdit::textChanged, this, &FindBar::onQueryChanged);
    row->addWidget(_field, 1);

    _spinner = new Spinner(18, this);
    _spinner->hide();
    row->addWidget(_spinner);
    _stop = new QPushButton(QStringLiteral("Stop"), this);
    _stop->setObjectName(QStringLiteral("findStop"));
    _stop->setFlat(true);
    _stop->setCursor(Qt::PointingHandCursor);
    _stop->hide();
    connect(_stop, &QPushButton::clicked, this, &FindBar::stop);
    row->addWidget(_stop);

    _count = theme::textLabel(QString(), this);
    _count->setObjectName(QStringLiteral("findCount"));
    _count->setMinimumWidth(72);
    _count->setAlignment(Qt::AlignCenter);
    row->addWidget(_count);

    // Up is older, as the list is drawn: "next" goes up the history.
    _previous = barButton(QStringLiteral("findPrevious"), QStringLiteral("keyboard_arrow_down"),
                          QStringLiteral("Newer match"), this);
    _next =
        barButton(QStringLiteral("findNext"), QStringLiteral("keyboard_arrow_up"), QStringLiteral("Older match"), this);
    _close = barButton(QStringLiteral("findClose"), QStringLiteral("close"), QStringLiteral("Close search"), this);
    connect(_previous, &QToolButton::clicked, this, &FindBar::previous);
    connect(_next, &QToolButton::clicked, this, &FindBar::next);
    connect(_close, &QToolButton::clicked, this, &FindBar::close);
    row->addWidget(_next);
    row->addWidget(_previous);
    row->addWidget(_close);

    // A lost link ends a fetch: the pages asked for would not come.
    _lifeCycleSubscription = _link.onLifeCycle([this](const LifeCycle&) {
        if (_fetching && _link.hasRelay() && !_link.relayUp()) stop();
    });
    hide();
    showCount();
}

void FindBar::open()
{
    show();
    _field->setFocus(Qt::ShortcutFocusReason);
    _field->selectAll();
}

void FindBar::close()
{
    setFetching(false);
    hide();
    _field->clear(); // clears the matches and the marks
    if (_page.closed) _page.closed();
}

void FindBar::stop()
{
    // The flag goes first because showCount() reads it. The matches and the query stay, and next()
    // can fetch again.
    setFetching(false);
    showCount();
}

void FindBar::onQueryChanged(const QString& text)
{
    setFetching(false);
    const QString before = _query;
    // Blank input counts as no query; otherwise the text is folded untrimmed, so spaces at its
    // ends reach foldQuery().
    _query = text.trimmed().isEmpty() ? QString() : foldQuery(text);
    _historyEnded = false;
    _pages = 0;
    // Going from "ab" to "abc" searches only the messages that matched. The empty check is needed
    // because every string starts with an empty one, and narrowing from no matches would find
    // nothing.
    collect(!before.isEmpty() && _query.startsWith(before));
    setCurrent(_matches.isEmpty() ? -1 : 0);
    if (_matches.isEmpty() && !_query.isEmpty()) fetchOlder();
}

void FindBar::collect(bool narrowing)
{
    QList<Match> before;
    before.swap(_matches);
    if (_query.isEmpty()) return;
    const auto add = [this](const std::shared_ptr<Message>& message, int index) {
        const FoldedText& folded = _folds.of(message);
        if (folded.folded.size() < _query.size()) return;
        const QList<FindHit> hits = findHits(folded, _query);
        if (hits.isEmpty()) return;
        // Up the history within a message too: its last occurrence first.
        for (auto it = hits.rbegin(); it != hits.rend(); ++it)
            _matches.append({message, *it, index});
    };
    if (narrowing) {
        // A longer query matches only where the shorter one did.
        const Message* last = nullptr;
        for (const Match& m : std::as_const(before)) {
            // Matches of one message are neighbours, so comparing with the last one is enough to
            // search each message once.
            if (m.message.get() == last) continue;
            last = m.message.get();
            add(m.message, m.index);
        }
        return;
    }
    const auto& messages = _conversation.messages;
    for (qsizetype i = 0; i < messages.size(); ++i)
        add(messages.at(i), static_cast<int>(i));
}

int FindBar::indexOf(const Message* message, int start) const
{
    // A match is known by its message object and start, since its position shifts: one new match
    // at the front turns index 2 into 3.
    for (qsizetype i = 0; i < _matches.size(); ++i)
        if (_matches.at(i).message.get() == message && _matches.at(i).hit.start == start) return static_cast<int>(i);
    return -1;
}

const Message* FindBar::currentMessage() const
{
    return _current >= 0 && _current < _matches.size() ? _matches.at(_current).message.get() : nullptr;
}

void FindBar::setCurrent(int index)
{
    _current = index;
    showCount();
    if (_page.marksChanged) _page.marksChanged();
    const Message* shown = currentMessage();
    if (!shown || !_page.showItem) return;
    const auto& messages = _conversation.messages;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (messages.at(i).get() == shown) {
            _page.showItem(static_cast<int>(i));
            return;
        }
    }
}

void FindBar::next()
{
    if (_query.isEmpty()) return;
    if (_current + 1 < _matches.size()) {
        setCurrent(_current + 1);
        return;
    }
    // At the oldest match held: the history further back, unless it has ended.
    if (!_historyEnded) {
        // Each request from here gets a full allowance of kMaxPages again, so a search that
        // stopped at the limit can go on.
        _pages = 0;
        fetchOlder();
        return;
    }
    if (!_matches.isEmpty()) setCurrent(0);
}

void FindBar::previous()
{
    if (_matches.isEmpty()) return;
    setCurrent(_current > 0 ? _current - 1 : static_cast<int>(_matches.size()) - 1);
}

void FindBar::fetchOlder()
{
    if (_pages >= kMaxPages || _historyEnded) {
        setFetching(false);
        showCount();
        return;
    }
    // The starting point is fixed once per fetch, not per page, and kept as message and start
    // because positions can shift before the answer comes.
    if (!_fetching) {
        const Match* oldest = _matches.isEmpty() ? nullptr : &_matches.last();
        _fetchFrom = oldest ? oldest->message.get() : nullptr;
        _fetchFromStart = oldest ? oldest->hit.start : 0;
    }
    setFetching(true);
    // Must come before the request, so that the answer is compared with the state before it.
    _watch.start(_conversation);
    // A page the list asked for is already on its way: its answer is awaited.
    if (!_page.loading || !_page.loading()) _page.askOlder();
}

void FindBar::onConversationChanged()
{
    if (_query.isEmpty()) return;
    // Taken before collect(), which replaces the list that _current points into. The pointer is
    // only compared afterwards, never read through.
    const Message* was = currentMessage();
    const int wasStart = was ? _matches.at(_current).hit.start : 0;
    collect();
    if (_fetching) {
        const OlderPageWatch::Outcome outcome = _watch.after(_conversation);
        if (outcome == OlderPageWatch::Outcome::Pending) {
            // An unrelated change keeps the fetch running and the same match current at its new
            // position.
            _current = was ? indexOf(was, wasStart) : -1;
            showCount();
            if (_page.marksChanged) _page.marksChanged();
            return;
        }
        if (outcome == OlderPageWatch::Outcome::Older) ++_pages;
        // The first match older than the one the fetch set out from.
        const int from = _fetchFrom ? indexOf(_fetchFrom, _fetchFromStart) : -1;
        // From a starting match at index 4, a page with two more matches makes index 5 current,
        // shown as "6 of 7". Without a starting match the newest one is taken; if the starting
        // match is gone, nothing counts as found.
        const int found =
            _fetchFrom ? (from >= 0 && from + 1 < _matches.size() ? from + 1 : -1) : (_matches.isEmpty() ? -1 : 0);
        if (found >= 0) {
            setFetching(false);
            setCurrent(found);
            return;
        }
        if (outcome == OlderPageWatch::Outcome::Ended) {
            _historyEnded = true;
            setFetching(false);
            // Back round to the newest match, if there is one.
            setCurrent(_matches.isEmpty() ? -1 : 0);
            return;
        }
        _current = was ? indexOf(was, wasStart) : -1;
        if (_pages < kMaxPages) {
            _watch.start(_conversation);
            _page.askOlder();
        } else {
            // At the page limit the fetch stops but _historyEnded stays false, which lets next()
            // resume it.
            setFetching(false);
        }
        showCount();
        if (_page.marksChanged) _page.marksChanged();
        return;
    }
    // Keeps the place without setCurrent(), so an arriving message doesn't scroll the list. If the
    // current match is gone, the newest takes over.
    const int again = was ? indexOf(was, wasStart) : -1;
    _current = again >= 0 ? again : (_matches.isEmpty() ? -1 : 0);
    showCount();
    if (_page.marksChanged) _page.marksChanged();
}

void FindBar::setFetching(bool fetching)
{
    // Turning it off does not recall a page already asked for; its answer is then handled as an
    // ordinary change.
    _fetching = fetching;
    _spinner->setVisible(fetching);
    _stop->setVisible(fetching);
}

void FindBar::showCount()
{
    if (_query.isEmpty())
        _count->setText(QString());
    else if (_matches.isEmpty())
        _count->setText(_fetching ? QString() : QStringLiteral("No results"));
    else
        _count->setText(QStringLiteral("%1 of %2").arg(_current + 1).arg(_matches.size()));
    // The older button stays enabled without matches, since it can still fetch history; the newer
    // one needs a match.
    _previous->setEnabled(!_matches.isEmpty());
    _next->setEnabled(!_query.isEmpty());
}

FindMarks FindBar::marksFor(const Message* message, int index) const
{
    FindMarks marks;
    if (!message) return marks;
    // The matches go up the history: sorted by index.
    auto it =
        std::lower_bound(_matches.cbegin(), _matches.cend(), index, [](const Match& m, int i) { return m.index < i; });
    // With match indexes 0, 0, 3, 3, 7 the search for 3 lands on position 2. If _current is 3,
    // that hit is the second of its message and marks.current becomes 1. The message is compared
    // as well, so a stale index gives no marks.
    for (; it != _matches.cend() && it->index == index && it->message.get() == message; ++it) {
        if (it - _matches.cbegin() == _current) marks.current = static_cast<int>(marks.hits.size());
        marks.hits.append(it->hit);
    }
    return marks;
}

bool FindBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Tested as a bit, since Enter on the numeric pad brings a modifier of its own.
            if (key->modifiers() & Qt::ShiftModifier)
                previous();
            else
                next();
            return true;
        }
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            close();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace vx
