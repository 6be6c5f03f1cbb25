// What spell checking costs in the composer: reading the English dictionary
// (on its worker; the window keeps painting meanwhile), one Hunspell check per
// word the first time a word is seen and from memory after that, one
// keystroke in a composer that holds a long text (the changed block is checked
// again), and the corrections for a right-clicked word.
// Goals: the dictionary is read in under 500 ms and keeps under 20 MiB; a
// first check takes under 20 µs a word; spelling adds under 2 ms to a
// keystroke with 1,000 words in the block; the corrections for one word under 150 ms.

#include "proc_status.h"
#include "ui/widgets/spelling_highlighter.h"
#include "util/spell_checker.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vx;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// Words of the dictionary itself, and each with one letter changed.
QStringList sampleWords(int count)
{
    QStringList words;
    QFile dic(QStringLiteral("/usr/share/hunspell/en_US.dic"));
    if (!dic.open(QIODevice::ReadOnly)) return words;
    dic.readLine();
    int line = 0;
    while (!dic.atEnd() && words.size() < count) {
        const QString w = QString::fromUtf8(dic.readLine()).section(QLatin1Char('/'), 0, 0).trimmed();
        if (++line % 37 != 0 || w.size() < 3) continue;
        words << w;
        QString wrong = w;
        wrong[wrong.size() / 2] = wrong[wrong.size() / 2] == QLatin1Char('x') ? QLatin1Char('q') : QLatin1Char('x');
        words << wrong;
    }
    return words;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    constexpr double kLoadGoalMs = 500, kMemoryGoalMiB = 20, kCheckGoalUs = 20, kKeyGoalMs = 2, kSuggestGoalMs = 150;

    const qint64 before = statusKb("VmRSS:");
    SpellChecker checker({QStringLiteral("/usr/share/hunspell")}, QStringLiteral("en_US"));
    QElapsedTimer clock;
    clock.start();
    checker.load();
    if (!QTest::qWaitFor([&] { return checker.isReady(); }, 30000)) {
        std::printf("FAIL: the en_US dictionary was not read (hunspell-en-us installed?)\n");
        return 1;
    }
    const double loadMs = clock.nsecsElapsed() / 1e6;
    const double memoryMiB = (statusKb("VmRSS:") - before) / 1024.0;

    const QStringList words = sampleWords(4000);
    clock.restart();
    int wrong = 0;
    for (const QString& w : words)
        wrong += checker.isCorrect(w) ? 0 : 1;
    const double firstUs = clock.nsecsElapsed() / 1e3 / double(words.size());
    clock.restart();
    for (const QString& w : words)
        wrong += checker.isCorrect(w) ? 0 : 1;
    const double againUs = clock.nsecsElapsed() / 1e3 / double(words.size());

    // A composer holding one paragraph of 1,000 words, a tenth misspelled; a
    // letter typed at its end is timed with the check of its block, and the
    // same in a field without spelling: what the text layout costs alone.
    QStringList paragraph;
    for (int i = 0; i < 1000; ++i)
        paragraph << words.at((i * 2 + (i % 10 == 0 ? 1 : 0)) % words.size());
    const auto typeInto = [&paragraph, &clock](QPlainTextEdit& field) {
        field.setPlainText(paragraph.join(QLatin1Char(' ')));
        field.resize(600, 200);
        field.show();
        field.moveCursor(QTextCursor::End);
        std::vector<double> times;
        for (int i = 0; i < 200; ++i) {
            clock.restart();
            field.insertPlainText(i % 2 ? QStringLiteral("s") : QStringLiteral(" "));
            times.push_back(clock.nsecsElapsed() / 1e6);
        }
        return times;
    };
    QPlainTextEdit field;
    SpellingHighlighter highlighter(&field, &checker);
    const std::vector<double> keys = typeInto(field);
    QPlainTextEdit plainField;
    const std::vector<double> plainKeys = typeInto(plainField);

    std::vector<double> suggest;
    for (const char* w : {"helo", "recieve", "definately", "acommodation", "wierd", "teh", "beleive", "thier"}) {
        clock.restart();
        (void)checker.suggestions(QString::fromLatin1(w));
        suggest.push_back(clock.nsecsElapsed() / 1e6);
    }
    const double slowestSuggest = *std::max_element(suggest.begin(), suggest.end());

    std::printf("words checked: %lld (%d of them misspelled)\n", static_cast<long long>(words.size()), wrong / 2);
    std::printf("reading the dictionary (worker): %.0f ms (goal < %.0f ms)\n", loadMs, kLoadGoalMs);
    std::printf("dictionary memory: %.1f MiB (goal < %.0f MiB)\n", memoryMiB, kMemoryGoalMiB);
    std::printf("first check of a word: %.2f µs (goal < %.0f µs); again, from memory: %.2f µs\n", firstUs, kCheckGoalUs,
                againUs);
    const double addedMs = median(keys) - median(plainKeys);
    std::printf("a keystroke in a block of 1,000 words: median %.2f ms, slowest %.2f ms; without spelling %.2f ms\n",
                median(keys), *std::max_element(keys.begin(), keys.end()), median(plainKeys));
    std::printf("  what spelling adds to it: %.2f ms (goal < %.0f ms)\n", addedMs, kKeyGoalMs);
    std::printf("corrections for one word: median %.1f ms, slowest %.1f ms (goal < %.0f ms)\n", median(suggest),
                slowestSuggest, kSuggestGoalMs);
    const bool ok = loadMs < kLoadGoalMs && memoryMiB < kMemoryGoalMiB && firstUs < kCheckGoalUs &&
                    addedMs < kKeyGoalMs && slowestSuggest < kSuggestGoalMs;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
