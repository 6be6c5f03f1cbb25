#pragma once

#include "ui/find/find_text.h"

#include <QList>
#include <QString>
#include <QStyledItemDelegate>
#include <memory>
#include <vector>

namespace vx {

class Conversation;
class Message;

// One held message that holds the home's search, with where it does.
struct MessageMatch {
    Conversation* conversation = nullptr;
    std::shared_ptr<Message> message;
    FindHit hit;
};

// A line of a message around a match, white space folded to single spaces,
// and where the match stands in it.
struct Snippet {
    QString text;
    int markStart = 0;
    int markLength = 0;
    bool operator==(const Snippet&) const = default;
};

// At most `maxChars` of the text around `hit`, with an ellipsis where the
// line was cut.
Snippet snippetAround(const QString& text, FindHit hit, int maxChars = 80);

// The messages held in the given conversations that hold a query, without
// regard to case or accents, newest first. A query that only grew at its end
// looks again only at the messages that matched the shorter one.
class MessageSearch {
public:
    static constexpr int kMaxRows = 100;

    // The newest matches, at most kMaxRows of them.
    const QList<MessageMatch>& search(const QList<Conversation*>& conversations, const QString& query);
    // More messages matched than the rows hold.
    bool more() const { return static_cast<qsizetype>(_candidates.size()) > _shown.size(); }
    // The conversations or their messages changed: the next search looks at everything.
    void reset();

private:
    // What is searched: every findable message held, with its folded text
    // (shared with the fold cache), made again when what is held changed.
    struct Entry {
        Conversation* conversation;
        std::shared_ptr<Message> message;
        QString folded;
        qint64 time;
    };
    void gather(const QList<Conversation*>& conversations, qsizetype held);

    FoldCache _folds;
    std::vector<Entry> _corpus;
    qsizetype _held = -1; // messages held when the corpus was made
    QList<Conversation*> _from;
    QString _query;               // folded
    std::vector<int> _candidates; // in _corpus, every entry that holds the query
    QList<MessageMatch> _shown;
};

// The rows of the home's list beyond the conversations.
namespace search_row {
// item_role::rowKind: what a row is.
enum Kind { conversation = 0, header = 1, message = 2, more = 3 };
} // namespace search_row

// Paints the conversation rows as ConversationRowDelegate does, and the
// section header, the message rows (name, date, the snippet with its match
// marked) and the note that more matched.
class SearchRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    SearchRowDelegate(QStyledItemDelegate* conversations, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QStyledItemDelegate* _conversations;
};

} // namespace vx
