#include "util/spell_checker.h"

#include "util/auto_link/auto_link.h"
#include "util/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTextBoundaryFinder>
#include <QThread>

#include <algorithm>
#include <hunspell.h>

namespace vx {

namespace {

// Hunspell is loaded with the first dictionary, on the loading thread, not at
// start-up: the program starts without it, and where it is missing there is
// no spell checking, nothing worse.
struct HunspellLibrary {
    decltype(&Hunspell_create) create = nullptr;
    decltype(&Hunspell_destroy) destroy = nullptr;
    decltype(&Hunspell_spell) spell = nullptr;
    decltype(&Hunspell_get_dic_encoding) encoding = nullptr;
    decltype(&Hunspell_suggest) suggest = nullptr;
    decltype(&Hunspell_free_list) freeList = nullptr;
    bool loaded() const { return create && destroy && spell && encoding && suggest && freeList; }
};

const HunspellLibrary& hunspellLibrary()
{
    static const HunspellLibrary functions = [] {
        HunspellLibrary h;
        QLibrary library(QStringLiteral("hunspell-1.7"), 0);
        if (!library.load()) return h;
        h.create = reinterpret_cast<decltype(h.create)>(library.resolve("Hunspell_create"));
        h.destroy = reinterpret_cast<decltype(h.destroy)>(library.resolve("Hunspell_destroy"));
        h.spell = reinterpret_cast<decltype(h.spell)>(library.resolve("Hunspell_spell"));
        h.encoding = reinterpret_cast<decltype(h.encoding)>(library.resolve("Hunspell_get_dic_encoding"));
        h.suggest = reinterpret_cast<decltype(h.suggest)>(library.resolve("Hunspell_suggest"));
        h.freeList = reinterpret_cast<decltype(h.freeList)>(library.resolve("Hunspell_free_list"));
        return h;
    }();
    return functions;
}

} // namespace

// One Hunspell dictionary with the text encoding its affix file names. Made on
// the loading thread, used on the main thread once handed over.
class SpellDictionary {
public:
    explicit SpellDictionary(const DictionaryFiles& files) : _language(files.language)
    {
        const HunspellLibrary& hunspell = hunspellLibrary();
        if (!hunspell.loaded()) {
            _problem = QStringLiteral("the Hunspell library is missing");
            return;
        }
        _handle =
            hunspell.create(QFile::encodeName(files.affPath).constData(), QFile::encodeName(files.dicPath).constData());
        if (!_handle) {
            _problem = QStringLiteral("the dictionary could not be read");
            return;
        }
        const char* named = hunspell.encoding(_handle);
        QString encoding = QString::fromLatin1(named ? named : "").trimmed();
        if (encoding.isEmpty()) encoding = QStringLiteral("ISO8859-1"); // Hunspell's own default
        if (encoding.compare(QLatin1String("ISO8859-1"), Qt::CaseInsensitive) == 0)
            encoding = QStringLiteral("ISO-8859-1");
        _encoder = QStringEncoder(encoding.toLatin1().constData(), QStringConverter::Flag::Stateless);
        _decoder = QStringDecoder(encoding.toLatin1().constData(), QStringConverter::Flag::Stateless);
        if (!_encoder.isValid() || !_decoder.isValid())
            _problem = QStringLiteral("the dictionary's encoding is not supported");
    }
    ~SpellDictionary()
    {
        if (_handle) hunspellLibrary().destroy(_handle);
    }
    SpellDictionary(const SpellDictionary&) = delete;
    SpellDictionary& operator=(const SpellDictionary&) = delete;

    // Why the dictionary cannot be used; empty when it can.
    const QString& problem() const { return _problem; }
    const QString& language() const { return _language; }

    bool spell(QStringView word)
    {
        QByteArray bytes;
        if (!encode(word, bytes)) return true; // a word the dictionary cannot even write is not judged
        return hunspellLibrary().spell(_handle, bytes.constData()) != 0;
    }

    QStringList suggest(QStringView word, int max)
    {
        QStringList out;
        QByteArray bytes;
        if (max <= 0 || !encode(word, bytes)) return out;
        const HunspellLibrary& hunspell = hunspellLibrary();
        char** list = nullptr;
        const int n = hunspell.suggest(_handle, &list, bytes.constData());
        for (int i = 0; i < n && out.size() < max; ++i) {
            if (!list || !list[i]) continue;
            QString text = _decoder.decode(QByteArrayView(list[i]));
            if (!_decoder.hasError() && !text.isEmpty() && !out.contains(text)) out << text;
            _decoder.resetState();
        }
        if (list) hunspell.freeList(_handle, &list, n);
        return out;
    }

private:
    bool encode(QStringView word, QByteArray& out)
    {
        if (!_problem.isEmpty()) return false;
        out = _encoder.encode(word);
        bool ok = !_encoder.hasError();
        _encoder.resetState();
        // Some encoders write "?" for what they cannot hold instead of failing.
        if (ok) ok = QString(_decoder.decode(out)) == word;
        _decoder.resetState();
        return ok;
    }

    QString _language;
    QString _problem;
    Hunhandle* _handle = nullptr;
    QStringEncoder _encoder;
    QStringDecoder _decoder;
};

namespace {

std::optional<DictionaryFiles> dictionaryIn(const QStringList& folders, const QString& language)
{
    for (const QString& folder : folders) {
        const QDir dir(folder);
        const QString aff = dir.filePath(language + QStringLiteral(".aff"));
        const QString dic = dir.filePath(language + QStringLiteral(".dic"));
        if (QFileInfo(aff).isReadable() && QFileInfo(dic).isReadable()) return DictionaryFiles{language, aff, dic};
    }
    return std::nullopt;
}

bool isApostropheOrHyphen(QChar c)
{
    return c == QLatin1Char('\'') || c == QChar(0x2019) || c == QLatin1Char('-');
}

} // namespace

std::optional<DictionaryFiles> findDictionary(const QString& localeName, const QStringList& folders)
{
    static const QRegularExpression localeForm(QStringLiteral("^[a-z]{2,3}(_[A-Z]{2})?$"));
    QStringList languages;
    if (localeForm.match(localeName).hasMatch()) {
        languages << localeName;
        const QString alone = localeName.section(QLatin1Char('_'), 0, 0);
        if (alone != localeName) languages << alone;
    }
    languages << QStringLiteral("en_US");
    for (const QString& language : languages)
        if (auto found = dictionaryIn(folders, language)) return found;
    return std::nullopt;
}

QStringList systemDictionaryFolders()
{
    return QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("hunspell"),
                                     QStandardPaths::LocateDirectory);
}

QList<SpellingWord> spellingWords(QStringView text)
{
    QList<SpellingWord> words;
    const int n = int(text.size());
    if (n == 0) return words;
    // What is never checked: links, and every white-space separated piece
    // that holds "@" (a mention, an address the link finder does not take).
    QList<bool> skipped(n, false);
    const QString copy = text.toString();
    for (const auto& run : auto_link::splitRuns(copy)) {
        if (!run.isLink) continue;
        for (int i = run.start; i < run.start + int(run.text.size()) && i < n; ++i)
            skipped[i] = true;
    }
    for (int i = 0; i < n;) {
        if (text[i].isSpace()) {
            ++i;
            continue;
        }
        int end = i;
        bool at = false;
        while (end < n && !text[end].isSpace()) {
            at = at || text[end] == QLatin1Char('@');
            ++end;
        }
        if (at)
            for (int k = i; k < end; ++k)
                skipped[k] = true;
        i = end;
    }

    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, copy);
    int from = 0;
    while (from < n) {
        const qsizetype next = finder.toNextBoundary();
        const int to = next < 0 ? n : int(next);
        if (to <= from) break;
        int a = from;
        int b = to;
        from = to;
        while (a < b && isApostropheOrHyphen(text[a]))
            ++a;
        while (b > a && isApostropheOrHyphen(text[b - 1]))
            --b;
        if (b - a <= 0 || b - a > kMaxCheckedWord) continue;
        bool letter = false;
        bool other = false;
        for (int k = a; k < b && !other; ++k) {
            // Letters and what joins them; digits, "_", emoji and symbols make it no word to check.
            const QChar c = text[k];
            const bool inWord = !skipped[k] && !c.isSurrogate() &&
                                (c.isLetter() || c.isMark() || isApostropheOrHyphen(c) || c == QLatin1Char('.'));
            other = !inWord;
            letter = letter || c.isLetter();
        }
        // A "." inside a word ("e.g") is Hunspell's to judge; one inside a
        // longer piece was taken as a link above.
        if (letter && !other) words.append({a, b - a});
    }
    return words;
}

SpellChecker::SpellChecker(QStringList folders, QString localeName, QObject* parent)
    : QObject(parent), _folders(std::move(folders)), _localeName(std::move(localeName))
{
}

SpellChecker::~SpellChecker()
{
    // The loading thread holds only its own copy of the job; it is waited for.
    if (_thread) _thread->wait();
}

SpellChecker& SpellChecker::shared()
{
    static QPointer<SpellChecker> checker;
    if (!checker)
        checker = new SpellChecker(systemDictionaryFolders(), QLocale::system().name(), QCoreApplication::instance());
    return *checker;
}

void SpellChecker::load()
{
    if (_state != State::idle) return;
    const std::optional<DictionaryFiles> files = findDictionary(_localeName, _folders);
    if (!files) {
        _state = State::unavailable;
        log(QStringLiteral("Spell checking is off: no dictionary was found"));
        return;
    }
    _state = State::loading;
    QPointer<SpellChecker> self(this);
    const DictionaryFiles& job = *files;
    QThread* thread = QThread::create([job, self] {
        auto dictionary = std::make_shared<SpellDictionary>(job);
        // The reply reaches the main thread as a queued call; a checker gone by
        // then never receives it.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, dictionary] {
                if (self) self->takeDictionary(dictionary);
            },
            Qt::QueuedConnection);
    });
    thread->setObjectName(QStringLiteral("spelling"));
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    _thread = thread;
    thread->start(QThread::LowPriority);
}

void SpellChecker::takeDictionary(std::shared_ptr<SpellDictionary> dictionary)
{
    if (!dictionary->problem().isEmpty()) {
        _state = State::unavailable;
        log(QStringLiteral("Spell checking is off: ") + dictionary->problem());
        return;
    }
    _dictionary = std::move(dictionary);
    _state = State::ready;
    log(QStringLiteral("Spell checking with the %1 dictionary").arg(_dictionary->language()));
    emit ready();
}

QString SpellChecker::language() const
{
    return _dictionary ? _dictionary->language() : QString();
}

bool SpellChecker::isCorrect(QStringView word)
{
    if (!_dictionary || word.isEmpty() || word.size() > kMaxCheckedWord) return true;
    const QString key = word.toString();
    const auto it = _known.constFind(key);
    if (it != _known.constEnd()) return *it;
    // The memory of checked words stays small: it starts over when full.
    if (_known.size() >= 20000) _known.clear();
    const bool correct = _dictionary->spell(word);
    _known.insert(key, correct);
    return correct;
}

QStringList SpellChecker::suggestions(QStringView word, int max) const
{
    if (!_dictionary || word.isEmpty() || word.size() > kMaxCheckedWord) return {};
    return _dictionary->suggest(word, std::min(max, kMaxSuggestions));
}

} // namespace vx
