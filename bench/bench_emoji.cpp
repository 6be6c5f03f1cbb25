// What the emoji picker costs: reading the system's emoji list the first time
// the picker opens, one search per typed letter, and the memory the catalog
// keeps. Goals: the first opening reads the list in under 150 ms, a search
// takes under 10 ms, the catalog keeps under 8 MiB.

#include "proc_status.h"
#include "ui/widgets/emoji_picker.h"
#include "util/emoji_catalog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <cstdio>

using namespace vx;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    constexpr double kOpenGoalMs = 150, kSearchGoalMs = 10, kMemoryGoalMiB = 8;

    const qint64 before = statusKb("VmRSS:");
    EmojiCatalog catalog;
    QElapsedTimer clock;
    clock.start();
    int emoji = 0;
    for (const EmojiGroup& g : catalog.groups())
        for (const Emoji& e : g.emojis)
            emoji += 1 + static_cast<int>(e.tones.size());
    const double openMs = clock.nsecsElapsed() / 1e6;
    const double memoryMiB = (statusKb("VmRSS:") - before) / 1024.0;

    // Typing "smiling face" letter by letter.
    const QString typed = QStringLiteral("smiling face");
    double slowest = 0;
    for (int n = 1; n <= typed.size(); ++n) {
        clock.restart();
        const auto found = catalog.search(typed.left(n));
        slowest = qMax(slowest, clock.nsecsElapsed() / 1e6);
        (void)found;
    }

    // The same in the widget, as the user sees it.
    EmojiPicker picker(catalog);
    picker.resize(600, 250);
    picker.show();
    clock.restart();
    picker.searchField()->setText(QStringLiteral("heart"));
    const double widgetSearchMs = clock.nsecsElapsed() / 1e6;

    std::printf("emoji offered: %d\n", emoji);
    std::printf("first opening (read and fold the list): %.1f ms (goal < %.0f ms)\n", openMs, kOpenGoalMs);
    std::printf("slowest search while typing: %.2f ms (goal < %.0f ms)\n", slowest, kSearchGoalMs);
    std::printf("search shown in the picker: %.2f ms\n", widgetSearchMs);
    std::printf("catalog memory: %.1f MiB (goal < %.0f MiB)\n", memoryMiB, kMemoryGoalMiB);
    const bool ok = openMs < kOpenGoalMs && slowest < kSearchGoalMs && memoryMiB < kMemoryGoalMiB;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
