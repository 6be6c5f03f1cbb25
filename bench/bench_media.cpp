// Peak memory of a conversation page showing 50 image messages whose
// thumbnails a sender crafted (a 1 × 2,500 strip, a 30,000 × 30,000 header, the
// largest accepted picture, pictures in other formats, a cut-off JPEG) against
// the same page with ordinary 320 × 240 thumbnails. Each conversation runs in a
// process of its own (this program started again with "--run <kind>"), which
// scrolls through every bubble and reports its peak resident memory.
// Goal: the hostile page peaks less than 50 MiB above the ordinary one.

#include "crafted_png.h"
#include "fake_time.h"
#include "models/conversation.h"
#include "models/file_data.h"
#include "proc_status.h"
#include "screen_session.h"
#include "session/master_controller.h"
#include "session_conversations.h"
#include "ui/detail_page.h"
#include "ui/widgets/scrollable_position/scrollable_positioned_list.h"
#include "util/log.h"
#include "util/settings.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QtEndian>
#include <cstdio>

using namespace vx;

namespace {

constexpr int kMessages = 50;
constexpr double kGoalMiB = 50.0;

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

// A PNG whose header declares w × h over a tiny body, its checksum matching.
QByteArray declaredPng(quint32 w, quint32 h, int seed)
{
    return test::withDeclaredSize(encode(picture(4, 4, seed), "PNG"), w, h);
}

QByteArray hostileThumbnail(int i)
{
    switch (i % 6) {
    case 0:
        return encode(picture(1, 2500, i), "PNG");
    case 1:
        return declaredPng(30000, 30000, i);
    case 2:
        return encode(picture(2048, 2048, i), "PNG"); // the largest accepted
    case 3:
        return encode(picture(640, 480, i), "BMP");
    case 4:
        return encode(picture(2000, 100, i), "PNG"); // just inside 1:20
    default:
        return encode(picture(1600, 1200, i), "JPEG", 80).left(9000); // cut short
    }
}

int runConversation(int argc, char** argv, bool hostile)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vx::setLogSink([](const QString&) {});
    settings().objectStoreUrl = QUrl(QStringLiteral("https://127.0.0.1:1/"));
    test::FakeTimeSource clock;
    const qint64 now = nowMs();
    Conversation* c = test::conversations().findOrCreateContactBy(7, "Bench", std::nullopt);
    for (int i = 0; i < kMessages; ++i) {
        const QByteArray thumb = hostile ? hostileThumbnail(i) : encode(picture(320, 240, i), "JPEG", 80);
        // No key: the view shows the thumbnail and does not start a download.
        auto fd = std::make_shared<FileData>(
            FileData::from_values(QStringLiteral("obj%1").arg(i), QStringLiteral("photo%1.jpg").arg(i), 200'000, 0,
                                  QByteArray(32, char(i + 1)), std::nullopt, QByteArray(8, 'n'), std::nullopt, thumb));
        auto m = std::make_shared<Message>(QStringLiteral("photo"), now - kMessages + i);
        m->isFile = true;
        m->isReceived = true;
        m->fileData = fd;
        m->uuid = QStringLiteral("m%1").arg(i);
        c->addOrUpdateMessage(m);
    }
    QWidget window;
    window.resize(1200, 900);
    QPixmap frame(window.size());
    QElapsedTimer timer;
    timer.start();
    auto* screen = new ConversationScreen(c, test::sessionOf(window), &window);
    screen->setGeometry(0, 0, 1200, 900);
    window.show();
    window.render(&frame);
    auto* list = screen->page()->list();
    for (int step = 0; step < kMessages * 2; ++step) {
        list->scrollBy(200);
        window.render(&frame);
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    std::printf("%lld %lld %.1f\n", statusKb("VmHWM:"), statusKb("VmRSS:"), ms);
    delete screen;
    MasterController::destroyInstance();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--run") == 0)
        return runConversation(argc, argv, qstrcmp(argv[2], "hostile") == 0);

    QCoreApplication app(argc, argv);
    auto measure = [&](const char* kind, qint64& peakKb, double& ms) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--run"), QString::fromLatin1(kind)});
        if (!child.waitForFinished(300'000) || child.exitCode() != 0) return false;
        qint64 rssKb = 0;
        return std::sscanf(child.readAllStandardOutput().constData(), "%lld %lld %lf", &peakKb, &rssKb, &ms) == 3;
    };
    qint64 ordinaryKb = 0, hostileKb = 0;
    double ordinaryMs = 0, hostileMs = 0;
    if (!measure("ordinary", ordinaryKb, ordinaryMs) || !measure("hostile", hostileKb, hostileMs)) {
        std::printf("a conversation run failed\n");
        return 1;
    }
    const double aboveMiB = (hostileKb - ordinaryKb) / 1024.0;
    std::printf("50 image messages, scrolled through every bubble (each in its own process):\n");
    std::printf("  ordinary thumbnails: peak %.1f MiB, %.0f ms\n", ordinaryKb / 1024.0, ordinaryMs);
    std::printf("  hostile thumbnails:  peak %.1f MiB, %.0f ms\n", hostileKb / 1024.0, hostileMs);
    std::printf("  hostile above ordinary: %.1f MiB (goal < %.0f MiB) %s\n", aboveMiB, kGoalMiB,
                aboveMiB < kGoalMiB ? "ok" : "OVER");
    return aboveMiB < kGoalMiB ? 0 : 1;
}
