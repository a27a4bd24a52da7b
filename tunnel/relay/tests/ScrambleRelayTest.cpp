// The relay on loopback: what reaches the remote is each packet scrambled on
// its own, answers come back unscrambled, only openvpn's socket of the attempt
// is served, and a client relay in front of a server relay carries a bulk TCP
// stream unchanged.
#include "tunnel/relay/ScrambleRelay.h"
#include "tunnel/relay/tests/LoopbackSockets.h"

#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vorlan::tunnel::relay {
namespace {

using namespace loopback_sockets;
const Scramble kObfuscate{ScrambleObfuscate, 5, "s3cr1"};

// The tests bind to port 0, so this is how they learn which port the kernel assigned.
std::uint16_t portOf(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    return ntohs(a.sin_port);
}

// A stream socket is already listening on return, so a relay can connect to it before the test
// calls accept; the kernel queues the connection.
int boundSocket(int type) {
    const int fd = ::socket(AF_INET, type, 0);
    const sockaddr_in a = loopback(0);
    ::bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a);
    const int big = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    if (type == SOCK_STREAM) ::listen(fd, 4);
    return fd;
}

// One datagram within a second, or nothing.
std::optional<Bytes> receive(int fd, sockaddr_in *from = nullptr) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) != 1) return std::nullopt;
    // Larger than the 65507 bytes an IPv4 datagram can carry, so nothing is cut off.
    Bytes buffer(70000);
    socklen_t n = sizeof(sockaddr_in);
    // Without `from` both the address and its length are null, which recvfrom takes as no interest
    // in the sender.
    const ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(from),
                                   from ? &n : nullptr);
    // Only a negative result is a failure. 0 is an empty datagram and comes back as an empty
    // Bytes, distinct from nullopt.
    if (got < 0) return std::nullopt;
    buffer.resize(std::size_t(got));
    return buffer;
}

// Works on its own copy, so callers can still compare with the plain packet.
Bytes scrambled(Bytes packet, bool receiving) {
    scrambleBuffer(packet, kObfuscate, receiving);
    return packet;
}

// 31 is odd, so all 256 seeds start at different byte values; a packet delivered in place of a
// neighbour of the same length is noticed.
Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = std::uint8_t(seed * 31 + i);
    return b;
}

// TCP may hand over any part of what was asked for, so this reads on until n bytes are in. The 5
// seconds apply to each wait, not to the whole read, and a timeout, an error and a closed
// connection all return false.
bool readExactly(int fd, std::uint8_t *data, std::size_t n) {
    while (n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) return false;
        const ssize_t got = ::recv(fd, data, n, 0);
        if (got <= 0) return false;
        data += got;
        n -= std::size_t(got);
    }
    return true;
}

TEST(ScrambleRelayTest, UdpPacketsAreScrambledOneByOneAndOnlyTheFirstPeerIsServed) {
    Fd server(boundSocket(SOCK_DGRAM));
    ScrambleRelay relay({kObfuscate, false, false, {}, 0, {}});
    const auto prepared = relay.prepare({"127.0.0.1", portOf(server.fd), Transport::Udp, 0});
    ASSERT_TRUE(prepared.error.empty()) << prepared.error;
    EXPECT_EQ(prepared.listenHost, "127.0.0.1");
    const sockaddr_in relayAddress = loopback(prepared.listenPort);
    Fd openvpn(::socket(AF_INET, SOCK_DGRAM, 0));
    Fd stranger(::socket(AF_INET, SOCK_DGRAM, 0));
    const int big = 4 << 20;
    ::setsockopt(openvpn.fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);

    // Lengths 0 … beyond any MTU; the first packet is scrambled like every other.
    const std::vector<std::size_t> lengths = {14, 0, 1, 2, 3, 1400, 1500, 9000, 65507};
    sockaddr_in relaySide{};
    // openvpn's socket sends first in the first round, which makes it the peer the relay serves;
    // the stranger sends after it in every round.
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        const Bytes packet = pattern(lengths[i], std::uint8_t(i));
        ASSERT_EQ(::sendto(openvpn.fd, packet.data(), packet.size(), 0,
                           reinterpret_cast<const sockaddr *>(&relayAddress), sizeof relayAddress),
                  ssize_t(packet.size()));
        // If the relay let this through, the server would read 20 unexpected bytes in a later
        // round and the comparison would fail there. The last round's stray is caught by the check
        // after the loop.
        const Bytes stray = pattern(20, 99);
        ::sendto(stranger.fd, stray.data(), stray.size(), 0,
                 reinterpret_cast<const sockaddr *>(&relayAddress), sizeof relayAddress);
        // relaySide takes the address the relay sends from, the one the server has to answer to.
        const auto onWire = receive(server.fd, &relaySide);
        ASSERT_TRUE(onWire) << "length " << lengths[i];
        EXPECT_EQ(*onWire, scrambled(packet, false)) << "length " << lengths[i];
    }
    // Waits the full second, as do the other checks that nothing arrives.
    EXPECT_FALSE(receive(server.fd)) << "a stranger's datagram was relayed";
    EXPECT_EQ(relay.remoteAddress(), "127.0.0.1");

    // The server's answer arrives unscrambled, at openvpn's socket only.
    const Bytes answer = pattern(700, 5);
    const Bytes wireAnswer = scrambled(answer, false); // the server sends in its own sending direction
    ::sendto(server.fd, wireAnswer.data(), wireAnswer.size(), 0, reinterpret_cast<sockaddr *>(&relaySide),
             sizeof relaySide);
    // Two checks: openvpn's socket gets what the receiving direction makes of the wire bytes, and,
    // on the next line, that result is the original answer.
    EXPECT_EQ(receive(openvpn.fd), std::optional<Bytes>(scrambled(wireAnswer, true)));
    EXPECT_EQ(scrambled(wireAnswer, true), answer);
    EXPECT_FALSE(receive(stranger.fd));

    // A new attempt serves the new socket openvpn opens for it.
    Fd retry(::socket(AF_INET, SOCK_DGRAM, 0));
    // Preparing again on the same relay forgets the served peer but keeps the port, so
    // relayAddress stays valid.
    const auto again = relay.prepare({"127.0.0.1", portOf(server.fd), Transport::Udp, 0});
    EXPECT_EQ(again.listenPort, prepared.listenPort);
    // The retry socket has to send before the old one does, because the first sender after prepare
    // becomes the peer.
    const Bytes reset = pattern(14, 1);
    ::sendto(retry.fd, reset.data(), reset.size(), 0, reinterpret_cast<const sockaddr *>(&relayAddress),
             sizeof relayAddress);
    EXPECT_EQ(receive(server.fd), std::optional<Bytes>(scrambled(reset, false)));
    ::sendto(openvpn.fd, reset.data(), reset.size(), 0, reinterpret_cast<const sockaddr *>(&relayAddress),
             sizeof relayAddress);
    EXPECT_FALSE(receive(server.fd)) << "the last attempt's socket was still served";
}

TEST(ScrambleRelayTest, TcpStreamsThroughAClientAndAServerRelayUnchanged) {
    // openvpn client → client relay → (scrambled) → server relay → echo server.
    Fd echo(boundSocket(SOCK_STREAM));
    std::atomic<bool> echoing = true;
    std::thread echoThread([&] {
        pollfd p{echo.fd, POLLIN, 0};
        // The wait is bounded so that the thread ends, and can be joined, even if no connection
        // ever comes.
        if (::poll(&p, 1, 5000) != 1) return;
        Fd conn(::accept(echo.fd, nullptr, nullptr));
        std::vector<char> buffer(1 << 16);
        while (echoing) {
            pollfd q{conn.fd, POLLIN, 0};
            // Wakes every 200 ms to look at `echoing` again while the connection is idle.
            if (::poll(&q, 1, 200) != 1) continue;
            const ssize_t n = ::recv(conn.fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) return;
            for (ssize_t at = 0; at < n;) {
                // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
                // connection into an error return; otherwise SIGPIPE would end the whole test
                // process.
                const ssize_t sent = ::send(conn.fd, buffer.data() + at, std::size_t(n - at), MSG_NOSIGNAL);
                if (sent <= 0) return;
                at += sent;
            }
        }
    });
    ScrambleRelay serverRelay({kObfuscate, true, true, "127.0.0.1", 0, {}});
    // Prepared before the client relay, whose target is the port returned here.
    const auto serverSide = serverRelay.prepare({"127.0.0.1", portOf(echo.fd), Transport::Tcp, 0});
    ASSERT_TRUE(serverSide.error.empty()) << serverSide.error;
    ScrambleRelay clientRelay({kObfuscate, false, false, {}, 0, {}});
    const auto clientSide = clientRelay.prepare({"127.0.0.1", serverSide.listenPort, Transport::Tcp, 0});
    ASSERT_TRUE(clientSide.error.empty()) << clientSide.error;

    Fd openvpn(::socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in relayAddress = loopback(clientSide.listenPort);
    // Must come before the intruder's connect, as the relay keeps the first connection of an
    // attempt.
    ASSERT_EQ(::connect(openvpn.fd, reinterpret_cast<const sockaddr *>(&relayAddress), sizeof relayAddress),
              0);

    // A second connection in the same attempt is not openvpn's: closed at once.
    Fd intruder(::socket(AF_INET, SOCK_STREAM, 0));
    // This connect still succeeds, because the kernel completes the handshake for a listening
    // socket before the relay sees the connection. The refusal only shows when the read below
    // fails.
    ASSERT_EQ(::connect(intruder.fd, reinterpret_cast<const sockaddr *>(&relayAddress), sizeof relayAddress),
              0);
    std::uint8_t byte;
    EXPECT_FALSE(readExactly(intruder.fd, &byte, 1));

    // About 8 MB of frames of every size, written in one go from another thread.
    std::mt19937 random(3);
    Bytes stream;
    while (stream.size() < (8u << 20)) {
        // About a third of the bodies range up to 65535 bytes, the most a 2-byte prefix can state,
        // and the others stay below 1600. A body of 1500 gets the prefix 0x05 0xDC.
        const std::size_t n = random() % 3 == 0 ? random() % 65536 : random() % 1600;
        stream.push_back(std::uint8_t(n >> 8));
        stream.push_back(std::uint8_t(n));
        for (std::size_t i = 0; i < n; ++i)
            stream.push_back(std::uint8_t(random()));
    }
    // Writing has to overlap with reading: the echo returns while data is still going out, and
    // with nobody reading it the buffers along the path would fill and the writer would block.
    std::thread writer([&] {
        for (std::size_t at = 0; at < stream.size();) {
            // Chunks of up to 100000 bytes ignore frame borders, so prefixes and bodies get split
            // between sends.
            const ssize_t n = ::send(openvpn.fd, stream.data() + at,
                                     std::min<std::size_t>(100000, stream.size() - at), MSG_NOSIGNAL);
            if (n <= 0) return;
            at += std::size_t(n);
        }
    });
    Bytes back(stream.size());
    // EXPECT instead of ASSERT, so a failure still reaches the joins; destroying a joinable
    // std::thread terminates the process.
    EXPECT_TRUE(readExactly(openvpn.fd, back.data(), back.size()));
    writer.join();
    // Compared inside EXPECT_TRUE so that a mismatch does not print two buffers of 8 MB.
    EXPECT_TRUE(back == stream) << "the stream came back changed";
    // The flag and the shutdown come before the join: the echo thread leaves when its recv reports
    // the end, or at its next look at the flag.
    echoing = false;
    ::shutdown(openvpn.fd, SHUT_RDWR);
    echoThread.join();
}

TEST(ScrambleRelayTest, UdpBurstsThroughAClientAndAServerRelayArriveWholeAndInOrder) {
    // openvpn → client relay → (scrambled) → server relay → openvpn server, and back: bursts of
    // equal-sized datagrams (sent as runs, received coalesced) mixed with other sizes.
    Fd server(boundSocket(SOCK_DGRAM));
    ScrambleRelay serverRelay({kObfuscate, true, true, "127.0.0.1", 0, {}});
    const auto serverSide = serverRelay.prepare({"127.0.0.1", portOf(server.fd), Transport::Udp, 0});
    ASSERT_TRUE(serverSide.error.empty()) << serverSide.error;
    ScrambleRelay clientRelay({kObfuscate, false, false, {}, 0, {}});
    const auto clientSide = clientRelay.prepare({"127.0.0.1", serverSide.listenPort, Transport::Udp, 0});
    ASSERT_TRUE(clientSide.error.empty()) << clientSide.error;
    // Bound through the helper for its larger receive buffer: all 400 answers may queue here
    // before the first is read.
    Fd openvpn(boundSocket(SOCK_DGRAM));
    const sockaddr_in relayAddress = loopback(clientSide.listenPort);

    std::vector<Bytes> burst;
    // Index 49 has 126 bytes, 99 has 176, and so on; indices 0, 97, 194, 291 and 388 are empty;
    // the rest have 1400. Runs of equal size are thus broken by both shorter and empty datagrams.
    for (std::size_t i = 0; i < 400; ++i)
        burst.push_back(pattern(i % 50 == 49 ? 77 + i : i % 97 == 0 ? 0 : 1400, std::uint8_t(i)));
    for (const Bytes &packet : burst)
        ASSERT_EQ(::sendto(openvpn.fd, packet.data(), packet.size(), 0,
                           reinterpret_cast<const sockaddr *>(&relayAddress), sizeof relayAddress),
                  ssize_t(packet.size()));
    sockaddr_in serverRelaySide{};
    for (std::size_t i = 0; i < burst.size(); ++i) {
        const auto got = receive(server.fd, &serverRelaySide);
        ASSERT_TRUE(got) << "datagram " << i << " lost";
        // Comparing by index catches a lost, doubled or reordered datagram, since each one has to
        // match its own place in the burst.
        ASSERT_EQ(*got, burst[i]) << "datagram " << i;
    }
    // Answers go to the address the server relay sent from, which takes the same sizes through
    // both relays in the other direction.
    for (const Bytes &packet : burst)
        ASSERT_EQ(::sendto(server.fd, packet.data(), packet.size(), 0,
                           reinterpret_cast<const sockaddr *>(&serverRelaySide), sizeof serverRelaySide),
                  ssize_t(packet.size()));
    for (std::size_t i = 0; i < burst.size(); ++i) {
        const auto got = receive(openvpn.fd);
        ASSERT_TRUE(got) << "answer " << i << " lost";
        ASSERT_EQ(*got, burst[i]) << "answer " << i;
    }
}

TEST(ScrambleRelayTest, RemoteQueriesAreParsedOrRefused) {
    struct Case {
        const char *payload;
        bool ok;
        Transport transport;
        bool ipv6Only;
        std::uint16_t port;
    };
    // Accepted ports run from 1 to 65535 and must be digits throughout; the host may not be empty.
    // A 6 after the protocol sets ipv6Only, while a 4 leaves it unset.
    const std::vector<Case> cases = {
        {"198.18.1.1,1194,udp", true, Transport::Udp, false, 1194},
        {"vpn.example.net,443,tcp-client", true, Transport::Tcp, false, 443},
        {"fd00::1,1194,udp6", true, Transport::Udp, true, 1194},
        {"h,1,tcp4-client", true, Transport::Tcp, false, 1},
        {"h,0,udp", false, Transport::Udp, false, 0},
        {"h,65536,udp", false, Transport::Udp, false, 0},
        {"h,12a,udp", false, Transport::Udp, false, 0},
        {"h,1194,sctp", false, Transport::Udp, false, 0},
        {",1194,udp", false, Transport::Udp, false, 0},
        {"1194,udp", false, Transport::Udp, false, 0},
        {"", false, Transport::Udp, false, 0},
    };
    for (const Case &c : cases) {
        // A new query for each payload, so no value carries over from the one before.
        RemoteQuery query;
        ASSERT_EQ(parseRemoteQuery(c.payload, &query), c.ok) << c.payload;
        // After a refusal the query is not looked at; the remaining columns of those rows are only
        // fillers.
        if (!c.ok) continue;
        EXPECT_EQ(query.target.transport, c.transport) << c.payload;
        EXPECT_EQ(query.ipv6Only, c.ipv6Only) << c.payload;
        EXPECT_EQ(query.target.port, c.port) << c.payload;
    }
}

} // namespace
} // namespace vorlan::tunnel::relay
