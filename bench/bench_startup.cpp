// Start-up and idle memory of Vantyx against the floor: a plain Qt Widgets
// window of the same size with a list and a line edit (floor_window). Both are
// started offscreen, one after the other in turn, and timed from the process
// start to the first frame they report; a few seconds later their resident
// memory is read. Goals: Vantyx's median first frame within 1.5x the floor's,
// and its idle resident memory within 15 MiB above the floor's.
//
//   bench_startup [runs] [--trace]
//
// --trace adds one run of Vantyx with VX_STARTUP_TRACE set and prints where its
// start-up time went.

#include "proc_status.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr double kFrameRatioGoal = 1.5; // Vantyx's first frame over the floor's
constexpr double kMemoryGoalMiB = 15;   // Vantyx's idle resident memory above the floor's

struct Program {
    const char* name;
    QString binary;
    QStringList arguments;
    std::vector<double> firstFrameMs;
    std::vector<double> sinceMainMs; // the first frame as the program itself timed it, from its main
    std::vector<double> residentMiB;
    std::vector<double> anonMiB;
    std::vector<double> fileMiB;
    QMap<QString, qint64> lastKinds; // where the resident memory of the last run sat, KiB
};

double median(std::vector<double> values)
{
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QProcessEnvironment environment(bool trace)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VX_REPORT_FIRST_FRAME"), QStringLiteral("1"));
    if (trace) env.insert(QStringLiteral("VX_STARTUP_TRACE"), QStringLiteral("1"));
    // An instance of its own: a Vantyx the user runs must not take the start.
    env.insert(QStringLiteral("VX_INSTANCE"), QStringLiteral("bench-startup"));
    return env;
}

// One start: the time to the first frame, then the resident memory once idle.
bool runOnce(Program& program, int settleMs, bool trace, QByteArray* traceOut)
{
    QProcess process;
    process.setProcessEnvironment(environment(trace));
    QElapsedTimer clock;
    clock.start();
    process.start(program.binary, program.arguments);
    QByteArray out;
    while (!out.contains("first frame") && clock.elapsed() < 20000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(20);
        out += process.readAllStandardOutput();
    }
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const bool ok = out.contains("first frame");
    if (ok && !trace) {
        program.firstFrameMs.push_back(ms);
        const qsizetype at = out.indexOf("first frame after ");
        program.sinceMainMs.push_back(out.mid(at + 18).split(' ').first().toDouble());
        QThread::msleep(static_cast<unsigned long>(settleMs));
        const qint64 pid = process.processId();
        program.residentMiB.push_back(double(processStatusKb(pid, "VmRSS:")) / 1024.0);
        program.anonMiB.push_back(double(processStatusKb(pid, "RssAnon:")) / 1024.0);
        program.fileMiB.push_back(double(processStatusKb(pid, "RssFile:")) / 1024.0);
        program.lastKinds = residentByKind(pid);
    }
    if (trace) QThread::msleep(static_cast<unsigned long>(settleMs));
    process.terminate();
    if (!process.waitForFinished(5000)) process.kill();
    if (traceOut) *traceOut = process.readAllStandardError();
    if (!ok)
        std::fprintf(stderr, "%s showed no first frame: %s\n", program.name, process.readAllStandardError().data());
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool trace = args.removeAll(QStringLiteral("--trace")) > 0;
    const int runs = args.isEmpty() ? 10 : std::max(1, args.first().toInt());
    constexpr int kSettleMs = 1500;

    Program floor{"floor", QStringLiteral(VX_FLOOR_BIN), {}, {}, {}, {}, {}, {}, {}};
    // An unreachable pairing service: the figures are those of the start view.
    Program vantyx{"Vantyx",
                   QStringLiteral(VX_VANTYX_BIN),
                   {QStringLiteral("--pairing-url"), QStringLiteral("https://127.0.0.1:9")},
                   {},
                   {},
                   {},
                   {},
                   {},
                   {}};

    // One unmeasured start of each warms the page cache for both.
    runOnce(floor, 0, true, nullptr);
    runOnce(vantyx, 0, true, nullptr);
    for (int i = 0; i < runs; ++i) {
        // Alternate which goes first, so neither always follows the other.
        Program& first = i % 2 ? vantyx : floor;
        Program& second = i % 2 ? floor : vantyx;
        runOnce(first, kSettleMs, false, nullptr);
        runOnce(second, kSettleMs, false, nullptr);
    }
    if (floor.firstFrameMs.empty() || vantyx.firstFrameMs.empty()) return 1;

    const double floorFrame = median(floor.firstFrameMs);
    const double vxFrame = median(vantyx.firstFrameMs);
    const double floorRss = median(floor.residentMiB);
    const double vxRss = median(vantyx.residentMiB);
    std::printf("start to first frame over %d alternating runs each (offscreen):\n", runs);
    for (const Program* p : {&floor, &vantyx}) {
        const auto [lo, hi] = std::minmax_element(p->firstFrameMs.begin(), p->firstFrameMs.end());
        std::printf("  %-7s median %6.1f ms, best %6.1f ms, worst %6.1f ms (from its main: median %6.1f ms)\n", p->name,
                    median(p->firstFrameMs), *lo, *hi, median(p->sinceMainMs));
    }
    std::printf("  ratio Vantyx / floor: %.2f (goal <= %.2f): %s\n", vxFrame / floorFrame, kFrameRatioGoal,
                vxFrame <= kFrameRatioGoal * floorFrame ? "met" : "MISSED");
    std::printf("idle resident memory, %d ms after the first frame (median):\n", kSettleMs);
    for (const Program* p : {&floor, &vantyx})
        std::printf("  %-7s %6.1f MiB (anonymous %.1f MiB, file-backed %.1f MiB)\n", p->name, median(p->residentMiB),
                    median(p->anonMiB), median(p->fileMiB));
    std::printf("  Vantyx above the floor: %.1f MiB (goal <= %.0f MiB): %s\n", vxRss - floorRss, kMemoryGoalMiB,
                vxRss - floorRss <= kMemoryGoalMiB ? "met" : "MISSED");
    std::printf("  where it sat in the last run (MiB):\n");
    for (const Program* p : {&floor, &vantyx}) {
        std::printf("    %-7s", p->name);
        for (auto it = p->lastKinds.begin(); it != p->lastKinds.end(); ++it)
            std::printf(" %s %.1f;", qPrintable(it.key()), double(it.value()) / 1024.0);
        std::printf("\n");
    }

    if (trace) {
        QByteArray lines;
        runOnce(vantyx, kSettleMs, true, &lines);
        std::printf("start-up trace of one run (ms since main):\n");
        for (const QByteArray& line : lines.split('\n'))
            if (line.startsWith("startup ")) std::printf("  %s\n", line.constData());
    }
    return 0;
}
