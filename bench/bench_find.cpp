// Finding a message.
// (a) On 100,000 messages held in one conversation: the time from a key typed
// into the find bar to the first frame with the match on screen. Goal: under
// 50 ms (median and 95th percentile printed). The first query of a page folds
// every message once; it is printed apart, as is each later keystroke, which
// folds nothing again.
// (b) The home's search over 5,000 conversations holding 100,000 messages in
// all: the time from a key typed into its field to the frame with the list
// updated (conversations and the messages' section). Goal: under 30 ms. The
// first key folds every message once and is printed apart.

#include "fake_time.h"
#include "models/conversation.h"
#include "screen_session.h"
#include "session_conversations.h"
#include "ui/detail_page.h"
#include "ui/find/find_bar.h"
#include "ui/home_screen.h"
#include "ui/master_page.h"
#include "ui/routes.h"
#include "util/log.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vx;

namespace {

void report(const char* what, std::vector<double> ms, double goal)
{
    std::sort(ms.begin(), ms.end());
    const double median = ms.at(ms.size() / 2);
    const double p95 = ms.at(std::min(ms.size() - 1, ms.size() * 95 / 100));
    std::printf("%s: median %.2f ms, p95 %.2f ms over %zu (goal < %.0f ms) %s\n", what, median, p95, ms.size(), goal,
                p95 < goal ? "ok" : "OVER");
}

// Keys typed into a field of `window`, each timed until the frame that follows it.
class TypedKeys {
public:
    TypedKeys(QWidget& window, QLineEdit* field) : _window(window), _field(field), _frame(window.size()) {}
    double key(QChar key)
    {
        _timer.start();
        QTest::keyClick(_field, key.toLatin1());
        _window.render(&_frame);
        return _timer.nsecsElapsed() / 1e6;
    }
    void erase()
    {
        _field->clear();
        QApplication::processEvents();
    }

private:
    QWidget& _window;
    QLineEdit* _field;
    QPixmap _frame;
    QElapsedTimer _timer;
};

const QStringList kTexts = {"Short one",
                            "A somewhat longer message that wraps onto a second line in the bubble",
                            "Visit example.com/page or call +12345-678",
                            "Three\nline\nmessage",
                            "Rendez-vous au café à midi, d'accord ?",
                            "Straße gesperrt, wir nehmen die Umleitung"};

// (b): keys typed into the home's search field.
void homeSearch(qint64 now)
{
    constexpr int kConversations = 5'000;
    constexpr int kPerConversation = 20;
    for (int k = 0; k < kConversations; ++k) {
        Conversation* c = test::conversations().findOrCreateContactBy(1000 + k, QString("Contact %1").arg(k), {});
        for (int j = kPerConversation - 1; j >= 0; --j) {
            const int i = k * kPerConversation + j;
            auto m = std::make_shared<Message>(kTexts.at(i % kTexts.size()) + QString(" #%1").arg(i), now - i * 7LL);
            m->isReceived = i % 3 != 0;
            m->uuid = QString("h%1").arg(i);
            c->addOrUpdateMessage(m);
        }
        c->_updateLastUpdateTime();
    }
    Navigator nav;
    Session& session = test::sessionOf(nav, &nav);
    nav.registerRoute(QString(), [&session] { return new HomeScreen(session); });
    nav.setHomeRoute(QString());
    nav.resize(1200, 900);
    nav.show();
    QPixmap frame(nav.size());
    nav.render(&frame);
    QApplication::processEvents();
    auto* page = nav.home()->findChild<MasterPage*>();
    page->searchField()->setFocus();
    TypedKeys typed(nav, page->searchField());
    const auto keystroke = [&](QChar key) { return typed.key(key); };
    const auto erase = [&] { typed.erase(); };
    const double first = keystroke(QChar('c'));
    std::printf("home: first key (folds %d messages): %.2f ms, %lld conversations and %lld messages listed\n",
                kConversations * kPerConversation, first, static_cast<long long>(page->shownConversations().size()),
                static_cast<long long>(page->shownMatches().size()));
    const QStringList queries = {"cafe", "contact 49", "strasse", "wraps onto", "#9999", "umleitung", "zebra", "e"};
    std::vector<double> perKey;
    for (int round = 0; round < 5; ++round) {
        for (const QString& q : queries) {
            erase();
            for (const QChar ch : q) {
                perKey.push_back(keystroke(ch));
                if (round == 0 && qEnvironmentVariableIsSet("VX_BENCH_VERBOSE"))
                    std::printf("  %s %c: %.2f ms\n", qPrintable(q), ch.toLatin1(), perKey.back());
            }
        }
    }
    report("home: a key typed in the search to the list on screen", perKey, 30);
    erase();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vx::setLogSink([](const QString&) {});
    test::FakeTimeSource clock;
    const qint64 now = nowMs();
    homeSearch(now);
    constexpr int kMessages = 100'000;
    Conversation* c = test::conversations().findOrCreateGroupBy("bench", "Bench group");
    const QStringList& texts = kTexts;
    // Newest first: each one is older than all before it and goes to the end.
    for (int i = kMessages - 1; i >= 0; --i) {
        auto m = std::make_shared<Message>(texts.at(i % texts.size()) + QString(" #%1").arg(i), now - kMessages + i);
        m->isReceived = i % 3 != 0;
        m->senderName = i % 2 ? "Anna" : "Bob";
        m->uuid = QString("u%1").arg(i);
        c->addOrUpdateMessage(m);
    }

    QWidget window;
    window.resize(1200, 900);
    QPixmap frame(window.size());
    auto* screen = new ConversationScreen(c, test::sessionOf(window), &window);
    screen->setGeometry(0, 0, 1200, 900);
    window.show();
    window.render(&frame);
    QApplication::processEvents();
    FindBar* bar = screen->page()->findBar();
    bar->open();
    // One key typed, until the frame shows the match.
    TypedKeys typed(window, bar->field());
    const auto keystroke = [&](QChar key) { return typed.key(key); };
    const auto erase = [&] { typed.erase(); };

    const double first = keystroke(QChar('c'));
    std::printf("first key of the page (folds %d messages): %.2f ms, %d matches\n", kMessages, first,
                bar->matchCount());
    erase();

    // Queries typed key by key; every key counts once it narrows the matches.
    const QStringList queries = {"cafe", "strasse", "wraps onto", "example", "midi", "#99999", "line", "umleitung"};
    std::vector<double> perKey, untilFirstMatch;
    for (int round = 0; round < 5; ++round) {
        for (const QString& q : queries) {
            erase();
            bool matched = false;
            for (const QChar ch : q) {
                const double ms = keystroke(ch);
                perKey.push_back(ms);
                if (!matched && bar->matchCount() > 0) matched = true;
            }
            if (!matched) std::printf("  no match for %s\n", qPrintable(q));
            untilFirstMatch.push_back(perKey.back());
            if (bar->isFetching()) bar->stop();
        }
    }
    report("a key typed in the find bar to the first match on screen", perKey, 50);
    report("the query's last key to its match on screen", untilFirstMatch, 50);
    std::printf("count label: \"%s\"\n", qPrintable(bar->countLabel()->text()));
    return 0;
}
