// The packet processor: every packet type applied to the registry
// through the controller's inbound path, with its log lines, the order of its
// announcements and the Part's edge cases.

#include "command.pb.h"
#include "fake_notifier.h"
#include "fake_time.h"
#include "models/conversation.h"
#include "phone_test_client.h"
#include "protocol/packet_processor.h"
#include "recording_relay.h"
#include "session/master_controller.h"
#include "session_conversations.h"
#include "test_env.h"
#include "util/errors.h"

#include <QTest>

using namespace vx;

namespace {

QByteArray packetOf(int type, const google::protobuf::MessageLite& message)
{
    QByteArray p;
    p.append(char(0xAA)).append(char(0xBB)).append(char(type)); // the first two bytes are ignored
    p += QByteArray::fromStdString(message.SerializeAsString());
    return p;
}

// Hands a packet to the controller as the relay would (no keys: unsealed).
void feed(int type, const google::protobuf::MessageLite& message)
{
    MasterController::instance().onReceive(MQTTMessage{QStringLiteral("aux"), packetOf(type, message)});
}

void rich(command::RichMessage* r, const char* globalID, qint64 time, bool received = true, const char* text = "t")
{
    r->set_globalid(globalID);
    r->set_creationtime(static_cast<quint64>(time));
    r->set_isreceived(received);
    r->set_text(text);
}

command::Contact contact(qint64 vxPin, const char* name, bool hasConversation = true)
{
    command::Contact c;
    c.set_vxpin(static_cast<quint64>(vxPin));
    c.set_name(name);
    c.set_profileurl(std::string("http://p/") + name);
    c.set_hasconversation(hasConversation);
    return c;
}

// A new-message packet as the phone sends it: a numeric conversation identifier
// is a contact's padded number, anything else a group's identifier.
command::NewMessage newMessage(const char* conversationID, const char* globalID, qint64 time, int unread = 0)
{
    command::NewMessage nm;
    nm.set_conversationid(conversationID);
    bool numeric = false;
    const qint64 pin = QByteArray(conversationID).toLongLong(&numeric);
    if (numeric) {
        nm.mutable_contact()->set_vxpin(static_cast<quint64>(pin));
        nm.mutable_contact()->set_name("Ann");
        nm.set_isgroupmessage(false);
    } else {
        nm.mutable_group()->set_groupid(conversationID);
        nm.mutable_group()->set_name("Team");
        nm.set_isgroupmessage(true);
    }
    nm.set_unreadcount(unread);
    rich(nm.mutable_richmessage(), globalID, time);
    return nm;
}

QStringList texts(const Conversation& c)
{
    QStringList out;
    for (const auto& m : c.messages)
        out << (m->type == message_type::unreadMarker ? QStringLiteral("[%1]").arg(m->text) : m->globalID);
    return out;
}

QStringList uids(const QList<Conversation*>& cs)
{
    QStringList out;
    for (auto* c : cs)
        out << c->uid;
    return out;
}

// Records the announcements of one conversation and of the list, in order.
class Announcements {
public:
    void watch(Conversation* c)
    {
        _subs.push_back(
            c->stream().listen([this, c](const int& v) { events << QStringLiteral("%1:%2").arg(c->uid).arg(v); }));
    }
    Announcements()
    {
        _subs.push_back(
            test::conversations().convListStream().listen([this](const int&) { events << QStringLiteral("list"); }));
    }
    QStringList take()
    {
        QCoreApplication::sendPostedEvents();
        return std::exchange(events, {});
    }
    QStringList events;

private:
    std::vector<Subscription> _subs;
};

} // namespace

class TestPacketProcessor : public QObject {
    Q_OBJECT

private slots:
    void init() { MasterController::instance(); }
    void cleanup() { MasterController::destroyInstance(); }

    void logLines_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QStringList>("lines");
        auto bytes = [](const google::protobuf::MessageLite& m) {
            return QByteArray::fromStdString(m.SerializeAsString());
        };
        command::Group group;
        group.set_groupid("nope");
        command::IntegrityData integrity;
        integrity.set_conversationid("unknown");
        QTest::newRow("1 new message") << 1 << bytes(newMessage("0000000001", "g", 1))
                                       << QStringList{QStringLiteral("New Message Received")};
        QTest::newRow("2 contact list") << 2 << QByteArray() << QStringList{QStringLiteral("Contact List Received")};
        QTest::newRow("3 message list") << 3 << QByteArray() << QStringList{QStringLiteral("Message List Received")};
        QTest::newRow("4 initial data") << 4 << QByteArray() << QStringList{QStringLiteral("InitialData received 4")};
        QTest::newRow("5 integrity, unknown conversation")
            << 5 << bytes(integrity)
            << QStringList{QStringLiteral("Integrity Data received 5"),
                           QStringLiteral("Integrity conversation id ") + logId(QStringLiteral("unknown")),
                           QStringLiteral("conversation is null")};
        QTest::newRow("6 group details") << 6 << bytes(group)
                                         << QStringList{QStringLiteral("Group details Data received")};
        QTest::newRow("7 message info") << 7 << bytes(newMessage("0000000001", "g", 1))
                                        << QStringList{QStringLiteral("Message info Received")};
        QTest::newRow("0 ignored, no line") << 0 << QByteArray() << QStringList{};
        QTest::newRow("8 ignored, no line") << 8 << QByteArray() << QStringList{};
        QTest::newRow("200 ignored, no line") << 200 << QByteArray("\xff\xff") << QStringList{};
    }

    void logLines()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, payload);
        QFETCH(QStringList, lines);
        test::LogCapture log;
        MasterController::instance()._packetProcessor->processPacket(QByteArray("\x00\x00", 2) + char(type) + payload);
        QCOMPARE(log.lines(), lines);
    }

    // ---- Contact list (type 2) ----

    void contactListFillsContactsAndConversations()
    {
        test::FakeNotifierRegistration fake;
        command::ContactsList list;
        auto* ann = list.add_contacts();
        *ann = contact(42, "Ann");
        ann->set_servername("srv");
        ann->set_orgname("org");
        ann->set_ismute(true);
        ann->set_unreadcount(1);
        rich(ann->add_richmessages(), "a1", 100);
        rich(ann->add_richmessages(), "a2", 200);
        *list.add_contacts() = contact(7, "Bo", false);
        auto* g = list.add_groups();
        g->set_groupid("grp");
        g->set_name("Team");
        g->set_unreadcount(2);
        g->set_profileurl("https://p/team.png");
        rich(g->add_richmessages(), "t1", 300);
        Announcements seen;
        feed(2, list);
        const auto& contacts = MasterController::instance().contacts;
        QCOMPARE(contacts.size(), 2);
        QCOMPARE(contacts[0].vxPin, qint64(42));
        QCOMPARE(contacts[0].name, QStringLiteral("Ann"));
        QCOMPARE(contacts[0].profileUrl, QStringLiteral("http://p/Ann"));
        QCOMPARE(contacts[1].name, QStringLiteral("Bo"));
        Conversation* c = test::conversations().findByUID(QStringLiteral("0000000042"));
        QVERIFY(c);
        QVERIFY(!test::conversations().findByUID(QStringLiteral("0000000007")));
        QCOMPARE(c->serverName, QStringLiteral("srv"));
        QCOMPARE(c->orgName, QStringLiteral("org"));
        QVERIFY(c->isMute);
        QCOMPARE(c->unreadCount, 1);
        QCOMPARE(texts(*c),
                 (QStringList{QStringLiteral("a2"), QStringLiteral("[1 UNREAD MESSAGE]"), QStringLiteral("a1")}));
        Conversation* team = test::conversations().findByUID(QStringLiteral("grp"));
        QCOMPARE(team->profileUrl, std::optional<QString>(QStringLiteral("https://p/team.png")));
        QCOMPARE(texts(*team), (QStringList{QStringLiteral("t1"), QStringLiteral("[2 UNREAD MESSAGES]")}));
        QCOMPARE(uids(test::conversations().all()), (QStringList{QStringLiteral("grp"), QStringLiteral("0000000042")}));
        QCOMPARE(seen.take(), QStringList{QStringLiteral("list")});
        QVERIFY(fake.notifier->shown.isEmpty());
    }

    // Every contact conversation the phone holds a message of is on the home,
    // a single one read long ago too; the unread marker alone is no message.
    void aContactIsListedWithOneMessage_data()
    {
        QTest::addColumn<int>("packetType");
        QTest::addColumn<int>("messages");
        QTest::addColumn<int>("unread");
        QTest::addColumn<bool>("listed");
        QTest::newRow("contact list, one message, read") << 2 << 1 << 0 << true;
        QTest::newRow("contact list, one message, unread") << 2 << 1 << 1 << true;
        QTest::newRow("contact list, the marker alone") << 2 << 0 << 1 << false;
        QTest::newRow("contact list, nothing") << 2 << 0 << 0 << false;
        QTest::newRow("initial data, one message, read") << 4 << 1 << 0 << true;
        QTest::newRow("initial data, the marker alone") << 4 << 0 << 2 << false;
    }

    void aContactIsListedWithOneMessage()
    {
        QFETCH(int, packetType);
        QFETCH(int, messages);
        QFETCH(int, unread);
        QFETCH(bool, listed);
        command::Contact ann = contact(42, "Ann");
        ann.set_unreadcount(unread);
        for (int i = 0; i < messages; ++i)
            rich(ann.add_richmessages(), "a1", 100);
        if (packetType == 2) {
            command::ContactsList list;
            *list.add_contacts() = ann;
            feed(2, list);
        } else {
            command::InitialDataRespose initial;
            *initial.add_contacts() = ann;
            feed(4, initial);
        }
        Conversation* c = test::conversations().findByUID(QStringLiteral("0000000042"));
        QVERIFY(c);
        QCOMPARE(c->messages.size(), qsizetype(messages + (unread > 0 ? 1 : 0)));
        QCOMPARE(test::conversations().all().contains(c), listed);
        // Found by its name in any case.
        QVERIFY(test::conversations().findConversation(QStringLiteral("an")).contains(c));
    }

    // The phone counting a conversation read takes its notification away,
    // whichever packet says so; a conversation never notified asks nothing.
    void aReadCountFromThePhoneWithdrawsTheNotification()
    {
        test::FakeNotifierRegistration fake;
        feed(1, newMessage("0000000042", "a1", 100, 1));
        feed(1, newMessage("grp", "t1", 100, 2));
        QCOMPARE(fake.notifier->shown.size(), 2);
        feed(1, newMessage("0000000042", "a2", 200, 2)); // still unread
        QVERIFY(fake.notifier->withdrawn.isEmpty());

        command::ContactsList list;
        *list.add_contacts() = contact(42, "Ann"); // read on the phone
        *list.add_contacts() = contact(7, "Bo");   // never notified
        auto* g = list.add_groups();
        g->set_groupid("grp");
        g->set_name("Team");
        g->set_unreadcount(2);
        feed(2, list);
        QCOMPARE(fake.notifier->withdrawn, QStringList{QStringLiteral("0000000042")});
        feed(2, list); // once gone, nothing more to take away
        QCOMPARE(fake.notifier->withdrawn.size(), 1);

        feed(1, newMessage("grp", "t2", 300, 0)); // read on the phone meanwhile
        QCOMPARE(fake.notifier->withdrawn, (QStringList{QStringLiteral("0000000042"), QStringLiteral("grp")}));
    }

    void secondContactListReplacesTheContacts()
    {
        command::ContactsList first;
        *first.add_contacts() = contact(42, "Ann");
        rich(first.mutable_contacts(0)->add_richmessages(), "a1", 100);
        *first.add_contacts() = contact(7, "Bo", false);
        feed(2, first);
        command::ContactsList second;
        *second.add_contacts() = contact(42, "Ann renamed");
        rich(second.mutable_contacts(0)->add_richmessages(), "a1", 100);
        rich(second.mutable_contacts(0)->add_richmessages(), "a2", 200);
        feed(2, second);
        const auto& contacts = MasterController::instance().contacts;
        QCOMPARE(contacts.size(), 1);
        QCOMPARE(contacts[0].name, QStringLiteral("Ann renamed"));
        Conversation* c = test::conversations().findByUID(QStringLiteral("0000000042"));
        QCOMPARE(c->name, QStringLiteral("Ann")); // never renamed
        QCOMPARE(texts(*c), (QStringList{QStringLiteral("a2"), QStringLiteral("a1")}));
    }

    // A contact list that counts more unread messages for a conversation
    // than the desktop holds: the new-message packets went past this desktop
    // (a lost connection), so the conversation's newest page is asked for and
    // its row shows what the phone holds. Not while the initial data, which
    // brings them anyway, is awaited; at most 32 per list.
    void aContactListAheadOfTheDesktopAsksForTheNewestPages()
    {
        test::FakeTimeSource time;
        test::PacketRecorder recorder;
        test::PhoneTestClient phone(recorder);
        auto& controller = MasterController::instance();
        // The first list comes while the initial data is awaited: nothing is asked.
        QVERIFY(controller.awaitingInitialData);
        command::ContactsList held;
        *held.add_contacts() = contact(42, "Ann");
        held.mutable_contacts(0)->set_unreadcount(1);
        *held.add_contacts() = contact(7, "Bo");
        auto* team = held.add_groups();
        team->set_groupid("grp");
        team->set_name("Team");
        team->set_unreadcount(2);
        feed(2, held);
        QVERIFY(phone.takeAll<command::MessageRequest>(5).isEmpty());
        controller.awaitingInitialData = false;

        command::ContactsList ahead = held;
        ahead.mutable_contacts(0)->set_unreadcount(2); // one missed
        ahead.mutable_contacts(1)->set_unreadcount(0); // read on the phone
        ahead.mutable_groups(0)->set_unreadcount(3);   // one missed
        *ahead.add_contacts() = contact(9, "Cy");      // a conversation new to this desktop
        ahead.mutable_contacts(2)->set_unreadcount(1);
        feed(2, ahead);
        QStringList asked;
        for (const command::MessageRequest& request : phone.takeAll<command::MessageRequest>(5)) {
            QCOMPARE(qint64(request.from()), time.nowMs());
            QVERIFY(!request.has_till());
            asked << (request.has_group() ? QString::fromStdString(request.group().groupid())
                                          : QString::number(request.contact().vxpin()));
        }
        asked.sort();
        QCOMPARE(asked, (QStringList{QStringLiteral("42"), QStringLiteral("9"), QStringLiteral("grp")}));
        // The same list again: nothing is behind any more.
        feed(2, ahead);
        QVERIFY(phone.takeAll<command::MessageRequest>(5).isEmpty());

        // A list that claims every row is behind gets 32 of them asked for.
        command::ContactsList many;
        for (int i = 0; i < 100; ++i) {
            *many.add_contacts() = contact(1000 + i, "Many");
            many.mutable_contacts(i)->set_unreadcount(1);
        }
        feed(2, many);
        QCOMPARE(phone.takeAll<command::MessageRequest>(5).size(), 32);
    }

    // ---- Initial data (type 4) ----
    // ---- Initial data (type 4) ----

    void initialDataLoadsEveryCarrier()
    {
        test::FakeNotifierRegistration fake;
        MasterController::instance().contacts = {Contact{1, QStringLiteral("kept"), QString()}};
        command::InitialDataRespose initial;
        auto* ann = initial.add_contacts();
        *ann = contact(42, "Ann", false); // loaded whatever hasConversation says
        ann->set_unreadcount(1);
        rich(ann->add_richmessages(), "a1", 100);
        rich(ann->add_richmessages(), "a2", 500);
        auto* bo = initial.add_contacts();
        *bo = contact(7, "Bo");
        rich(bo->add_richmessages(), "b1", 300);
        rich(bo->add_richmessages(), "b2", 400);
        auto* g = initial.add_groups();
        g->set_groupid("grp");
        g->set_name("Team");
        g->set_ismute(true);
        rich(g->add_richmessages(), "t1", 50);
        Announcements seen;
        feed(4, initial);
        QCOMPARE(MasterController::instance().contacts.size(), 1);
        QCOMPARE(MasterController::instance().contacts[0].name, QStringLiteral("kept"));
        QCOMPARE(uids(test::conversations().all()),
                 (QStringList{QStringLiteral("0000000042"), QStringLiteral("0000000007"), QStringLiteral("grp")}));
        QCOMPARE(texts(*test::conversations().findByUID(QStringLiteral("0000000042"))),
                 (QStringList{QStringLiteral("a2"), QStringLiteral("[1 UNREAD MESSAGE]"), QStringLiteral("a1")}));
        QVERIFY(test::conversations().findByUID(QStringLiteral("grp"))->isMute);
        QVERIFY(!test::conversations().findByUID(QStringLiteral("grp"))->profileUrl); // a group without a picture
        QCOMPARE(seen.take(), QStringList{QStringLiteral("list")});
        QVERIFY(fake.notifier->shown.isEmpty());
    }

    void initialDataNotifiesTheConversationPerMessage()
    {
        Conversation* c = test::conversations().findOrCreateContactBy(42, QStringLiteral("Ann"), std::nullopt);
        Announcements seen;
        seen.watch(c);
        command::InitialDataRespose initial;
        *initial.add_contacts() = contact(42, "Ann");
        rich(initial.mutable_contacts(0)->add_richmessages(), "a1", 100);
        rich(initial.mutable_contacts(0)->add_richmessages(), "a2", 200);
        feed(4, initial);
        QCOMPARE(seen.take(),
                 (QStringList{QStringLiteral("0000000042:0"), QStringLiteral("0000000042:0"), QStringLiteral("list")}));
    }

    // The answer to the first fetch ends the wait whether or not it lists
    // anything: a phone with nothing to list reaches the home (empty).
    void initialDataEndsTheWait_data()
    {
        QTest::addColumn<bool>("withGroup");
        QTest::newRow("nothing listed") << false;
        QTest::newRow("one group") << true;
    }

    void initialDataEndsTheWait()
    {
        QFETCH(bool, withGroup);
        auto& mc = MasterController::instance();
        QList<LifeCycle> lifeCycle;
        auto sub = mc.lifeCycleStream().listen([&](const LifeCycle& code) { lifeCycle << code; });
        mc.awaitingInitialData = true;
        command::InitialDataRespose initial;
        if (withGroup) initial.add_groups()->set_groupid("grp");
        feed(4, initial);
        QCoreApplication::sendPostedEvents();
        QVERIFY(!mc.awaitingInitialData);
        QCOMPARE(lifeCycle, (QList<LifeCycle>{LifeCycle::ready}));
        // Another list change does not announce the home again.
        test::conversations().notifyConversationListChanged();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(lifeCycle, (QList<LifeCycle>{LifeCycle::ready}));
    }

    // ---- Message list (type 3) ----

    void messageListLoadsWithoutResorting()
    {
        Conversation* older = test::conversations().findOrCreateContactBy(1, QStringLiteral("Old"), std::nullopt);
        older->addOrUpdateMessage(std::make_shared<Message>(QStringLiteral("x"), 10));
        older->addOrUpdateMessage(std::make_shared<Message>(QStringLiteral("y"), 20));
        Conversation* team = test::conversations().findOrCreateGroupBy(QStringLiteral("grp"), QStringLiteral("Team"));
        team->unreadCount = 1;
        command::MessageList list;
        list.mutable_group()->set_groupid("grp");
        list.mutable_group()->set_name("ignored");
        rich(list.add_richmessages(), "t2", 900);
        rich(list.add_richmessages(), "t1", 800);
        Announcements seen;
        seen.watch(team);
        feed(3, list);
        QCOMPARE(uids(test::conversations().all()), (QStringList{QStringLiteral("0000000001"), QStringLiteral("grp")}));
        QCOMPARE(texts(*team),
                 (QStringList{QStringLiteral("t2"), QStringLiteral("[1 UNREAD MESSAGE]"), QStringLiteral("t1")}));
        QCOMPARE(seen.take(), (QStringList{QStringLiteral("grp:0"), QStringLiteral("list")}));
        // A contact's list identifies or creates the conversation by its contact.
        command::MessageList forNew;
        *forNew.mutable_contact() = contact(9, "Cy");
        rich(forNew.add_richmessages(), "c1", 5);
        feed(3, forNew);
        Conversation* cy = test::conversations().findByUID(QStringLiteral("0000000009"));
        QVERIFY(cy);
        QCOMPARE(cy->name, QStringLiteral("Cy"));
        QCOMPARE(*cy->profileUrl, QStringLiteral("http://p/Cy"));
    }

    // ---- New message (types 1 and 7) ----

    void newMessageCreatesTheConversation_data()
    {
        QTest::addColumn<bool>("group");
        QTest::newRow("contact") << false;
        QTest::newRow("group") << true;
    }

    void newMessageCreatesTheConversation()
    {
        QFETCH(bool, group);
        auto nm = newMessage(group ? "grp" : "0000000042", "m1", 100, 3);
        feed(1, nm);
        Conversation* c = test::conversations().findByUID(group ? QStringLiteral("grp") : QStringLiteral("0000000042"));
        QVERIFY(c);
        QCOMPARE(c->isGroup, group);
        QCOMPARE(c->name, group ? QStringLiteral("Team") : QStringLiteral("Ann"));
        QCOMPARE(c->unreadCount, 3);
        QCOMPARE(test::conversations().all().size(), 1);
        QCOMPARE(texts(*c), (QStringList{QStringLiteral("m1"), QStringLiteral("[3 UNREAD MESSAGES]")}));
    }

    void newMessageOrderOfEffects()
    {
        Conversation* ann = test::conversations().findOrCreateContactBy(42, QStringLiteral("Ann"), std::nullopt);
        ann->addOrUpdateMessage(std::make_shared<Message>(QStringLiteral("x"), 10));
        Conversation* bo = test::conversations().findOrCreateContactBy(7, QStringLiteral("Bo"), std::nullopt);
        bo->addOrUpdateMessage(std::make_shared<Message>(QStringLiteral("x"), 20));
        test::conversations().sortByRecent();
        QCOMPARE(uids(test::conversations().findConversation(QStringLiteral("o"))).first(),
                 QStringLiteral("0000000007"));
        Announcements seen;
        seen.watch(ann);
        feed(1, newMessage("0000000042", "n1", 30));
        QCOMPARE(seen.take(), (QStringList{QStringLiteral("0000000042:0"), QStringLiteral("list")}));
        QCOMPARE(test::conversations().findConversation(QStringLiteral("n")).first(), ann); // re-sorted: Ann is newest
    }

    void sameNewMessageTwiceNotifiesOnce()
    {
        test::FakeNotifierRegistration fake;
        feed(1, newMessage("0000000042", "n1", 30, 1));
        feed(1, newMessage("0000000042", "n1", 30, 1));
        Conversation* c = test::conversations().findByUID(QStringLiteral("0000000042"));
        QCOMPARE(texts(*c), (QStringList{QStringLiteral("n1"), QStringLiteral("[1 UNREAD MESSAGE]")}));
        QCOMPARE(fake.notifier->shown.size(), 1);
        QCOMPARE(fake.notifier->shown[0].title, c->name);
    }

    void removalByStatusMinusTwo_data()
    {
        QTest::addColumn<QString>("globalID");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("held: removed") << QStringLiteral("a1") << QStringList{QStringLiteral("a2")};
        QTest::newRow("not held: nothing changes")
            << QStringLiteral("zz") << QStringList{QStringLiteral("a2"), QStringLiteral("a1")};
    }

    void removalByStatusMinusTwo()
    {
        QFETCH(QString, globalID);
        QFETCH(QStringList, left);
        test::FakeNotifierRegistration fake;
        feed(1, newMessage("0000000042", "a1", 10));
        feed(1, newMessage("0000000042", "a2", 20));
        Conversation* c = test::conversations().findByUID(QStringLiteral("0000000042"));
        Announcements seen;
        seen.watch(c);
        auto nm = newMessage("0000000042", globalID.toUtf8().constData(), 5, 1);
        nm.mutable_richmessage()->set_status(-2);
        feed(1, nm);
        QCOMPARE(texts(*c), left); // no marker placed on a removal
        QCOMPARE(c->unreadCount, 1);
        QCOMPARE(seen.take(), (QStringList{QStringLiteral("0000000042:0"), QStringLiteral("list")}));
        QVERIFY(fake.notifier->shown.isEmpty());
    }

    void messageInfoMergesRecipients()
    {
        feed(1, newMessage("grp", "g1", 10));
        Conversation* c = test::conversations().findByUID(QStringLiteral("grp"));
        QVERIFY(c && c->isGroup);
        auto info = newMessage("grp", "g1", 10);
        info.mutable_richmessage()->set_text("");
        auto* r = info.mutable_richmessage()->add_grouprecipient();
        r->set_name("Di");
        r->set_timeread(77);
        feed(7, info);
        const auto m = c->findMessageByGlobalID(QStringLiteral("g1"));
        QCOMPARE(c->messages.size(), 1);
        QCOMPARE(m->text, QStringLiteral("t")); // empty text keeps the old one
        QCOMPARE(m->messageRecipientList.size(), 1);
        QCOMPARE(m->messageRecipientList[0].timeRead, qint64(77));
    }

    // ---- Integrity (type 5) ----

    void integrity_data()
    {
        QTest::addColumn<bool>("cleared");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("isCleared empties the history") << true << false << QStringList{};
        QTest::newRow("isDeleted empties the history") << false << true << QStringList{};
        QTest::newRow("digests and messages reconcile")
            << false << false
            << QStringList{QStringLiteral("new"), QStringLiteral("m3"), QStringLiteral("m1"), QStringLiteral("older")};
    }

    void integrity()
    {
        QFETCH(bool, cleared);
        QFETCH(bool, deleted);
        QFETCH(QStringList, expected);
        Conversation* c = test::conversations().findOrCreateContactBy(42, QStringLiteral("Ann"), std::nullopt);
        for (int i = 1; i <= 3; ++i) {
            auto m = std::make_shared<Message>(QStringLiteral("x"), 100 * i);
            m->globalID = QStringLiteral("m%1").arg(i);
            m->status = message_status::sent;
            c->addOrUpdateMessage(m);
        }
        QCOMPARE(c->lastUpdateTime, qint64(300));
        command::IntegrityData data;
        data.set_conversationid("0000000042");
        data.set_iscleared(cleared);
        data.set_isdeleted(deleted);
        auto* d1 = data.add_messagedigests();
        d1->set_globalid("m2");
        d1->set_isdeleted(true);
        auto* d2 = data.add_messagedigests();
        d2->set_globalid("m1");
        d2->set_status(9);
        data.add_messagedigests()->set_globalid("not-held");
        rich(data.add_richmessages(), "new", 400);
        rich(data.add_richmessages(), "older", 50);
        rich(data.add_richmessages(), "m3", 300, false, "m3 again");
        Announcements seen;
        seen.watch(c);
        test::LogCapture log;
        feed(5, data);
        QCOMPARE(texts(*c), expected);
        QCOMPARE(log.lines().value(1),
                 QStringLiteral("Integrity conversation id ") + logId(QStringLiteral("0000000042")));
        QCOMPARE(seen.take(), (QStringList{QStringLiteral("0000000042:0"), QStringLiteral("list")}));
        if (expected.isEmpty()) {
            QCOMPARE(c->lastUpdateTime, qint64(300)); // kept
        } else {
            QCOMPARE(c->findMessageByGlobalID(QStringLiteral("m1"))->status, message_status::read);
            QCOMPARE(c->findMessageByGlobalID(QStringLiteral("m3"))->text, QStringLiteral("m3 again"));
            QCOMPARE(c->messages.size(), 4);
        }
    }

    void integrityForAnUnknownConversationAnnouncesNothing()
    {
        Announcements seen;
        command::IntegrityData data;
        data.set_conversationid("nobody");
        data.set_iscleared(true);
        feed(5, data);
        QCOMPARE(seen.take(), QStringList{});
    }

    // ---- Group details (type 6) ----

    void groupDetails()
    {
        Conversation* team = test::conversations().findOrCreateGroupBy(QStringLiteral("grp"), QStringLiteral("Team"));
        command::Group g;
        g.set_groupid("grp");
        g.set_ismute(true);
        g.set_unreadcount(4);
        auto* p = g.add_groupparticipant();
        p->set_name("Ann");
        p->set_vxpin("42");
        p->set_inroster(true);
        p->set_profileurl("http://p/a");
        p->set_isadmin(true);
        g.add_groupparticipant()->set_name("Bo");
        Announcements seen;
        seen.watch(team);
        feed(6, g);
        QVERIFY(team->isMute);
        QCOMPARE(team->unreadCount, 4);
        QVERIFY(team->groupDetail);
        QCOMPARE(team->groupDetail->participants.size(), 2);
        const auto& ann = team->groupDetail->participants[0];
        QCOMPARE(ann.name, QStringLiteral("Ann"));
        QCOMPARE(ann.vxPin, QStringLiteral("42"));
        QVERIFY(ann.inRoster && ann.isAdmin);
        QCOMPARE(ann.profileUrl, QStringLiteral("http://p/a"));
        QCOMPARE(seen.take(), QStringList{QStringLiteral("list")}); // the conversation channel stays quiet
        // A second details packet replaces the first.
        g.clear_groupparticipant();
        feed(6, g);
        QVERIFY(team->groupDetail->participants.isEmpty());
        // Unknown group: nothing changes, nothing is announced.
        g.set_groupid("other");
        feed(6, g);
        QCOMPARE(seen.take(), QStringList{QStringLiteral("list")});
        QVERIFY(!test::conversations().findByUID(QStringLiteral("other")));
    }

    // ---- Failures ----

    void undecodablePayloadEndsOnlyThatPacket_data()
    {
        QTest::addColumn<int>("type");
        for (int type = 1; type <= 7; ++type)
            QTest::newRow(qPrintable(QStringLiteral("type %1").arg(type))) << type;
    }

    void undecodablePayloadEndsOnlyThatPacket()
    {
        QFETCH(int, type);
        feed(1, newMessage("0000000042", "a1", 10));
        Announcements seen;
        // A truncated field: tag of field 1 (length-delimited) announcing 5 bytes, then 1.
        const QByteArray broken = QByteArray("\x00\x00", 2) + char(type) + QByteArray("\x0a\x05\x41", 3);
        QVERIFY_THROWS_EXCEPTION(Error, MasterController::instance()._packetProcessor->processPacket(broken));
        test::LogCapture log;
        MasterController::instance().onReceive(MQTTMessage{QStringLiteral("aux"), broken});
        QVERIFY(log.contains(QStringLiteral("Dropped packet")));
        QCOMPARE(test::conversations().all().size(), 1);
        QCOMPARE(texts(*test::conversations().findByUID(QStringLiteral("0000000042"))),
                 QStringList{QStringLiteral("a1")});
        QCOMPARE(seen.take(), QStringList{});
        feed(1, newMessage("0000000042", "a2", 20)); // later packets go on
        QCOMPARE(texts(*test::conversations().findByUID(QStringLiteral("0000000042"))),
                 (QStringList{QStringLiteral("a2"), QStringLiteral("a1")}));
    }

    void shortPacketIsDropped()
    {
        QVERIFY_THROWS_EXCEPTION(Error,
                                 MasterController::instance()._packetProcessor->processPacket(QByteArray("\x06\x01")));
    }
};

QTEST_GUILESS_MAIN(TestPacketProcessor)
#include "test_packet_processor.moc"
