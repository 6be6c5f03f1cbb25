#include "util/emoji_catalog.h"

#include "util/log.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace vx {

namespace {

bool isSkinTone(char32_t c)
{
    return c >= 0x1F3FB && c <= 0x1F3FF;
}

// The emoji a skin-tone variant varies: the same code points without the
// tones, and without the presentation selector that a toned form drops.
QString toneFreeKey(const QList<char32_t>& points)
{
    QString key;
    for (char32_t c : points) {
        if (isSkinTone(c) || c == 0xFE0F) continue;
        key += QString::number(uint(c), 16) + QLatin1Char(' ');
    }
    return key;
}

const QHash<QString, QString>& groupIcons()
{
    static const QHash<QString, QString> icons = {
        {QStringLiteral("Smileys & Emotion"), QStringLiteral("😀")},
        {QStringLiteral("People & Body"), QStringLiteral("👋")},
        {QStringLiteral("Animals & Nature"), QStringLiteral("🐻")},
        {QStringLiteral("Food & Drink"), QStringLiteral("🍔")},
        {QStringLiteral("Travel & Places"), QStringLiteral("🚗")},
        {QStringLiteral("Activities"), QStringLiteral("⚽")},
        {QStringLiteral("Objects"), QStringLiteral("💡")},
        {QStringLiteral("Symbols"), QStringLiteral("❤️")},
        {QStringLiteral("Flags"), QStringLiteral("🏁")},
    };
    return icons;
}

// What stands in when the system's file is missing: a few common emoji.
QList<EmojiGroup> builtInSet()
{
    struct Entry {
        const char* text;
        const char* name;
    };
    static const Entry smileys[] = {
        {"😀", "grinning face"},
        {"😂", "face with tears of joy"},
        {"🙂", "slightly smiling face"},
        {"😉", "winking face"},
        {"😊", "smiling face with smiling eyes"},
        {"😍", "smiling face with heart-eyes"},
        {"😘", "face blowing a kiss"},
        {"🤔", "thinking face"},
        {"😎", "smiling face with sunglasses"},
        {"😢", "crying face"},
        {"😡", "enraged face"},
        {"😴", "sleeping face"},
        {"🤗", "smiling face with open hands"},
        {"🙃", "upside-down face"},
        {"😅", "grinning face with sweat"},
    };
    static const Entry others[] = {
        {"👍", "thumbs up"},    {"👎", "thumbs down"},   {"👏", "clapping hands"},    {"🙏", "folded hands"},
        {"👋", "waving hand"},  {"💪", "flexed biceps"}, {"❤️", "red heart"},    {"🔥", "fire"},
        {"🎉", "party popper"}, {"🎂", "birthday cake"}, {"✅", "check mark button"}, {"⭐", "star"},
        {"☀️", "sun"},     {"🌙", "crescent moon"}, {"☕", "hot beverage"},      {"🍕", "pizza"},
    };
    QList<EmojiGroup> out;
    EmojiGroup a{QStringLiteral("Smileys"), QStringLiteral("😀"), {}};
    for (const Entry& e : smileys)
        a.emojis.append({QString::fromUtf8(e.text), QString::fromUtf8(e.name), {}, {}});
    EmojiGroup b{QStringLiteral("Gestures & things"), QStringLiteral("👍"), {}};
    for (const Entry& e : others)
        b.emojis.append({QString::fromUtf8(e.text), QString::fromUtf8(e.name), {}, {}});
    out << a << b;
    return out;
}

QStringList nameWords(const QString& name)
{
    static const QRegularExpression separators(QStringLiteral("[^\\p{L}\\p{N}]+"));
    return name.toLower().split(separators, Qt::SkipEmptyParts);
}

bool matches(const QStringList& words, const QStringList& query)
{
    for (const QString& q : query) {
        bool found = false;
        for (const QString& w : words) {
            if (w.startsWith(q)) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

} // namespace

QList<EmojiGroup> parseEmojiTest(const QByteArray& text)
{
    QList<EmojiGroup> groups;
    // Where each emoji stands: group index, emoji index; by tone-free key.
    QHash<QString, QPair<int, int>> bases;
    static const QRegularExpression nameAfterVersion(QStringLiteral("^\\s*\\S+\\s+E\\d+\\.\\d+\\s+(.+?)\\s*$"));

    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty()) continue;
        if (line.startsWith(QLatin1String("# group:"))) {
            const QString name = line.mid(8).trimmed();
            groups.append({name, groupIcons().value(name), {}});
            continue;
        }
        if (line.startsWith(QLatin1Char('#')) || groups.isEmpty()) continue;
        const qsizetype semicolon = line.indexOf(QLatin1Char(';'));
        const qsizetype hash = line.indexOf(QLatin1Char('#'), semicolon);
        if (semicolon < 0 || hash < 0) continue;
        if (line.mid(semicolon + 1, hash - semicolon - 1).trimmed() != QLatin1String("fully-qualified")) continue;

        QList<char32_t> points;
        bool ok = true;
        for (const QString& hex : line.left(semicolon).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const uint value = hex.toUInt(&ok, 16);
            if (!ok || value > 0x10FFFF) break;
            points.append(value);
        }
        if (!ok || points.isEmpty()) continue;
        const auto nameMatch = nameAfterVersion.match(line.mid(hash + 1));
        if (!nameMatch.hasMatch()) continue;

        const QString emojiText = QString::fromUcs4(points.constData(), points.size());
        const QString name = nameMatch.captured(1);
        const QString key = toneFreeKey(points);
        const bool toned = std::any_of(points.begin(), points.end(), isSkinTone);
        if (toned && bases.contains(key)) {
            const auto [g, i] = bases.value(key);
            Emoji& base = groups[g].emojis[i];
            base.tones.append(emojiText);
            base.toneNames.append(name);
            continue;
        }
        EmojiGroup& group = groups.last();
        if (!toned) bases.insert(key, {static_cast<int>(groups.size() - 1), static_cast<int>(group.emojis.size())});
        group.emojis.append({emojiText, name, {}, {}});
    }
    // Groups without a fully-qualified emoji (the components) are no tab.
    groups.removeIf([](const EmojiGroup& g) { return g.emojis.isEmpty(); });
    for (EmojiGroup& g : groups) {
        if (g.icon.isEmpty()) g.icon = g.emojis.first().text;
    }
    return groups;
}

QString EmojiCatalog::systemFile()
{
    return QStringLiteral("/usr/share/unicode/emoji/emoji-test.txt");
}

EmojiCatalog::EmojiCatalog(QString path) : _path(std::move(path)) {}

EmojiCatalog& EmojiCatalog::shared()
{
    static EmojiCatalog catalog;
    return catalog;
}

void EmojiCatalog::load()
{
    if (_loaded) return;
    _loaded = true;
    QFile file(_path);
    // The file is some 600 KB; anything far larger is not the emoji list.
    if (file.open(QIODevice::ReadOnly) && file.size() < 16LL * 1024 * 1024) _groups = parseEmojiTest(file.readAll());
    if (_groups.isEmpty()) {
        log(QStringLiteral("Emoji list not found at %1: the picker offers a small built-in set").arg(_path));
        _groups = builtInSet();
        _builtIn = true;
    }
    for (const EmojiGroup& g : _groups) {
        for (const Emoji& e : g.emojis) {
            _byText.insert(e.text, e);
            _words.insert(e.text, nameWords(e.name));
            for (qsizetype t = 0; t < e.tones.size(); ++t) {
                _byText.insert(e.tones.at(t), {e.tones.at(t), e.toneNames.at(t), {}, {}});
                _words.insert(e.tones.at(t), nameWords(e.toneNames.at(t)));
            }
        }
    }
}

const QList<EmojiGroup>& EmojiCatalog::groups()
{
    load();
    return _groups;
}

bool EmojiCatalog::isBuiltIn()
{
    load();
    return _builtIn;
}

QList<Emoji> EmojiCatalog::search(const QString& query)
{
    load();
    const QStringList words = nameWords(query);
    QList<Emoji> out;
    if (words.isEmpty()) return out;
    QSet<QString> seen;
    for (const QString& text : std::as_const(_recent)) {
        if (matches(_words.value(text), words)) {
            out.append(_byText.value(text));
            seen.insert(text);
        }
    }
    for (const EmojiGroup& g : std::as_const(_groups)) {
        for (const Emoji& e : g.emojis) {
            if (!seen.contains(e.text) && matches(_words.value(e.text), words)) out.append(e);
        }
    }
    return out;
}

QList<Emoji> EmojiCatalog::recent()
{
    load();
    QList<Emoji> out;
    for (const QString& text : std::as_const(_recent))
        out.append(_byText.value(text, Emoji{text, QString(), {}, {}}));
    return out;
}

void EmojiCatalog::noteUsed(const QString& text)
{
    if (text.isEmpty()) return;
    _recent.removeAll(text);
    _recent.prepend(text);
    while (_recent.size() > kMaxRecent)
        _recent.removeLast();
}

} // namespace vx
