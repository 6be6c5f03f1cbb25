// Link detection on 100,000 characters of ordinary chat text and of shapes a
// sender can craft against a scanner (at signs, dots, dashes, schemes, digits,
// a path without spaces). Goal: every text split in under 20 ms.

#include "util/auto_link/auto_link.h"

#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace vx;

namespace {

constexpr int kLength = 100000;
constexpr double kGoalMs = 20.0;
constexpr int kRounds = 5;

// Repeats whole pieces while one more still leaves room for the tail, then pads with spaces to
// exactly kLength. With "ab-" and "x.com", 33,331 pieces make 99,993 characters, the tail brings
// 99,998 and two spaces follow. The piece must not be empty, or the loop would never end.
QString fill(const QString& piece, const QString& tail = QString())
{
    QString s;
    s.reserve(kLength);
    while (s.size() + piece.size() + tail.size() <= kLength)
        s += piece;
    s += tail;
    while (s.size() < kLength)
        s += QLatin1Char(' ');
    return s;
}

// Returns the shortest round, the one least disturbed by other work on the machine, and leaves the
// link count of the last round in links.
double bestMs(const QString& text, int& links)
{
    double best = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const auto runs = auto_link::splitRuns(text);
        // Taken before the links are counted, so the time covers splitRuns() alone.
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
        links = static_cast<int>(std::count_if(runs.begin(), runs.end(), [](const auto& r) { return r.isLink; }));
    }
    return best;
}

} // namespace

int main()
{
    const QString chat = QStringLiteral(
        "Hi! Are we still on for tonight? I sent the photos to anna.berg@example.org, have a look at "
        "https://www.example.com/albums/2024/summer?id=42 when you can.\nCall me at +4930123456 or 0170-1234567 "
        "if the train is late (it was 20 min late yesterday...). The file is clip.mp4, about 3.5 MB; v1.2 of "
        "the notes is on example.net/notes. See you at 8 \u2014 bye \U0001F600\n");
    // Every text is kLength UTF-16 units long, so the times compare directly. The path case cuts
    // its filler by 12, the length of "example.com/", and the "+0-" case swaps its first digit for
    // the plus sign, which keeps the length.
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"ordinary chat text", fill(chat)},
        {"x@ then -. (the e-mail shape)", fill(QString("x@").repeated(50) + QString("-.").repeated(22))},
        {"x@ without end", fill(QStringLiteral("x@"))},
        {"a. without end", fill(QStringLiteral("a."), QStringLiteral("1"))},
        {"ab- host ending in a name", fill(QStringLiteral("ab-"), QStringLiteral("x.com"))},
        {"https:// without host", fill(QStringLiteral("https://"))},
        {"+0- digits and dashes", fill(QStringLiteral("0-"), QStringLiteral("x")).replace(0, 1, QStringLiteral("+"))},
        {"a path without spaces", QStringLiteral("example.com/") + fill(QStringLiteral("x@-.")).left(kLength - 12)},
        {"a.b@ local parts", fill(QStringLiteral("a.b@"))},
        {"example.com:1234567 ports", fill(QStringLiteral("example.com:1234567 "))},
        {"one word", QString(kLength, QLatin1Char('a'))},
    };
    bool ok = true;
    std::printf("link detection, %d characters, best of %d (goal < %.0f ms)\n", kLength, kRounds, kGoalMs);
    for (const auto& c : cases) {
        int links = 0;
        const double ms = bestMs(c.text, links);
        const bool pass = ms < kGoalMs;
        // A text over the goal does not stop the loop: the remaining ones are still timed and
        // printed, and one miss is enough to make the exit code 1.
        ok = ok && pass;
        std::printf("  %-34s %8.2f ms  %6d links  %s\n", c.name, ms, links, pass ? "ok" : "OVER");
    }
    return ok ? 0 : 1;
}
