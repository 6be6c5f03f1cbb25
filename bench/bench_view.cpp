// The conversation view's figures on a conversation of 10,000 messages:
//
//   1. opening the page until its first frame is painted: < 100 ms, with only
//      the items near the viewport built
//   2. scrolling: each step (layout and paint) < 16 ms
//   3. a jump to a message 5,000 items up: lands in one frame
//   4. a message arriving while the newest messages are on screen: the list
//      rebuilt and painted, with how many items had to be made

#include "fake_time.h"
#include "models/conversation.h"
#include "screen_session.h"
#include "session_conversations.h"
#include "ui/detail_page.h"
#include "util/highlight/bubble_highlight.h"
#include "util/log.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vx;

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vx::setLogSink([](const QString&) {});
    test::FakeTimeSource clock;
    const qint64 now = nowMs();
    Conversation* c = test::conversations().findOrCreateGroupBy("bench", "Bench group");
    const QStringList texts = {"Short one", "A somewhat longer message that wraps onto a second line in the bubble",
                               "Visit example.com/page or call +12345-678", "Three\nline\nmessage"};
    for (int i = 0; i < 10'000; ++i) {
        auto m = std::make_shared<Message>(texts.at(i % texts.size()) + QString(" #%1").arg(i), now - 10'000 + i);
        m->isReceived = i % 3 != 0;
        m->senderName = i % 2 ? "Anna" : "0123456789 ~Bob";
        m->uuid = QString("u%1").arg(i);
        c->addOrUpdateMessage(m);
    }

    QWidget window;
    window.resize(1200, 900);
    QPixmap frame(window.size());
    QElapsedTimer timer;

    // In the app a conversation opens in a window already on screen, with its
    // fonts and styles loaded: a small conversation is opened and closed first.
    // The cold figure (first window of the process) is reported beside.
    {
        Conversation* small = test::conversations().findOrCreateGroupBy("warm", "Warm-up group");
        for (int i = 0; i < 20; ++i) {
            auto m = std::make_shared<Message>(texts.at(i % texts.size()), now - 20 + i);
            m->isReceived = i % 2;
            m->senderName = "Anna";
            m->uuid = QString("w%1").arg(i);
            small->addOrUpdateMessage(m);
        }
        timer.start();
        auto* warm = new ConversationScreen(small, test::sessionOf(window), &window);
        warm->setGeometry(0, 0, 1200, 900);
        window.show();
        window.render(&frame);
        std::printf("cold: first conversation of the process (20 messages) to first frame: %.2f ms\n",
                    timer.nsecsElapsed() / 1e6);
        delete warm;
        QApplication::processEvents();
    }

    timer.start();
    auto* screen = new ConversationScreen(c, test::sessionOf(window), &window);
    const double constructMs = timer.nsecsElapsed() / 1e6;
    screen->setGeometry(0, 0, 1200, 900);
    screen->show();
    const double showMs = timer.nsecsElapsed() / 1e6;
    window.render(&frame);
    const double openMs = timer.nsecsElapsed() / 1e6;
    const int builtAtOpen = screen->page()->list()->buildCount();

    std::vector<double> steps;
    auto* list = screen->page()->list();
    for (int k = 0; k < 300; ++k) {
        timer.restart();
        list->scrollBy(60);
        window.render(&frame);
        steps.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(steps.begin(), steps.end());

    list->jumpTo(0);
    timer.restart();
    screen->page()->moveToMessage(c->messages.at(5000));
    window.render(&frame);
    const double jumpMs = timer.nsecsElapsed() / 1e6;
    const bool landed = list->builtItem(5000) != nullptr;

    // Messages arriving at the bottom: only the new bubble is made, the others
    // are kept. The first change after the page got its width makes all again.
    list->jumpTo(0);
    c->notifyConversationChanged(0);
    QApplication::processEvents();
    std::vector<double> arrivals;
    const int builtBefore = list->buildCount();
    const int reusedBefore = list->reuseCount();
    constexpr int kArrivals = 50;
    for (int k = 0; k < kArrivals; ++k) {
        auto m = std::make_shared<Message>(texts.at(k % texts.size()) + QString(" new %1").arg(k), now + 1 + k);
        m->isReceived = true;
        m->senderName = "Anna";
        m->uuid = QString("n%1").arg(k);
        c->addOrUpdateMessage(m);
        timer.restart();
        c->notifyConversationChanged(0);
        QApplication::processEvents();
        window.render(&frame);
        arrivals.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(arrivals.begin(), arrivals.end());

    std::printf("open 10,000 messages to first frame: %.2f ms (items built: %d; page made %.2f ms, shown %.2f ms)\n",
                openMs, builtAtOpen, constructMs, showMs);
    std::printf("scroll step (layout + paint): median %.2f ms, p95 %.2f ms, max %.2f ms\n", steps[steps.size() / 2],
                steps[steps.size() * 95 / 100], steps.back());
    std::printf("jump 5,000 items up: %.2f ms, target built in that frame: %s\n", jumpMs, landed ? "yes" : "no");
    std::printf("message arriving at the bottom (rebuild + paint): median %.2f ms, max %.2f ms; "
                "items made %.1f, kept %.1f per arrival\n",
                arrivals[arrivals.size() / 2], arrivals.back(), double(list->buildCount() - builtBefore) / kArrivals,
                double(list->reuseCount() - reusedBefore) / kArrivals);
    clock.advance(2000);
    return 0;
}
