// Resident memory under a large account: the whole application (the same root
// the Vantyx program runs), paired with the sandbox's large data set (600
// conversations, one of 10,000 messages). Reads the memory idle before
// pairing, idle after the initial data, and after the long conversation was
// opened with a click and scrolled from its newest message to its oldest
// (every older page fetched from the phone) and back, painting as it goes.
// Goal: after the scroll within 30 MiB above the idle figure before pairing.
// Says where the memory sits (heap, fonts, libraries) at each step.
//
//   bench_memory [--step-px N]

#include "fake_platform.h"
#include "main.h"
#include "models/conversation.h"
#include "platform/plugin_registry.h"
#include "proc_status.h"
#include "sandbox.h"
#include "session/master_controller.h"
#include "session_conversations.h"
#include "ui/app_look.h"
#include "ui/detail_page.h"
#include "ui/item_roles.h"
#include "ui/master_page.h"
#include "ui/widgets/scrollable_position/scrollable_positioned_list.h"
#include "util/log.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QListView>
#include <QPixmap>
#include <QTest>
#include <cstdio>
#include <malloc.h>

using namespace vx;

namespace {

struct Figure {
    QString step;
    double residentMiB;
    double heapInUseMiB;
    double heapFreeMiB;
    QMap<QString, qint64> kinds;
};

Figure measure(const QString& step)
{
    // Timers, deferred deletes and repaints of the step run first.
    QTest::qWait(1500);
    const struct mallinfo2 heap = mallinfo2();
    return Figure{step, double(statusKb("VmRSS:")) / 1024.0, double(heap.uordblks) / 1048576.0,
                  double(heap.fordblks) / 1048576.0, residentByKind(0)};
}

void print(const QList<Figure>& figures)
{
    const Figure& idle = figures.first();
    std::printf("resident memory (MiB) and where it sits:\n");
    std::printf("  %-44s %8s %8s %10s %10s %8s %8s %8s\n", "step", "resident", "+idle", "heap used", "heap free",
                "fonts", "Qt libs", "other so");
    for (const Figure& f : figures) {
        std::printf("  %-44s %8.1f %+8.1f %10.1f %10.1f %8.1f %8.1f %8.1f\n", qPrintable(f.step), f.residentMiB,
                    f.residentMiB - idle.residentMiB, f.heapInUseMiB, f.heapFreeMiB,
                    double(f.kinds.value("fonts")) / 1024.0, double(f.kinds.value("Qt libraries")) / 1024.0,
                    double(f.kinds.value("other libraries")) / 1024.0);
    }
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"step-px", "pixels per scroll step", "N", "600"}});
    parser.process(application);
    const double stepPx = parser.value("step-px").toDouble();
    theme::applyApplicationLook();
    vx::setLogSink([](const QString&) {});

    test::Sandbox sandbox;
    QString error;
    if (!sandbox.start({"--dataset", "large", "--no-scan", "--incoming-every-ms", "0", "--quiet"}, error)) {
        std::fprintf(stderr, "sandbox: %s\n", qPrintable(error));
        return 1;
    }
    sandbox.useForPairing();
    platform::PluginRegistry::instance().registerPlugin(platform::names::packageInfo,
                                                        std::make_shared<test::FakePackageInfo>());

    QList<Figure> figures;
    auto app = std::make_unique<MyApp>();
    app->resize(1100, 720);
    app->show();
    QPixmap frame(app->size());
    if (!QTest::qWaitFor([&] { return MasterController::instance().accessInfo.qr.has_value(); }, 30000)) {
        std::fprintf(stderr, "no QR code from the sandbox\n");
        return 1;
    }
    app->render(&frame);
    figures << measure("idle: QR code shown, not paired");

    QElapsedTimer clock;
    clock.start();
    sandbox.post("/scan");
    if (!QTest::qWaitFor([&] { return test::conversations().all().size() >= 600; }, 120000)) {
        std::fprintf(stderr, "the app did not receive the large data set (%lld conversations)\n",
                     static_cast<long long>(test::conversations().all().size()));
        return 1;
    }
    const double pairedAfterS = double(clock.elapsed()) / 1000.0;
    app->render(&frame);
    figures << measure(QStringLiteral("paired: %1 conversations listed").arg(test::conversations().all().size()));

    // The long conversation heads the list: a click on its row opens it.
    auto* master = app->findChild<MasterPage*>();
    QListView* rows = master ? master->listView() : nullptr;
    if (!rows) return 1;
    Conversation* longOne = nullptr;
    QModelIndex longRow;
    for (int r = 0; r < rows->model()->rowCount() && !longOne; ++r) {
        const QModelIndex index = rows->model()->index(r, 0);
        auto* c = static_cast<Conversation*>(index.data(item_role::conversation).value<void*>());
        if (c && c->name == QStringLiteral("Ada Longfellow")) {
            longOne = c;
            longRow = index;
        }
    }
    if (!longOne) {
        std::fprintf(stderr, "the long conversation is not in the list\n");
        return 1;
    }
    rows->scrollTo(longRow);
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualRect(longRow).center());
    DetailPage* page = nullptr;
    if (!QTest::qWaitFor([&] { return (page = app->findChild<DetailPage*>()) != nullptr; }, 10000)) {
        std::fprintf(stderr, "the conversation did not open\n");
        return 1;
    }
    app->render(&frame);
    figures << measure(QStringLiteral("long conversation open (%1 messages held)").arg(longOne->messages.size()));

    // Up to the oldest message, fetching every older page on the way.
    ScrollablePositionedList* list = page->list();
    clock.restart();
    int steps = 0;
    while (clock.elapsed() < 600000) {
        list->scrollBy(stepPx);
        app->render(&frame);
        QCoreApplication::processEvents();
        ++steps;
        if (list->scrollOffset() >= list->maxScrollOffset()) {
            if (longOne->messages.size() >= 10000) break;
            QTest::qWait(5); // an older page on its way
        }
    }
    const double upS = double(clock.elapsed()) / 1000.0;
    const qsizetype held = longOne->messages.size();
    figures << measure(QStringLiteral("scrolled to the oldest (%1 messages held)").arg(held));
    // And down again to the newest.
    clock.restart();
    while (list->scrollOffset() > list->minScrollOffset() && clock.elapsed() < 300000) {
        list->scrollBy(-stepPx);
        app->render(&frame);
        QCoreApplication::processEvents();
        ++steps;
    }
    const double downS = double(clock.elapsed()) / 1000.0;
    const QList<int> built = list->builtIndices();
    if (built.isEmpty() || built.first() != 0) std::fprintf(stderr, "the newest message is not in view again\n");
    figures << measure("scrolled back to the newest");

    std::printf("large data set paired in %.1f s; scrolled up in %.1f s, down in %.1f s (%d steps of %.0f px; items "
                "made %d, reused %d)\n",
                pairedAfterS, upS, downS, steps, stepPx, list->buildCount(), list->reuseCount());
    print(figures);
    const double above = figures.last().residentMiB - figures.first().residentMiB;
    std::printf("after the scroll, above idle: %.1f MiB (goal <= 30 MiB): %s\n", above,
                above <= 30 && held >= 10000 ? "met" : "MISSED");
    app.reset();
    MasterController::destroyInstance();
    return 0;
}
