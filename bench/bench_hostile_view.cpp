// A group conversation of 50 file and text messages scrolled from end to end
// and back, three times:
//   ordinary  ordinary thumbnails, names and texts;
//   pictures  what a hostile sender crafts in pictures and names (scan bombs,
//             pictures declaring 30,000 × 30,000, thumbnails beyond the byte
//             bound, the costliest picture the loader still accepts, markup,
//             bidi overrides, line breaks and 10,000 characters in names,
//             avatars on hosts that are not the object store), texts ordinary;
//   hostile   the same with hostile texts too (markup, one word of 10,000
//             characters, 400 lines, 2,000 links, 1,200 right-to-left words).
// Each runs in a process of its own (this program started again with
// "--run <kind>"), which scrolls step by step from timers, as a person's wheel
// does, while a 10 ms timer measures the longest time the event loop was away,
// and reports its peak resident memory. VX_BENCH_TRACE=1 prints the steps
// that took over 20 ms and the gaps over 30 ms. Last, each hostile text is
// timed in a bubble of its own ("--run texts"): what one costs the event loop
// when the list builds, measures and paints it.
//
// Goals: no event-loop gap over 50 ms with hostile content; its peak memory
// within 50 MiB of the ordinary conversation's.

#include "crafted_jpeg.h"
#include "crafted_png.h"
#include "fake_time.h"
#include "models/conversation.h"
#include "models/file_data.h"
#include "proc_status.h"
#include "screen_session.h"
#include "session/master_controller.h"
#include "session_conversations.h"
#include "ui/detail_page.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "ui/widgets/scrollable_position/scrollable_positioned_list.h"
#include "util/image_decoder.h"
#include "util/log.h"
#include "util/safe_image.h"
#include "util/settings.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cstdio>

using namespace vx;

namespace {

constexpr int kMessages = 50;
constexpr int kSteps = 120; // of 200 pixels each way: past both ends
constexpr double kGapGoalMs = 50.0;
constexpr double kMemoryGoalMiB = 50.0;

QByteArray encode(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

QImage picture(int w, int h, int seed)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((seed * 37) % 360, 120, 220));
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromHsv((seed * 53) % 360, 200, 120));
    p.drawEllipse(QRectF(w * 0.2, h * 0.2, w * 0.5, h * 0.5));
    return image;
}

QByteArray noisePng(int side, int seed)
{
    QImage image(side, side, QImage::Format_ARGB32);
    quint32 x = 2463534242u + quint32(seed);
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int i = 0; i < side; ++i) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            line[i] = x;
        }
    }
    return encode(image, "PNG");
}

// Each hostile thumbnail differs by a byte or so from the others of its kind,
// so that none is decoded once for all.
QByteArray hostileThumbnail(int i)
{
    switch (i % 8) {
    case 0:
        return test::scanBomb(40'000 + i); // under the byte bound: refused by its scans
    case 1:
        return test::scanBomb(80'000 + i); // a megabyte: refused unread
    case 2:
        return test::withDeclaredSize(encode(picture(4, 4, i), "PNG"), 30000, 30000);
    case 3:
        return noisePng(420, i); // beyond the byte bound
    case 4:                      // the costliest the loader takes: 2048 × 2048 in 64 scans
        return test::withScans(test::progressiveJpeg(2048, 2048, 60 + i % 30), 64);
    case 5:
        return encode(picture(1, 2500, i), "PNG");
    case 6:
        return encode(picture(1600, 1200, i), "JPEG", 80).left(9000); // cut short
    default:
        return encode(picture(2000, 100, i), "PNG"); // just inside 1:20
    }
}

QString hostileName(int i)
{
    switch (i % 5) {
    case 0:
        return QStringLiteral("<img src=\"/nonexistent/%1.png\">Mallory <b>Markup</b>").arg(i);
    case 1:
        return QStringLiteral("\u202Egnp.exe Eve \u202D~Eve");
    case 2:
        return QString(10'000, QChar(u'M'));
    case 3:
        return QStringLiteral("0123456789 ~Line\nbreak\r\nname");
    default:
        return QStringLiteral("<a href=\"https://evil.example\">Trent</a> &amp; <table><tr><td>x</td></tr></table>");
    }
}

QString hostileText(int i)
{
    switch (i % 5) {
    case 0:
        return QStringLiteral("<img src=\"/nonexistent/t%1.png\"><h1>Big</h1><b>bold</b> <i>it</i>").arg(i);
    case 1:
        return QString(10'000, QChar(u'x')); // one unbroken word
    case 2: {
        QString lines;
        for (int k = 0; k < 400; ++k)
            lines += QStringLiteral("line %1\n").arg(k);
        return lines;
    }
    case 3:
        return QStringLiteral("\u202Eevil.example/\u202D ") + QStringLiteral("a.bc ").repeated(2000); // links
    default:
        return QStringLiteral("\u200F\u0627\u0644\u0639\u0631\u0628\u064A\u0629 ").repeated(1200);
    }
}

struct Figures {
    qint64 peakKb = 0;
    double maxGapMs = 0;
    double totalMs = 0;
    int steps = 0;
};

enum class Kind { Ordinary, Pictures, Hostile };

int runConversation(int argc, char** argv, Kind kind)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vx::setLogSink([](const QString&) {});
    settings().objectStoreUrl = QUrl(QStringLiteral("https://127.0.0.1:1/"));
    test::FakeTimeSource clock;
    const qint64 now = nowMs();
    const bool hostile = kind != Kind::Ordinary;
    const bool hostileTexts = kind == Kind::Hostile;
    const QString groupName =
        hostile ? QStringLiteral("<img src=\"/nonexistent/g.png\"><b>Hostile</b> \u202Epuorg") : QStringLiteral("Team");
    Conversation* c = test::conversations().findOrCreateGroupBy(QStringLiteral("bench-group"), groupName);
    if (hostile) c->profileUrl = QStringLiteral("https://avatars.evil.example/g.png");
    for (int i = 0; i < kMessages; ++i) {
        std::shared_ptr<Message> m;
        if (i % 2 == 0) {
            const QByteArray thumb = hostile ? hostileThumbnail(i / 2) : encode(picture(320, 240, i), "JPEG", 80);
            // No key: the view shows the thumbnail and starts no download.
            auto fd = std::make_shared<FileData>(FileData::from_values(
                QStringLiteral("obj%1").arg(i), QStringLiteral("photo%1.jpg").arg(i), 200'000, 0,
                QByteArray(32, char(i + 1)), std::nullopt, QByteArray(8, 'n'), std::nullopt, thumb));
            m = std::make_shared<Message>(QStringLiteral("photo"), now - kMessages + i);
            m->isFile = true;
            m->fileData = fd;
        } else {
            m = std::make_shared<Message>(hostileTexts ? hostileText(i / 2)
                                                       : QStringLiteral("An ordinary reply, #%1").arg(i),
                                          now - kMessages + i);
        }
        m->isReceived = true;
        m->isGroupMessage = true;
        m->senderName = hostile ? hostileName(i) : QStringLiteral("0123456789 ~Anna");
        m->uuid = QStringLiteral("m%1").arg(i);
        c->addOrUpdateMessage(m);
    }

    QWidget window;
    window.resize(1200, 900);
    auto* screen = new ConversationScreen(c, test::sessionOf(window), &window);
    screen->setGeometry(0, 0, 1200, 900);
    window.show();
    auto* list = screen->page()->list();

    Figures f;
    QElapsedTimer total, beat;
    total.start();
    beat.start();
    // The loop's pulse: the longest time between two ticks is the longest
    // time the loop was held.
    QTimer pulse;
    pulse.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        const double gapMs = beat.nsecsElapsed() / 1e6;
        if (qEnvironmentVariableIsSet("VX_BENCH_TRACE") && gapMs > 30)
            std::fprintf(stderr, "gap %.1f ms after step %d\n", gapMs, f.steps);
        f.maxGapMs = std::max(f.maxGapMs, gapMs);
        beat.restart();
    });
    pulse.start(10);
    // One wheel step every 16 ms, up past the oldest and down past the newest,
    // each painted; then the pictures still on their way are waited for.
    QTimer wheel;
    QObject::connect(&wheel, &QTimer::timeout, [&] {
        if (f.steps < 2 * kSteps) {
            QElapsedTimer t;
            t.start();
            list->scrollBy(f.steps < kSteps ? 200 : -200);
            const double scrollMs = t.nsecsElapsed() / 1e6;
            window.repaint();
            if (qEnvironmentVariableIsSet("VX_BENCH_TRACE") && t.nsecsElapsed() > 20'000'000)
                std::fprintf(stderr, "step %d: scroll %.1f ms, paint %.1f ms\n", f.steps, scrollMs,
                             t.nsecsElapsed() / 1e6 - scrollMs);
            ++f.steps;
        } else if (ImageDecoder::shared().pendingCount() == 0) {
            app.quit();
        }
    });
    wheel.start(16);
    app.exec();
    f.totalMs = total.nsecsElapsed() / 1e6;
    f.peakKb = statusKb("VmHWM:");
    std::printf("%lld %.2f %.1f %d\n", f.peakKb, f.maxGapMs, f.totalMs, f.steps);
    delete screen;
    MasterController::destroyInstance();
    return 0;
}

// Each hostile text in a bubble of its own, built, measured and painted as the
// list does, five times: the shortest time of each (the least disturbed by
// whatever else the machine does), in a process of its own.
int runTexts(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vx::setLogSink([](const QString&) {});
    test::FakeTimeSource clock;
    Conversation* c = test::conversations().findOrCreateContactBy(42, QStringLiteral("Eve"), std::nullopt);
    QWidget host;
    host.resize(1200, 900);
    host.show();
    const char* names[] = {"markup", "one word of 10,000 characters", "400 lines", "2,000 links",
                           "1,200 right-to-left words"};
    for (int kind = 0; kind < 5; ++kind) {
        double best = 1e9;
        for (int round = 0; round < 5; ++round) {
            auto m = std::make_shared<Message>(hostileText(kind), nowMs());
            m->isReceived = true;
            QElapsedTimer t;
            t.start();
            auto* bubble = new ReceivedMessagesWidget(m, *c, 0, {}, nullptr, test::bubbleServicesOf(host), &host);
            bubble->setGeometry(0, 0, 1150, bubble->heightForWidth(1150));
            bubble->show();
            host.repaint();
            best = std::min(best, t.nsecsElapsed() / 1e6);
            delete bubble;
        }
        std::printf("%s\t%.1f\n", names[kind], best);
    }
    return 0;
}

bool measure(const char* kind, Figures& f)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--run"), QString::fromLatin1(kind)});
    if (!child.waitForFinished(600'000) || child.exitCode() != 0) return false;
    return std::sscanf(child.readAllStandardOutput().constData(), "%lld %lf %lf %d", &f.peakKb, &f.maxGapMs, &f.totalMs,
                       &f.steps) == 4;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--run") == 0) {
        const Kind kind = qstrcmp(argv[2], "hostile") == 0    ? Kind::Hostile
                          : qstrcmp(argv[2], "pictures") == 0 ? Kind::Pictures
                                                              : Kind::Ordinary;
        if (qstrcmp(argv[2], "texts") == 0) return runTexts(argc, argv);
        return runConversation(argc, argv, kind);
    }

    QCoreApplication app(argc, argv);
    Figures ordinary, pictures, hostile;
    if (!measure("ordinary", ordinary) || !measure("pictures", pictures) || !measure("hostile", hostile)) {
        std::printf("a conversation run failed\n");
        return 1;
    }
    std::printf("50 messages in a group, scrolled end to end and back in %d steps (each in its own process):\n",
                hostile.steps);
    bool ok = true;
    auto report = [&](const char* what, const Figures& f, bool goals) {
        const double aboveMiB = (f.peakKb - ordinary.peakKb) / 1024.0;
        std::printf("  %-34s longest event-loop gap %6.1f ms, peak %6.1f MiB", what, f.maxGapMs, f.peakKb / 1024.0);
        if (!goals) {
            std::printf(", %.0f ms in all\n", f.totalMs);
            return;
        }
        const bool gapOk = f.maxGapMs <= kGapGoalMs, memoryOk = aboveMiB <= kMemoryGoalMiB;
        ok = ok && gapOk && memoryOk;
        std::printf(" (%+.1f MiB), %.0f ms in all: gap %s, memory %s\n", aboveMiB, f.totalMs, gapOk ? "ok" : "OVER",
                    memoryOk ? "ok" : "OVER");
    };
    report("ordinary content:", ordinary, false);
    report("hostile pictures and names:", pictures, true);
    report("hostile pictures, names and texts:", hostile, true);
    std::printf("  goals: gap <= %.0f ms, peak <= %.0f MiB above the ordinary conversation\n", kGapGoalMs,
                kMemoryGoalMiB);
    // What each hostile text costs the event loop in a bubble of its own.
    QProcess texts;
    texts.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--run"), QStringLiteral("texts")});
    if (texts.waitForFinished(600'000) && texts.exitCode() == 0) {
        for (const QByteArray& line : texts.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() == 2)
                std::printf("  a bubble of %s: built, measured and painted in %s ms\n", fields[0].constData(),
                            fields[1].constData());
        }
    }
    // What the worker takes off the event loop: the costliest picture the
    // loader still accepts as a thumbnail, and a scan bomb it refuses.
    auto decodeMs = [](const QByteArray& bytes, QString& reason) {
        QElapsedTimer t;
        t.start();
        reason = safe_image::fromData(bytes, QSize(300, 300), safe_image::Fit::Cover).reason;
        return t.nsecsElapsed() / 1e6;
    };
    QString reason;
    const double costliest = decodeMs(test::withScans(test::progressiveJpeg(2048, 2048, 75), 64), reason);
    std::printf("  on the worker: 2048 x 2048 in 64 scans decoded in %.0f ms%s\n", costliest,
                reason.isEmpty() ? "" : qPrintable(QStringLiteral(" (refused: ") + reason + ')'));
    const QByteArray bomb = test::scanBomb(40'000);
    const double refused = decodeMs(bomb, reason);
    std::printf("  on the worker: a scan bomb of %lld KB (40,000 scans) refused in %.1f ms: %s\n",
                qint64(bomb.size() / 1024), refused, qPrintable(reason));
    return ok ? 0 : 1;
}
