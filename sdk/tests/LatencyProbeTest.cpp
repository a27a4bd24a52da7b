// The latency probe on loopback: a listening port and a closed one both
// answer (a SYN-ACK, a reset), a port that answers nothing has no figure,
// and the pass keeps to its bounds on sockets and time.
#include "sdk/linux/inventory/LatencyProbe.h"
#include "sdk/linux/inventory/LatencyMeter.h"

#include <QTcpServer>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlan::sdk {
namespace {

using namespace std::chrono_literals;

// A loopback port that answers nothing: a listener whose accept queue is
// full (backlog 0 and one connection nobody accepts) drops every further
// SYN without a reply, as a filtered server does.
class SilentPort {
public:
    SilentPort() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr *>(&address), length);
        ::listen(listener_, 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(filler_, reinterpret_cast<sockaddr *>(&address), length);
    }
    ~SilentPort() {
        ::close(filler_);
        ::close(listener_);
    }
    quint16 port() const { return port_; }

private:
    int listener_ = -1, filler_ = -1;
    quint16 port_ = 0;
};

TEST(LatencyProbe, AnswersAreRoundTripsAndSilenceIsNone) {
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost));
    QTcpServer closed; // a port that was free a moment ago: nothing listens there now
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();
    SilentPort silent;
    const std::vector<ProbeTarget> targets{
        {QStringLiteral("127.0.0.1"), listening.serverPort()},
        {QStringLiteral("127.0.0.1"), closedPort},
        {QStringLiteral("::1"), closedPort},
        {QStringLiteral("not-an-address"), 443},
        {QStringLiteral("127.0.0.1"), 0},
        {QStringLiteral("127.0.0.1"), silent.port()},
    };
    ProbeOptions options;
    options.timeout = 300ms;
    const ProbePass pass = probeLatencies(targets, options);
    ASSERT_EQ(pass.roundTrips.size(), targets.size());
    EXPECT_TRUE(pass.roundTrips[0]);
    EXPECT_TRUE(pass.roundTrips[1]);
    EXPECT_LT(*pass.roundTrips[0], 100ms);
    // IPv6 loopback may be switched off; where it is there, a reset answers.
    EXPECT_FALSE(pass.roundTrips[3]);
    EXPECT_FALSE(pass.roundTrips[4]);
    EXPECT_FALSE(pass.roundTrips[5]);
}

TEST(LatencyProbe, KeepsToItsSocketsAndItsTime) {
    SilentPort port;
    std::vector<ProbeTarget> silent(40, ProbeTarget{QStringLiteral("127.0.0.1"), port.port()});
    ProbeOptions options;
    options.maxSockets = 8;
    options.timeout = 200ms;
    options.budget = 500ms;
    const auto started = std::chrono::steady_clock::now();
    const ProbePass pass = probeLatencies(silent, options);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LE(pass.peakSockets, 8);
    EXPECT_LT(took, 1500ms); // the budget, with room for a loaded machine
    for (const auto &trip : pass.roundTrips)
        EXPECT_FALSE(trip);

    // A cancel ends the pass at once.
    std::atomic<bool> cancel{true};
    EXPECT_EQ(probeLatencies(silent, options, &cancel).peakSockets, 0);
}

TEST(LatencyProbe, ProbePortIsTheServersTcpPortElseItsFirst) {
    KyrelDatacenters dc;
    EXPECT_EQ(probePort(dc), 443);
    dc.endpoints = {KyrelEndpoint{QStringLiteral("UDP"), 1194, std::nullopt, std::nullopt, {}, {}, {}, {}}};
    EXPECT_EQ(probePort(dc), 1194);
    dc.endpoints.append(KyrelEndpoint{QStringLiteral("TCP"), 8443, std::nullopt, std::nullopt, {}, {}, {}, {}});
    EXPECT_EQ(probePort(dc), 8443);
}

} // namespace
} // namespace vorlan::sdk
