/*
 * Text logic for picking a group member while typing: selectedWord() finds the word ending at the
 * cursor, queryFor() turns it into a search, filter() lists the candidates and insert() writes the
 * chosen name.
 */
#include "ui/widgets/mention/mention_logic.h"

#include <QRegularExpression>

namespace vx::mention {

QList<LengthMap> splitWords(const QString& text)
{
    QList<LengthMap> words;
    int start = 0;
    // Running one step past the last character closes the final word. Two spaces in a row give an
    // empty word between them, and an empty text gives one empty word.
    for (int i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text.at(i).isSpace()) {
            words.append({text.mid(start, i - start), start, i});
            start = i + 1;
        }
    }
    return words;
}

std::optional<LengthMap> selectedWord(const QString& text, int cursor, const QString& pattern)
{
    if (cursor < 0 || pattern.isEmpty()) return std::nullopt;
    const QRegularExpression re(pattern);
    for (const auto& word : splitWords(text)) {
        if (word.end == cursor && re.match(word.str.toLower()).hasMatch()) return word;
    }
    return std::nullopt;
}

QString queryFor(const QString& word, const QString& pattern)
{
    if (word.size() > 1 && word.contains(pattern + pattern)) return pattern;
    QString q = word.toLower();
    // A lone "@" leaves an empty query, for which filter() lists everyone with both a name and a
    // number.
    q.remove(pattern);
    return q;
}

QList<GroupParticipant> filter(const QList<GroupParticipant>& participants, const QString& query)
{
    QList<GroupParticipant> out;
    for (const auto& p : participants) {
        const QString name = p.name.toLower();
        const QString& number = p.vxPin;
        if (query.isEmpty()) {
            if (!p.name.isEmpty() && !p.vxPin.isEmpty()) out.append(p);
            continue;
        }
        // A fully typed name or number is not offered again: "bo" drops Bo but keeps Bob.
        if (name == query || number == query) continue;
        if (name.startsWith(query) || number.startsWith(query)) out.append(p);
    }
    return out;
}

Insertion insert(const QString& text, const LengthMap& word, const QString& name)
{
    const QString mention = kTrigger + name + QLatin1Char(' ');
    Insertion out;
    out.text = text.left(word.start) + mention + text.mid(word.end);
    // The 2 counts the trigger and the space: "hi @bo" completed with Bob becomes "hi @Bob " with
    // the cursor at 3 + 3 + 2 = 8.
    out.cursor = word.start + static_cast<int>(name.size()) + 2;
    return out;
}

} // namespace vx::mention
