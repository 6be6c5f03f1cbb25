#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace vx {

// One emoji as offered to the user: its text, its name ("grinning face"),
// and, where the set has them, its skin-tone variants with their names.
struct Emoji {
    QString text;
    QString name;
    QStringList tones;
    QStringList toneNames;
};

struct EmojiGroup {
    QString name; // "Smileys & Emotion"
    QString icon; // the emoji its tab shows
    QList<Emoji> emojis;
};

// Reads the Unicode emoji test file (the format of emoji-test.txt): every
// fully-qualified emoji in the file's order, in its groups, with the
// skin-tone variants folded into the emoji they vary. Lines it does not
// understand are skipped.
QList<EmojiGroup> parseEmojiTest(const QByteArray& text);

// The emoji the picker offers and the ones used lately. The set is read from
// the system's Unicode data when it is first asked for (not at start-up);
// when that file is missing or unreadable a small built-in set stands in and
// the log says so. What was used lately lives in memory only.
class EmojiCatalog {
public:
    static constexpr int kMaxRecent = 32;
    static QString systemFile();

    explicit EmojiCatalog(QString path = systemFile());
    // The catalog the composers share during the program's run.
    static EmojiCatalog& shared();

    const QList<EmojiGroup>& groups();
    bool isBuiltIn();
    // Emoji whose name has a word starting with every word of `query`, those
    // used lately first (most recent first), the rest in the set's order.
    QList<Emoji> search(const QString& query);

    // Most recent first; the exact text chosen (a skin-tone variant stays one).
    QList<Emoji> recent();
    void noteUsed(const QString& text);
    void clearRecent() { _recent.clear(); }

private:
    void load();

    QString _path;
    bool _loaded = false;
    bool _builtIn = false;
    QList<EmojiGroup> _groups;
    QHash<QString, Emoji> _byText;      // every emoji and every variant
    QHash<QString, QStringList> _words; // the words of their names, lower-cased
    QStringList _recent;
};

} // namespace vx
