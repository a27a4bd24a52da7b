// The kill-switch rules loaded into a namespace of the test's own (root) and
// probed with real datagrams: the server's dialled port and echo to it pass
// both ways, the server's other ports and other hosts do not; DHCP, DHCPv6
// and neighbour discovery only on the link.
#include "killswitch/KillSwitchRules.h"
#include "testing/TestSupport.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryFile>
#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace vorlan::killswitch {
namespace {

// Runs the `ip` tool with the arguments as a list, so no shell splits or expands them. A result of
// true needs all three checks: it started and ended within five seconds, it was not killed by a
// signal (its exit code would mean nothing then), and it returned 0.
bool ip(const QStringList &argv) {
    QProcess p;
    p.start(QStringLiteral("ip"), argv);
    return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Runs `work` on a thread that has entered the namespace; sockets made there
// stay in it.
void inNamespace(const QString &name, const std::function<void()> &work) {
    // setns moves only the calling thread, so a short-lived thread enters the namespace and the
    // test's own thread stays where it was. The join comes before the return, because `work`
    // usually writes its descriptors into the caller's locals by reference.
    std::thread([&] {
        const int ns = ::open(("/run/netns/" + name).toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        // A failed ASSERT leaves only this lambda: `work` is then skipped and the caller's
        // descriptors keep their initial -1. That is why the tests check each descriptor after the
        // call.
        ASSERT_GE(ns, 0);
        ASSERT_EQ(::setns(ns, CLONE_NEWNET), 0);
        ::close(ns);
        // A socket stays in the namespace it was made in, so the test's thread can send and
        // receive on it after this thread has ended.
        work();
    }).join();
}

// Returns a bound socket that the caller must close, or -1. The bound address matters in both
// directions: it is the source of what the socket sends, and a specific one receives only
// datagrams sent to that address.
int udpSocket(const char *address, quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // A wildcard and a specific socket on one port (broadcasts reach only the wildcard one).
    const int reuse = 1;
    if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &local.sin_addr);
    // The bind is part of the result: a socket that could not get its port is closed and reported
    // as -1, never handed out unbound.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// The result of sendto is ignored on purpose: a datagram dropped on its way out can already fail
// here with EPERM. What counts is whether it arrives, which the tests ask with received().
void sendTo(int fd, const char *address, quint16 port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    ::sendto(fd, "probe", 5, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
}

// The IPv6 counterpart of udpSocket, bound to the wildcard address, so one socket takes datagrams
// to both the global and the link-local address.
int udp6Socket(quint16 port) {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_port = htons(port);
    local.sin6_addr = in6addr_any;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// `scope` is the index of the outgoing interface. A link-local destination such as fe80::1 exists
// on every link and needs it; for a global address it stays 0.
void sendTo6(int fd, const char *address, quint16 port, unsigned scope = 0) {
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(port);
    to.sin6_scope_id = scope;
    ::inet_pton(AF_INET6, address, &to.sin6_addr);
    ::sendto(fd, "probe", 5, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
}

// Takes at most one datagram off the socket, waiting up to 500 ms for it. Every false therefore
// costs half a second, and a datagram left unread would be taken for the answer to the next probe.
bool received(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 500) != 1) return false;
    char buffer[16];
    return ::recv(fd, buffer, sizeof buffer, 0) > 0;
}

class KillSwitchProbe : public ::testing::Test {
protected:
    void SetUp() override {
        // Namespaces and nft need root. A skip here also keeps the test body from running;
        // TearDown still runs, but finds `made_` empty.
        if (const QString why = vorlan::testing::rootSkipReason(); !why.isEmpty())
            GTEST_SKIP() << qPrintable(why);
        // A random tag from 0 to 99999 keeps runs at the same time, or namespaces left over from a
        // broken run, from clashing by name.
        const QString tag = QString::number(QRandomGenerator::global()->bounded(100000));
        client_ = "vksc" + tag;
        server_ = "vkss" + tag;
        ASSERT_TRUE(ip({"netns", "add", client_}));
        // Noted only once the namespace exists, so TearDown deletes exactly what was made even
        // when a later step of SetUp fails.
        made_ << client_;
        ASSERT_TRUE(ip({"netns", "add", server_}));
        made_ << server_;
        // The peer k1 is created directly in the server's namespace, so neither end ever appears
        // in the namespace the test runs in.
        ASSERT_TRUE(
            ip({"-n", client_, "link", "add", "k0", "type", "veth", "peer", "name", "k1", "netns", server_}));
        ASSERT_TRUE(ip({"-n", client_, "addr", "add", "192.0.2.2/24", "dev", "k0"}));
        ASSERT_TRUE(ip({"-n", server_, "addr", "add", "192.0.2.1/24", "dev", "k1"}));
        // The second address sits on the same interface and subnet, so the other host is as
        // reachable as the server and only the rules can tell them apart.
        ASSERT_TRUE(ip({"-n", server_, "addr", "add", "192.0.2.3/24", "dev", "k1"}));
        ASSERT_TRUE(ip({"-n", client_, "link", "set", "k0", "up"}));
        ASSERT_TRUE(ip({"-n", server_, "link", "set", "k1", "up"}));
    }
    void TearDown() override {
        // Deleting a namespace destroys its veth end and with it the peer, so the links need no
        // step of their own.
        for (const QString &ns : made_)
            ip({"netns", "delete", ns});
    }
    // Returns whether nft, run inside the client's namespace, accepted the text. As the text
    // replaces its own table, a test may call this repeatedly and only the last rules apply.
    bool load(const QString &rules) {
        QTemporaryFile file;
        if (!file.open()) return false;
        file.write(rules.toUtf8());
        // nft opens the file by name and would miss whatever is still in this process's buffer.
        // The file itself goes away with `file`, after nft has ended.
        file.flush();
        QProcess p;
        p.start(QStringLiteral("ip"), {"netns", "exec", client_, "nft", "-f", file.fileName()});
        return p.waitForFinished(5000) && p.exitCode() == 0;
    }

    // The rules for a UDP server at 192.0.2.1:1194, whose lease names 192.0.2.1 as its DHCP server.
    bool loadServerRules() {
        const auto rules = KillSwitchRules::build(QStringLiteral("192.0.2.1"), QStringLiteral("UDP"), 1194,
                                                  {QStringLiteral("192.0.2.1")});
        return rules.ok() && load(rules.value());
    }

    QString client_, server_;
    QStringList made_;
};

TEST_F(KillSwitchProbe, OnlyTheDialledPortOfTheServerPasses) {
    ASSERT_TRUE(loadServerRules());

    int dialled = -1, otherPort = -1, otherHost = -1, client = -1;
    inNamespace(server_, [&] {
        dialled = udpSocket("192.0.2.1", 1194);
        otherPort = udpSocket("192.0.2.1", 1195);
        otherHost = udpSocket("192.0.2.3", 1194);
    });
    inNamespace(client_, [&] { client = udpSocket("192.0.2.2", 40000); });
    ASSERT_GE(dialled, 0);
    ASSERT_GE(otherPort, 0);
    ASSERT_GE(otherHost, 0);
    ASSERT_GE(client, 0);

    // Out of the client.
    sendTo(client, "192.0.2.1", 1194);
    sendTo(client, "192.0.2.1", 1195);
    // The same port as the dialled one, so that only the address differs here, as only the port
    // differs in the line before.
    sendTo(client, "192.0.2.3", 1194);
    // The datagram that must pass is checked first: it proves that the link works, so the silence
    // on the other two sockets comes from the rules.
    EXPECT_TRUE(received(dialled)) << "the dialled port must pass";
    EXPECT_FALSE(received(otherPort)) << "another port of the server";
    EXPECT_FALSE(received(otherHost)) << "another host";

    // Into the client: only the answer from the dialled port.
    sendTo(otherPort, "192.0.2.2", 40000);
    // Checked before the dialled port answers: the client has one socket, and received() does not
    // tell who sent what it read.
    EXPECT_FALSE(received(client)) << "from another port of the server";
    sendTo(dialled, "192.0.2.2", 40000);
    EXPECT_TRUE(received(client)) << "from the dialled port";

    for (const int fd : {dialled, otherPort, otherHost, client})
        ::close(fd);
}

// DHCPv6 passes on the link only: to a link-local server, never to a global address.
TEST_F(KillSwitchProbe, DhcpV6StaysOnTheLink) {
    for (const auto &[ns, dev, global, local] :
         {std::tuple{client_, "k0", "2001:db8::2/64", "fe80::2/64"},
          std::tuple{server_, "k1", "2001:db8::1/64", "fe80::1/64"}}) {
        // Without nodad a new address stays tentative until duplicate address detection ends, and
        // the binds and sends below could fail for that reason.
        ASSERT_TRUE(ip({"-n", ns, "-6", "addr", "add", global, "dev", dev, "nodad"}));
        ASSERT_TRUE(ip({"-n", ns, "-6", "addr", "add", local, "dev", dev, "nodad"}));
    }
    ASSERT_TRUE(loadServerRules());

    int server = -1, client = -1;
    unsigned scope = 0;
    inNamespace(server_, [&] { server = udp6Socket(547); });
    inNamespace(client_, [&] {
        client = udp6Socket(546);
        // Interface indexes belong to a namespace, so the lookup must run inside the client's.
        scope = ::if_nametoindex("k0");
    });
    ASSERT_GE(server, 0);
    ASSERT_GE(client, 0);
    ASSERT_NE(scope, 0u);

    // The global address is in the client's own /64 and the socket there listens on the wildcard,
    // so without the rules this datagram would arrive.
    sendTo6(client, "2001:db8::1", 547);
    EXPECT_FALSE(received(server)) << "DHCPv6 to a global address";
    sendTo6(client, "fe80::1", 547, scope);
    EXPECT_TRUE(received(server)) << "DHCPv6 to a link-local server";
    for (const int fd : {server, client})
        ::close(fd);
}

// DHCP-shaped datagrams go to the broadcast address or to the server the
// lease names, never to another host, not even one that sent from the DHCP port.
TEST_F(KillSwitchProbe, DhcpGoesOnlyToTheBroadcastOrTheLeasesServer) {
    ASSERT_TRUE(loadServerRules());

    int lanServer = -1, otherHost = -1, anyServer = -1, client = -1;
    inNamespace(server_, [&] {
        lanServer = udpSocket("192.0.2.1", 67);
        otherHost = udpSocket("192.0.2.3", 67);
        anyServer = udpSocket("0.0.0.0", 67);
    });
    inNamespace(client_, [&] {
        client = udpSocket("0.0.0.0", 68);
        const int on = 1;
        ::setsockopt(client, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        ::setsockopt(client, SOL_SOCKET, SO_BINDTODEVICE, "k0", 3);
    });
    ASSERT_GE(lanServer, 0);
    ASSERT_GE(otherHost, 0);
    ASSERT_GE(anyServer, 0);
    ASSERT_GE(client, 0);

    sendTo(client, "192.0.2.3", 67);
    EXPECT_FALSE(received(otherHost)) << "DHCP-shaped datagram to a host that is no DHCP server";
    sendTo(client, "192.0.2.1", 67);
    EXPECT_TRUE(received(lanServer)) << "a renewal to the lease's server";
    sendTo(client, "255.255.255.255", 67);
    EXPECT_TRUE(received(anyServer)) << "DHCP to the broadcast address";
    sendTo(lanServer, "192.0.2.2", 68);
    EXPECT_TRUE(received(client)) << "the server's answer";

    // Another host sends one datagram from the server port: it is not a server the lease names.
    sendTo(otherHost, "192.0.2.2", 68);
    // The result is not judged. The call gives the datagram time to pass through the client's
    // rules and empties the socket.
    received(client);
    // The same probe as the first one in this test: it could pass now only if the rules had
    // remembered the sender of the datagram above.
    sendTo(client, "192.0.2.3", 67);
    EXPECT_FALSE(received(otherHost)) << "a host became a DHCP server by sending from port 67";
    for (const int fd : {lanServer, otherHost, anyServer, client})
        ::close(fd);
}

int icmp6Socket() {
    const int fd = ::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    // Neighbour discovery messages are valid only with a hop limit of 255, which shows that no
    // router forwarded them. The multicast default is 1, so both options are set.
    const int hops = 255;
    if (fd >= 0) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof hops);
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
    }
    return fd;
}

// A neighbour or router solicitation with a payload of its own.
void sendSolicitation(int fd, quint8 type, const char *address, unsigned scope = 0) {
    // Bytes 0 to 7 are the ICMPv6 header and 8 to 23 the place of a target address, left zero; the
    // 18 marker bytes follow at 24. The checksum can stay zero because the kernel fills it in on
    // raw ICMPv6 sockets.
    unsigned char packet[64] = {};
    packet[0] = type;
    std::memcpy(packet + 24, "payload-that-leaks", 18);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_scope_id = scope;
    ::inet_pton(AF_INET6, address, &to.sin6_addr);
    ::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
}

// How many solicitations of `type` carrying the payload arrive within half a second.
int solicitationsReceived(int fd, quint8 type) {
    // Reads until the socket has been silent for 500 ms; each message starts that wait again. The
    // queue is therefore empty on return, and the next count starts from nothing.
    int count = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 500) != 1) return count;
        unsigned char buffer[128];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // The kernel's own solicitations, sent to resolve addresses, reach this socket too; only
        // those with the marker count. 42 is 24 plus the 18 marker bytes. Raw ICMPv6 sockets
        // deliver no IP header, so the type is at byte 0.
        if (n >= 42 && buffer[0] == type && std::memcmp(buffer + 24, "payload-that-leaks", 18) == 0) ++count;
    }
}

TEST_F(KillSwitchProbe, NeighbourDiscoveryOnlyToLinkLocalAndMulticast) {
    for (const auto &[ns, dev, global, local] : {std::tuple{client_, "k0", "2001:db8::2/64", "fe80::2/64"},
                                                 std::tuple{server_, "k1", "2001:db8::1/64", "fe80::1/64"}}) {
        ASSERT_TRUE(ip({"-n", ns, "-6", "addr", "add", global, "dev", dev, "nodad"}));
        ASSERT_TRUE(ip({"-n", ns, "-6", "addr", "add", local, "dev", dev, "nodad"}));
    }
    ASSERT_TRUE(loadServerRules());

    int server = -1, client = -1;
    unsigned scope = 0;
    inNamespace(server_, [&] { server = icmp6Socket(); });
    inNamespace(client_, [&] {
        client = icmp6Socket();
        scope = ::if_nametoindex("k0");
    });
    ASSERT_GE(server, 0);
    ASSERT_GE(client, 0);

    for (const quint8 type : {quint8(ND_NEIGHBOR_SOLICIT), quint8(ND_ROUTER_SOLICIT)}) {
        sendSolicitation(client, type, "2001:db8::1");
        EXPECT_EQ(solicitationsReceived(server, type), 0) << "type " << int(type) << " to a global address";
        sendSolicitation(client, type, "fe80::1", scope);
        // Exactly one, so a duplicate would fail the test as well as a loss.
        EXPECT_EQ(solicitationsReceived(server, type), 1)
            << "type " << int(type) << " to a link-local address";
        sendSolicitation(client, type, "ff02::1", scope);
        EXPECT_EQ(solicitationsReceived(server, type), 1) << "type " << int(type) << " to a multicast group";
    }
    for (const int fd : {server, client})
        ::close(fd);
}

// Sends one echo request and waits one second for the reply. ping returns 0 only when the reply
// came back, so true means that the rules passed both directions.
bool pingFrom(const QString &ns, const QStringList &arguments) {
    QProcess p;
    p.start(QStringLiteral("ip"), QStringList{"netns", "exec", ns, "ping", "-n", "-q", "-c", "1", "-W", "1"} + arguments);
    return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Whether an ICMP message of `type` sent from the client to `address` arrives in the server's namespace.
bool icmpArrives(const QString &client, const QString &server, quint8 type, const char *address) {
    int out = -1, in = -1;
    inNamespace(server, [&] { in = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP); });
    inNamespace(client, [&] { out = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP); });
    bool arrived = false;
    if (out >= 0 && in >= 0) {
        // Type, code 0, an empty checksum, identifier 0x1234 and sequence number 1; the rest is
        // zero. Twenty bytes is also the full size of a timestamp request, so one buffer serves
        // each type sent.
        unsigned char message[20] = {type, 0, 0, 0, 0x12, 0x34, 0, 1};
        quint32 sum = 0;
        // On raw IPv4 sockets the sender must supply the ICMP checksum: the inverted ones'
        // complement sum of the 16-bit words. For an echo request, 0x0800 + 0x1234 + 0x0001 =
        // 0x1a35, and inverted 0xe5ca, so bytes 2 and 3 become 0xe5 and 0xca.
        for (std::size_t i = 0; i < sizeof message; i += 2) sum += quint32(message[i] << 8 | message[i + 1]);
        while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
        message[2] = quint8(~sum >> 8);
        message[3] = quint8(~sum);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &to.sin_addr);
        ::sendto(out, message, sizeof message, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        for (;;) {
            pollfd p{in, POLLIN, 0};
            if (::poll(&p, 1, 500) != 1) break;
            unsigned char buffer[128];
            const ssize_t n = ::recv(in, buffer, sizeof buffer, 0);
            // Raw IPv4 sockets deliver the IP header too, and its length is the low half of the
            // first byte in units of four bytes. 0x45 gives 20, so the type is at byte 20 and the
            // identifier at 24 and 25.
            const std::size_t header = n > 0 ? std::size_t(buffer[0] & 0x0f) * 4 : 0;
            if (n >= ssize_t(header + 8) && buffer[header] == type && buffer[header + 4] == 0x12 &&
                buffer[header + 5] == 0x34)
                arrived = true;
        }
    }
    for (const int fd : {out, in})
        if (fd >= 0) ::close(fd);
    return arrived;
}

// The tunnel's path probe: don't-fragment echo requests of every size to the
// dialled server and their replies pass; echo to any other host, to a
// service's host let through before the dial, other ICMP to the server and
// the server's own echo requests into the client do not.
TEST_F(KillSwitchProbe, EchoPassesOnlyBetweenTheClientAndTheDialledServer) {
    for (const auto &[ns, dev, global] :
         {std::tuple{client_, "k0", "2001:db8::2/64"}, std::tuple{server_, "k1", "2001:db8::1/64"},
          std::tuple{server_, "k1", "2001:db8::3/64"}})
        ASSERT_TRUE(ip({"-n", ns, "-6", "addr", "add", global, "dev", dev, "nodad"}));
    const auto v4 = KillSwitchRules::build(QStringLiteral("192.0.2.1"), QStringLiteral("UDP"), 1194);
    const auto v6 = KillSwitchRules::build(QStringLiteral("2001:db8::1"), QStringLiteral("WireGuard"), 51820);
    // `echo` keeps its default of false here, which is the one thing that sets this host apart
    // from a dialled server.
    const auto service = KillSwitchRules::build(QList<KillSwitchEndpoint>{{"192.0.2.1", "TCP", 443}});
    ASSERT_TRUE(v4.ok() && v6.ok() && service.ok());
    // The sizes fill a 1500-byte link exactly: 1472 + 8 (ICMP) + 20 (IPv4), and 1452 + 8 + 40
    // (IPv6). "-M do" forbids fragmenting, so the whole packet must pass in one piece.
    const struct {
        const char *what;
        QString rules;
        QStringList ping; // from the client
        bool answered;
    } cases[] = {
        {"the dialled server", v4.value(), {"192.0.2.1"}, true},
        {"the dialled server, the link's largest unfragmented", v4.value(), {"-M", "do", "-s", "1472", "192.0.2.1"}, true},
        {"another host", v4.value(), {"192.0.2.3"}, false},
        {"the server's other family", v4.value(), {"-6", "2001:db8::1"}, false},
        {"the dialled server over IPv6", v6.value(), {"-6", "2001:db8::1"}, true},
        {"the dialled server over IPv6, the link's largest", v6.value(), {"-6", "-M", "do", "-s", "1452", "2001:db8::1"}, true},
        {"another IPv6 host", v6.value(), {"-6", "2001:db8::3"}, false},
        {"a service's host before the dial", service.value(), {"192.0.2.1"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(load(c.rules));
        EXPECT_EQ(pingFrom(client_, c.ping), c.answered);
    }

    // The last case left the service's rules loaded, so the dialled server's must come back first.
    ASSERT_TRUE(load(v4.value()));
    // The message that must arrive goes first: it shows that icmpArrives sees what passes, so the
    // two refusals after it carry weight.
    EXPECT_TRUE(icmpArrives(client_, server_, ICMP_ECHO, "192.0.2.1")) << "the probe's own message";
    EXPECT_FALSE(icmpArrives(client_, server_, ICMP_TIMESTAMP, "192.0.2.1")) << "a timestamp request";
    EXPECT_FALSE(icmpArrives(client_, server_, ICMP_ECHOREPLY, "192.0.2.1")) << "an echo reply out";
    EXPECT_FALSE(pingFrom(server_, {"192.0.2.2"})) << "the server's echo request into the client";
}

} // namespace
} // namespace vorlan::killswitch
