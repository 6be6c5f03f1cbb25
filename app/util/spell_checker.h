#pragma once

// Spell checking with Hunspell dictionaries (<lang>.aff and <lang>.dic, as the
// system installs them under share/hunspell). The dictionary is read on a
// worker thread the first time it is asked for; until it is ready every word
// counts as correct, so a missing dictionary only means no underline.

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <memory>
#include <optional>

class QThread;

namespace vx {

// The files of one dictionary and its language ("de_DE").
struct DictionaryFiles {
    QString language;
    QString affPath;
    QString dicPath;
    bool operator==(const DictionaryFiles&) const = default;
};

// The dictionary for `localeName` ("de_DE", as QLocale names it) in the first
// of `folders` that has it, else one for its language alone ("de"), else
// English (en_US); none when none of them is there. A locale name that is not
// of the form "ll" or "ll_CC" is not used in a path: English is looked for.
std::optional<DictionaryFiles> findDictionary(const QString& localeName, const QStringList& folders);

// Where the system keeps dictionaries: every share/hunspell of the data folders.
QStringList systemDictionaryFolders();

// A piece of text to check: its offset and length in UTF-16 code units.
struct SpellingWord {
    int start = 0;
    int length = 0;
    bool operator==(const SpellingWord&) const = default;
};

// The words of `text` worth checking, in order: words of letters (with the
// apostrophes and hyphens inside them). Left out: web and e-mail addresses,
// anything that holds "@" (mentions), words with digits or "_", emoji and
// other symbols, and words longer than kMaxCheckedWord. Linear in the text.
QList<SpellingWord> spellingWords(QStringView text);
inline constexpr int kMaxCheckedWord = 64;

class SpellDictionary;

// The dictionary the composers share: loaded once, off the main thread, on
// the first call of load(). Called from the main thread only.
class SpellChecker : public QObject {
    Q_OBJECT
public:
    enum class State { idle, loading, ready, unavailable };
    static constexpr int kMaxSuggestions = 5;

    // `folders` and `localeName` choose the dictionary (see findDictionary).
    SpellChecker(QStringList folders, QString localeName, QObject* parent = nullptr);
    ~SpellChecker() override;

    // The system's folders and locale, living as long as the application.
    static SpellChecker& shared();

    // Starts reading the dictionary unless that has begun already.
    void load();
    State state() const { return _state; }
    bool isReady() const { return _state == State::ready; }
    // The dictionary's language once it is ready ("en_US"), else empty.
    QString language() const;

    // True when the word is spelled correctly, or nothing can tell yet.
    bool isCorrect(QStringView word);
    // Up to `max` corrections for the word, best first.
    QStringList suggestions(QStringView word, int max = kMaxSuggestions) const;

signals:
    // The dictionary has been read: what was drawn before can be checked now.
    void ready();

private:
    void takeDictionary(std::shared_ptr<SpellDictionary> dictionary);

    QStringList _folders;
    QString _localeName;
    State _state = State::idle;
    std::shared_ptr<SpellDictionary> _dictionary;
    QHash<QString, bool> _known; // words checked already: typing rechecks a block at every key
    QPointer<QThread> _thread;
};

} // namespace vx
