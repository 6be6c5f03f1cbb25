#pragma once

#include <QList>
#include <QStringView>

namespace vx {

// One stretch of a text drawn as emoji: start and length in UTF-16 units.
struct EmojiRun {
    int start = 0;
    int length = 0;
    bool operator==(const EmojiRun& other) const = default;
};

// The stretches of `text` that are emoji: pictographs and their sequences
// (skin tones, joiners, flags, keycaps, the emoji presentation selector), in
// one pass over the text. A digit or a symbol that is text by default stays
// text unless the emoji selector or the keycap mark follows it.
QList<EmojiRun> emojiRuns(QStringView text);

} // namespace vx
