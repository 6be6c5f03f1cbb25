// The relay's receiving path on loopback: from a publication by the phone's
// side (an independent libmosquitto client) to the controller's onReceive on
// the main thread. Prints the latency of single publications and checks that a
// burst arrives whole and in order.

#include "relay/broker_fixture.h"
#include "relay/mqtt_manager.h"
#include "relay/peer_client.h"
#include "sandbox.h"
#include "util/log.h"

#include <QFileInfo>
#include <QJsonArray>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace vx;
using namespace vx::test;

namespace {

// All measurements on the fixture broker publish to the auxiliary topic; the user topic only
// completes the connection's data. The measurements share one Receiver, whose arrivals each of
// them clears before publishing, so they must run one after another.
const QString kAuxTopic = QStringLiteral("AUX/bench");
const QString kUserTopic = QStringLiteral("PRV/bench");
constexpr int kLatencySamples = 2000;
constexpr int kBurst = 5000;
constexpr qint64 kLatencyGoalUs = 2000;

// Sender and receiver live in this one process, so time stamps from the same monotonic clock can
// be subtracted directly.
qint64 steadyNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// A payload the size of a typical sealed packet, led by a sequence number and
// the time it was handed to the phone's client.
QByteArray makePayload(qint64 sequence)
{
    // Bytes 0 to 7 hold the sequence, bytes 8 to 15 the time, and the rest is filler. Both are
    // copied in the machine's own byte order, which is enough because onReceive reads them back in
    // the same process.
    QByteArray payload(240, '\x5a');
    const qint64 sentAt = steadyNs();
    std::memcpy(payload.data(), &sequence, sizeof sequence);
    std::memcpy(payload.data() + sizeof sequence, &sentAt, sizeof sentAt);
    return payload;
}

struct Arrival {
    qint64 sequence;
    qint64 latencyNs;
};

// Records what the manager delivers. The measuring functions read `arrivals` without a lock while
// the event loop runs, which holds only as long as onReceive is called on the main thread;
// offMainThread remembers any call that was not.
class Receiver : public RelayController {
public:
    int connected = 0;
    bool offMainThread = false;
    QList<Arrival> arrivals;

    void onMQTTSuccessFullyConnected() override { ++connected; }
    void onMQTTDisconnected() override {}
    void onReceive(const MQTTMessage& message) override
    {
        // Taken before anything else, so the bookkeeping below does not count as latency.
        const qint64 now = steadyNs();
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) offMainThread = true;
        // A payload too short for both numbers is still recorded, with sequence -1 and latency 0.
        // The burst check then counts it as out of order.
        qint64 sequence = -1;
        qint64 sentAt = now;
        if (message.payload.size() >= 16) {
            std::memcpy(&sequence, message.payload.constData(), sizeof sequence);
            std::memcpy(&sentAt, message.payload.constData() + sizeof sequence, sizeof sentAt);
        }
        arrivals << Arrival{sequence, now - sentAt};
    }
};

// Runs the event loop until `done` holds or the time is up.
bool runUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so one that already holds succeeds at once,
    // even with no time left. It is evaluated again on every pass, which lets callers put a
    // repeated publication inside it. A condition that is never true turns this into a pause
    // during which events are still handled.
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Expects ascending order and picks the nearest existing sample without interpolating: for 2000
// samples and p = 0.99 the position 1979.01 becomes index 1979. An empty list gives 0.
qint64 percentile(QList<qint64> sorted, double p)
{
    if (sorted.isEmpty()) return 0;
    const auto index = static_cast<qsizetype>(std::llround(p * double(sorted.size() - 1)));
    return sorted[std::clamp<qsizetype>(index, 0, sorted.size() - 1)];
}

// Publishes one message at a time and waits for it, so no sample includes time spent queued behind
// another. False means a publication did not arrive; a missed latency goal is only printed.
bool measureLatency(Receiver& receiver, PeerClient& phone, int qos)
{
    QList<qint64> latencies;
    for (int i = 0; i < kLatencySamples; ++i) {
        // Cleared before publishing, so that the first entry afterwards belongs to this
        // publication.
        receiver.arrivals.clear();
        phone.publish(kAuxTopic, makePayload(i), qos);
        if (!runUntil([&] { return !receiver.arrivals.isEmpty(); }, 5000)) {
            std::printf("latency QoS %d: publication %d did not arrive\n", qos, i);
            return false;
        }
        // Integer division drops the fraction: 1999 ns count as 1 us.
        latencies << receiver.arrivals.first().latencyNs / 1000;
    }
    std::sort(latencies.begin(), latencies.end());
    const qint64 median = percentile(latencies, 0.5);
    std::printf("latency QoS %d (%d publications, us): median %lld  p90 %lld  p99 %lld  max %lld   goal: median < %lld "
                "-> %s\n",
                qos, kLatencySamples, static_cast<long long>(median),
                static_cast<long long>(percentile(latencies, 0.9)), static_cast<long long>(percentile(latencies, 0.99)),
                static_cast<long long>(latencies.last()), static_cast<long long>(kLatencyGoalUs),
                median < kLatencyGoalUs ? "met" : "MISSED");
    return true;
}

// Publishes everything without waiting, then lets the event loop deliver it. The time therefore
// covers both the publishing and the last arrival.
bool measureBurst(Receiver& receiver, PeerClient& phone)
{
    receiver.arrivals.clear();
    const qint64 start = steadyNs();
    for (int i = 0; i < kBurst; ++i)
        phone.publish(kAuxTopic, makePayload(i), 1);
    // The result is not needed: after a timeout the counts below show what is missing.
    runUntil([&] { return receiver.arrivals.size() >= kBurst; }, 60000);
    const double seconds = double(steadyNs() - start) / 1e9;
    int inOrder = 0;
    // An arrival is in order when its position equals its sequence. One loss shifts everything
    // after it: if number 10 is missing, only 0 to 9 count.
    for (int i = 0; i < receiver.arrivals.size(); ++i)
        inOrder += receiver.arrivals[i].sequence == i ? 1 : 0;
    // Exact equality, so a surplus arrival such as a repeated QoS 1 delivery fails the check too.
    const bool whole = receiver.arrivals.size() == kBurst && inOrder == kBurst;
    std::printf("burst: %d publications at QoS 1, %lld arrived, %d in order, %lld lost, %.2f s (%.0f per second) "
                "-> %s\n",
                kBurst, static_cast<long long>(receiver.arrivals.size()), inOrder,
                static_cast<long long>(kBurst - std::min<qsizetype>(kBurst, receiver.arrivals.size())), seconds,
                double(receiver.arrivals.size()) / seconds, whole ? "all in order" : "FAILED");
    return whole;
}

// Like measureLatency, but returns the sorted samples for the caller to pool. An empty list means
// that a publication did not arrive within 5 s; the samples gathered before it are dropped.
QList<qint64> latenciesUs(Receiver& receiver, PeerClient& phone, const QString& topic, int samples)
{
    QList<qint64> latencies;
    for (int i = 0; i < samples; ++i) {
        receiver.arrivals.clear();
        phone.publish(topic, makePayload(i), 1);
        if (!runUntil([&] { return !receiver.arrivals.isEmpty(); }, 5000)) return {};
        latencies << receiver.arrivals.first().latencyNs / 1000;
    }
    std::sort(latencies.begin(), latencies.end());
    return latencies;
}

// The same path through the sandbox, once straight to its broker and once
// through the conditions relay in front of it with no condition set: the relay
// must cost next to nothing. The two alternate, so that both see the same machine.
bool measureThroughConditionsRelay()
{
    test::Sandbox sandbox;
    QString error;
    if (!sandbox.start({"--incoming-every-ms", "0", "--scan-delay-ms", "0", "--quiet"}, error)) {
        std::printf("conditions relay: no sandbox (%s)\n", qPrintable(error));
        return false;
    }
    VXTLSInfo tls;
    QJsonObject answer;
    if (!sandbox.fetchClientCertificate(tls, error, &answer)) {
        std::printf("conditions relay: no pairing (%s)\n", qPrintable(error));
        return false;
    }
    // The phone's certificate and key are looked up in the folder that holds the CA file.
    const QString certs = QFileInfo(sandbox.address("caFile")).absolutePath();
    const int direct = sandbox.address("brokerDirectPort").toInt();
    const int relayed = sandbox.address("brokerPort").toInt();
    const QString aux = answer.value("aux_topic").toString();
    // The phone uses the direct port in every round, so the two series differ only in the path on
    // the desktop's side.
    PeerClient phone(certs + "/ca.pem", certs + "/phone.pem", certs + "/phone-key.pem", direct, "bench-phone");
    phone.connect();
    // Index 0 is direct, 1 is through the conditions relay. Four rounds of 250 samples give 1000
    // for each.
    QList<qint64> figures[2];
    for (int round = 0; round < 4; ++round) {
        for (int through = 0; through < 2; ++through) {
            ConnectionInfo info;
            info.trustedCertificates = tls.trustedCertificates;
            info.certificateChain = tls.certificateChain;
            info.privateKey = tls.privateKey;
            info.host = QStringLiteral("127.0.0.1");
            info.port = through ? relayed : direct;
            info.clientIdentifier = QStringLiteral("benchlink0123456789abc");
            info.auxTopic = aux;
            // mid(4) drops the first four characters, so "AUX/x" becomes "PRV/x".
            info.userTopic = QStringLiteral("PRV/") + aux.mid(4);
            auto receiver = std::make_shared<Receiver>();
            // Created anew for each turn and destroyed at its end, before the receiver declared
            // above it. Both paths use the same client identifier, and an MQTT broker drops the
            // older of two connections that share one.
            MQTTManager manager(info, receiver);
            manager.connect();
            if (!runUntil(
                    [&] {
                        // Publishes again on every pass until one message gets through, because
                        // anything sent before the subscription exists is not delivered. Sequence
                        // -1 marks these probes.
                        if (receiver->connected > 0 && phone.isConnected() && receiver->arrivals.isEmpty())
                            phone.publish(aux, makePayload(-1), 1);
                        return !receiver->arrivals.isEmpty();
                    },
                    10000)) {
                std::printf("conditions relay: no connection (%s)\n", through ? "relayed" : "direct");
                return false;
            }
            // Several probes may be on their way. The pause lets them arrive, so that none is
            // taken for the first timed sample, whose arrivals are cleared just before it is sent.
            runUntil([] { return false; }, 200);
            const QList<qint64> l = latenciesUs(*receiver, phone, aux, 250);
            if (l.isEmpty()) return false;
            figures[through] << l;
        }
    }
    // Each round's samples came sorted, but the appended rounds are not, and percentile needs the
    // whole list in order.
    std::sort(figures[0].begin(), figures[0].end());
    std::sort(figures[1].begin(), figures[1].end());
    const qint64 d = percentile(figures[0], 0.5), r = percentile(figures[1], 0.5);
    std::printf("sandbox broker, publication -> onReceive (us, %lld each): direct median %lld p90 %lld, through the "
                "conditions relay median %lld p90 %lld; relay adds %lld us   goal: < 1000 -> %s\n",
                static_cast<long long>(figures[0].size()), static_cast<long long>(d),
                static_cast<long long>(percentile(figures[0], 0.9)), static_cast<long long>(r),
                static_cast<long long>(percentile(figures[1], 0.9)), static_cast<long long>(r - d),
                r - d < 1000 ? "met" : "MISSED");
    // Here the goal decides the result, unlike in measureLatency. A relayed median below the
    // direct one gives a negative difference and also passes.
    return r - d < 1000;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The relay's diagnostic lines (one per activity) would time the console.
    setLogSink([](const QString&) {});

    TestPki pki;
    RelayBroker::Options options;
    options.verbose = false;
    // The burst hands over 5000 publications without waiting for any to arrive; a broker that
    // capped its queues could drop some, and the burst would count them as lost.
    options.unlimitedQueues = true;
    RelayBroker broker(pki, options);
    if (!broker.start()) return 1;

    ConnectionInfo info;
    info.trustedCertificates = pki.ca.certificate;
    // The desktop's own certificate goes first and its issuer after it, the order TLS expects of a
    // chain.
    info.certificateChain = pki.desktop.certificate + pki.ca.certificate;
    info.privateKey = pki.desktop.privateKey;
    info.host = QStringLiteral("localhost");
    info.port = broker.port();
    info.clientIdentifier = QStringLiteral("0123456789abcdef012345");
    info.userTopic = kUserTopic;
    info.auxTopic = kAuxTopic;

    auto receiver = std::make_shared<Receiver>();
    MQTTManager manager(info, receiver);
    manager.connect();
    PeerClient phone(broker);
    phone.connect();
    if (!runUntil([&] { return receiver->connected > 0 && phone.isConnected(); }, 10000)) {
        std::printf("no connection\n");
        return 1;
    }
    // Until the subscription is in place, publications go nowhere: warm up.
    if (!runUntil(
            [&] {
                if (receiver->arrivals.isEmpty()) phone.publish(kAuxTopic, makePayload(-1), 1);
                return !receiver->arrivals.isEmpty();
            },
            10000)) {
        std::printf("the subscription never took\n");
        return 1;
    }
    // Late warm-up publications get time to arrive here; the first measurement then clears them.
    runUntil([] { return false; }, 200);

    // The && stops at the first QoS level at which a publication got lost. The two measurements
    // after it stand left of their &&, so they run whatever came before.
    bool ok = measureLatency(*receiver, phone, 1) && measureLatency(*receiver, phone, 0) &&
              measureLatency(*receiver, phone, 2);
    ok = measureBurst(*receiver, phone) && ok;
    ok = measureThroughConditionsRelay() && ok;
    // Looked at last, so that it covers every message this receiver got during the measurements.
    if (receiver->offMainThread) {
        std::printf("onReceive ran off the main thread\n");
        ok = false;
    }
    return ok ? 0 : 1;
}
