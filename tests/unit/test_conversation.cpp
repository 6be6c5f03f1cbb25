// The conversation registry and desktop notifications:
// placement in time order, the listings, find-or-create, the unread marker,
// the channels and their counters, and when a notification is raised.

#include "fake_notifier.h"
#include "fake_time.h"
#include "models/conversation.h"
#include "platform/interfaces.h"
#include "session/master_controller.h"
#include "session_conversations.h"
#include "test_env.h"
#include "util/notification.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>
#include <algorithm>

using namespace vx;

namespace {

std::shared_ptr<Message> msg(const QString& label, qint64 creationTime, bool received = true)
{
    auto m = std::make_shared<Message>();
    m->text = label;
    m->globalID = QStringLiteral("g-") + label;
    m->creationTime = creationTime;
    m->isReceived = received;
    return m;
}

QString labels(const Conversation& c)
{
    QStringList out;
    for (const auto& m : c.messages)
        out << m->text;
    return out.join(QLatin1Char(' '));
}

// A conversation holding ten messages, newest (label 9) first.
Conversation* tenMessages(Conversation* c)
{
    for (int i = 0; i < 10; ++i)
        c->addMessage(msg(QString::number(i), 1000 + i));
    return c;
}

void placeMarker(Conversation& c)
{
    c.addOrUpdateMessageUnreadCount(Message::createStatusMessage(c.uid, Conversation::getUnreadText(c.unreadCount)), c);
}

int markers(const Conversation& c)
{
    return static_cast<int>(std::count_if(c.messages.begin(), c.messages.end(),
                                          [](const auto& m) { return m->type == message_type::unreadMarker; }));
}

} // namespace

class TestConversation : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { MasterController::destroyInstance(); }

    // ---- Constructors and the registry ----

    void uidPadding_data()
    {
        QTest::addColumn<qint64>("vxPin");
        QTest::addColumn<QString>("uid");
        QTest::newRow("7") << qint64(7) << QStringLiteral("0000000007");
        QTest::newRow("12345") << qint64(12345) << QStringLiteral("0000012345");
        QTest::newRow("ten digits") << qint64(9876543210) << QStringLiteral("9876543210");
        QTest::newRow("eleven digits in full") << qint64(98765432101) << QStringLiteral("98765432101");
    }

    void uidPadding()
    {
        QFETCH(qint64, vxPin);
        QFETCH(QString, uid);
        const auto c = test::conversations().byVXPinAndName(vxPin, QStringLiteral("x"), QStringLiteral("http://a"));
        QCOMPARE(c->uid, uid);
        QCOMPARE(c->vxPin, std::optional<qint64>(vxPin));
        QVERIFY(!c->isGroup);
        QCOMPARE(c->profileUrl, std::optional<QString>(QStringLiteral("http://a")));
        const auto g = test::conversations().byUIDAndName(QStringLiteral("grp"), QStringLiteral("Team"));
        QVERIFY(g->isGroup);
        QVERIFY(!g->vxPin);
        QVERIFY(!g->profileUrl);
        QCOMPARE(g->uid, QStringLiteral("grp"));
    }

    void allVersusFindConversation()
    {
        Conversation* one = test::conversations().findOrCreateContactBy(1, QStringLiteral("Anna"), std::nullopt);
        one->addMessage(msg(QStringLiteral("a"), 1));
        Conversation* two = test::conversations().findOrCreateContactBy(2, QStringLiteral("Dana"), std::nullopt);
        two->addMessage(msg(QStringLiteral("a"), 1));
        two->addMessage(msg(QStringLiteral("b"), 2));
        Conversation* empty = test::conversations().findOrCreateGroupBy(QStringLiteral("grp"), QStringLiteral("Band"));
        // A contact without messages is not listed; one message is enough.
        Conversation* none = test::conversations().findOrCreateContactBy(3, QStringLiteral("Annika"), std::nullopt);
        QCOMPARE(test::conversations().all(), (QList<Conversation*>{one, two, empty}));
        QCOMPARE(test::conversations().findConversation(QString()), (QList<Conversation*>{one, two, empty}));
        QCOMPARE(test::conversations().findConversation(QStringLiteral("AN")),
                 (QList<Conversation*>{one, two, empty, none}));
        QCOMPARE(test::conversations().findConversation(QStringLiteral("ann")), (QList<Conversation*>{one, none}));
        QCOMPARE(test::conversations().findConversation(QStringLiteral("zz")), (QList<Conversation*>{}));
        // The unread marker alone is no message.
        none->unreadCount = 1;
        placeMarker(*none);
        QCOMPARE(none->messages.size(), 1);
        QCOMPARE(test::conversations().all(), (QList<Conversation*>{one, two, empty}));
        one->unreadCount = 1;
        placeMarker(*one);
        QCOMPARE(test::conversations().all(), (QList<Conversation*>{one, two, empty}));
    }

    void findOrCreateKeepsTheFirst()
    {
        Conversation* c = test::conversations().findOrCreateContactBy(5, QStringLiteral("First"), QStringLiteral("u1"));
        QCOMPARE(test::conversations().findOrCreateContactBy(5, QStringLiteral("Second"), QStringLiteral("u2")), c);
        QCOMPARE(c->name, QStringLiteral("First"));
        QCOMPARE(*c->profileUrl, QStringLiteral("u1"));
        Conversation* g =
            test::conversations().findOrCreateGroupBy(QStringLiteral("0000000005"), QStringLiteral("Group"));
        QVERIFY(g != c); // groups and contacts never match each other
        QCOMPARE(test::conversations().findOrCreateGroupBy(QStringLiteral("0000000005"), QStringLiteral("Renamed")), g);
        QCOMPARE(g->name, QStringLiteral("Group"));
        QCOMPARE(test::conversations().findByUID(QStringLiteral("0000000005")), c); // the first in registry order
        QCOMPARE(test::conversations().findByUID(QStringLiteral("nope")), nullptr);
        test::conversations().select(g);
        test::conversations().clear();
        QVERIFY(test::conversations().all().isEmpty());
        QCOMPARE(test::conversations().findByUID(QStringLiteral("0000000005")), nullptr);
        QCOMPARE(test::conversations().selectedConversation(), nullptr); // the selection went with the list
    }

    void sortByRecent()
    {
        QList<Conversation*> cs;
        for (int i = 0; i < 30; ++i) {
            Conversation* c = test::conversations().findOrCreateGroupBy(QString::number(i), QString::number(i));
            c->lastUpdateTime = (i * 7919) % 31;
            cs << c;
        }
        test::conversations().sortByRecent();
        QList<Conversation*> listed = test::conversations().all();
        for (int i = 1; i < listed.size(); ++i)
            QVERIFY(listed[i - 1]->lastUpdateTime >= listed[i]->lastUpdateTime);
        // One conversation becomes the newest: it moves to the front, the rest keep their order.
        Conversation* bumped = listed[17];
        bumped->lastUpdateTime = 1000;
        test::conversations().sortByRecent();
        QList<Conversation*> expected = listed;
        expected.removeAt(17);
        expected.prepend(bumped);
        QCOMPARE(test::conversations().all(), expected);
    }

    // ---- Messages ----

    void addMessagePlacement_data()
    {
        QTest::addColumn<qint64>("creationTime");
        QTest::addColumn<QString>("expected");
        // Held: a 300, the unread marker m (made now, so newest) at index 1, b 200, c 100.
        // A sort would move the marker to the front; placing without one leaves it.
        QTest::newRow("tie with the newest: index 0") << qint64(300) << QStringLiteral("n a m b c");
        QTest::newRow("newer than the first: index 0") << qint64(400) << QStringLiteral("n a m b c");
        QTest::newRow("older than all: end, no sort") << qint64(50) << QStringLiteral("a m b c n");
        QTest::newRow("tie with the oldest: end, no sort") << qint64(100) << QStringLiteral("a m b c n");
        QTest::newRow("between two held: full sort") << qint64(150) << QStringLiteral("m a b n c");
        QTest::newRow("between, near the top: full sort") << qint64(250) << QStringLiteral("m a n b c");
    }

    void addMessagePlacement()
    {
        QFETCH(qint64, creationTime);
        QFETCH(QString, expected);
        test::FakeTimeSource time(5000);
        Conversation* c = test::conversations().findOrCreateContactBy(1, QStringLiteral("Ann"), std::nullopt);
        c->addMessage(msg(QStringLiteral("c"), 100));
        c->addMessage(msg(QStringLiteral("a"), 300));
        c->addMessage(msg(QStringLiteral("b"), 200));
        QCOMPARE(labels(*c), QStringLiteral("a b c"));
        c->unreadCount = 1;
        placeMarker(*c);
        c->messages[1]->text = QStringLiteral("m");
        QCOMPARE(labels(*c), QStringLiteral("a m b c"));
        c->addMessage(msg(QStringLiteral("n"), creationTime));
        QCOMPARE(labels(*c), expected);
        QVERIFY(c->findMessageByGlobalID(QStringLiteral("g-n")));
    }

    void groupMessagesAreMarked()
    {
        Conversation* g = test::conversations().findOrCreateGroupBy(QStringLiteral("grp"), QStringLiteral("Team"));
        auto m = msg(QStringLiteral("a"), 1);
        QVERIFY(!m->isGroupMessage);
        g->addMessage(m);
        QVERIFY(m->isGroupMessage);
    }

    void addOrUpdateMergesByGlobalID()
    {
        Conversation* c = test::conversations().findOrCreateContactBy(1, QStringLiteral("Ann"), std::nullopt);
        c->addOrUpdateMessage(msg(QStringLiteral("a"), 100));
        c->addOrUpdateMessage(msg(QStringLiteral("b"), 200));
        QCOMPARE(c->lastUpdateTime, qint64(200));
        const auto held = c->messages.last();
        auto newer = msg(QStringLiteral("a"), 100);
        newer->status = message_status::read;
        newer->text.clear();
        c->addOrUpdateMessage(newer);
        QCOMPARE(c->messages.size(), 2);
        QCOMPARE(c->messages.last(), held); // the held object stays in place
        QCOMPARE(held->status, message_status::read);
        QCOMPARE(held->text, QStringLiteral("a"));
    }

    void removalAndClearing()
    {
        Conversation* c = test::conversations().findOrCreateContactBy(1, QStringLiteral("Ann"), std::nullopt);
        for (int i = 0; i < 5; ++i)
            c->addMessage(msg(QString::number(i), 100 + i));
        c->_updateLastUpdateTime();
        QCOMPARE(c->lastUpdateTime, qint64(104));
        Message other;
        other.globalID = QStringLiteral("g-2");
        c->removeMessage(other); // by globalID
        QCOMPARE(labels(*c), QStringLiteral("4 3 1 0"));
        other.globalID = QStringLiteral("g-absent");
        c->removeMessage(other);
        QCOMPARE(c->messages.size(), 4);
        auto copy = std::make_shared<Message>(*c->messages.at(1));
        c->remove(copy.get()); // not that object: nothing happens
        QCOMPARE(c->messages.size(), 4);
        c->remove(c->messages.at(1).get());
        QCOMPARE(labels(*c), QStringLiteral("4 1 0"));
        QVERIFY(!c->findMessageByGlobalID(QStringLiteral("g-3")));
        c->clearMessageList();
        QVERIFY(c->messages.isEmpty());
        QCOMPARE(c->lastUpdateTime, qint64(104));
    }

    // The list with its index and order memory behaves exactly like a plain
    // newest-first list that is searched and sorted the naive way.
    void messageListMatchesANaiveList()
    {
        test::FakeTimeSource time(1'000'000);
        QRandomGenerator rng(20240601);
        Conversation* c = test::conversations().findOrCreateContactBy(1, QStringLiteral("Ann"), std::nullopt);
        QList<std::shared_ptr<Message>> naive;
        QSet<qint64> usedTimes;
        auto uniqueTime = [&] {
            qint64 t;
            do {
                t = rng.bounded(1, 900'000);
            } while (usedTimes.contains(t));
            usedTimes.insert(t);
            return t;
        };
        auto naiveFind = [&](const QString& id) -> std::shared_ptr<Message> {
            for (const auto& m : naive) {
                if (m->globalID == id) return m;
            }
            return nullptr;
        };
        auto naiveSort = [&] {
            std::stable_sort(naive.begin(), naive.end(),
                             [](const auto& a, const auto& b) { return a->creationTime > b->creationTime; });
        };
        for (int step = 0; step < 4000; ++step) {
            const int op = rng.bounded(10);
            if (op < 6) { // a new message, or a known one again
                const QString id = QStringLiteral("m%1").arg(rng.bounded(300));
                const auto known = naiveFind(id);
                auto m = std::make_shared<Message>();
                m->globalID = id;
                m->creationTime = known && rng.bounded(4) ? known->creationTime : uniqueTime();
                if (known) {
                    known->copy(*m);
                } else if (naive.isEmpty()) { // NOLINT(bugprone-branch-clone): the order the store keeps
                    naive.append(m);
                } else if (naive.first()->creationTime <= m->creationTime) {
                    naive.prepend(m);
                } else if (naive.last()->creationTime >= m->creationTime) {
                    naive.append(m);
                } else {
                    naive.append(m);
                    naiveSort();
                }
                c->addOrUpdateMessage(std::make_shared<Message>(*m)); // its own copy: compared by globalID
            } else if (op < 8) {                                      // the unread marker
                c->unreadCount = rng.bounded(1, 12);
                auto marker = Message::createStatusMessage(c->uid, QStringLiteral("x"));
                marker->creationTime = uniqueTime();
                const auto old = naiveFind(c->uid);
                if (old) naive.removeOne(old);
                naive.insert(std::min<qsizetype>(c->unreadCount, naive.size()), std::make_shared<Message>(*marker));
                c->addOrUpdateMessageUnreadCount(marker, *c);
            } else if (op < 9 && !naive.isEmpty()) { // a removal
                const auto victim = naive.at(rng.bounded(static_cast<int>(naive.size())));
                c->removeMessage(*victim);
                naive.removeOne(victim);
            } else {
                c->sortMessages();
                naiveSort();
            }
            QCOMPARE(c->messages.size(), naive.size());
            for (qsizetype i = 0; i < naive.size(); ++i) {
                QCOMPARE(c->messages.at(i)->globalID, naive.at(i)->globalID);
                QCOMPARE(c->messages.at(i)->creationTime, naive.at(i)->creationTime);
            }
            const QString probe = QStringLiteral("m%1").arg(rng.bounded(300));
            const auto found = c->findMessageByGlobalID(probe);
            QCOMPARE(bool(found), bool(naiveFind(probe)));
            if (found) QCOMPARE(found->globalID, probe);
        }
    }

    // ---- The unread marker ----

    void unreadText_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("1") << 1 << QStringLiteral("1 UNREAD MESSAGE");
        QTest::newRow("3") << 3 << QStringLiteral("3 UNREAD MESSAGES");
        QTest::newRow("12") << 12 << QStringLiteral("12 UNREAD MESSAGES");
    }

    void unreadText()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(Conversation::getUnreadText(count), text);
    }

    void markerPlacement_data()
    {
        QTest::addColumn<QList<int>>("unreadCounts"); // placed one after the other
        QTest::addColumn<bool>("selected");
        QTest::addColumn<int>("expectedIndex"); // -1: no marker
        QTest::newRow("3 unread of ten: index 3") << QList<int>{3} << false << 3;
        QTest::newRow("a second marker replaces the first") << QList<int>{3, 5} << false << 5;
        QTest::newRow("a lower count moves it up") << QList<int>{7, 1} << false << 1;
        QTest::newRow("beyond the messages held: at the end") << QList<int>{25} << false << 10;
        QTest::newRow("exactly all unread: at the end") << QList<int>{10} << false << 10;
        QTest::newRow("none in the selected conversation") << QList<int>{3} << true << -1;
    }

    void markerPlacement()
    {
        QFETCH(QList<int>, unreadCounts);
        QFETCH(bool, selected);
        QFETCH(int, expectedIndex);
        Conversation* c =
            tenMessages(test::conversations().findOrCreateContactBy(1, QStringLiteral("Ann"), std::nullopt));
        if (selected) test::conversations().select(c);
        for (int n : unreadCounts) {
            c->unreadCount = n;
            placeMarker(*c);
        }
        if (expectedIndex < 0) {
            QCOMPARE(markers(*c), 0);
            QCOMPARE(c->messages.size(), 10);
            return;
        }
        QCOMPARE(markers(*c), 1);
        QCOMPARE(c->messages.size(), 11);
        const auto& marker = c->messages.at(expectedIndex);
        QCOMPARE(marker->type, message_type::unreadMarker);
        QCOMPARE(marker->globalID, c->uid);
        QCOMPARE(marker->text, Conversation::getUnreadText(unreadCounts.last()));
    }

    void clearUnread()
    {
        Conversation* c =
            tenMessages(test::conversations().findOrCreateContactBy(1, QStringLiteral("Ann"), std::nullopt));
        c->unreadCount = 2;
        placeMarker(*c);
        QList<int> changes;
        auto sub = c->stream().listen([&](const int& v) { changes << v; });
        test::LogCapture log;
        c->clearUnread(QStringLiteral("someone else"));
        QCOMPARE(markers(*c), 1);
        c->clearUnread(c->uid);
        QCOMPARE(markers(*c), 0);
        QCOMPARE(c->messages.size(), 10);
        QCOMPARE(log.lines(), QStringList{QStringLiteral("Remove unread ") + logId(QStringLiteral("0000000001"))});
        c->clearUnread(c->uid); // nothing left: nothing happens
        QCoreApplication::sendPostedEvents();
        QCOMPARE(changes, QList<int>{0});
    }

    // Reading a conversation redraws its page and the list once; reading it
    // again, with nothing unread, announces nothing.
    void markRead()
    {
        Conversation* c =
            tenMessages(test::conversations().findOrCreateContactBy(1, QStringLiteral("Ann"), std::nullopt));
        c->unreadCount = 3;
        QList<int> pageChanges;
        int listChanges = 0;
        auto page = c->stream().listen([&](const int& v) { pageChanges << v; });
        auto list = test::conversations().convListStream().listen([&](const int&) { ++listChanges; });
        c->markRead();
        QCOMPARE(c->unreadCount, 0);
        c->markRead();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(pageChanges, QList<int>{0});
        QCOMPARE(listChanges, 1);
        QCOMPARE(c->messages.size(), 10);
    }

    // ---- Channels ----

    void listenerCountFollowsTheFourChannels()
    {
        auto c = test::conversations().byVXPinAndName(1, QStringLiteral("Ann"), std::nullopt);
        QCOMPARE(c->listenerCount, 0);
        auto a = c->stream().listen([](const int&) {});
        auto b = c->stream().listen([](const int&) {});
        QCOMPARE(c->listenerCount, 1); // one channel with subscribers
        auto r = c->replyStream().listen([](const std::shared_ptr<Message>&) {});
        auto i = c->messageInfoStream().listen([](const std::shared_ptr<Message>&) {});
        auto f = c->textFieldFocusStream().listen([](const bool&) {});
        QCOMPARE(c->listenerCount, 4);
        a.cancel();
        QCOMPARE(c->listenerCount, 4);
        b.cancel();
        QCOMPARE(c->listenerCount, 3);
        r.cancel();
        i.cancel();
        f.cancel();
        QCOMPARE(c->listenerCount, 0);
    }

    void notifyConversationChangedNeedsAListener()
    {
        auto c = test::conversations().byVXPinAndName(1, QStringLiteral("Ann"), std::nullopt);
        QList<int> got;
        auto other = c->replyStream().listen([](const std::shared_ptr<Message>&) {});
        c->notifyConversationChanged(); // nobody on the conversation channel
        auto sub = c->stream().listen([&](const int& v) { got << v; });
        c->notifyConversationChanged(1);
        c->notifyConversationChanged();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(got, (QList<int>{1, 0}));
    }

    void replyAndMessageInfoChannels()
    {
        auto c = test::conversations().byVXPinAndName(1, QStringLiteral("Ann"), std::nullopt);
        QList<std::shared_ptr<Message>> replies, infos;
        QList<bool> focus;
        auto s1 = c->replyStream().listen([&](const std::shared_ptr<Message>& m) { replies << m; });
        auto s2 = c->messageInfoStream().listen([&](const std::shared_ptr<Message>& m) { infos << m; });
        auto s3 = c->textFieldFocusStream().listen([&](const bool& v) { focus << v; });
        const auto m = msg(QStringLiteral("a"), 1);
        c->setReplyMessage(m);
        QCOMPARE(c->replyMessage, m);
        c->setReplyMessage(nullptr);
        c->showMessageInfo(m);
        c->showMessageInfo(nullptr);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(replies, (QList<std::shared_ptr<Message>>{m, nullptr}));
        QCOMPARE(infos, (QList<std::shared_ptr<Message>>{m, nullptr}));
        QCOMPARE(focus, (QList<bool>{true, true}));
    }

    void listChangeChannelHasItsOwnCounter()
    {
        const auto registry = std::make_shared<ConversationRegistry>(); // one that no controller listens to
        QCOMPARE(registry->convListListenerCount(), 0);
        QList<int> got;
        registry->notifyConversationListChanged();
        auto a = registry->convListStream().listen([&](const int& v) { got << v; });
        auto b = registry->convListStream().listen([](const int&) {});
        QCOMPARE(registry->convListListenerCount(), 1);
        registry->notifyConversationListChanged();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(got, QList<int>{0});
        a.cancel();
        b.cancel();
        QCOMPARE(registry->convListListenerCount(), 0);
        // The controller listens to its session's list for the whole run.
        QCOMPARE(test::conversations().convListListenerCount(), 1);
    }

    void conversationActionTextForm()
    {
        QCOMPARE(static_cast<int>(ConversationAction::GroupDetail), 1);
        QCOMPARE(static_cast<int>(ConversationAction::MuteConversation), 6);
        QCOMPARE(toString(ConversationAction::DeleteMessage), QStringLiteral("ConversationAction.DeleteMessage"));
        QCOMPARE(toString(ConversationAction::GroupMessageRecipient),
                 QStringLiteral("ConversationAction.GroupMessageRecipient"));
    }

    void groupDetailKeepsItsList()
    {
        GroupDetail d;
        d.participants.append(GroupParticipant{QStringLiteral("old"), QStringLiteral("1"), false, QString(), false});
        const auto* before = &d.participants;
        d.setGroupParticipant({GroupParticipant{QStringLiteral("a"), QStringLiteral("2"), true, QString(), true},
                               GroupParticipant{QStringLiteral("b"), QStringLiteral("3"), false, QString(), false}});
        QCOMPARE(&d.participants, before);
        QCOMPARE(d.participants.size(), 2);
        QCOMPARE(d.participants[0].name, QStringLiteral("a"));
        QVERIFY(d.participants[0].isAdmin);
    }

    // ---- Notifications ----

    void notificationConditions_data()
    {
        QTest::addColumn<bool>("received");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<int>("unread");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("alreadyHeld");
        QTest::addColumn<bool>("windowActive");
        QTest::addColumn<bool>("notifies");
        QTest::newRow("all conditions hold") << true << false << 1 << false << false << false << true << true;
        QTest::newRow("own message") << false << false << 1 << false << false << false << true << false;
        QTest::newRow("muted conversation") << true << true << 1 << false << false << false << true << false;
        QTest::newRow("unreadCount 0") << true << false << 0 << false << false << false << true << false;
        QTest::newRow("silent (history, initial data, sends)")
            << true << false << 1 << true << false << false << true << false;
        QTest::newRow("the selected conversation") << true << false << 1 << false << true << false << true << false;
        QTest::newRow("the selected conversation, its window behind another")
            << true << false << 1 << false << true << false << false << true;
        QTest::newRow("a merge, not an insert") << true << false << 1 << false << false << true << true << false;
    }

    void notificationConditions()
    {
        QFETCH(bool, received);
        QFETCH(bool, muted);
        QFETCH(int, unread);
        QFETCH(bool, silent);
        QFETCH(bool, selected);
        QFETCH(bool, alreadyHeld);
        QFETCH(bool, windowActive);
        QFETCH(bool, notifies);
        test::FakeNotifierRegistration fake;
        // A program whose window is not the active one: a window control without a shown window.
        struct HiddenWindow : platform::WindowControl {
            QWidget* window() const override { return nullptr; }
        };
        if (!windowActive)
            platform::PluginRegistry::instance().registerPlugin(platform::names::windowControl,
                                                                std::make_shared<HiddenWindow>());
        auto forget = qScopeGuard(
            [] { platform::PluginRegistry::instance().registerPlugin(platform::names::windowControl, nullptr); });
        Conversation* c = test::conversations().findOrCreateContactBy(1, QStringLiteral("Ann"), std::nullopt);
        c->isMute = muted;
        c->unreadCount = unread;
        if (selected) test::conversations().select(c);
        if (alreadyHeld) c->addOrUpdateMessage(msg(QStringLiteral("a"), 1, received));
        c->addOrUpdateMessage(msg(QStringLiteral("a"), 1, received), silent);
        QCOMPARE(fake.notifier->shown.size(), notifies ? 1 : 0);
        if (notifies) {
            const auto& n = fake.notifier->shown.first();
            QCOMPARE(n.title, QStringLiteral("Ann"));
            QCOMPARE(n.body, QStringLiteral("You have a new message"));
            QCOMPARE(n.payload, QStringLiteral("item x"));
            QCOMPARE(n.id, notificationIdentifier());
        }
    }

    void notificationsShareTheRunsIdentifier()
    {
        test::FakeNotifierRegistration fake;
        Conversation* ann = test::conversations().findOrCreateContactBy(1, QStringLiteral("Ann"), std::nullopt);
        Conversation* bo = test::conversations().findOrCreateContactBy(2, QStringLiteral("Bo"), std::nullopt);
        ann->unreadCount = bo->unreadCount = 1;
        ann->addOrUpdateMessage(msg(QStringLiteral("a"), 1), false);
        bo->addOrUpdateMessage(msg(QStringLiteral("b"), 2), false);
        QCOMPARE(fake.notifier->shown.size(), 2);
        QCOMPARE(fake.notifier->shown[0].id, fake.notifier->shown[1].id);
        QCOMPARE(fake.notifier->shown[0].title, QStringLiteral("Ann"));
        QCOMPARE(fake.notifier->shown[1].title, QStringLiteral("Bo"));
    }

    void noNotifierNoHarm()
    {
        Conversation* ann = test::conversations().findOrCreateContactBy(1, QStringLiteral("Ann"), std::nullopt);
        ann->unreadCount = 1;
        ann->addOrUpdateMessage(msg(QStringLiteral("a"), 1), false);
        QCOMPARE(ann->messages.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestConversation)
#include "test_conversation.moc"
