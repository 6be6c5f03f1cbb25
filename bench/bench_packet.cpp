// The sealed envelope against plain libsodium and plain protobuf parsing, in
// the same run: seal + open of a 200-byte packet, and open + parse of a
// 500-byte NewMessage. Goal: at least 80 % of the plain figures.

#include "command.pb.h"
#include "protocol/packet.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sodium.h>
#include <vector>

using namespace vx;

namespace {

// The goal is applied to plain time divided by our time, so 0.80 lets the sealed path take up to
// 1.25 times as long as the plain one. Both comparisons must reach it for exit code 0; a missed
// goal gives 1, and a setup that does not work gives 2.
constexpr double kGoal = 0.80;
constexpr int kRounds = 7;

template <typename T>
void keep(const T& value)
{
    // The empty assembly emits no instruction, but it takes the value's address and claims to
    // touch memory, so the compiler has to produce the value in full. Without it the optimizer
    // could drop work whose result nobody reads.
    asm volatile("" : : "r"(&value) : "memory");
}

// Best time per operation in nanoseconds of `ours` and `plain`, measured in
// alternating rounds so that both see the same machine load.
template <typename A, typename B>
std::pair<double, double> bestNs(int iterations, A&& ours, B&& plain)
{
    // The clock is read only at the two ends of a batch, so its own cost is spread over all
    // iterations instead of being added to each operation.
    auto once = [iterations](auto& op) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < iterations; ++i)
            op();
        const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
        return took.count() / iterations;
    };
    // These two results are thrown away. They fill the caches and let PlainBox's vectors grow to
    // size before anything counts.
    once(ours); // warm-up
    once(plain);
    double bestOurs = 1e300, bestPlain = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        // The minimum is kept because other load on the machine can only add time to a round. The
        // start value of 1e300 loses to any real measurement.
        bestOurs = std::min(bestOurs, once(ours));
        bestPlain = std::min(bestPlain, once(plain));
    }
    return {bestOurs, bestPlain};
}

// Both ends' key pairs, plus the key precomputed from the desktop's secret and the phone's public
// key. The box key is the same from either side, so `shared` also opens what sealAsPhone makes
// with the phone's secret and the desktop's public key. sodium_init must have run before one is
// constructed.
struct Keys {
    unsigned char desktopPublic[crypto_box_PUBLICKEYBYTES], desktopSecret[crypto_box_SECRETKEYBYTES];
    unsigned char phonePublic[crypto_box_PUBLICKEYBYTES], phoneSecret[crypto_box_SECRETKEYBYTES];
    unsigned char shared[crypto_box_BEFORENMBYTES];
    Keys()
    {
        crypto_box_keypair(desktopPublic, desktopSecret);
        crypto_box_keypair(phonePublic, phoneSecret);
        if (crypto_box_beforenm(shared, phonePublic, desktopSecret) != 0) std::abort();
    }
    CommunicationKey communicationKey() const
    {
        // The desktop's own secret comes first, then the other side's public key; 32 is the length
        // of both in crypto_box.
        return {QByteArray(reinterpret_cast<const char*>(desktopSecret), 32),
                QByteArray(reinterpret_cast<const char*>(phonePublic), 32)};
    }
};

// A phone packet: nonce, then the box of the plaintext packet.
QByteArray sealAsPhone(const QByteArray& plain, const Keys& keys)
{
    // 24 bytes of nonce and 16 of authentication tag come on top of the plaintext, so 200
    // plaintext bytes make a 240-byte packet.
    QByteArray out(crypto_box_NONCEBYTES + crypto_box_MACBYTES + plain.size(), '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // The nonce is written straight into the front of the packet and read from there by the
    // sealing call, so it has to be filled first.
    randombytes_buf(o, crypto_box_NONCEBYTES);
    if (crypto_box_easy(o + crypto_box_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.constData()),
                        static_cast<unsigned long long>(plain.size()), o, keys.desktopPublic, keys.phoneSecret) != 0)
        std::abort();
    return out;
}

// Plain libsodium with the zero-padded buffers of the NaCl interface, reused.
struct PlainBox {
    // Kept between calls, so equal-sized packets need no new allocation. `out` holds only the
    // latest result: the next seal or open overwrites it.
    std::vector<unsigned char> in, out;
    unsigned char nonce[crypto_box_NONCEBYTES];

    void seal(const QByteArray& plain, const unsigned char* key)
    {
        // The NaCl interface wants 32 zero bytes ahead of the message, so 200 bytes become a
        // 232-byte buffer. assign also clears what the previous call left in the padding.
        in.assign(crypto_box_ZEROBYTES + plain.size(), 0);
        out.resize(in.size());
        std::memcpy(in.data() + crypto_box_ZEROBYTES, plain.constData(), static_cast<size_t>(plain.size()));
        randombytes_buf(nonce, sizeof nonce);
        crypto_box_afternm(out.data(), in.data(), in.size(), nonce, key);
    }
    // Opens a phone packet; the plaintext starts at out.data() + crypto_box_ZEROBYTES.
    bool open(const QByteArray& payload, const unsigned char* key)
    {
        // This must come before the subtraction below, which is unsigned and would wrap to a huge
        // length for a payload shorter than the nonce.
        if (payload.size() < qsizetype(crypto_box_NONCEBYTES + crypto_box_MACBYTES)) return false;
        // The tag is still part of this length. A 240-byte packet gives 216, the padded buffer is
        // 16 + 216 = 232 bytes, and the plaintext is the 200 bytes after the first 32 of `out`.
        const size_t cipherLen = static_cast<size_t>(payload.size()) - crypto_box_NONCEBYTES;
        in.assign(crypto_box_BOXZEROBYTES + cipherLen, 0);
        out.resize(in.size());
        // Iterators rather than pointers into the array: GCC 12 takes a pointer
        // into a possibly empty QByteArray for one past its shared empty byte.
        std::copy(payload.cbegin() + crypto_box_NONCEBYTES, payload.cend(), in.begin() + crypto_box_BOXZEROBYTES);
        return crypto_box_open_afternm(out.data(), in.data(), in.size(),
                                       reinterpret_cast<const unsigned char*>(payload.constData()), key) == 0;
    }
};

bool report(const char* what, double ours, double plain)
{
    // Times are per operation, so smaller is faster: 800 ns plain against 1000 ns ours gives 0.80,
    // which just meets the goal.
    const double ratio = plain / ours;
    std::printf("%-34s vx %8.0f ns/op   plain %8.0f ns/op   ratio %.2f (goal >= %.2f) %s\n", what, ours, plain, ratio,
                kGoal, ratio >= kGoal ? "ok" : "BELOW GOAL");
    return ratio >= kGoal;
}

} // namespace

int main()
{
    // A negative result is the only failure; 1 means the library was already initialised. It has
    // to precede Keys, which draws random keys.
    if (sodium_init() < 0) return 2;
    const Keys keys;
    const packet::BoxKey boxKey(keys.communicationKey());
    PlainBox plainBox;

    // 1. Seal + open of a 200-byte packet (200 plaintext bytes each way).
    const QByteArray message199(199, 'm');
    // Three leading bytes and 197 of filler make 200. The explicit length of 3 keeps the literal's
    // terminating zero out of the packet.
    const QByteArray incoming200 = sealAsPhone(QByteArray("\xaa\xbb\x04", 3) + QByteArray(197, 'm'), keys);
    const QByteArray plain200 = QByteArray(1, '\x04') + message199;
    const int n1 = 100000;
    const auto [ours1, base1] = bestNs(
        n1,
        [&] {
            const QByteArray sealed = packet::seal(4, message199, &boxKey);
            // What is opened is the phone's packet prepared before the timing, not the one just
            // sealed, and the plain side does the same.
            const QByteArray opened = packet::open(incoming200, &boxKey);
            keep(sealed);
            keep(opened);
        },
        [&] {
            plainBox.seal(plain200, keys.shared);
            const bool ok = plainBox.open(incoming200, keys.shared);
            keep(ok);
        });

    // 2. Open + parse of a 500-byte NewMessage.
    command::NewMessage newMessage;
    auto* rich = newMessage.mutable_richmessage();
    rich->set_globalid("5f0c9a2e7b1d4e8f9a6b3c2d1e0f4a5b");
    rich->set_uuid("1b2c3d4e-5f60-4718-8293-a4b5c6d7e8f9");
    rich->set_creationtime(1700000000000);
    rich->set_status(3);
    rich->set_isgroupmessage(false);
    rich->set_isreceived(true);
    rich->set_deliveredorreceivedtime(1700000000500);
    newMessage.set_conversationid("0000000042");
    newMessage.mutable_contact()->set_vxpin(42);
    newMessage.mutable_contact()->set_name("Dana");
    newMessage.set_isgroupmessage(false);
    newMessage.set_unreadcount(3);
    // The text is set last because ByteSizeLong counts just the fields present so far. The 3
    // leaves room for the text field's own tag byte and two-byte length; the size actually reached
    // is printed at the end.
    rich->set_text(std::string(500 - newMessage.ByteSizeLong() - 3, 't'));
    const std::string wire = newMessage.SerializeAsString();
    const QByteArray incoming500 =
        sealAsPhone(QByteArray("\xaa\xbb\x01", 3) + QByteArray(wire.data(), static_cast<qsizetype>(wire.size())), keys);
    {
        // Both sides must do the whole work: the packet opens and parses on each.
        const QByteArray opened = packet::open(incoming500, &boxKey);
        command::NewMessage check;
        const unsigned char* plain = plainBox.open(incoming500, keys.shared) ? plainBox.out.data() : nullptr;
        // The two plaintexts must be byte for byte equal, so both sides parse the same input
        // later. The text is checked as well because protobuf accepts zero bytes as a valid, empty
        // message.
        if (!plain || !check.ParseFromArray(opened.constData() + 3, static_cast<int>(opened.size() - 3)) ||
            std::memcmp(plain + crypto_box_ZEROBYTES, opened.constData(), static_cast<size_t>(opened.size())) != 0 ||
            check.richmessage().text().empty()) {
            std::printf("the benchmark packet does not open\n");
            return 2;
        }
    }
    const int n2 = 100000;
    const auto [ours2, base2] = bestNs(
        n2,
        [&] {
            const QByteArray opened = packet::open(incoming500, &boxKey);
            // A fresh message in each iteration, here and on the plain side, so both pay equally
            // for its allocations. Parsing starts after the packet's three leading bytes.
            command::NewMessage parsed;
            const bool ok = parsed.ParseFromArray(opened.constData() + 3, static_cast<int>(opened.size() - 3));
            keep(ok);
            keep(parsed);
        },
        [&] {
            plainBox.open(incoming500, keys.shared);
            command::NewMessage parsed;
            const unsigned char* plain = plainBox.out.data() + crypto_box_ZEROBYTES;
            const bool ok =
                parsed.ParseFromArray(plain + 3, static_cast<int>(plainBox.out.size() - crypto_box_ZEROBYTES - 3));
            keep(ok);
            keep(parsed);
        });

    std::printf("NewMessage on the wire: %zu bytes\n", wire.size());
    bool ok = report("seal + open, 200-byte packet", ours1, base1);
    // The call stands left of && so that the second line is printed even when the first comparison
    // missed the goal.
    ok = report("open + parse, 500-byte NewMessage", ours2, base2) && ok;
    return ok ? 0 : 1;
}
