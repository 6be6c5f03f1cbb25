// Process start to the first frame of the window (offscreen), and the resident
// memory of the idle window. Goal: first frame under 300 ms.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
long residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    std::vector<double> firstFrame;
    long rss = -1;
    for (int i = 0; i < runs; ++i) {
        QProcess vantyx;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VX_REPORT_FIRST_FRAME"), QStringLiteral("1"));
        // An instance of its own: a Vantyx the user runs must not take the start.
        env.insert(QStringLiteral("VX_INSTANCE"), QStringLiteral("bench-startup"));
        vantyx.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        vantyx.start(QStringLiteral(VX_VANTYX_BIN),
                     {QStringLiteral("--pairing-url"), QStringLiteral("https://127.0.0.1:9")});
        QByteArray out;
        while (!out.contains("first frame") && clock.elapsed() < 20000) {
            vantyx.waitForReadyRead(50);
            out += vantyx.readAllStandardOutput();
        }
        firstFrame.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        if (i == runs - 1) {
            QThread::msleep(1000); // let the idle window settle
            rss = residentKiB(vantyx.processId());
        }
        vantyx.terminate();
        vantyx.waitForFinished(5000);
    }
    std::sort(firstFrame.begin(), firstFrame.end());
    const double median = firstFrame[firstFrame.size() / 2];
    std::printf("start to first frame: median %.1f ms, best %.1f ms, worst %.1f ms over %d runs (goal < 300 ms): %s\n",
                median, firstFrame.front(), firstFrame.back(), runs, median < 300 ? "met" : "MISSED");
    std::printf("idle window resident memory: %.1f MiB\n", static_cast<double>(rss) / 1024.0);
    return 0;
}
