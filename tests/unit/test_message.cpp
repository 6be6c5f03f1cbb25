// The message model and sending and the file descriptor:
// wire building, the merge rules, and the send schedule on the fake clock.

#include "command.pb.h"
#include "fake_time.h"
#include "models/conversation.h"
#include "models/conversation_registry.h"
#include "models/file_data.h"
#include "models/message.h"
#include "models/outbox.h"
#include "recording_relay.h"
#include "relay/link_watch.h"
#include "session_conversations.h"
#include "test_env.h"
#include "util/errors.h"

#include <QRegularExpression>
#include <QTest>
#include <functional>

using namespace vx;

namespace {

// An outbox of its own, with a link that stays up: records what it was asked
// to send, as "uid text".
struct RecordingOutbox final : Outbox {
    // No test reports a loss to this watch, so waits that depend on the link are never held up
    // here.
    LinkWatch watch;
    QStringList sent;
    LinkWatch& link() override { return watch; }
    void sendTextMessage(const Message& message, const Conversation& conversation) override
    {
        // The uid comes first, so one string shows both the conversation and the text. For contact
        // 1 and the text "to Ann" the entry is "0000000001 to Ann".
        sent << conversation.uid + QLatin1Char(' ') + message.text;
    }
};

// The size is passed explicitly because serialized protobuf data may hold zero bytes. Building the
// string from the pointer alone would stop at the first of them.
std::string bytes(const QByteArray& b)
{
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// What the relay carried for each transmission: the message's globalID and when.
struct Transmission {
    QString globalID;
    // Milliseconds since the t0 given to transmissions(), not an absolute clock value.
    qint64 atMs;
};
// Rebuilds the send history from the raw packets. A packet is three header bytes followed by a
// serialized body, and the third header byte is its type. Only type 4, the outgoing message, is
// kept; probes and other traffic are skipped, so the schedule tests can compare exact lists. Order
// is the recorder's order.
QList<Transmission> transmissions(const test::PacketRecorder& recorder, qint64 t0)
{
    QList<Transmission> out;
    for (const auto& p : recorder.publications()) {
        // The size test must come first, because at(2) on a shorter payload is out of range.
        if (p.payload.size() < 3 || p.payload.at(2) != 4) continue;
        command::NewMessage nm;
        // The body starts after the three header bytes. A body that does not parse is dropped
        // silently, so it shows up in a test as a missing transmission.
        if (!nm.ParseFromArray(p.payload.constData() + 3, static_cast<int>(p.payload.size() - 3))) continue;
        out.append({QString::fromStdString(nm.richmessage().globalid()), p.atMs - t0});
    }
    return out;
}
// Narrows the history to one message, which keeps tests with several conversations apart. A
// message that never went out gives an empty list.
QList<qint64> timesOf(const QList<Transmission>& sent, const QString& globalID)
{
    QList<qint64> out;
    for (const auto& t : sent) {
        if (t.globalID == globalID) out << t.atMs;
    }
    return out;
}

// The phone's copy of a sent message, injected where the relay delivers.
void phoneEcho(const Conversation& c, const Message& m)
{
    command::NewMessage nm;
    nm.set_conversationid(c.uid.toStdString());
    // A conversation without a pin sends 0, so the same helper serves contacts and groups.
    nm.mutable_contact()->set_vxpin(static_cast<quint64>(c.vxPin.value_or(0)));
    nm.set_isgroupmessage(c.isGroup);
    nm.set_unreadcount(0);
    auto* rich = nm.mutable_richmessage();
    // The echo carries the globalID of the held message. That is what ties it to the pending one,
    // so that it merges instead of appearing as a second message.
    rich->set_globalid(m.globalID.toStdString());
    rich->set_text(m.text.toStdString());
    rich->set_creationtime(static_cast<quint64>(m.creationTime));
    // Once merged, schedule() expects this value to read as message_status::sent.
    rich->set_status(10);
    rich->set_isreceived(false);
    // The length is given because the literal begins with zero bytes; without it the array would
    // be empty. The type byte is 1 here, while an outgoing message has 4, so transmissions() would
    // not take an echo for a send.
    QByteArray packet("\x00\x00\x01", 3);
    packet += QByteArray::fromStdString(nm.SerializeAsString());
    // The packet goes straight into the controller without passing through the relay link. An echo
    // can therefore be injected even while the link is reported down, which
    // outagesPauseTheSchedule() makes use of.
    MasterController::instance().onReceive(MQTTMessage{QStringLiteral("aux/topic"), packet});
}

// Keeps only the lines of the send loop, in the order logged. The first line then tells how
// sending began and the last how it ended, whatever else was logged in between.
QStringList sendingLines(const test::LogCapture& log)
{
    QStringList out;
    for (const QString& l : log.lines()) {
        if (l.startsWith(QLatin1String("Message sending")) || l.startsWith(QLatin1String("Marking")) ||
            l.startsWith(QLatin1String("Message delivery")))
            out << l;
    }
    return out;
}

using Mutate = std::function<void(Message& held, Message& newer)>;
using Check = std::function<bool(const Message& held)>;

} // namespace

// QTest passes the columns of a data table through QVariant, which needs both function types
// registered as metatypes. The macro specializes a Qt template and so has to stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Mutate)
Q_DECLARE_METATYPE(Check)

class TestMessage : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this after every test function and every data row. Dropping the controller here
    // keeps link state and pending sends of one row from reaching the next.
    void cleanup() { MasterController::destroyInstance(); }

    // ---- Building ----

    void fromRichProtoTakesEveryField()
    {
        command::RichMessage rich;
        rich.set_text("hello");
        rich.set_globalid("g-1");
        // The number 9 on the wire must come out as message_status::read, checked below.
        rich.set_status(9);
        rich.set_isgroupmessage(true);
        rich.set_isreceived(true);
        rich.set_creationtime(1700000000123);
        rich.set_sendername("Bo");
        // Negative types are valid on the wire: -3 is message_type::yellowNoteA.
        rich.set_type(-3);
        rich.set_uuid("u-1");
        rich.set_deliveredorreceivedtime(1700000000200);
        rich.set_readtime(1700000000300);
        rich.set_isstatus(true);
        auto* quoted = rich.mutable_quotedmessage();
        quoted->set_globalid("g-0");
        quoted->set_text("earlier");
        auto* r1 = rich.add_grouprecipient();
        r1->set_name("Cy");
        r1->set_vxpin("77");
        r1->set_timeread(5);
        r1->set_timedelivered(4);
        r1->set_profileurl("http://p/cy");
        // The second recipient has only a name, so the list must also take entries whose other
        // fields are unset.
        rich.add_grouprecipient()->set_name("Di");
        // Capturing starts just before the conversion, because the last check wants exactly one
        // logged line, the one with the recipient count.
        test::LogCapture log;
        const auto m = Message::fromRichProto(rich);
        QCOMPARE(m->text, QStringLiteral("hello"));
        QCOMPARE(m->globalID, QStringLiteral("g-1"));
        QCOMPARE(m->status, message_status::read);
        QVERIFY(m->isGroupMessage);
        QVERIFY(m->isReceived);
        QCOMPARE(m->creationTime, qint64(1700000000123));
        QCOMPARE(m->senderName, QStringLiteral("Bo"));
        QCOMPARE(m->type, message_type::yellowNoteA);
        QCOMPARE(m->uuid, QStringLiteral("u-1"));
        QCOMPARE(m->deliveredOrReceivedTime, qint64(1700000000200));
        QCOMPARE(m->readTime, qint64(1700000000300));
        QVERIFY(m->isStatus);
        QVERIFY(!m->isPending);
        QVERIFY(!m->isFailed);
        QVERIFY(m->quotedMessage);
        QCOMPARE(m->quotedMessage->globalID, QStringLiteral("g-0"));
        QCOMPARE(m->quotedMessage->text, QStringLiteral("earlier"));
        QCOMPARE(m->messageRecipientList.size(), 2);
        QCOMPARE(m->messageRecipientList[0].name, QStringLiteral("Cy"));
        QCOMPARE(m->messageRecipientList[0].timeRead, qint64(5));
        QCOMPARE(m->messageRecipientList[0].timeDelivered, qint64(4));
        QCOMPARE(m->messageRecipientList[0].profileUrl, QStringLiteral("http://p/cy"));
        QCOMPARE(log.lines(), QStringList{QStringLiteral("messageRecipientList 2")});
    }

    void fromRichProtoDefaults()
    {
        // An empty wire message must convert without error: absent texts become empty strings,
        // absent numbers 0, and an absent quoted message or file descriptor a null pointer rather
        // than an empty object.
        const auto m = Message::fromRichProto(command::RichMessage());
        QCOMPARE(m->senderName, QString()); // the "You" default is for local messages only
        QCOMPARE(m->type, 0);
        QCOMPARE(m->status, 0);
        QCOMPARE(m->globalID, QString());
        QVERIFY(!m->quotedMessage);
        QVERIFY(m->messageRecipientList.isEmpty());
        QVERIFY(!m->fileData);
    }

    void fileDataOnlyWhenIsFile_data()
    {
        QTest::addColumn<bool>("isFile");
        QTest::addColumn<bool>("expectDescriptor");
        QTest::newRow("isFile false ignores the wire descriptor") << false << false;
        QTest::newRow("isFile true takes it") << true << true;
    }

    void fileDataOnlyWhenIsFile()
    {
        QFETCH(bool, isFile);
        QFETCH(bool, expectDescriptor);
        command::RichMessage rich;
        rich.set_isfile(isFile);
        // The descriptor is on the wire in both rows, so the isFile flag alone decides whether it
        // is taken.
        rich.mutable_filedata()->set_mediaurl("obj");
        const auto m = Message::fromRichProto(rich);
        QCOMPARE(m->isFile, isFile);
        QCOMPARE(bool(m->fileData), expectDescriptor);
        if (expectDescriptor) QCOMPARE(m->fileData->mediaUrl, QStringLiteral("obj"));
    }

    void localMessage()
    {
        const Message m(QStringLiteral("hi"), 42);
        QCOMPARE(m.text, QStringLiteral("hi"));
        QCOMPARE(m.creationTime, qint64(42));
        QVERIFY(!m.isReceived);
        QCOMPARE(m.senderName, QStringLiteral("You"));
        QCOMPARE(m.type, message_type::local);
        // A globalID is 32 lowercase hex digits, the length of a UUID without braces and dashes.
        static const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
        QVERIFY(hex32.match(m.globalID).hasMatch());
        // Same text and same time on purpose: the ID must not be derived from the content, or two
        // equal messages would be merged into one.
        Message other(QStringLiteral("hi"), 42);
        QVERIFY(other.globalID != m.globalID);
        other.generateGlobalID();
        QVERIFY(hex32.match(other.globalID).hasMatch());
        QVERIFY(!other.globalID.contains(QLatin1Char('-')));
    }

    void statusMessageIsTheUnreadMarker()
    {
        // The fake clock stands still unless advanced, so the creation time can be compared
        // exactly with nowMs() at the end.
        test::FakeTimeSource time;
        // The first argument fills both globalID and uuid, the second the text.
        const auto m = Message::createStatusMessage(QStringLiteral("0000000042"), QStringLiteral("3 UNREAD MESSAGES"));
        QCOMPARE(m->type, message_type::unreadMarker);
        QCOMPARE(m->globalID, QStringLiteral("0000000042"));
        QCOMPARE(m->uuid, QStringLiteral("0000000042"));
        QCOMPARE(m->text, QStringLiteral("3 UNREAD MESSAGES"));
        QVERIFY(m->isStatus);
        QVERIFY(!m->isReceived);
        QCOMPARE(m->creationTime, time.nowMs());
    }

    // ---- Merging ----

    void copyRules_data()
    {
        // Each row is a pair of functions: one prepares the held and the newer message, the other
        // judges the held one after the merge. A new rule needs only a new row; copyRules() stays
        // as it is.
        QTest::addColumn<Mutate>("mutate");
        QTest::addColumn<Check>("check");
        // An empty text means "not supplied", so it must not erase what is held. The recipient
        // list follows the same rule, while quotedMessage and senderName below do not: there an
        // empty value wins.
        QTest::newRow("empty newer text keeps the old text")
            << Mutate([](Message&, Message& n) { n.text.clear(); })
            << Check([](const Message& h) { return h.text == QStringLiteral("old"); });
        QTest::newRow("newer text replaces") << Mutate([](Message&, Message& n) { n.text = QStringLiteral("new"); })
                                             << Check([](const Message& h) { return h.text == QStringLiteral("new"); });
        QTest::newRow("empty newer recipient list keeps the old list") << Mutate([](Message& h, Message&) {
            h.messageRecipientList = {MessageRecipient{QStringLiteral("A"), 0, 0, QString()}};
        }) << Check([](const Message& h) {
            return h.messageRecipientList.size() == 1 && h.messageRecipientList[0].name == QStringLiteral("A");
        });
        // The new list takes the place of the old one and is not appended: one held and two newer
        // recipients give 2, not 3.
        QTest::newRow("newer recipient list replaces") << Mutate([](Message& h, Message& n) {
            h.messageRecipientList = {MessageRecipient{QStringLiteral("A"), 0, 0, QString()}};
            n.messageRecipientList = {MessageRecipient{QStringLiteral("B"), 0, 0, QString()},
                                      MessageRecipient{QStringLiteral("C"), 0, 0, QString()}};
        }) << Check([](const Message& h) { return h.messageRecipientList.size() == 2; });
        QTest::newRow("quotedMessage none replaces a held one") << Mutate([](Message& h, Message& n) {
            h.quotedMessage = std::make_shared<Message>();
            n.quotedMessage.reset();
        }) << Check([](const Message& h) { return !h.quotedMessage; });
        // The newer message is left as constructed, neither pending nor failed. This merge is how
        // a confirmed message leaves both states, even after it was marked failed.
        QTest::newRow("the phone's copy clears pending and failed") << Mutate([](Message& h, Message&) {
            h.isPending = true;
            h.isFailed = true;
        }) << Check([](const Message& h) { return !h.isPending && !h.isFailed; });
        // Zero and empty values are used on purpose. Status goes from sent back to 0 and the
        // sender from "You" to empty, which shows that these fields are copied without asking
        // whether the newer value is set.
        QTest::newRow("status, times, uuid and type always taken") << Mutate([](Message& h, Message& n) {
            h.status = message_status::sent;
            n.status = 0;
            n.readTime = 9;
            n.deliveredOrReceivedTime = 8;
            n.uuid = QStringLiteral("u");
            n.type = 0;
            n.creationTime = 77;
            n.senderName.clear();
        }) << Check([](const Message& h) {
            return h.status == 0 && h.readTime == 9 && h.deliveredOrReceivedTime == 8 &&
                   h.uuid == QStringLiteral("u") && h.type == 0 && h.creationTime == 77 && h.senderName.isEmpty();
        });
        // The flag and the descriptor travel together, so a held file message turns into a plain
        // one when the newer copy has neither.
        QTest::newRow("fileData and isFile always taken") << Mutate([](Message& h, Message& n) {
            h.isFile = true;
            h.fileData = std::make_shared<FileData>();
            n.isFile = false;
            n.fileData.reset();
        }) << Check([](const Message& h) { return !h.isFile && !h.fileData; });
    }

    void copyRules()
    {
        QFETCH(Mutate, mutate);
        QFETCH(Check, check);
        Message held(QStringLiteral("old"), 1);
        Message newer(QStringLiteral("old"), 1);
        // The constructor gives each message its own random ID. They are made equal because a
        // merge is between two copies of one message.
        newer.globalID = held.globalID;
        // The row's changes must be in place before copy() runs, since some of them set up the
        // held side as well.
        mutate(held, newer);
        held.copy(newer);
        QVERIFY(check(held));
        QCOMPARE(held.globalID, newer.globalID);
    }

    // ---- File descriptor ----

    void fileDataFromProto()
    {
        command::FileData wire;
        wire.set_mediaurl("obj-1");
        wire.set_filechecksum(std::string(32, 'c'));
        wire.set_filenonce(std::string(8, 'n'));
        wire.set_filetotalsize(99);
        wire.set_filetype(3);
        wire.set_filename("a.pdf");
        wire.set_thumbnail("");
        wire.set_fileextension("pdf");
        wire.set_filepieces("xx");
        wire.set_fileaddress("yy");
        // First conversion, without a key and with an empty thumbnail. The same wire object is
        // completed below and converted again, so the differences come from those two fields
        // alone.
        FileData d = FileData::from_proto(wire);
        QVERIFY(!d.fileEncryptionKey);
        QVERIFY(!d.isAvailableForDownload()); // no key, even with an address
        QVERIFY(!d.thumbnail);                // empty thumbnail bytes give none
        QCOMPARE(d.fileTotalSize, qint64(99));
        QCOMPARE(d.fileType, file_type::pdf);
        QCOMPARE(*d.fileName, QStringLiteral("a.pdf"));
        // The caption was never set on the wire, yet the optional holds a value, an empty string.
        // The thumbnail is treated differently: empty bytes leave its optional without a value.
        QCOMPARE(*d.caption, QString());
        wire.set_fileencryptionkey(std::string(32, 'k'));
        wire.set_thumbnail("png");
        d = FileData::from_proto(wire);
        QVERIFY(d.isAvailableForDownload());
        QCOMPARE(*d.thumbnail, QByteArray("png"));
        // With the key still there, losing the media URL is enough to make the file unavailable.
        // Both are needed for a download.
        d.mediaUrl.clear();
        QVERIFY(!d.isAvailableForDownload());
    }

    void fileDataToProto()
    {
        // Checksum, key and nonce are filled with different letters, so two arguments swapped in
        // from_values or in the conversion would show in the comparisons below.
        FileData d = FileData::from_values(QStringLiteral("obj"), QStringLiteral("a.png"), 5, 0, QByteArray(32, 'c'),
                                           QByteArray(32, 'k'), QByteArray(8, 'n'), std::nullopt, std::nullopt);
        command::FileData wire = d.to_proto();
        // An optional without a value must leave its wire field unset, not set and empty. The has_
        // checks tell the two apart, which comparing values could not.
        QVERIFY(!wire.has_thumbnail());
        QVERIFY(!wire.has_caption());
        QVERIFY(wire.has_filetype() && wire.has_filetotalsize() && wire.has_filename() && wire.has_mediaurl());
        QVERIFY(!wire.has_fileextension() && !wire.has_filepieces() && !wire.has_fileaddress());
        QCOMPARE(wire.fileencryptionkey(), std::string(32, 'k'));
        d.caption = QStringLiteral("look");
        d.thumbnail = QByteArray("png");
        wire = d.to_proto();
        QCOMPARE(wire.caption(), std::string("look"));
        QCOMPARE(wire.thumbnail(), std::string("png"));
        // The way back through from_proto checks both directions against each other, so a field
        // written to the wrong place on one side is noticed.
        const FileData back = FileData::from_proto(wire);
        QCOMPARE(*back.fileChecksum, QByteArray(32, 'c'));
        QCOMPARE(*back.fileNonce, QByteArray(8, 'n'));
        QCOMPARE(back.mediaUrl, QStringLiteral("obj"));
    }

    void fileDataToProtoNeedsItsParts_data()
    {
        // The number picks the one part that the test removes from an otherwise complete
        // descriptor; it must match the chain of ifs in fileDataToProtoNeedsItsParts().
        QTest::addColumn<int>("missing");
        QTest::newRow("key") << 0;
        QTest::newRow("checksum") << 1;
        QTest::newRow("nonce") << 2;
        QTest::newRow("file name") << 3;
    }

    void fileDataToProtoNeedsItsParts()
    {
        QFETCH(int, missing);
        FileData d = FileData::from_values(QStringLiteral("obj"), QStringLiteral("a.png"), 5, 0, QByteArray(32, 'c'),
                                           QByteArray(32, 'k'), QByteArray(8, 'n'), std::nullopt, std::nullopt);
        if (missing == 0) d.fileEncryptionKey.reset();
        if (missing == 1) d.fileChecksum.reset();
        if (missing == 2) d.fileNonce.reset();
        if (missing == 3) d.fileName.reset();
        // A missing part has to raise Error. Leaving the field out quietly would send a descriptor
        // the other side could not use.
        QVERIFY_THROWS_EXCEPTION(Error, d.to_proto());
    }

    // ---- Sending ----

    void sendShowsThePendingMessageAtOnce()
    {
        test::FakeTimeSource time;
        test::PacketRecorder recorder;
        Conversation* c = test::conversations().findOrCreateContactBy(42, QStringLiteral("Ann"), std::nullopt);
        auto quoted = std::make_shared<Message>(QStringLiteral("earlier"), time.nowMs() - 10);
        c->addMessage(quoted);
        c->setReplyMessage(quoted);
        // The listeners are attached after the quoted message was added, so that only what
        // sendTextMessage() does is meant to be counted.
        QList<int> changes, listChanges;
        auto s1 = c->stream().listen([&](const int& v) { changes << v; });
        auto s2 = test::conversations().convListStream().listen([&](const int& v) { listChanges << v; });
        c->sendTextMessage(QStringLiteral("hi"));
        QCOMPARE(c->messages.size(), 2);
        // The list is ordered newest first: the message just written is at the front and the
        // quoted one behind it.
        const auto sent = c->messages.first();
        QVERIFY(sent->isPending);
        QVERIFY(!sent->isFailed);
        QCOMPARE(sent->text, QStringLiteral("hi"));
        QCOMPARE(sent->quotedMessage, quoted); // shared, not copied
        QCOMPARE(c->lastUpdateTime, time.nowMs());
        // No event loop runs in this test, so queued stream events are flushed by hand before the
        // lists are read.
        QCoreApplication::sendPostedEvents();
        // Exactly one change, with the value 0. A second notification for the same send would fail
        // here.
        QCOMPARE(changes, QList<int>{0});
        QVERIFY(!listChanges.isEmpty());
        QVERIFY(recorder.packets().isEmpty()); // nothing leaves before 4 s
    }

    void sendFileMessage()
    {
        test::FakeTimeSource time;
        test::PacketRecorder recorder;
        Conversation* c = test::conversations().findOrCreateGroupBy(QStringLiteral("grp"), QStringLiteral("Team"));
        auto fd = std::make_shared<FileData>(FileData::from_values(QStringLiteral("obj"), QStringLiteral("a.png"), 5, 0,
                                                                   QByteArray(32, 'c'), QByteArray(32, 'k'),
                                                                   QByteArray(8, 'n'), std::nullopt, std::nullopt));
        // The descriptor is shared with the message, not copied, as the pointer comparison below
        // shows.
        c->sendFileMessage(fd);
        const auto m = c->messages.first();
        // A file message carries this fixed text in place of words typed by the user.
        QCOMPARE(m->text, QStringLiteral("Not yet supported by the version of Android app you are using"));
        QVERIFY(m->isFile && m->isPending && m->isGroupMessage);
        QCOMPARE(m->fileData, fd);
        // Reaches the first attempt exactly: sending is due 4 s after writing, and the second
        // attempt would follow only at 6 s.
        time.advance(4000);
        const auto sent = recorder.messagesOfType(4);
        QCOMPARE(sent.size(), 1);
        command::NewMessage nm;
        // messagesOfType() hands out the body without the three header bytes, so it is parsed from
        // its start, unlike the raw payloads in transmissions().
        QVERIFY(nm.ParseFromString(bytes(sent[0])));
        QVERIFY(nm.richmessage().isfile());
        QCOMPARE(nm.richmessage().filedata().mediaurl(), std::string("obj"));
    }

    void schedule_data()
    {
        QTest::addColumn<qint64>("echoAt"); // -1: the phone never confirms (it answers probes)
        QTest::addColumn<QList<qint64>>("expectedTimes");
        QTest::addColumn<QString>("lastLine");
        QTest::addColumn<bool>("failedAt40s");
        QTest::addColumn<qint64>("lateEchoAt"); // -1: none

        // The first attempt comes after 4 s, then the waits double from 2 s: 4, 4+2=6, 6+4=10,
        // 10+8=18, 18+16=34 s. The other schedule tests derive their numbers from the same waits.
        const QList<qint64> all5{4000, 6000, 10000, 18000, 34000};
        // The echo at 3 s comes before the first attempt at 4 s, so the message counts as
        // delivered with 0 attempts.
        QTest::newRow("echo before the first attempt: no transmission")
            << qint64(3000) << QList<qint64>{} << QStringLiteral("Message delivery success. Attempts: 0") << false
            << qint64(-1);
        QTest::newRow("never echoed: 5 transmissions at 4, 6, 10, 18, 34 s, then failed")
            << qint64(-1) << all5 << QStringLiteral("Marking message as failed") << true << qint64(-1);
        // 7 s lies between the 2nd transmission at 6 s and the 3rd at 10 s, so the 3rd must be
        // cancelled.
        QTest::newRow("echo after the 2nd transmission: 2 reported")
            << qint64(7000) << QList<qint64>{4000, 6000} << QStringLiteral("Message delivery success. Attempts: 2")
            << false << qint64(-1);
        QTest::newRow("a late echo at 45 s clears the failed state")
            << qint64(-1) << all5 << QStringLiteral("Marking message as failed") << true << qint64(45000);
    }

    void schedule()
    {
        QFETCH(qint64, echoAt);
        QFETCH(QList<qint64>, expectedTimes);
        QFETCH(QString, lastLine);
        QFETCH(bool, failedAt40s);
        QFETCH(qint64, lateEchoAt);

        test::FakeTimeSource time;
        // Exact times are compared below, so the retry waits have to be the nominal ones without
        // random spread.
        test::NominalRetryJitter nominal;
        test::PacketRecorder recorder;
        // A phone that answers probes: it only never confirms the message.
        recorder.log().answerProbes = true;
        test::LogCapture log;
        // Taken right before writing, with the clock at rest, so that t0 is also the moment the
        // message was written.
        const qint64 t0 = time.nowMs();
        Conversation* c = test::conversations().findOrCreateContactBy(42, QStringLiteral("Ann"), std::nullopt);
        QList<int> changes;
        auto sub = c->stream().listen([&](const int& v) { changes << v; });
        c->sendTextMessage(QStringLiteral("hello"));
        const auto message = c->messages.first();
        // Both branches end at 40 s, so the checks after them can be shared: 3000 + 37000 in the
        // first row, 33999 + 1 + 6000 when no echo comes.
        if (echoAt >= 0) {
            time.advance(echoAt);
            phoneEcho(*c, *message);
            time.advance(40000 - echoAt);
        } else {
            // Stops 1 ms before the 5th transmission to show that the message is not given up too
            // early.
            time.advance(33999);
            QVERIFY(!message->isFailed);
            time.advance(1);
            QVERIFY(message->isFailed); // right after the 5th transmission
            time.advance(6000);
        }
        QCOMPARE(timesOf(transmissions(recorder, t0), message->globalID), expectedTimes);
        QCOMPARE(message->isFailed, failedAt40s);
        // A failed message stays pending as well; only the phone's copy clears the two, and it
        // clears them together.
        QCOMPARE(message->isPending, failedAt40s);
        const QStringList lines = sendingLines(log);
        QCOMPARE(lines.first(), QStringLiteral("Message sending: delayed attempt"));
        // One such line is logged for each transmission and none for the initial delay, so an echo
        // before the first attempt gives 0.
        QCOMPARE(lines.count(QStringLiteral("Message sending: Repeated attempt")), expectedTimes.size());
        QCOMPARE(lines.last(), lastLine);
        QCOMPARE(c->messages.size(), 1); // the echo merged, never duplicated
        if (lateEchoAt >= 0) {
            // 45000 - 40000 = 5000, which takes the clock from the common 40 s to the late echo.
            time.advance(lateEchoAt - 40000);
            phoneEcho(*c, *message);
            QVERIFY(!message->isFailed);
            QVERIFY(!message->isPending);
            QCOMPARE(message->status, message_status::sent);
        }
        // Two more minutes, far longer than the longest wait of 16 s, would bring out a retry
        // timer still running after the end.
        time.advance(120000);
        QCOMPARE(timesOf(transmissions(recorder, t0), message->globalID), expectedTimes); // nothing more
    }

    void failedMessageCanBeSentAgain()
    {
        test::FakeTimeSource time;
        test::NominalRetryJitter nominal;
        test::PacketRecorder recorder;
        // A phone that answers probes: it only never confirms the message.
        recorder.log().answerProbes = true;
        test::LogCapture log;
        const qint64 t0 = time.nowMs();
        Conversation* c = test::conversations().findOrCreateContactBy(42, QStringLiteral("Ann"), std::nullopt);
        c->sendTextMessage(QStringLiteral("hello"));
        const auto message = c->messages.first();
        // Past the 5th transmission at 34 s, so the first round is over and no attempt of it can
        // mix with the second.
        time.advance(40000);
        QVERIFY(message->isFailed);
        // The menu's "Retry": pending again, isFailed kept until the phone confirms.
        message->isPending = true;
        // The same object is sent again under its old globalID. It must not be added to the list a
        // second time.
        c->sendMessage(message);
        QCOMPARE(c->messages.size(), 1);
        QVERIFY(message->isFailed);
        // The new round starts with the full 4 s wait: 40000 + 4000 = 44000, the sixth time in the
        // list below.
        time.advance(4000);
        QVERIFY(message->isFailed);
        // One second after the new transmission and one before the next at 46 s, so the echo ends
        // the round after a single attempt.
        time.advance(1000);
        phoneEcho(*c, *message);
        QVERIFY(!message->isFailed && !message->isPending);
        time.advance(60000);
        QCOMPARE(timesOf(transmissions(recorder, t0), message->globalID),
                 (QList<qint64>{4000, 6000, 10000, 18000, 34000, 44000}));
        // The attempt count starts over with each sendMessage(): 1 here, although the message went
        // out six times in all.
        QCOMPARE(sendingLines(log).last(), QStringLiteral("Message delivery success. Attempts: 1"));
    }

    void deliveryTasksRunIndependently()
    {
        test::FakeTimeSource time;
        test::NominalRetryJitter nominal;
        test::PacketRecorder recorder;
        // A phone that answers probes: it only never confirms the message.
        recorder.log().answerProbes = true;
        const qint64 t0 = time.nowMs();
        Conversation* ann = test::conversations().findOrCreateContactBy(42, QStringLiteral("Ann"), std::nullopt);
        Conversation* team = test::conversations().findOrCreateGroupBy(QStringLiteral("grp"), QStringLiteral("Team"));
        ann->sendTextMessage(QStringLiteral("one"));
        const auto first = ann->messages.first();
        time.advance(1000);
        team->sendTextMessage(QStringLiteral("two"));
        const auto second = team->messages.first();
        // The clock is now at 5.5 s: the first message went out at 4 s and would go again at 6 s,
        // the second went out at 5 s.
        time.advance(4500);
        phoneEcho(*ann, *first); // confirms the first only
        time.advance(60000);
        const auto sent = transmissions(recorder, t0);
        QCOMPARE(timesOf(sent, first->globalID), (QList<qint64>{4000}));
        // The nominal times moved by the 1 s at which the second message was written: 1000 + 4000
        // = 5000, up to 1000 + 34000 = 35000. The echo for the first message changes nothing here.
        QCOMPARE(timesOf(sent, second->globalID), (QList<qint64>{5000, 7000, 11000, 19000, 35000}));
        QVERIFY(!first->isFailed);
        QVERIFY(second->isFailed);
    }

    // The schedule's clock stands still while the relay is down: transmissions
    // happen only while it is up, at the nominal times counted in connected
    // time, and a message fails only after five unconfirmed ones the phone
    // could have received.
    void outagesPauseTheSchedule_data()
    {
        QTest::addColumn<qint64>("downAt"); // after the message was written; <= 0: already down before
        QTest::addColumn<qint64>("upAt");
        QTest::addColumn<qint64>("echoAt"); // -1: the phone never confirms (it answers probes)
        QTest::addColumn<QList<qint64>>("expectedTimes");

        // No part of the first wait runs while the link is down. It starts at 20 s, giving
        // 20+4=24, then 26, 30, 38 and 54 s.
        QTest::newRow("written during a 20 s outage, never confirmed")
            << qint64(0) << qint64(20000) << qint64(-1) << QList<qint64>{24000, 26000, 30000, 38000, 54000};
        // The echo at 24.5 s falls between the 1st transmission at 24 s and the 2nd due at 26 s.
        QTest::newRow("written during a 20 s outage, confirmed after the first transmission")
            << qint64(0) << qint64(20000) << qint64(24500) << QList<qint64>{24000};
        // Nothing was heard between the 2nd transmission and the loss: the
        // phone may never have had it, so it goes again after the wait.
        QTest::newRow("20 s outage in the wait after the 2nd transmission: it goes again")
            << qint64(7000) << qint64(27000) << qint64(-1) << QList<qint64>{4000, 6000, 30000, 34000, 42000, 58000};
        // Two of the first 4 s had passed at the loss, so 2 s are left at the return: 12+2=14 s,
        // then the usual waits. In the row above, 3 of 4 s are left, giving 27+3=30 s; that
        // transmission replaces the 2nd, which makes six in all.
        QTest::newRow("10 s outage in the first wait")
            << qint64(2000) << qint64(12000) << qint64(-1) << QList<qint64>{14000, 16000, 20000, 28000, 44000};
        // One of the 2 s after the 1st transmission is left at the loss, so without the echo the
        // next would go out at 26 s.
        QTest::newRow("confirmed during the outage: nothing more goes out")
            << qint64(5000) << qint64(25000) << qint64(15000) << QList<qint64>{4000};
    }

    void outagesPauseTheSchedule()
    {
        QFETCH(qint64, downAt);
        QFETCH(qint64, upAt);
        QFETCH(qint64, echoAt);
        QFETCH(QList<qint64>, expectedTimes);

        test::FakeTimeSource time;
        test::NominalRetryJitter nominal;
        test::PacketRecorder recorder;
        // A phone that answers probes: it only never confirms the message.
        recorder.log().answerProbes = true;
        test::LogCapture log;
        auto& controller = MasterController::instance();
        // The link is reported up before the message is written, so each row starts from the same
        // known state, and the loss that follows is a real change.
        controller.onMQTTSuccessFullyConnected();
        const qint64 t0 = time.nowMs();
        Conversation* c = test::conversations().findOrCreateContactBy(42, QStringLiteral("Ann"), std::nullopt);
        // For the rows with downAt 0 the link must be lost before writing; a step at time 0 would
        // come after it.
        if (downAt <= 0) controller.onMQTTDisconnected();
        c->sendTextMessage(QStringLiteral("hello"));
        const auto message = c->messages.first();

        // Events in time order: the loss, the echo, the return.
        struct Step {
            qint64 at;
            std::function<void()> run;
        };
        // The second loss report falls halfway through the outage: 7000 and 27000 give 17000. It
        // must neither restart nor shorten the wait being held. The lambdas capture by reference
        // and run only inside this function, while their targets still exist.
        QList<Step> steps;
        if (downAt > 0) steps.append({downAt, [&] { controller.onMQTTDisconnected(); }});
        // Each failed attempt of an outage reports the loss again.
        steps.append({(qMax<qint64>(downAt, 0) + upAt) / 2, [&] { controller.onMQTTDisconnected(); }});
        steps.append({upAt, [&] { controller.onMQTTSuccessFullyConnected(); }});
        if (echoAt >= 0) steps.append({echoAt, [&] { phoneEcho(*c, *message); }});
        // The echo can fall on either side of the return, 15000 before 25000 or 24500 after 20000,
        // so the steps are sorted instead of appended in a fixed order.
        std::sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
        qint64 at = 0;
        for (const Step& step : steps) {
            // advance() takes a distance, not a point in time, hence the difference to the
            // previous step.
            time.advance(step.at - at);
            at = step.at;
            step.run();
            // Never failed while the phone could not be reached.
            QVERIFY(!message->isFailed);
        }
        if (echoAt < 0) {
            // From the last step to 1 ms before the final transmission. With the return at 12000
            // and the last time 44000 this is 31999.
            time.advance(expectedTimes.last() - 1 - at);
            QVERIFY(!message->isFailed);
            time.advance(1);
            QVERIFY(message->isFailed); // right after the 5th transmission
            at = expectedTimes.last();
        }
        time.advance(120000);
        QCOMPARE(timesOf(transmissions(recorder, t0), message->globalID), expectedTimes);
        QCOMPARE(message->isFailed, echoAt < 0);
        QCOMPARE(c->messages.size(), 1);
        // The count in the success line covers transmissions before and after the outage alike;
        // the rows with an echo expect 1.
        QCOMPARE(sendingLines(log).last(),
                 echoAt < 0 ? QStringLiteral("Marking message as failed")
                            : QStringLiteral("Message delivery success. Attempts: %1").arg(expectedTimes.size()));
    }

    // A phone that answers nothing, not even probes, holds the message with
    // the relay up: its clock stands still, nothing fails, and once the phone
    // answers again the message goes out and is confirmed once.
    void aSilentPhoneHoldsTheMessage_data()
    {
        QTest::addColumn<qint64>("awayMs");
        QTest::newRow("away 60 s") << qint64(60000);
        QTest::newRow("away 5 min") << qint64(300000);
    }

    void aSilentPhoneHoldsTheMessage()
    {
        QFETCH(qint64, awayMs);
        test::FakeTimeSource time;
        test::NominalRetryJitter nominal;
        test::PacketRecorder recorder;
        test::LogCapture log;
        auto& controller = MasterController::instance();
        controller.awaitingInitialData = false;
        controller.onMQTTSuccessFullyConnected();
        const qint64 t0 = time.nowMs();
        Conversation* c = test::conversations().findOrCreateContactBy(42, QStringLiteral("Ann"), std::nullopt);
        c->sendTextMessage(QStringLiteral("hello"));
        const auto message = c->messages.first();
        // Index of the next transmission to confirm. It lives outside the loop so that each one is
        // echoed only once over all the steps.
        qsizetype echoed = 0;
        // Runs in steps of 100 ms until 30 s after the phone's return. Small steps let the echo
        // follow soon after a transmission, well before the 2 s retry wait is over.
        for (qint64 t = 0; t < awayMs + 30000; t += 100) {
            const bool present = t >= awayMs;
            // Set before the clock moves, so probes sent during this step already meet the right
            // phone.
            recorder.log().answerProbes = present;
            time.advance(100);
            QVERIFY(!message->isFailed);
            // The first 5 s are left out, because silence can only be noticed after a probe has
            // gone unanswered for a while.
            if (t > 5000 && !present) QVERIFY(!controller.relayLink.phoneAnswering());
            // The phone there confirms what reaches it.
            const auto sent = transmissions(recorder, t0);
            for (; present && echoed < sent.size(); ++echoed)
                phoneEcho(*c, *message);
        }
        QVERIFY(!message->isPending);
        QVERIFY(!message->isFailed);
        QVERIFY(controller.relayLink.phoneAnswering());
        const QList<qint64> times = timesOf(transmissions(recorder, t0), message->globalID);
        // Nothing went out into the silence; the message went once the phone answered.
        QCOMPARE(times.size(), 1);
        QVERIFY(times.first() >= awayMs);
        // For 60 s away the single transmission must fall between 60000 and 68000.
        QVERIFY(times.first() <= awayMs + 8000);
        QCOMPARE(c->messages.size(), 1);
        QCOMPARE(sendingLines(log).last(), QStringLiteral("Message delivery success. Attempts: 1"));
    }

    // The phone falls silent between transmissions: those it could not have
    // received do not count, and the rest go out once it answers again.
    void onlyTransmissionsThePhoneCouldReceiveCount()
    {
        test::FakeTimeSource time;
        test::NominalRetryJitter nominal;
        test::PacketRecorder recorder;
        auto& controller = MasterController::instance();
        controller.awaitingInitialData = false;
        recorder.log().answerProbes = true;
        controller.onMQTTSuccessFullyConnected();
        const qint64 t0 = time.nowMs();
        Conversation* c = test::conversations().findOrCreateContactBy(42, QStringLiteral("Ann"), std::nullopt);
        c->sendTextMessage(QStringLiteral("never confirmed"));
        const auto message = c->messages.first();
        // Transmissions at 4, 6 and 10 s; the probes after the first two are
        // answered, then the phone goes quiet.
        time.advance(11000);
        // The phone falls silent at 11 s while the link stays up. The 4th transmission would be
        // due at 18 s.
        recorder.log().answerProbes = false;
        // The clock reaches 11 + 120 = 131 s, the earliest moment at which the 4th recorded
        // transmission may appear.
        time.advance(120000);
        QVERIFY(!message->isFailed);
        QVERIFY(!MasterController::instance().relayLink.phoneAnswering());
        // The list must stop at 10 s: while probes go unanswered the wait is held, so nothing is
        // sent and nothing fails.
        QCOMPARE(timesOf(transmissions(recorder, t0), message->globalID), (QList<qint64>{4000, 6000, 10000}));
        recorder.log().answerProbes = true;
        // Enough for the repeat of the 3rd transmission and the two waits after it, 8 + 16 = 24 s.
        time.advance(60000);
        QVERIFY(message->isFailed);
        const QList<qint64> times = timesOf(transmissions(recorder, t0), message->globalID);
        // Nothing after the 3rd was heard: it goes again once the phone
        // answers, then the 4th and the 5th on the scheme's waits.
        QCOMPARE(times.size(), 6);
        QVERIFY(times[3] >= 131000);
        // 8 s and then 16 s are the regular waits after the 3rd and the 4th transmission, as in
        // 10, 18, 34 s. The repeat therefore stands in for the 3rd and does not use up an attempt.
        QCOMPARE(times[4] - times[3], 8000);
        QCOMPARE(times[5] - times[4], 16000);
    }

    // Logout while a message waits for the link: it goes with the session and
    // nothing of it goes out, not even after a new pairing connects.
    void logoutDropsWhatWaitsForTheLink()
    {
        test::FakeTimeSource time;
        test::PacketRecorder recorder;
        test::LogCapture log;
        auto& controller = MasterController::instance();
        controller.onMQTTSuccessFullyConnected();
        const qint64 t0 = time.nowMs();
        Conversation* c = test::conversations().findOrCreateContactBy(42, QStringLiteral("Ann"), std::nullopt);
        controller.onMQTTDisconnected();
        c->sendTextMessage(QStringLiteral("hello"));
        // A copy of the shared pointer, so the message can still be read after the conversations
        // are cleared. The raw pointer c must not be used from then on.
        const auto message = c->messages.first();
        // Longer than the first 4 s wait, so the message is held back by the link alone and no
        // longer by its delay.
        time.advance(10000);
        controller.closeConnection();
        test::conversations().clear();
        time.advance(1000);
        controller.onMQTTSuccessFullyConnected(); // as a later session's relay would
        time.advance(60000);
        QVERIFY(timesOf(transmissions(recorder, t0), message->globalID).isEmpty());
        QVERIFY(!message->isFailed);
        // Neither an attempt, nor a failure, nor a success is logged for a message that was
        // dropped while waiting.
        QVERIFY(sendingLines(log).isEmpty());
    }

    void eachRegistrySendsThroughItsOwnOutbox()
    {
        test::FakeTimeSource time;
        // The registries are handed the addresses of these outboxes. Declaring them first means
        // they are destroyed last.
        RecordingOutbox mine, theirs;
        const auto a = std::make_shared<ConversationRegistry>();
        const auto b = std::make_shared<ConversationRegistry>();
        const auto withoutOutbox = std::make_shared<ConversationRegistry>();
        a->setOutbox(&mine);
        b->setOutbox(&theirs);
        a->findOrCreateContactBy(1, QStringLiteral("Ann"), std::nullopt)->sendTextMessage(QStringLiteral("to Ann"));
        b->findOrCreateGroupBy(QStringLiteral("g1"), QStringLiteral("Team"))
            ->sendTextMessage(QStringLiteral("to Team"));
        Conversation* lone = withoutOutbox->findOrCreateContactBy(2, QStringLiteral("Bo"), std::nullopt);
        lone->sendTextMessage(QStringLiteral("to Bo"));
        // Exactly the delay of the first attempt, so each outbox is asked once and no retry is
        // recorded yet.
        time.advance(Conversation::firstAttemptDelayMs);
        // A contact's uid is its number padded to ten digits, 1 giving "0000000001", while a group
        // keeps the id it was created with.
        QCOMPARE(mine.sent, QStringList{QStringLiteral("0000000001 to Ann")});
        QCOMPARE(theirs.sent, QStringList{QStringLiteral("g1 to Team")});
        // No session to send through: the message waits, neither sent nor failed.
        time.advance(60000);
        QVERIFY(lone->messages.first()->isPending);
        QVERIFY(!lone->messages.first()->isFailed);
    }

    void aConversationOutlivingItsRegistrySendsNothing()
    {
        test::FakeTimeSource time;
        test::LogCapture log;
        RecordingOutbox outbox;
        auto registry = std::make_shared<ConversationRegistry>();
        registry->setOutbox(&outbox);
        // Held as a closing page holds its conversation after the session went.
        const std::shared_ptr<Conversation> kept =
            registry->findOrCreateContactBy(1, QStringLiteral("Ann"), std::nullopt)->shared_from_this();
        // Written while the registry still exists, so a delivery is already waiting when the
        // registry goes.
        kept->sendTextMessage(QStringLiteral("hi"));
        kept->setDraft(QStringLiteral("unsent words"));
        const auto message = kept->messages.first();
        // Drops the owning pointer before the first attempt is due at 4 s. The conversation does
        // not keep its registry alive, so registry() is empty right after.
        registry.reset();
        QVERIFY(!kept->registry());
        QVERIFY(kept->draft.isEmpty());                // the draft went with the registry
        kept->setDraft(QStringLiteral("typed after")); // nobody to tell, no harm
        time.advance(60000);
        QVERIFY(outbox.sent.isEmpty());
        QVERIFY(!message->isFailed);
        // Only attempts are ruled out. The line about the initial delay may have been logged while
        // the registry was still there.
        QVERIFY(sendingLines(log).filter(QStringLiteral("Repeated attempt")).isEmpty());
    }

    void requestBuilderErrorEndsTheLoop()
    {
        test::FakeTimeSource time;
        test::PacketRecorder recorder;
        test::LogCapture log;
        // The empty uid makes building the request fail, so the error arises at the first attempt,
        // before anything reaches the relay.
        Conversation* broken = test::conversations().findOrCreateGroupBy(QString(), QStringLiteral("No id"));
        broken->sendTextMessage(QStringLiteral("hi"));
        const auto message = broken->messages.first();
        // An ordinary unconfirmed message is marked failed only at 34 s; this one must be marked
        // at its first attempt.
        time.advance(4000);
        QVERIFY(message->isFailed); // no waiting after an error other than MessageSendingFailedException
        QVERIFY(recorder.packets().isEmpty());
        QCOMPARE(sendingLines(log).last(), QStringLiteral("Marking message as failed"));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestMessage)
#include "test_message.moc"
