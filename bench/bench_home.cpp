// The paired home with 5,000 conversations: a list-change event redrawn
// (goal < 16 ms) and one typed character filtered and redrawn (goal < 30 ms).

#include "fake_time.h"
#include "models/conversation.h"
#include "screen_session.h"
#include "session/master_controller.h"
#include "session_conversations.h"
#include "ui/home_screen.h"
#include "ui/master_page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vx;

namespace {
// Takes its samples by value, so sorting leaves the caller's vector in run order. The vector must
// not be empty, as the middle element is read without a check.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // With an even count this is the upper of the two middle values: for the 30 runs below, index
    // 15, the 16th smallest.
    return v[v.size() / 2];
}
} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first;
    // no display is needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::FakeTimeSource time;
    const QStringList first = {"Dana", "Omar", "Lena", "Kofi", "Priya", "Tomás", "Mei", "Sven", "Aisha", "Jonas"};
    for (int i = 0; i < 5000; ++i) {
        Conversation* c = test::conversations().findOrCreateContactBy(
            1000 + i, first.at(i % first.size()) + QStringLiteral(" %1").arg(i), std::nullopt);
        for (int m = 0; m < 2; ++m) {
            auto msg = std::make_shared<Message>();
            msg->text = QStringLiteral("message %1 of conversation %2").arg(m).arg(i);
            msg->globalID = QStringLiteral("g%1-%2").arg(i).arg(m);
            // Each conversation is a minute older than the one before, and its second message a
            // millisecond older than its first: i = 2, m = 1 gives now − 120,001 ms.
            msg->creationTime = time.nowMs() - i * 60'000LL - m;
            msg->isReceived = m == 0;
            msg->status = message_status::read;
            c->addMessage(msg);
        }
        c->_updateLastUpdateTime();
        c->unreadCount = i % 3;
    }
    test::ScreenSession session;
    HomeScreen home(session);
    home.resize(1100, 720);
    home.show();
    time.advance(0);
    // Handles the events left from showing the window, so that this work does not count in the
    // first timed run.
    QApplication::processEvents();
    auto* page = home.findChild<MasterPage*>();
    QListView* list = page->listView();

    std::vector<double> listChange, typing;
    for (int run = 0; run < 30; ++run) {
        QElapsedTimer t;
        t.start();
        test::conversations().notifyConversationListChanged();
        // Delivers what the notification may have posted to the event queue, so that this work
        // falls inside the measured time.
        QCoreApplication::sendPostedEvents();
        // repaint() paints before it returns, whereas update() would only schedule a paint after
        // the clock was read.
        list->viewport()->repaint();
        listChange.push_back(t.nsecsElapsed() / 1e6);

        // Emptied before the clock restarts: setText() signals a change only when the text
        // differs, so without this the later runs would type nothing new.
        page->searchField()->clear();
        t.restart();
        page->searchField()->setText(QStringLiteral("a"));
        list->viewport()->repaint();
        typing.push_back(t.nsecsElapsed() / 1e6);
    }
    const double lc = median(listChange), ty = median(typing);
    std::printf("list change with 5000 conversations, redraw: median %.2f ms (goal < 16 ms): %s\n", lc,
                lc < 16 ? "met" : "MISSED");
    std::printf("one typed character, filter and redraw: median %.2f ms (goal < 30 ms): %s\n", ty,
                ty < 30 ? "met" : "MISSED");
    page->searchField()->clear();
    MasterController::destroyInstance();
    // A missed goal shows only in the printed lines; the exit code stays 0.
    return 0;
}
