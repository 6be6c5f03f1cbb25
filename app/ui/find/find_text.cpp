/*
 * Folds text so that a plain search can compare it, then carries each find back to offsets of the
 * text as written. The folding keeps a source offset beside every folded character it writes
 * unless the text is plain ASCII, and the search reads those offsets to place its hits. A query
 * must go through the same folding, or a capital in it would find nothing. The cache folds a
 * message again only when its record or its findable string is a different one.
 */
#include "ui/find/find_text.h"

#include "models/file_data.h"
#include "models/message.h"

#include <algorithm>

namespace vx {

// An offset past the last folded character gives the source length, and a negative one counts as
// 0, so the answer stays within the part that was folded.
int FoldedText::originOf(int foldedOffset) const
{
    if (origin.isEmpty()) return std::clamp(foldedOffset, 0, sourceLength);
    if (foldedOffset >= origin.size()) return sourceLength;
    return origin.at(std::max(0, foldedOffset));
}

namespace {

bool isAsciiRun(const QChar* data, int length)
{
    for (int i = 0; i < length; ++i)
        if (data[i].unicode() >= 0x80) return false;
    return true;
}

} // namespace

FoldedText foldForFind(const QString& text, int maxChars)
{
    FoldedText out;
    const int length = static_cast<int>(std::min<qsizetype>(text.size(), std::max(0, maxChars)));
    out.sourceLength = length;
    const QChar* data = text.constData();
    // Most texts are plain ASCII: lower case is all there is to fold, one to one.
    if (isAsciiRun(data, length)) {
        out.folded.resize(length);
        QChar* to = out.folded.data();
        for (int i = 0; i < length; ++i) {
            const char16_t c = data[i].unicode();
            to[i] = QChar(c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c);
        }
        return out;
    }
    out.folded.reserve(length);
    out.origin.reserve(length);
    for (int i = 0; i < length;) {
        // The ASCII letters of a mixed text fold as in the quick path, without unpacking.
        if (const char16_t c = data[i].unicode(); c < 0x80) {
            out.folded.append(QChar(c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c));
            out.origin.append(i);
            ++i;
            continue;
        }
        // A surrogate pair folds as one character.
        const int width = (data[i].isHighSurrogate() && i + 1 < length && data[i + 1].isLowSurrogate()) ? 2 : 1;
        const QString one(data + i, width);
        const QString unpacked = one.normalized(QString::NormalizationForm_KD);
        for (const QChar c : unpacked) {
            const QChar::Category category = c.category();
            if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing ||
                category == QChar::Mark_SpacingCombining)
                continue;
            // Simple case folding keeps "ß" as it is; people type it "ss".
            const QString lower =
                (c.unicode() == 0xDF || c.unicode() == 0x1E9E) ? QStringLiteral("ss") : QString(c).toCaseFolded();
            for (const QChar l : lower) {
                // Both lists grow together, one origin for each folded character: "Straße" becomes
                // "strasse" with the origins 0, 1, 2, 3, 4, 4, 5.
                out.folded.append(l);
                out.origin.append(i);
            }
        }
        i += width;
    }
    return out;
}

QString foldQuery(const QString& query)
{
    return foldForFind(query, static_cast<int>(query.size())).folded;
}

QList<FindHit> findHits(const FoldedText& text, const QString& foldedQuery, int limit)
{
    QList<FindHit> hits;
    if (foldedQuery.isEmpty()) return hits;
    qsizetype at = 0;
    while (hits.size() < limit) {
        at = text.folded.indexOf(foldedQuery, at, Qt::CaseSensitive);
        if (at < 0) break;
        const int start = text.originOf(static_cast<int>(at));
        // The end is taken from the last character matched, not from the one after it. For "as" in
        // "Straße" that gives start 3 and end 5; the character after is the second "s" of "ß" and
        // would give end 4.
        const int end = text.originOf(static_cast<int>(at + foldedQuery.size() - 1)) + 1;
        // A character that folds into several ("ß" into "ss") is marked whole.
        hits.append({start, std::max(1, end - start)});
        // Hits do not overlap: "aa" in "aaaa" is found at 0 and 2.
        at += foldedQuery.size();
    }
    return hits;
}

const QString& findableText(const Message& message)
{
    static const QString none;
    if (message.isStatus) return none;
    if (message.isFile) return message.fileData && message.fileData->caption ? *message.fileData->caption : none;
    return message.text;
}

// The reference points into the hash: use it before the next call, which may prune or insert and
// so move the entries.
const FoldedText& FoldCache::of(const std::shared_ptr<Message>& message)
{
    const QString& source = findableText(*message);
    auto it = _entries.find(message.get());
    // The same record with the same text (shared, so compared by its storage) is folded already.
    const auto sameRecord = [&](const Entry& e) {
        // A new message can get the address of one that died, so the key alone proves nothing; the
        // owners are compared as well.
        return !e.message.owner_before(message) && !message.owner_before(e.message) && !e.message.expired();
    };
    if (it != _entries.end() && sameRecord(*it) && it->source.constData() == source.constData() &&
        it->source.size() == source.size())
        return it->text;
    if (_entries.size() >= _pruneAt) prune();
    Entry entry{message, source, foldForFind(source)};
    return _entries.insert(message.get(), entry)->text;
}

void FoldCache::prune()
{
    for (auto it = _entries.begin(); it != _entries.end();) {
        if (it->message.expired())
            it = _entries.erase(it);
        else
            ++it;
    }
    // With 1500 entries left the next sweep waits for 3000, so its cost is spread over many
    // inserts.
    _pruneAt = std::max(1024, static_cast<int>(_entries.size()) * 2);
}

} // namespace vx
