// The request builder: every operation's packet as golden bytes,
// recorded from a fake relay behind the real controller, plus the log lines,
// the focus request after an action and the failures before anything is sent.

#include "fake_time.h"
#include "models/conversation.h"
#include "phone_test_client.h"
#include "protocol/request_maker.h"
#include "recording_relay.h"
#include "session_conversations.h"
#include "test_env.h"
#include "util/errors.h"

#include <QRegularExpression>
#include <QTest>
#include <functional>
#include <sodium.h>

using namespace vx;

namespace {

// Fixed creation time for the messages and for the "older messages" requests. A clock reading here
// would change the recorded bytes on each run. Rows that need an order add to it, as the integrity
// row does with T + 1 and T + 2.
constexpr qint64 T = 1700000000000;

// The conversations and messages the operations work on.
struct Fixture {
    // The vxPin is deliberately short: 42 has to be padded to 0000000042 as a conversation
    // identifier, while the message and history packets carry it as a plain number.
    std::shared_ptr<Conversation> contact =
        test::conversations().byVXPinAndName(42, QStringLiteral("Ann"), std::nullopt);
    // Eleven digits are one more than the padded width of ten, so this contact shows that a longer
    // number is neither cut nor padded. The value also exceeds 32 bits, so a narrower type on the
    // way would change the bytes.
    std::shared_ptr<Conversation> longNumber =
        test::conversations().byVXPinAndName(12345678901, QStringLiteral("Long"), std::nullopt);
    std::shared_ptr<Conversation> group =
        test::conversations().byUIDAndName(QStringLiteral("grp-1"), QStringLiteral("Team"));
    std::shared_ptr<Message> target;

    // Gives the target both identifiers. The action packets name it by uuid "u-1" alone, yet the
    // globalID has to be set too: the row "message without globalID: action" expects an Error
    // although its message has a uuid.
    Fixture()
    {
        target = std::make_shared<Message>();
        target->globalID = QStringLiteral("gt");
        target->uuid = QStringLiteral("u-1");
    }

    // Builds a new message at time T on each call, so a row may change status, time or quote
    // without touching another row's message. The globalID is a parameter because sending without
    // one throws.
    static std::shared_ptr<Message> text(const QString& body, const QString& globalID)
    {
        auto m = std::make_shared<Message>(body, T);
        m->globalID = globalID;
        return m;
    }
};

using Op = std::function<void(RequestMaker&, Fixture&)>;

} // namespace

// Lets QTest keep an Op in a data column and QFETCH take it out again. It stands at global scope,
// ahead of the first addColumn<Op>, because the metatype has to be known where the template is
// used.
Q_DECLARE_METATYPE(Op)

class TestRequestMaker : public QObject {
    Q_OBJECT

private slots:
    // QTest runs this after each test function and after each data row. The controller is a
    // singleton, so without this its relay and state would carry over into the next row; the next
    // instance() call starts anew.
    void cleanup() { MasterController::destroyInstance(); }

    // Each row pairs one call on the request maker with the complete packet it must produce. The
    // ops only run later, in packets(), with a controller and Fixture made for that row, so they
    // may freely change the fixture's conversations.
    void packets_data()
    {
        QTest::addColumn<Op>("op");
        QTest::addColumn<QByteArray>("expected");

        // The parameter type Op turns the captureless lambda into a std::function before it is
        // streamed. Streaming the bare lambda would not match the column's type.
        auto row = [](const char* name, Op op, const char* hex) {
            QTest::newRow(name) << op << QByteArray::fromHex(hex);
        };
        row(
            "contact request is 0x10 0x00 in packet 06 01 03", [](RequestMaker& r, Fixture&) { r.requestContacts(); },
            "0601031000");
        row(
            "read notice, contact 42 padded to 0000000042",
            [](RequestMaker& r, Fixture& f) { r.sendReadConversationAction(*f.contact); },
            "0601080a0a30303030303030303432");
        // For "grp-1" the length is 5, followed by the five characters of the uid. Unlike a
        // contact's number, a group's uid is not padded to ten characters.
        row(
            "read notice, group G is 0A len(G) G",
            [](RequestMaker& r, Fixture& f) { r.sendReadConversationAction(*f.group); }, "0601080a056772702d31");
        row(
            "read notice, an 11-digit number written in full",
            [](RequestMaker& r, Fixture& f) { r.sendReadConversationAction(*f.longNumber); },
            "0601080a0b3132333435363738393031");
        // The action number follows the conversation identifier and the uuid comes last. Only the
        // uuid of the target is written; its globalID "gt" does not appear in the packet.
        row(
            "delete: action 2 with messageUuid",
            [](RequestMaker& r, Fixture& f) {
                r.actionFromDesktop(*f.contact, f.target.get(), ConversationAction::DeleteMessage);
            },
            "0601080a0a3030303030303030343218022203752d31");
        row(
            "retract: action 3 with messageUuid",
            [](RequestMaker& r, Fixture& f) {
                r.actionFromDesktop(*f.contact, f.target.get(), ConversationAction::RetractMessage);
            },
            "0601080a0a3030303030303030343218032203752d31");
        row(
            "group message recipients: action 4 with messageUuid",
            [](RequestMaker& r, Fixture& f) {
                r.actionFromDesktop(*f.group, f.target.get(), ConversationAction::GroupMessageRecipient);
            },
            "0601080a056772702d3118042203752d31");
        // A null message is allowed for actions on a whole conversation. The packet then ends
        // right after the action number, with no empty uuid field behind it.
        row(
            "clear history: action 5 without messageUuid",
            [](RequestMaker& r, Fixture& f) {
                r.actionFromDesktop(*f.contact, nullptr, ConversationAction::ClearHistory);
            },
            "0601080a0a303030303030303034321805");
        row(
            "mute: action 6",
            [](RequestMaker& r, Fixture& f) {
                r.actionFromDesktop(*f.group, nullptr, ConversationAction::MuteConversation);
            },
            "0601080a056772702d311806");
        row(
            "group detail: action 1",
            [](RequestMaker& r, Fixture& f) {
                r.actionFromDesktop(*f.group, nullptr, ConversationAction::GroupDetail);
            },
            "0601080a056772702d311801");
        // The contact is named "Ann" in the fixture, but the packet identifies it by vxPin alone.
        // The expected bytes end right after the number, so adding the name to this request would
        // break the row.
        row(
            "older messages of a contact: from, contact with only vxPin",
            [](RequestMaker& r, Fixture& f) { r.requestMoreMessagesFor(*f.contact, T); },
            "0601051080d095ffbc314202082a");
        // Same request with the optional third argument. The uuid is written between the start
        // time and the contact, and the rest of the packet stays as in the row above.
        row(
            "older messages reaching a uuid: till",
            [](RequestMaker& r, Fixture& f) { r.requestMoreMessagesFor(*f.contact, T, QStringLiteral("uuid-9")); },
            "0601051080d095ffbc311a06757569642d394202082a");
        row(
            "older messages of a group: group with only groupID",
            [](RequestMaker& r, Fixture& f) { r.requestMoreMessagesFor(*f.group, T); },
            "0601051080d095ffbc314a072a056772702d31");
        // The list holds the newest message first, so the digest of g2 (T + 1) comes before that
        // of g1 (T), although g1 was added first. g3 is the newest of all but pending, so it
        // leaves no digest.
        row(
            "integrity: digests in list order, pending messages skipped",
            [](RequestMaker& r, Fixture& f) {
                auto older = Fixture::text(QStringLiteral("a"), QStringLiteral("g1"));
                older->status = message_status::sent;
                auto newer = Fixture::text(QStringLiteral("b"), QStringLiteral("g2"));
                newer->creationTime = T + 1;
                newer->status = message_status::delivered;
                auto pending = Fixture::text(QStringLiteral("c"), QStringLiteral("g3"));
                pending->creationTime = T + 2;
                // The pending flag alone decides that this message is left out: it has a globalID
                // and a time like the other two.
                pending->isPending = true;
                f.contact->addMessage(older);
                f.contact->addMessage(newer);
                f.contact->addMessage(pending);
                r.requestIntegrityCheck(*f.contact);
            },
            "0601070a0a3030303030303030343222060a026732101022060a0267311014");
        // With nothing left to digest the request is still sent and holds just the padded
        // conversation identifier. An empty list is neither an error nor a reason to stay silent.
        row(
            "integrity with every message pending: only conversationID",
            [](RequestMaker& r, Fixture& f) {
                auto pending = Fixture::text(QStringLiteral("c"), QStringLiteral("g3"));
                pending->isPending = true;
                f.contact->addMessage(pending);
                r.requestIntegrityCheck(*f.contact);
            },
            "0601070a0a30303030303030303432");
        // The flag stands once inside the message and once beside the recipient. False is written
        // out both times rather than dropped as a default value, so a serializer that omits
        // defaults would not give these bytes.
        row(
            "text to a contact: isGroupMessage false written twice",
            [](RequestMaker& r, Fixture& f) {
                r.sendTextMessage(*Fixture::text(QStringLiteral("hi"), QStringLiteral("g1")), *f.contact);
            },
            "0601040a110a0268691202673128004080d095ffbc312202082a2800");
        // The same text as in the contact row, so the difference lies in the recipient and the two
        // flags. The group is given by its uid, without the name "Team".
        row(
            "text to a group: isGroupMessage true, group with only groupID",
            [](RequestMaker& r, Fixture& f) {
                r.sendTextMessage(*Fixture::text(QStringLiteral("hi"), QStringLiteral("g1")), *f.group);
            },
            "0601040a110a0268691202673128014080d095ffbc311a072a056772702d312801");
        // The quoted part takes its uuid from the reply ("own-u") and its globalID from the quoted
        // message ("q1"). Neither "quoted-uuid" nor "quoted text" may turn up, which is why the
        // quoted message is given both.
        row(
            "reply: quotedMessage holds the own uuid and the quoted globalID only",
            [](RequestMaker& r, Fixture& f) {
                auto quoted = Fixture::text(QStringLiteral("quoted text"), QStringLiteral("q1"));
                quoted->uuid = QStringLiteral("quoted-uuid");
                auto reply = Fixture::text(QStringLiteral("hi"), QStringLiteral("g1"));
                reply->uuid = QStringLiteral("own-u");
                reply->quotedMessage = quoted;
                r.sendTextMessage(*reply, *f.contact);
            },
            "0601040a1e0a026869120267311a0b1202713162056f776e2d7528004080d095ffbc312202082a2800");
        // The text travels along with the descriptor. The three byte arrays are filled with
        // different values, so swapping two of them in the descriptor would show in the packet.
        // The two nullopt values leave nothing behind, while the 0 is written out.
        row(
            "file message: isFile and the descriptor in wire form",
            [](RequestMaker& r, Fixture& f) {
                auto m = std::make_shared<Message>(
                    QStringLiteral("Not yet supported by the version of Android app you are using"), T);
                m->globalID = QStringLiteral("g1");
                m->isFile = true;
                m->fileData = std::make_shared<FileData>(FileData::from_values(
                    QStringLiteral("obj-7"), QStringLiteral("a.png"), 1234, 0, QByteArray(32, '\xcc'),
                    QByteArray(32, '\xaa'), QByteArray(8, '\xbb'), std::nullopt, std::nullopt));
                r.sendTextMessage(*m, *f.contact);
            },
            "0601040ab1010a3d4e6f742079657420737570706f72746564206279207468652076657273696f6e206f6620416e64726f"
            "69642061707020796f7520617265207573696e6712026731280030014080d095ffbc31526112056f626a2d372220cccccc"
            "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccc2a05612e706e673220aaaaaaaaaaaaaaaaaaaaaa"
            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa38d20948005208bbbbbbbbbbbbbbbb2202082a2800");
    }

    // Runs one row: the fake relay is in place before the op, the op goes through the real
    // controller's request maker, and the phone's side then picks up what was published. The
    // payload must match in full, on the user's topic.
    void packets()
    {
        QFETCH(Op, op);
        QFETCH(QByteArray, expected);
        test::PacketRecorder recorder;
        test::PhoneTestClient phone(recorder);
        Fixture fixture;
        op(*MasterController::instance().requestMaker, fixture);
        const auto sent = phone.expectPublication();
        // Has to come before the result is dereferenced: when nothing was published there is no
        // packet to compare.
        QVERIFY(sent);
        // Both sides are compared as hex so that a mismatch prints readable digits instead of raw
        // bytes.
        QCOMPARE(sent->payload.toHex(), expected.toHex());
        QCOMPARE(sent->topic, QStringLiteral("user/topic"));
        // One call must make exactly one packet. Without this check a duplicate or an extra packet
        // after the right one would pass unnoticed.
        QVERIFY(phone.expectNothing());
    }

    // The uuid is random, so this packet cannot be a golden row. The test checks its fixed start,
    // the form of the uuid, and that two requests in a row do not share one.
    void initialDataRequestCarriesAFreshHexUuid()
    {
        test::PacketRecorder recorder;
        auto& r = *MasterController::instance().requestMaker;
        r.requestInitialData();
        r.requestInitialData();
        const auto sent = recorder.packets();
        QCOMPARE(sent.size(), 2);
        // A version 4 uuid as 32 lowercase hex digits without dashes: 12 digits, the version digit
        // 4, 3 digits, a variant digit from 8 to b, then 15 more. 12 + 1 + 3 + 1 + 15 = 32.
        static const QRegularExpression uuidHex(QStringLiteral("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$"));
        for (const QByteArray& p : sent) {
            // 3 bytes of packet head, 2 bytes in front of the uuid and 32 characters of uuid make
            // 37. The check also rules out anything after the uuid.
            QCOMPARE(p.size(), 3 + 2 + 32);
            QCOMPARE(p.left(5).toHex(), QByteArray("0601060a20"));
            QVERIFY2(uuidHex.match(QString::fromLatin1(p.mid(5))).hasMatch(), p.constData());
        }
        QVERIFY(sent[0] != sent[1]);
    }

    // The contact request again, now with pairing keys on both sides. The desktop's key goes to
    // the recorder and the matching keys to the phone, so the phone can open what the request
    // maker sealed.
    void sealedWhenThePairingHasKeys()
    {
        // sodium_init returns 0 on first use, 1 when the library is already set up and a negative
        // value on failure, so anything from 0 up is good. It runs before the keys are made.
        QVERIFY(sodium_init() >= 0);
        const test::PairingKeys keys;
        test::PacketRecorder recorder(keys.desktopKey());
        test::PhoneTestClient phone(recorder, keys);
        MasterController::instance().requestMaker->requestContacts();
        const auto sent = phone.expectPublication();
        QVERIFY(sent);
        // The first 2 bytes stay readable. The other 3 bytes of the plain packet 0601031000 move
        // into the sealed part, which grows by 40: 2 + 3 + 40 = 45.
        QCOMPARE(sent->payload.size(), 45);
        QCOMPARE(sent->payload.left(2).toHex(), QByteArray("0601"));
        QCOMPARE(phone.open(sent->payload).toHex(), QByteArray("031000"));
    }

    // Four calls leave five lines, because only the delete action has a message and so adds a uuid
    // line. Names and uuids are expected in the form logId gives them, so putting one into the log
    // directly would break the comparison.
    void logLines()
    {
        test::PacketRecorder recorder;
        Fixture f;
        auto& r = *MasterController::instance().requestMaker;
        test::LogCapture log;
        r.sendTextMessage(*Fixture::text(QStringLiteral("hi"), QStringLiteral("g1")), *f.contact);
        r.actionFromDesktop(*f.contact, f.target.get(), ConversationAction::DeleteMessage);
        r.actionFromDesktop(*f.group, nullptr, ConversationAction::ClearHistory);
        r.sendReadConversationAction(*f.group);
        QCOMPARE(log.lines(),
                 (QStringList{QStringLiteral("\nAbout to send message to : ") + logId(QStringLiteral("Ann")) + "\n",
                              QStringLiteral("Conversation Id %1 action: 2").arg(logId(QStringLiteral("Ann"))),
                              QStringLiteral("Message uuid ") + logId(QStringLiteral("u-1")),
                              QStringLiteral("Conversation Id %1 action: 5").arg(logId(QStringLiteral("Team"))),
                              QStringLiteral("Conversation Id ") + logId(QStringLiteral("Team"))}));
    }

    // Only an action from the desktop asks for the focus, and a read notice does not. Both are
    // sent to the same group, so the single true at the end can be traced to the mute action.
    void actionGivesTheFocusBackToTheComposer()
    {
        test::PacketRecorder recorder;
        test::PhoneTestClient phone(recorder);
        Fixture f;
        // Declared before the subscription, so it outlives the listener that writes into it by
        // reference.
        QList<bool> focus;
        auto sub = f.group->textFieldFocusStream().listen([&](const bool& v) { focus << v; });
        MasterController::instance().requestMaker->sendReadConversationAction(*f.group);
        // Delivers whatever has been posted so far. Without it the empty list would prove nothing,
        // as a focus request could still be waiting in the queue.
        QCoreApplication::sendPostedEvents();
        QVERIFY(focus.isEmpty());
        MasterController::instance().requestMaker->actionFromDesktop(*f.group, nullptr,
                                                                     ConversationAction::MuteConversation);
        QVERIFY(focus.isEmpty()); // delivered on the event loop, after the packet left
        // Two packets, the read notice and the mute action, have left while the focus list is
        // still empty. This fixes the order: packet first, focus afterwards.
        QCOMPARE(phone.takeTypes().size(), 2);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(focus, (QList<bool>{true}));
    }

    // Each op lacks one identifier or key that its packet needs. The same gap is tried through
    // several operations, because each of them builds its packet from different fields.
    void failuresBeforeAnythingIsSent_data()
    {
        QTest::addColumn<Op>("op");
        // The conversation is a temporary that lives until the end of the full expression, so the
        // reference stays valid for the whole call.
        QTest::newRow("group without uid: read notice") << Op([](RequestMaker& r, Fixture&) {
            r.sendReadConversationAction(*test::conversations().byUIDAndName(QString(), QStringLiteral("No id")));
        });
        QTest::newRow("group without uid: message") << Op([](RequestMaker& r, Fixture&) {
            r.sendTextMessage(*Fixture::text(QStringLiteral("hi"), QStringLiteral("g1")),
                              *test::conversations().byUIDAndName(QString(), QStringLiteral("No id")));
        });
        QTest::newRow("group without uid: older messages") << Op([](RequestMaker& r, Fixture&) {
            r.requestMoreMessagesFor(*test::conversations().byUIDAndName(QString(), QStringLiteral("No id")), T);
        });
        // Clearing the number is enough to make the contact unusable, even though its name is
        // still there. The name is not taken as a substitute.
        QTest::newRow("contact without number: integrity") << Op([](RequestMaker& r, Fixture& f) {
            f.contact->vxPin.reset();
            r.requestIntegrityCheck(*f.contact);
        });
        QTest::newRow("contact without number: action") << Op([](RequestMaker& r, Fixture& f) {
            f.contact->vxPin.reset();
            r.actionFromDesktop(*f.contact, nullptr, ConversationAction::ClearHistory);
        });
        QTest::newRow("contact without number: message") << Op([](RequestMaker& r, Fixture& f) {
            f.contact->vxPin.reset();
            r.sendTextMessage(*Fixture::text(QStringLiteral("hi"), QStringLiteral("g1")), *f.contact);
        });
        QTest::newRow("message without globalID: send")
            << Op([](RequestMaker& r, Fixture& f) { r.sendTextMessage(Message(), *f.contact); });
        // The uuid is what the delete packet would carry, and it is present here. The action must
        // still be refused because the globalID is missing.
        QTest::newRow("message without globalID: action") << Op([](RequestMaker& r, Fixture& f) {
            Message noId;
            noId.uuid = QStringLiteral("u-1");
            r.actionFromDesktop(*f.contact, &noId, ConversationAction::DeleteMessage);
        });
        // The message itself is complete and its descriptor has a media url. The failure therefore
        // has to come from the descriptor, before any part of the packet is sent.
        QTest::newRow("file descriptor without key") << Op([](RequestMaker& r, Fixture& f) {
            auto m = Fixture::text(QStringLiteral("file"), QStringLiteral("g1"));
            m->isFile = true;
            m->fileData = std::make_shared<FileData>();
            m->fileData->mediaUrl = QStringLiteral("obj");
            r.sendTextMessage(*m, *f.contact);
        });
    }

    // A refused request must leave no trace: an Error is thrown, nothing reaches the relay and the
    // composer is not asked to take the focus.
    void failuresBeforeAnythingIsSent()
    {
        QFETCH(Op, op);
        test::PacketRecorder recorder;
        test::PhoneTestClient phone(recorder);
        Fixture fixture;
        QList<bool> focus;
        auto sub = fixture.contact->textFieldFocusStream().listen([&](const bool& v) { focus << v; });
        // Passes only when the op throws an Error. Returning normally or throwing an unrelated
        // type fails the row.
        QVERIFY_THROWS_EXCEPTION(Error, op(*MasterController::instance().requestMaker, fixture));
        // Runs posted events first, so that a focus request queued before the throw would be seen
        // by the check below.
        QCoreApplication::sendPostedEvents();
        QVERIFY(phone.expectNothing());
        QVERIFY(focus.isEmpty());
    }

    // Ten is a minimum width, not a limit: 7 gets nine zeros, 1234567890 fits exactly and
    // 12345678901 keeps its eleven digits. The qint64 casts make the values match the column's
    // type.
    void conversationIdentifier_data()
    {
        QTest::addColumn<qint64>("vxPin");
        QTest::addColumn<QString>("expected");
        QTest::newRow("42") << qint64(42) << QStringLiteral("0000000042");
        QTest::newRow("7") << qint64(7) << QStringLiteral("0000000007");
        QTest::newRow("10 digits") << qint64(1234567890) << QStringLiteral("1234567890");
        QTest::newRow("11 digits in full") << qint64(12345678901) << QStringLiteral("12345678901");
    }

    void conversationIdentifier()
    {
        QFETCH(qint64, vxPin);
        QFETCH(QString, expected);
        QCOMPARE(
            RequestMaker::conversationIdentifier(*test::conversations().byVXPinAndName(vxPin, QStringLiteral("x"), {})),
            expected);
    }

    // Without a relay the request does not fail, and no packet of it reaches
    // the relay that is made afterwards.
    void noRelayNoPacketNoError()
    {
        // Starts from a controller that has not been activated. The relay factory is set on it,
        // but no relay is created until activate() is called.
        MasterController::destroyInstance();
        Fixture f;
        auto relay = std::make_shared<test::RelayLog>();
        auto& controller = MasterController::instance();
        controller.setRelayFactory(test::recordingRelays(relay));
        test::PhoneTestClient phone(*relay, controller);
        QVERIFY(!controller.mqttManager);
        // The notice is complete and would be sent if there were a relay, so the missing
        // connection is the only thing tested here.
        QVERIFY_THROWS_NO_EXCEPTION(controller.requestMaker->sendReadConversationAction(*f.contact));

        MQTTConnectionInfo info;
        info.privateKey = QStringLiteral("key");
        info.clientCertificate = QStringLiteral("QUFBQQ==");
        info.userTopic = QStringLiteral("user/topic");
        info.mqttServers = {MQTTServerInfo{QStringLiteral("127.0.0.1"), 8883}};
        controller.activate(info, std::nullopt);
        // Confirms that activate() really made a relay. Otherwise the check below would pass
        // simply because there was nothing that could receive the notice.
        QCOMPARE(relay->created, 1);
        QVERIFY(phone.expectNothing());
        MasterController::destroyInstance();
    }
};

// Provides a QCoreApplication, which the posted focus events need, without requiring a display.
// The moc include follows because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestRequestMaker)
#include "test_request_maker.moc"
