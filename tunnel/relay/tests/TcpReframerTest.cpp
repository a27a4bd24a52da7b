// The TCP reframer: frames split and joined across reads, empty and largest
// frames, a full buffer; bodies transformed, prefixes left alone.
#include "tunnel/relay/TcpReframer.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace vorlan::tunnel::relay {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Scramble kReframerObfuscate{ScrambleObfuscate, 3, "k3y"};

// A body of 1400 bytes gets the prefix 0x05 0x78. The body may have at most 65535 bytes, because
// higher bits of the length would be lost.
Bytes frame(const Bytes &body) {
    Bytes out{std::uint8_t(body.size() >> 8), std::uint8_t(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// 7 is odd, so the bytes repeat only after 256; a shifted or misplaced stretch shows up.
Bytes body(std::size_t n, std::uint8_t seed) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::uint8_t(seed + i * 7);
    return out;
}

// What the other end must receive: every body transformed on its own.
Bytes expected(const std::vector<Bytes> &bodies, bool receiving) {
    Bytes out;
    // Takes a copy, so the caller's bodies stay plain. The transform comes before the prefix is
    // added, which keeps the prefix out of it.
    for (Bytes b : bodies) {
        scrambleBuffer(b, kReframerObfuscate, receiving);
        const Bytes f = frame(b);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// Feeds `stream` in reads of the given sizes (cycled), draining as a socket would.
Bytes run(const Bytes &stream, const std::vector<std::size_t> &reads, bool receiving,
          std::size_t drainLimit = SIZE_MAX) {
    Scrambler scrambler(kReframerObfuscate);
    TcpReframer frames(scrambler, receiving);
    Bytes out;
    std::size_t at = 0, r = 0;
    while (at < stream.size()) {
        auto room = frames.writable();
        EXPECT_FALSE(room.empty());
        // The read is capped by the free room and by what is left: with reads {1, 1 << 20} the
        // first byte arrives alone and the next read takes as much as fits.
        const std::size_t n = std::min({reads[r++ % reads.size()], room.size(), stream.size() - at});
        std::copy_n(stream.begin() + long(at), n, room.begin());
        frames.commit(n);
        at += n;
        const auto ready = frames.readable();
        // With a limit of 1000 and reads of 4096, transformed bytes pile up in the buffer while
        // new ones are still being added behind them.
        const std::size_t take = std::min(ready.size(), drainLimit);
        out.insert(out.end(), ready.begin(), ready.begin() + long(take));
        frames.consume(take);
    }
    // Sends what a limited drain left behind. readable() is asked again after each consume because
    // the earlier span is out of date by then.
    for (auto ready = frames.readable(); !ready.empty(); ready = frames.readable()) {
        out.insert(out.end(), ready.begin(), ready.end());
        frames.consume(ready.size());
    }
    // Callers pass whole frames only, so an unfinished rest means that a frame border was missed.
    EXPECT_EQ(frames.pending(), 0u);
    return out;
}

TEST(TcpReframerTest, FramesSurviveAnySplitOrJoin) {
    // 255 and 256 lie on either side of the prefix's high byte coming into use, 65535 is the
    // largest body, and empty ones stand at both ends. The stream is 142010 bytes, so the default
    // buffer holds it even when draining is slow.
    const std::vector<Bytes> bodies = {body(0, 1),   body(1, 2),    body(2, 3),      body(3, 4),
                                       body(0, 5),   body(1400, 6), body(9000, 7),   body(65535, 8),
                                       body(255, 9), body(256, 10), body(65534, 11), body(0, 12)};
    Bytes stream;
    for (const Bytes &b : bodies) {
        const Bytes f = frame(b);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    struct Case {
        const char *name;
        std::vector<std::size_t> reads;
        std::size_t drainLimit;
    };
    const std::vector<Case> cases = {
        {"one byte at a time (every prefix split)", {1}, SIZE_MAX},
        {"odd sizes", {3, 1, 7, 2, 1000, 1}, SIZE_MAX},
        {"prefix split then everything", {1, 1 << 20}, SIZE_MAX},
        {"all in one read", {1 << 20}, SIZE_MAX},
        {"socket-sized reads", {65536}, SIZE_MAX},
        {"slow sender (partial sends)", {4096}, 1000},
    };
    for (bool receiving : {false, true})
        for (const Case &c : cases)
            EXPECT_EQ(run(stream, c.reads, receiving, c.drainLimit), expected(bodies, receiving))
                << c.name << (receiving ? " receiving" : " sending");
}

TEST(TcpReframerTest, AnUnfinishedFrameIsHeldBackUntouched) {
    Scrambler scrambler(kReframerObfuscate);
    TcpReframer frames(scrambler, false);
    const Bytes first = frame(body(10, 1));
    const Bytes second = frame(body(500, 2));
    Bytes stream = first;
    // 100 bytes are the 2-byte prefix and 98 of the 500 body bytes.
    stream.insert(stream.end(), second.begin(), second.begin() + 100); // prefix and part of the body
    auto room = frames.writable();
    std::copy(stream.begin(), stream.end(), room.begin());
    frames.commit(stream.size());
    // Only the first frame, 2 + 10 = 12 bytes, is released.
    EXPECT_EQ(frames.readable().size(), first.size());
    EXPECT_EQ(frames.pending(), 100u);
    frames.consume(frames.readable().size());
    // Asked for again because commit and consume have moved the free space; the remaining 402
    // bytes must land right behind the 100 held back.
    room = frames.writable();
    std::copy(second.begin() + 100, second.end(), room.begin());
    frames.commit(second.size() - 100);
    EXPECT_EQ(Bytes(frames.readable().begin(), frames.readable().end()), expected({body(500, 2)}, false));
}

TEST(TcpReframerTest, AFullBufferStopsReadingAndMakesRoomOnceSent) {
    Scrambler scrambler(kReframerObfuscate);
    TcpReframer frames(scrambler, false, 0); // the smallest buffer it allows
    const Bytes big = frame(body(65535, 3));
    std::size_t frames_in = 0;
    while (true) {
        auto room = frames.writable();
        // Stops once a whole frame no longer fits, which may be before the room is quite empty, so
        // every commit here completes exactly one frame.
        if (room.size() < big.size()) break;
        std::copy(big.begin(), big.end(), room.begin());
        frames.commit(big.size());
        ++frames_in;
    }
    ASSERT_GE(frames_in, 1u);
    // Nothing was consumed in the loop, so all the committed frames must still be readable.
    const std::size_t held = frames.readable().size();
    EXPECT_EQ(held, frames_in * big.size());
    frames.consume(held);
    // With everything sent, the room must again fit a largest frame of 65537 bytes; with less,
    // such a frame could never be completed.
    EXPECT_GE(frames.writable().size(), TcpReframer::kMaxFrame);
}

TEST(TcpReframerTest, SendingThenReceivingRestoresTheStream) {
    std::mt19937 random(7);
    Bytes stream;
    for (int i = 0; i < 200; ++i) {
        Bytes b(random() % 3000);
        for (auto &x : b)
            x = std::uint8_t(random());
        const Bytes f = frame(b);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    const Bytes there = run(stream, {1, 577, 3, 9000}, false);
    // A transform that changed nothing would pass the round trip too; this rules it out.
    EXPECT_NE(there, stream);
    // The way back uses other read sizes, so the result cannot depend on both ends seeing the same
    // splits.
    EXPECT_EQ(run(there, {1400, 2, 1}, true), stream);
}

} // namespace
} // namespace vorlan::tunnel::relay
