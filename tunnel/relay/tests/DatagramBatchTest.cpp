// A batch sent over loopback into another batch: runs of equal sizes leave as
// segmented sends and may arrive coalesced, yet every datagram reaches the far
// side whole, in order and transformed on its own; refused segmented sends
// still deliver every datagram.
#include "tunnel/relay/DatagramBatch.h"
#include "tunnel/relay/tests/LoopbackSockets.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace vorlan::tunnel::relay {
namespace {

using namespace loopback_sockets;
const Scramble kBatchObfuscate{ScrambleObfuscate, 5, "s3cr1"};

// Returns the address with the port the kernel picked, ready to be used as a destination.
sockaddr_in boundLoopback(int fd) {
    sockaddr_in a = loopback(0);
    ::bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    return a;
}

// Each seed shifts the start by 31, modulo 256: seed 1 begins 31, 32 and seed 2 begins 62, 63.
// Neighbours of equal size therefore differ, and a swapped pair fails the comparison.
Bytes batchPattern(std::size_t n, std::size_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = std::uint8_t(seed * 31 + i);
    return b;
}

std::vector<std::size_t> repeated(std::size_t size, std::size_t count) {
    return std::vector<std::size_t>(count, size);
}

// A braced {600} is a list holding one size, not 600 entries: joined({repeated(1400, 2), {600}})
// gives 1400, 1400, 600.
std::vector<std::size_t> joined(std::initializer_list<std::vector<std::size_t>> parts) {
    std::vector<std::size_t> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Case {
    const char *name;
    std::vector<std::size_t> sizes; // at most kSlots
    bool segmented;                 // the sender may use segmented sends
    bool coalescing;                // the receiver takes coalesced datagrams
    bool refused;                   // the sender's socket refuses segmented sends
    // False means the slot count is not checked, not that coalescing must be absent.
    bool expectCoalesced;           // fewer slots than datagrams on the far side
};

TEST(DatagramBatchTest, EveryDatagramArrivesWholeInOrderAndTransformedOnItsOwn) {
    // Twenty datagrams of 9000 are 180000 bytes, beyond the 65507 one IPv4 UDP send can carry, so
    // that run has to leave in several sends.
    const std::vector<Case> cases = {
        {"equal sizes", repeated(1400, 40), true, true, false, true},
        {"a shorter datagram ends a run", joined({repeated(1400, 5), {600}, repeated(1400, 4), {200}}), true, true,
         false, false},
        {"empty, tiny and largest datagrams", {0, 1, 1400, 1400, 0, 65507, 9000, 9000, 3, 3, 3}, true, true, false,
         false},
        {"as many as a batch holds", repeated(100, DatagramBatch::kSlots), true, true, false, true},
        {"a run larger than a send may be", repeated(9000, 20), true, true, false, false},
        {"receiver without coalescing", repeated(1400, 30), true, false, false, false},
        {"without segmented sends", repeated(1400, 30), false, true, false, false},
        {"segmented sends refused", joined({repeated(1400, 20), {0}, repeated(1400, 3)}), true, true, true, false},
    };
    const Scrambler scrambler(kBatchObfuscate);
    // Shared by all cases, so a case also fails if something left in a slot by the one before
    // shows through.
    DatagramBatch outgoing, incoming;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fd sender(::socket(AF_INET, SOCK_DGRAM, 0));
        Fd receiver(::socket(AF_INET, SOCK_DGRAM, 0));
        // The whole batch is sent before the first receive, so the socket's queue has to hold it;
        // UDP drops what does not fit.
        const int big = 8 << 20;
        ::setsockopt(receiver.fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
        const sockaddr_in to = boundLoopback(receiver.fd);
        if (c.coalescing) ASSERT_TRUE(DatagramBatch::receiveCoalesced(receiver.fd));
        if (c.refused) {
            const int on = 1;
            // Linux refuses segmented sends on a socket whose UDP checksums are switched off,
            // which brings about the refusal on an ordinary loopback socket.
            ASSERT_EQ(::setsockopt(sender.fd, SOL_SOCKET, SO_NO_CHECK, &on, sizeof on), 0);
        }

        // Keeps the plain datagrams. The receiving direction undoes the sending one, so these are
        // what must come out at the far end.
        std::vector<Bytes> packets;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            packets.push_back(batchPattern(c.sizes[i], i));
            outgoing.load(i, packets.back());
        }
        // Has to run before send, which takes the number of datagrams gathered here. Nothing
        // loaded is truncated, so the count equals the input, empty datagrams included.
        const std::size_t count = outgoing.gather(c.sizes.size(), scrambler, false);
        ASSERT_EQ(count, c.sizes.size());
        // Fresh for each case, so a refusal remembered in one does not change how the next one
        // sends. A null pointer stands for no segmented sends.
        DatagramBatch::Segmentation segmentation;
        EXPECT_EQ(outgoing.send(sender.fd, count, reinterpret_cast<const sockaddr *>(&to), sizeof to,
                                c.segmented ? &segmentation : nullptr),
                  count);
        if (c.refused) EXPECT_LT(segmentation.largest, 1400u) << "the refusal was not remembered";

        std::vector<Bytes> arrived;
        std::size_t slotsUsed = 0;
        while (arrived.size() < packets.size()) {
            pollfd p{receiver.fd, POLLIN, 0};
            // A lost datagram ends the loop after a second; the size check below then reports it
            // instead of the test hanging.
            if (::poll(&p, 1, 1000) != 1) break;
            const int n = incoming.receive(receiver.fd);
            ASSERT_GT(n, 0);
            slotsUsed += std::size_t(n);
            // A slot may hold several datagrams: 40 of 1400 bytes could arrive with n = 1 and got
            // = 40. Progress is therefore counted in datagrams and slotsUsed kept apart.
            const std::size_t got = incoming.gather(std::size_t(n), scrambler, true);
            for (std::size_t j = 0; j < got; ++j)
                arrived.emplace_back(incoming.gathered(j).begin(), incoming.gathered(j).end());
        }
        ASSERT_EQ(arrived.size(), packets.size());
        for (std::size_t i = 0; i < packets.size(); ++i)
            EXPECT_EQ(arrived[i], packets[i]) << "datagram " << i;
        if (c.expectCoalesced) EXPECT_LT(slotsUsed, packets.size()) << "no run was sent as one";
    }
}

TEST(DatagramBatchTest, CoalescedSlotsAreCutIntoTheirDatagrams) {
    // A slot the kernel filled with datagrams of 500 bytes, the last one shorter; a
    // truncated slot, or one whose size the kernel could not hand over, is dropped whole.
    const Scrambler scrambler(kBatchObfuscate);
    DatagramBatch batch;
    const Bytes whole = batchPattern(1700, 3);
    batch.load(0, whole, 0, 500);
    batch.load(1, batchPattern(1000, 4), MSG_TRUNC, 500);
    batch.load(2, batchPattern(300, 5), 0, 500);
    batch.load(3, batchPattern(1000, 6), MSG_CTRUNC);
    // Slot 0 gives four datagrams (500, 500, 500, 200), slot 2 gives one because 300 is below its
    // segment size, and slots 1 and 3 give none: five in all.
    ASSERT_EQ(batch.gather(4, scrambler, false), 5u);
    const std::vector<std::pair<std::size_t, std::size_t>> pieces = {{0, 500}, {500, 500}, {1000, 500}, {1500, 200}};
    for (std::size_t j = 0; j < pieces.size(); ++j) {
        // Cut first and transformed afterwards, since each piece is a packet of its own.
        Bytes expected(whole.begin() + long(pieces[j].first), whole.begin() + long(pieces[j].first + pieces[j].second));
        scrambleBuffer(expected, kBatchObfuscate, false);
        EXPECT_EQ(Bytes(batch.gathered(j).begin(), batch.gathered(j).end()), expected) << "piece " << j;
    }
    Bytes last = batchPattern(300, 5);
    scrambleBuffer(last, kBatchObfuscate, false);
    // Index 4 comes right after slot 0's four pieces: the dropped slot 1 leaves no gap in the
    // numbering.
    EXPECT_EQ(Bytes(batch.gathered(4).begin(), batch.gathered(4).end()), last);
}

} // namespace
} // namespace vorlan::tunnel::relay
