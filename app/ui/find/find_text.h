#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <memory>

namespace vx {

class Message;

// A text folded for finding: lower case, without accents and with compatibility
// forms unpacked ("É" and "e" alike, "ﬁ" as "fi"), and for each folded
// character the offset of the character of the text it came from.
struct FoldedText {
    QString folded;
    QList<int> origin; // empty when every folded character stands at its own offset
    int sourceLength = 0;

    int originOf(int foldedOffset) const;
};

// Only this much of a message's text is looked at: a text of any length costs
// a bounded fold and a bounded search.
inline constexpr int kMaxFindChars = 4096;

FoldedText foldForFind(const QString& text, int maxChars = kMaxFindChars);
// The query folded the same way; white space at its ends is kept.
QString foldQuery(const QString& query);

// One occurrence of the query in a message's text, in offsets of that text.
struct FindHit {
    int start = 0;
    int length = 0;
    bool operator==(const FindHit&) const = default;
};

// What a bubble marks of a find: the occurrences in its text and which of
// them is the current one (-1 for none).
struct FindMarks {
    QList<FindHit> hits;
    int current = -1;
    bool operator==(const FindMarks&) const = default;
};

// Every occurrence of a folded query in a folded text, in reading order, at
// most `limit` of them.
QList<FindHit> findHits(const FoldedText& text, const QString& foldedQuery, int limit = 64);

// The text of a message that its bubble shows and a find looks at: the text,
// or a file's caption.
const QString& findableText(const Message& message);

// The folded texts of messages, made once per message and text and kept while
// the message lives: a keystroke folds nothing it folded before.
class FoldCache {
public:
    const FoldedText& of(const std::shared_ptr<Message>& message);
    int size() const { return static_cast<int>(_entries.size()); }

private:
    struct Entry {
        std::weak_ptr<Message> message;
        QString source; // shares the message's text, to tell it changed
        FoldedText text;
    };
    void prune();

    QHash<const Message*, Entry> _entries;
    int _pruneAt = 1024;
};

} // namespace vx
