#include "util/emoji_runs.h"

namespace vx {

namespace {

constexpr char32_t kJoiner = 0x200D;
constexpr char32_t kEmojiSelector = 0xFE0F;
constexpr char32_t kTextSelector = 0xFE0E;
constexpr char32_t kKeycap = 0x20E3;

// Pictographs drawn as emoji by default; a symbol that is text by default
// (an arrow, "©") becomes one only with the emoji selector after it.
bool pictograph(char32_t c)
{
    return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || c == 0x231A || c == 0x231B ||
           (c >= 0x23E9 && c <= 0x23F3) || (c >= 0x23F8 && c <= 0x23FA) || c == 0x2B50 || c == 0x2B55 || c == 0x2B1B ||
           c == 0x2B1C || c == 0x3030 || c == 0x303D;
}

// What continues a sequence once begun: tone modifiers lie in the pictograph
// range; the tag letters of subdivision flags lie in plane 14.
bool continues(char32_t c)
{
    return c == kEmojiSelector || c == kKeycap || (c >= 0xE0020 && c <= 0xE007F);
}

} // namespace

QList<EmojiRun> emojiRuns(QStringView text)
{
    QList<EmojiRun> runs;
    const qsizetype n = text.size();
    auto codeAt = [&](qsizetype i, int& width) -> char32_t {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            width = 2;
            return QChar::surrogateToUcs4(c, text[i + 1]);
        }
        width = 1;
        return c.unicode();
    };
    qsizetype i = 0;
    while (i < n) {
        int w = 0;
        const char32_t c = codeAt(i, w);
        bool starts = pictograph(c);
        if (!starts && !QChar::isSpace(c) && i + w < n) {
            int w2 = 0;
            const char32_t next = codeAt(i + w, w2);
            starts = next == kEmojiSelector || next == kKeycap;
        }
        if (!starts) {
            i += w;
            continue;
        }
        const qsizetype begin = i;
        i += w;
        // A text selector right after a pictograph asks for the plain glyph.
        if (i < n && text[i].unicode() == kTextSelector) {
            ++i;
            continue;
        }
        while (i < n) {
            int wn = 0;
            const char32_t next = codeAt(i, wn);
            // Emoji side by side make one run, with what continues each (the
            // tones and the flags' letters are pictographs too).
            if (continues(next) || pictograph(next)) {
                i += wn;
                continue;
            }
            if (next != kJoiner || i + 1 >= n) break;
            int wj = 0;
            const char32_t joined = codeAt(i + 1, wj);
            if (!pictograph(joined)) break;
            i += 1 + wj;
        }
        if (!runs.isEmpty() && runs.last().start + runs.last().length == begin)
            runs.last().length += static_cast<int>(i - begin);
        else
            runs.append({static_cast<int>(begin), static_cast<int>(i - begin)});
    }
    return runs;
}

} // namespace vx
