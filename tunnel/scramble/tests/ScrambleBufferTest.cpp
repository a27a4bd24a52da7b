// The four transforms: the fixed vectors, then every kernel set against the step-by-step reference
// and the round trip, over many keys and every packet length up to 2000.
#include "tunnel/scramble/Scramble.h"
#include "tunnel/scramble/ScrambleKernels.h"
#include "tunnel/scramble/tests/ScrambleReference.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vorlan::tunnel {
namespace {

using Bytes = std::vector<std::uint8_t>;

Scramble withKey(std::int32_t method, std::string key) {
    Scramble s;
    s.method = method;
    // The length is read before the key is moved from; after the move the parameter's size is
    // unspecified.
    s.key_len = key.size();
    s.key = std::move(key);
    return s;
}
Scramble without(std::int32_t method) {
    return withKey(method, "");
}

Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The generator is taken by reference, so successive calls give different bytes while the fixed
// seeds in the tests keep each run repeatable.
Bytes randomBytes(std::size_t n, std::mt19937 &rng) {
    Bytes out(n);
    for (auto &b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

// Only the sets this CPU can run are listed, so how many kernels a test run covers depends on the
// machine.
std::vector<const detail::Kernels *> kernelSets() {
    return detail::availableKernels();
}

// Takes the packet by value because scrambleBuffer works in place; callers can pass an original
// and still compare against it afterwards.
Bytes scrambled(Bytes packet, const Scramble &s, bool receiving) {
    scrambleBuffer(packet, s, receiving);
    return packet;
}

// One row with its expected bytes written out, so these checks do not depend on
// reference::scramble being right.
struct Vector {
    const char *name;
    Scramble scramble;
    bool receiving;
    Bytes in;
    Bytes out;
};

TEST(ScrambleBuffer, FixedVectors) {
    const Bytes zeros300(300, 0);
    Bytes ptr300(300);
    // XORing zeros leaves the position byte itself, which is the index plus one: index 254 gives
    // 255, index 255 gives 0 and index 256 gives 1 again.
    for (std::size_t i = 0; i < 300; ++i)
        ptr300[i] = static_cast<std::uint8_t>((i + 1) % 256);
    const std::vector<Vector> vectors = {
        {"xorptrpos three zeros", without(ScrambleXorPtrPos), false, {0, 0, 0}, {1, 2, 3}},
        {"xorptrpos 300 bytes wraps at 256", without(ScrambleXorPtrPos), false, zeros300, ptr300},
        {"xorptrpos empty", without(ScrambleXorPtrPos), false, {}, {}},
        {"reverse keeps the first byte", without(ScrambleReverse), false, bytes("ABCDE"), bytes("AEDCB")},
        {"reverse three bytes", without(ScrambleReverse), false, bytes("ABC"), bytes("ACB")},
        {"reverse one byte", without(ScrambleReverse), false, bytes("A"), bytes("A")},
        {"reverse two bytes", without(ScrambleReverse), false, bytes("AB"), bytes("AB")},
        {"reverse empty", without(ScrambleReverse), false, {}, {}},
        {"xormask two-byte key: even and odd indices",
         withKey(ScrambleXorMask, "\x0F\xF0"),
         false,
         {0x00, 0x00, 0xFF, 0xFF, 0x11},
         {0x0F, 0xF0, 0xF0, 0x0F, 0x1E}},
        {"xormask key longer than packet",
         withKey(ScrambleXorMask, "ABCDEFGH"),
         false,
         {0, 0, 0},
         bytes("ABC")},
        {"xormask empty packet", withKey(ScrambleXorMask, "k"), false, {}, {}},
        // 00 01 02 03: ptrpos → 01 03 01 07, reverse → 01 07 01 03, ptrpos → 00 05 02 07, key 0x10.
        {"obfuscate send", withKey(ScrambleObfuscate, "\x10"), false, {0, 1, 2, 3}, {0x10, 0x15, 0x12, 0x17}},
        // key → 10 11 12 13, ptrpos → 11 13 11 17, reverse → 11 17 11 13, ptrpos → 10 15 12 17.
        {"obfuscate receive",
         withKey(ScrambleObfuscate, "\x10"),
         true,
         {0, 1, 2, 3},
         {0x10, 0x15, 0x12, 0x17}},
        // 00 01 02 03 04: ptrpos → 01 03 01 07 01, reverse → 01 01 07 01 03, ptrpos → 00 03 04 05 06.
        {"obfuscate send, odd middle",
         withKey(ScrambleObfuscate, "\x10\x20"),
         false,
         {0, 1, 2, 3, 4},
         {0x10, 0x23, 0x14, 0x25, 0x16}},
        {"obfuscate short packet is the key alone",
         withKey(ScrambleObfuscate, "\x10\x20"),
         false,
         {1, 2},
         {0x11, 0x22}},
        {"method 0 leaves the packet", without(ScrambleNone), false, {1, 2, 3}, {1, 2, 3}},
        {"unknown method number leaves the packet", withKey(7, "k"), false, {1, 2, 3}, {1, 2, 3}},
        {"negative method number leaves the packet", withKey(-1, "k"), true, {1, 2, 3}, {1, 2, 3}},
    };
    for (const Vector &v : vectors) {
        SCOPED_TRACE(v.name);
        // Each row runs first through scrambleBuffer and then through each kernel set by name, so
        // sets other than the one normally picked are checked too.
        EXPECT_EQ(scrambled(v.in, v.scramble, v.receiving), v.out);
        for (const detail::Kernels *set : kernelSets()) {
            SCOPED_TRACE(set->name);
            Bytes packet = v.in;
            Scrambler(v.scramble, *set).apply(packet, v.receiving);
            EXPECT_EQ(packet, v.out);
        }
    }

    // The position byte wraps: index 255 is XORed with 0, index 256 with 1 again.
    Bytes packet(300, 0xAB);
    scrambleBuffer(packet, without(ScrambleXorPtrPos), false);
    EXPECT_EQ(packet[0], 0xAA);
    EXPECT_EQ(packet[254], 0xAB ^ 0xFF);
    EXPECT_EQ(packet[255], 0xAB);
    EXPECT_EQ(packet[256], 0xAA);
}

// Values the parser never makes still must not crash or read past the key.
TEST(ScrambleBuffer, HandMadeKeysAreSafe) {
    Scramble emptyKey = withKey(ScrambleXorMask, "");
    EXPECT_EQ(scrambled({1, 2, 3}, emptyKey, false), (Bytes{1, 2, 3}));
    emptyKey.method = ScrambleObfuscate;
    EXPECT_EQ(scrambled(scrambled({1, 2, 3, 4}, emptyKey, false), emptyKey, true), (Bytes{1, 2, 3, 4}));

    // The period used is the smaller of key_len and the key's own size: 1000 against 2 bytes gives
    // 2, and 1 against 3 bytes gives 1.
    Scramble longLen = withKey(ScrambleXorMask, "\x01\x02");
    longLen.key_len = 1000; // past the key's bytes: the key's own length is the period
    EXPECT_EQ(scrambled({0, 0, 0, 0}, longLen, false), (Bytes{1, 2, 1, 2}));

    Scramble shortLen = withKey(ScrambleXorMask, "\x01\x02\x03");
    shortLen.key_len = 1; // key_len is the period
    EXPECT_EQ(scrambled({0, 0, 0}, shortLen, false), (Bytes{1, 1, 1}));
}

// The label is there for failure messages, since the key itself may be long or unprintable.
struct Case {
    Scramble scramble;
    std::string label;
};

std::vector<Case> propertyCases() {
    // Seeded afresh on each call, so every kernel set is tested with the same binary key.
    std::mt19937 rng(7);
    std::string binaryKey;
    for (int i = 0; i < 97; ++i)
        binaryKey += static_cast<char>(rng());
    // A zero byte must not end the key, and FF is negative where char is signed; both are forced
    // in so that they don't depend on the random draw.
    binaryKey[0] = '\0';
    binaryKey[1] = '\xFF';
    // The lengths are 1, 2, 6, 17, 64, 64, 97, 255 and 1024, some dividing a vector width evenly
    // and others not. The differing last byte in several keys matters: with a key of one repeated
    // byte, starting at the wrong phase would go unnoticed.
    const std::vector<std::string> keys = {
        "k",
        "ab",
        "secret",
        std::string(16, 'x') + "y",
        std::string(63, 'q') + "z",
        std::string(64, 'm'),
        binaryKey,
        std::string(255, 'K'),
        std::string(1021, 'L') + "end",
    };
    // These two methods use no key, so one case each is enough. With two cases for each of the
    // nine keys, the list holds 20.
    std::vector<Case> cases = {{without(ScrambleXorPtrPos), "xorptrpos"},
                               {without(ScrambleReverse), "reverse"}};
    for (const auto &key : keys) {
        cases.push_back({withKey(ScrambleXorMask, key), "xormask key length " + std::to_string(key.size())});
        cases.push_back(
            {withKey(ScrambleObfuscate, key), "obfuscate key length " + std::to_string(key.size())});
    }
    return cases;
}

// Checks one packet of `original` at `offset` bytes past a cache line against the reference, both ways,
// and that the bytes around it stay as they were.
void expectMatchesReference(const detail::Kernels &set, const Case &c, const Scrambler &scrambler,
                            const Bytes &original, std::size_t offset) {
    constexpr std::size_t kGuard = 64 + 40; // kernels work in whole lines: a write past the end shows here
    const std::size_t n = original.size();
    // The buffer itself starts on a cache line, so offset is the packet's real place within a
    // line.
    std::vector<std::uint8_t, detail::LineAllocator<std::uint8_t>> buffer(offset + n + kGuard, 0xA5);
    std::copy(original.begin(), original.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
    const std::span<std::uint8_t> packet(buffer.data() + offset, n);
    for (bool receiving : {false, true}) {
        Bytes expected = original;
        reference::scramble(expected, c.scramble, receiving);
        std::copy(original.begin(), original.end(), packet.begin());
        scrambler.apply(packet, receiving);
        // A failed ASSERT returns from this function only. The callers wrap it in
        // ASSERT_NO_FATAL_FAILURE so that their loops stop as well, instead of reporting thousands
        // of further mismatches.
        ASSERT_TRUE(std::equal(packet.begin(), packet.end(), expected.begin(), expected.end()))
            << set.name << ' ' << c.label << " length " << n << " offset " << offset << " receiving "
            << receiving << ": differs from the reference";
        scrambler.apply(packet, !receiving);
        ASSERT_TRUE(std::equal(packet.begin(), packet.end(), original.begin(), original.end()))
            << set.name << ' ' << c.label << " length " << n << " offset " << offset << " receiving "
            << receiving << ": the other direction does not restore the packet";
    }
    // The bytes before and after the packet must still hold the fill value once all four in-place
    // transforms have run. At offset 0 there is nothing in front to check.
    for (std::size_t i = 0; i < offset; ++i)
        ASSERT_EQ(buffer[i], 0xA5) << set.name << ' ' << c.label << " length " << n << " offset " << offset;
    for (std::size_t i = offset + n; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 0xA5) << set.name << ' ' << c.label << " length " << n << " offset " << offset;
}

// Every kernel set matches the reference byte for byte, leaves the bytes around the packet alone,
// and receiving undoes sending, for every length 0 … 2000 at shifting places in a cache line.
TEST(ScrambleBuffer, MatchesReferenceAndRoundTripsForEveryLength) {
    std::mt19937 rng(2024);
    for (const detail::Kernels *set : kernelSets()) {
        for (const Case &c : propertyCases()) {
            // One Scrambler serves all 2001 lengths, so anything carried over from one packet to
            // the next would show up as a mismatch.
            const Scrambler scrambler(c.scramble, *set);
            for (std::size_t n = 0; n <= 2000; ++n) {
                // The remainder by 67 shifts the start against the 64-byte line as lengths grow:
                // length 64 starts at 64, length 67 at 0 and length 128 at 61. Lengths that are
                // multiples of 64 thus don't all start at the same place in a line.
                ASSERT_NO_FATAL_FAILURE(expectMatchesReference(*set, c, scrambler, randomBytes(n, rng), n % 67));
            }
        }
    }
}

// Kernels split a packet at cache lines and vector widths, and take other paths for long packets:
// lengths around those sizes, at every offset in a line (the TCP relay transforms bodies wherever a frame starts in its buffer).
TEST(ScrambleBuffer, MatchesReferenceAtEveryOffsetInALine) {
    std::mt19937 rng(7);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 20; ++n)
        lengths.push_back(n);
    // 2048 is kMinCycle, the shortest cycle an expanded key may have, and 2112 adds kPatternSlack,
    // so packets end just before, on and just after those bounds. The smallest edge is 31, so edge
    // - 2 cannot wrap below zero. Neighbouring edges such as 31 and 32 repeat some lengths, each
    // time with new random bytes.
    for (std::size_t edge : {31, 32, 63, 64, 127, 128, 191, 192, 255, 256, 1400, 2047, 2048, 2112, 2200, 4096, 9000})
        for (std::size_t n : {edge - 2, edge - 1, edge, edge + 1, edge + 2})
            lengths.push_back(n);
    for (const detail::Kernels *set : kernelSets()) {
        for (const Case &c : propertyCases()) {
            const Scrambler scrambler(c.scramble, *set);
            // 21 short lengths and 85 around the edges, at 64 offsets each, make 6784 packets for
            // each case and set; a longer list multiplies the running time accordingly.
            for (std::size_t n : lengths)
                for (std::size_t offset = 0; offset < 64; ++offset)
                    ASSERT_NO_FATAL_FAILURE(expectMatchesReference(*set, c, scrambler, randomBytes(n, rng), offset));
        }
    }
}

TEST(ScrambleBuffer, ObfuscateDirectionsAreNotInterchangeable) {
    std::mt19937 rng(99);
    // The key needs differing bytes. Sending applies the key last and receiving applies it first,
    // but a mask of one repeated byte is unchanged by the reversal, so both directions would then
    // give the same result, as the "\x10" rows in FixedVectors show.
    const Scramble s = withKey(ScrambleObfuscate, "secret");
    const Bytes original = randomBytes(100, rng);
    EXPECT_NE(scrambled(original, s, false), scrambled(original, s, true));
    EXPECT_NE(scrambled(scrambled(original, s, true), s, true), original);
    EXPECT_NE(scrambled(scrambled(original, s, false), s, false), original);
    EXPECT_EQ(scrambled(scrambled(original, s, false), s, true), original);
    EXPECT_EQ(scrambled(scrambled(original, s, true), s, false), original);
}

TEST(ScrambleBuffer, VeryLargePacketsRoundTrip) {
    std::mt19937 rng(5);
    // The extra 7 bytes leave a tail that fills no whole vector of 16, 32 or 64 bytes.
    const Bytes original = randomBytes((4u << 20) + 7, rng);
    // This key is far longer than kMinCycle, and the packet still runs through it 59 times and
    // part of a 60th, so wrapping is exercised for a long period too.
    const Bytes bigKey = randomBytes(70001, rng);
    // Built from iterators, so zero bytes among the random ones stay in the key.
    const std::string longKey(bigKey.begin(), bigKey.end());
    for (const Case &c :
         {Case{withKey(ScrambleXorMask, "secret"), "xormask"},
          Case{withKey(ScrambleXorMask, longKey), "xormask, 70001-byte key"},
          Case{without(ScrambleXorPtrPos), "xorptrpos"}, Case{without(ScrambleReverse), "reverse"},
          Case{withKey(ScrambleObfuscate, "secret"), "obfuscate"},
          Case{withKey(ScrambleObfuscate, longKey), "obfuscate, 70001-byte key"}}) {
        Bytes expected = original;
        reference::scramble(expected, c.scramble, false);
        Bytes packet = original;
        scrambleBuffer(packet, c.scramble, false);
        // Comparing inside EXPECT_TRUE keeps the packets' contents out of a failure message; the
        // label says which case it was.
        EXPECT_TRUE(packet == expected) << c.label;
        scrambleBuffer(packet, c.scramble, true);
        EXPECT_TRUE(packet == original) << c.label;
    }
}

// A copied Scrambler must not point into its source's key expansion.
TEST(ScrambleBuffer, CopiedScramblerOutlivesItsSource) {
    // Held by pointer so that the source can be destroyed before the copy is used; a pointer into
    // the source's expansion would dangle by the time apply runs.
    auto source = std::make_unique<Scrambler>(withKey(ScrambleObfuscate, "a key of some length"));
    const Scrambler copy = *source;
    source.reset();
    // 66 bytes, two more than the widest vector, with a 20-byte key that divides none of the
    // vector widths, so the copy's key is read at more than one phase.
    Bytes packet = bytes("a packet long enough to cross the vector width once or twice......");
    Bytes expected = packet;
    reference::scramble(expected, withKey(ScrambleObfuscate, "a key of some length"), false);
    copy.apply(packet, false);
    EXPECT_EQ(packet, expected);
}

} // namespace
} // namespace vorlan::tunnel
