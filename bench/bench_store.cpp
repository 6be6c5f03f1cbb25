// The conversation store's three figures, each measured from the
// sealed packet on: MasterController::onReceive opens it, the packet processor
// applies it to the registry, and the posted channel events are delivered.
//
//   1. initial data of 500 contacts and 100 groups with 20 messages each: < 50 ms
//   2. a MessageList of 50 older messages into a conversation holding 100,000: < 2 ms
//   3. 1,000 NewMessage packets across 50 conversations: < 50 µs each on average,
//      including the list-change notifications
//
// The log goes to memory while measuring (formatting every line, no terminal I/O).

#include "command.pb.h"
#include "fake_notifier.h"
#include "models/conversation.h"
#include "protocol/packet.h"
#include "protocol/packet_processor.h"
#include "recording_relay.h"
#include "session/master_controller.h"
#include "session_conversations.h"
#include "util/log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <sodium.h>
#include <sys/resource.h>
#include <vector>

using namespace vx;

namespace {

// All message times are offsets from this base: initial data ends below kBase + 1,000,000,000, the
// new messages of part 3 start just above kBase + 2,000,000,000, and the history of part 2 counts
// down from kBase + 3,000,000,000.
constexpr qint64 kBase = 1'600'000'000'000;

// The phone's side of the box: seals packets the way the phone does.
struct Phone {
    // Both key pairs are made here, so the bench plays the phone and also knows the desktop's
    // secret key, which desktopKey() hands to the session.
    unsigned char pk[crypto_box_PUBLICKEYBYTES], sk[crypto_box_SECRETKEYBYTES];
    unsigned char deskPk[crypto_box_PUBLICKEYBYTES], deskSk[crypto_box_SECRETKEYBYTES];
    // Computed once from the desktop's public and the phone's secret key. The opposite halves give
    // the same key, which is why the session can open what seal() makes.
    unsigned char shared[crypto_box_BEFORENMBYTES];

    Phone()
    {
        crypto_box_keypair(pk, sk);
        crypto_box_keypair(deskPk, deskSk);
        if (crypto_box_beforenm(shared, deskPk, sk) != 0) std::abort();
    }
    // The reverse half of what seal() uses: the desktop's secret key first, then the phone's
    // public key. Both arrays are copies of the bytes.
    CommunicationKey desktopKey() const
    {
        return {QByteArray(reinterpret_cast<const char*>(deskSk), sizeof deskSk),
                QByteArray(reinterpret_cast<const char*>(pk), sizeof pk)};
    }
    // Lays a packet out as nonce, MAC, ciphertext. The plaintext is two zero bytes, one type byte
    // and the serialized message, so a message of N bytes gives 24 + 16 + 3 + N = N + 43 bytes.
    QByteArray seal(int type, const google::protobuf::MessageLite& message) const
    {
        // The length must be given: built from the literal alone, the string would stop at the
        // first zero byte and be empty.
        std::string plain("\x00\x00", 2);
        plain.push_back(static_cast<char>(type));
        plain += message.SerializeAsString();
        QByteArray out(crypto_box_NONCEBYTES + crypto_box_MACBYTES + static_cast<qsizetype>(plain.size()), '\0');
        auto* o = reinterpret_cast<unsigned char*>(out.data());
        randombytes_buf(o, crypto_box_NONCEBYTES);
        crypto_box_easy_afternm(o + crypto_box_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                                plain.size(), o, shared);
        return out;
    }
};

// The fixed seed gives the same texts, ids and times on every start of the bench. The draws share
// one sequence, so an added or removed draw changes all data made after it. Keys and nonces come
// from libsodium and do differ.
QRandomGenerator rng(4242);

std::string hex32()
{
    static const char* digits = "0123456789abcdef";
    std::string s(32, '0');
    for (char& c : s)
        c = digits[rng.bounded(16)];
    return s;
}

// Adds whole words until the length is reached, so the result can run over: for 170 the last word
// may be added at 169 characters, and with a space and an eight-letter word that ends at 178.
std::string sentence(int length)
{
    static const char* words[] = {"hello",    "meeting", "tomorrow", "at",  "the",   "office", "please", "send",
                                  "document", "thanks",  "see",      "you", "later", "ok",     "great",  "news"};
    std::string s;
    while (static_cast<int>(s.size()) < length) {
        if (!s.empty()) s.push_back(' ');
        s += words[rng.bounded(16)];
    }
    return s;
}

// Fills one message with fresh random ids, so each call makes a message the store has not seen.
// Received or sent is drawn at random, and the status follows from it; a caller that needs one
// kind sets it afterwards.
void fillRich(command::RichMessage* r, qint64 time, bool group)
{
    r->set_text(sentence(170));
    r->set_globalid(hex32());
    r->set_uuid(hex32());
    r->set_creationtime(static_cast<quint64>(time));
    r->set_isreceived(rng.bounded(2) == 0);
    r->set_status(r->isreceived() ? 0 : 9);
    r->set_type(0);
    r->set_deliveredorreceivedtime(static_cast<quint64>(time + 500));
    r->set_isgroupmessage(group);
    if (group) r->set_sendername("Participant " + std::to_string(rng.bounded(30)));
}

// Builds 600 conversations with 12,000 messages. Each conversation lists its messages newest
// first, 60,000 apart, so the twentieth lies 19 x 60,000 = 1,140,000 before the first.
command::InitialDataRespose initialData()
{
    command::InitialDataRespose data;
    data.set_requestid(hex32());
    for (int i = 0; i < 500; ++i) {
        auto* c = data.add_contacts();
        c->set_vxpin(static_cast<quint64>(1000000 + i));
        c->set_name("Contact " + std::to_string(i));
        c->set_profileurl("https://files.example/avatar/" + std::to_string(i));
        c->set_unreadcount(i % 7 == 0 ? 3 : 0);
        c->set_servername("srv");
        c->set_orgname("org");
        const qint64 last = kBase + rng.bounded(1'000'000'000);
        for (int m = 0; m < 20; ++m)
            fillRich(c->add_richmessages(), last - m * 60'000LL, false);
    }
    for (int i = 0; i < 100; ++i) {
        auto* g = data.add_groups();
        g->set_groupid("group-" + hex32());
        g->set_name("Group " + std::to_string(i));
        g->set_unreadcount(i % 5 == 0 ? 2 : 0);
        const qint64 last = kBase + rng.bounded(1'000'000'000);
        for (int m = 0; m < 20; ++m)
            fillRich(g->add_richmessages(), last - m * 60'000LL, true);
    }
    return data;
}

struct Figures {
    std::vector<double> samples; // in the unit reported
    // Sorts a copy, so the samples stay in run order. Needs at least one sample; for an even count
    // it takes the upper of the two middle values, for 7 runs the fourth.
    double median() const
    {
        auto s = samples;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
    double worst() const { return *std::max_element(samples.begin(), samples.end()); }
};

// The count covers the whole process since its start, so callers read it before and after a run
// and take the difference.
long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Returns nanoseconds. Events the work has posted are delivered before the clock is read;
// otherwise their cost would fall outside the figure and listeners would not have run when the
// caller checks their counts.
qint64 timed(const std::function<void()>& work)
{
    QElapsedTimer t;
    t.start();
    work();
    QCoreApplication::sendPostedEvents(); // the channel events are part of the work
    return t.nsecsElapsed();
}

// Only the median decides, and it must be strictly below the goal; the worst run is printed for
// information.
bool report(const char* what, const Figures& f, double goal, const char* unit)
{
    const bool ok = f.median() < goal;
    std::printf("%-78s median %8.3f %s, worst %8.3f %s (%zu runs)  goal < %g %s  %s\n", what, f.median(), unit,
                f.worst(), unit, f.samples.size(), goal, unit, ok ? "MET" : "MISSED");
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Must come before Phone, whose constructor already makes keys. A negative result is failure;
    // 1 only means the library was initialised earlier.
    if (sodium_init() < 0) return 1;
    QByteArray logBuffer;
    setLogSink([&logBuffer](const QString& line) {
        logBuffer += line.toUtf8();
        logBuffer += '\n';
        // Emptied once past 1 MiB, so the log's own growth stays bounded during the long runs.
        if (logBuffer.size() > (1 << 20)) logBuffer.clear();
    });
    test::FakeNotifierRegistration notifier;
    Phone phone;
    test::PacketRecorder recorder(phone.desktopKey());
    auto& controller = MasterController::instance();
    auto receive = [&](const QByteArray& sealed) { controller.onReceive(MQTTMessage{QStringLiteral("aux"), sealed}); };
    // The main page listens to the list for the whole run (the controller does too).
    int listEvents = 0;
    auto mainPage = test::conversations().convListStream().listen([&](const int&) { ++listEvents; });
    bool allMet = true;

    // 1. Initial data.
    const auto initial = initialData();
    const QByteArray initialPacket = phone.seal(4, initial);
    Figures first, faults;
    for (int run = 0; run < 7; ++run) {
        // Each run must load into an empty registry, or later runs would time updates of
        // conversations already held. It happens before the clock starts.
        test::conversations().clear();
        // Sealed afresh for every run: the session drops a packet whose nonce it has seen.
        const QByteArray sealed = run == 0 ? initialPacket : phone.seal(4, initial);
        const long faultsBefore = minorFaults();
        first.samples.push_back(timed([&] { receive(sealed); }) / 1e6);
        faults.samples.push_back(double(minorFaults() - faultsBefore));
        // 500 contacts and 100 groups. Without this check a packet that was dropped would count as
        // a very fast run.
        if (test::conversations().all().size() != 600) {
            std::printf("initial data did not load: %lld conversations\n",
                        static_cast<long long>(test::conversations().all().size()));
            std::printf("the log's last lines:\n%s\n", logBuffer.right(600).constData());
            return 1;
        }
    }
    {
        // Where the time goes: opening the box and parsing alone.
        Figures open, parse, process;
        for (int run = 0; run < 7; ++run) {
            QByteArray plain;
            // Calls packet::open directly instead of going through onReceive, so the one sealed
            // packet can serve all seven runs.
            open.samples.push_back(timed([&] { plain = packet::open(initialPacket, controller.boxKey()); }) / 1e6);
            parse.samples.push_back(timed([&] {
                                        command::InitialDataRespose parsed;
                                        // Skips the three bytes seal() puts before the message.
                                        // processPacket below gets the plaintext with them, and
                                        // its figure includes parsing again.
                                        parsed.ParseFromArray(plain.constData() + 3, int(plain.size() - 3));
                                    }) /
                                    1e6);
            test::conversations().clear();
            process.samples.push_back(timed([&] { controller._packetProcessor->processPacket(plain); }) / 1e6);
        }
        std::printf("initial data packet: %.2f MB sealed, %d messages; medians: opening alone %.2f ms, parsing alone "
                    "%.2f ms, parsing and processing the opened packet %.2f ms\n",
                    initialPacket.size() / 1e6, 600 * 20, open.median(), parse.median(), process.median());
    }
    // With &= the report on the right is always run and printed, even after an earlier goal was
    // missed.
    allMet &= report("1. initial data, 500 contacts + 100 groups x 20 messages, opened and processed", first, 50, "ms");
    std::printf(
        "   (the worst run is the first, into fresh memory: minor page faults per run median %.0f, worst %.0f)\n",
        faults.median(), faults.worst());

    // 3. New messages across 50 conversations (the registry holds the 600 above).
    std::vector<Conversation*> targets;
    // The pointers are collected after the last clear() of the registry. Groups are passed over
    // because the packets below address a contact by its vxPin.
    for (Conversation* c : test::conversations().all()) {
        if (targets.size() < 50 && !c->isGroup) targets.push_back(c);
    }
    std::vector<Subscription> rows; // each row of the main page watches its conversation
    rows.reserve(targets.size());
    for (Conversation* c : targets)
        rows.push_back(c->stream().listen([](const int&) {}));
    Figures third;
    // Starts above every time in the initial data and rises by one per message, so each new
    // message is the newest of its conversation.
    qint64 clock = kBase + 2'000'000'000;
    for (int round = 0; round < 5; ++round) {
        std::vector<QByteArray> packets;
        packets.reserve(1000);
        // Packets are built and sealed before timing, as that is the phone's work. They go round
        // the 50 conversations in turn, 20 each per round, and the unread count rises with them: 1
        // for i = 0 to 49, 20 for i = 950 to 999.
        for (int i = 0; i < 1000; ++i) {
            Conversation* c = targets[static_cast<size_t>(i % 50)];
            command::NewMessage nm;
            nm.set_conversationid(c->uid.toStdString());
            nm.set_isgroupmessage(false);
            nm.mutable_contact()->set_vxpin(static_cast<quint64>(*c->vxPin));
            nm.set_unreadcount(1 + i / 50);
            fillRich(nm.mutable_richmessage(), ++clock, false);
            nm.mutable_richmessage()->set_isreceived(true);
            packets.push_back(phone.seal(1, nm));
        }
        const int before = listEvents;
        const qint64 ns = timed([&] {
            for (const QByteArray& p : packets)
                receive(p);
        });
        // One list event per packet is part of what is measured; if events were merged or packets
        // dropped, the time would look better than it is.
        if (listEvents - before != 1000) {
            std::printf("expected 1000 list-change events, got %d\n", listEvents - before);
            return 1;
        }
        // Nanoseconds for 1,000 packets become microseconds per packet: 40,000,000 ns gives 40.
        // Each sample is thus a round's average, and the worst is the slowest round, not the
        // slowest packet.
        third.samples.push_back(ns / 1000.0 / 1000.0);
    }
    std::printf("notifications raised: %lld\n", static_cast<long long>(notifier.notifier->shown.size()));

    // 2. A page of older history into a conversation holding 100,000 messages.
    auto pageBench = [&](const char* what, bool oldestFirst, bool withMarker) {
        Conversation* big =
            test::conversations().findOrCreateContactBy(77'000'000, QStringLiteral("Big"), std::nullopt);
        // All three calls use the same contact, so messages and unread count of the call before
        // are reset first.
        big->clearMessageList();
        big->unreadCount = withMarker ? 5 : 0;
        qint64 t = kBase + 3'000'000'000;
        for (int i = 0; i < 100'000; ++i) {
            auto m = std::make_shared<Message>();
            m->globalID = QString::fromStdString(hex32());
            // Counts down, so the history is added newest first. The pages below go on from the
            // same t, which makes every page older than all that is held.
            m->creationTime = t--;
            m->text = QStringLiteral("history");
            big->addOrUpdateMessage(m);
        }
        if (withMarker) {
            // The count must be set before this, since the marker's text is made from it.
            big->addOrUpdateMessageUnreadCount(
                Message::createStatusMessage(big->uid, Conversation::getUnreadText(big->unreadCount)), *big);
        }
        auto row = big->stream().listen([](const int&) {});
        Figures page;
        for (int run = 0; run < 21; ++run) {
            command::MessageList list;
            list.mutable_contact()->set_vxpin(77'000'000);
            list.mutable_contact()->set_name("Big");
            std::vector<qint64> times;
            times.reserve(50);
            for (int i = 0; i < 50; ++i)
                times.push_back(t--);
            if (oldestFirst) std::reverse(times.begin(), times.end());
            for (qint64 time : times)
                fillRich(list.add_richmessages(), time, false);
            const QByteArray sealed = phone.seal(3, list);
            // Read after the marker is in place, so the difference is the page alone. Each run
            // leaves its 50 messages behind; after 21 runs the conversation has grown by 1,050.
            const auto held = big->messages.size();
            page.samples.push_back(timed([&] { receive(sealed); }) / 1e6);
            if (big->messages.size() != held + 50) {
                std::printf("message list did not load\n");
                std::exit(1);
            }
        }
        return report(what, page, 2, "ms");
    };
    allMet &= pageBench("2. MessageList of 50 older messages into 100,000 held (newest first)", false, false);
    // This and the next variant are printed with their own verdict but do not count towards the
    // exit status.
    pageBench("   the same, the page sent oldest first", true, false);
    pageBench("   the same, with the unread marker in place", false, true);

    // Measured before part 2 but reported here, so that the output follows the numbering.
    allMet &=
        report("3. NewMessage packets across 50 conversations, incl. list-change notifications, each", third, 50, "us");
    // The sink refers to logBuffer, a local of main, so it is taken out before that buffer goes
    // away.
    setLogSink({});
    std::printf("%s\n", allMet ? "all goals met" : "some goals missed");
    return allMet ? 0 : 1;
}
