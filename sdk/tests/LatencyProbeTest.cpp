// The latency probe on loopback: a listening port and a closed one both
// answer (a SYN-ACK, a reset), a port that answers nothing has no figure,
// and the pass keeps to its bounds on sockets and time.
#include "sdk/linux/inventory/LatencyProbe.h"
#include "sdk/linux/inventory/LatencyMeter.h"

#include <QEventLoop>
#include <QTcpServer>
#include <QTimer>
#include <cstdlib>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vorlan::sdk {
namespace {

using namespace std::chrono_literals;

// A loopback port that answers nothing: a listener whose accept queue is
// full (backlog 0 and one connection nobody accepts) drops every further
// SYN without a reply, as a filtered server does.
class SilentPort {
public:
    // `address`: where it listens (host order); its full queue is filled through loopback.
    explicit SilentPort(in_addr_t address_ = INADDR_LOOPBACK) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(address_);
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

// Runs `work` on a thread of its own in a network namespace of its own, whose
// loopback is up and also holds 198.18.0.0/16: addresses that count as remote
// servers and answer at once. Empty, or why it cannot be made.
std::string inPrivateNetwork(const std::function<void()> &work) {
    std::string why;
    std::thread([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            why = "needs root for a network namespace of its own";
            return;
        }
        if (std::system("ip link set lo up && ip addr add 198.18.0.0/16 dev lo") != 0) {
            why = "could not set up the namespace's loopback";
            return;
        }
        work();
    }).join();
    return why;
}

KyrelDatacenters datacenter(const QString &ip, quint16 port) {
    KyrelDatacenters dc;
    dc.ip = ip;
    dc.endpoints = {KyrelEndpoint{QStringLiteral("TCP"), port, std::nullopt, std::nullopt, {}, {}, {}, {}}};
    return dc;
}

// One pass of the meter over `cities`, waited for on this thread.
QList<KyrelCity> measurePass(LatencyMeter &meter, const QList<KyrelCity> &cities) {
    QList<QList<KyrelDatacenters>> rows;
    for (const KyrelCity &city : cities)
        rows.append(city.data_centers.value_or(QList<KyrelDatacenters>{}));
    QEventLoop loop;
    QTimer::singleShot(20s, &loop, &QEventLoop::quit);
    meter.measure(rows, 15s, [&] { loop.quit(); });
    loop.exec();
    return meter.measured(cities, 15s);
}

// A list longer than one pass's budget: the rows at its top get a figure
// first (one data centre each before any row's second), what the pass did
// not reach stays unmeasured (it sorts ahead of the unreachable ones and the
// next pass measures it), and addresses that are no server's (unspecified,
// loopback in any spelling, multicast, broadcast) are never probed.
TEST(LatencyMeter, AVeryLongListIsMeasuredTopFirstAndUnmeasuredIsNotUnreachable) {
    const std::string why = inPrivateNetwork([] {
        SilentPort silent(INADDR_ANY); // every local address's port answers nothing
        QTcpServer closed;             // a port nothing listens on: answered by a reset
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
        const quint16 answering = closed.serverPort();
        closed.close();

        QList<KyrelCity> cities;
        const QString notServers[] = {"127.0.0.1", "127.1",     "0x7f.0.0.1", "2130706433", "0.0.0.0",  "::",
                                      "::1",       "::ffff:127.0.0.1", "224.0.0.1", "255.255.255.255", "ff02::1"};
        qint64 id = 0;
        for (const QString &address : notServers) {
            KyrelCity city;
            city.cityId = ++id;
            city.name = address;
            city.data_centers = QList<KyrelDatacenters>{datacenter(address, answering)};
            cities.append(city);
        }
        // Six cities of four silent servers each; the last city's first server answers.
        for (int c = 0; c < 6; ++c) {
            KyrelCity city;
            city.cityId = ++id;
            city.name = QStringLiteral("city %1").arg(c);
            QList<KyrelDatacenters> dcs;
            for (int d = 0; d < 4; ++d)
                dcs.append(datacenter(QStringLiteral("198.18.%1.%2").arg(d + 1).arg(c + 1),
                                      c == 5 && d == 0 ? answering : silent.port()));
            city.data_centers = dcs;
            cities.append(city);
        }
        ProbeOptions options;
        options.maxSockets = 4;
        options.timeout = 500ms;
        options.budget = 1200ms; // about twelve probes: fewer than the list's 24 servers
        LatencyMeter meter(nullptr, options);

        const QList<KyrelCity> first = measurePass(meter, cities);
        ASSERT_EQ(first.size(), cities.size());
        EXPECT_EQ(first.front().name, QStringLiteral("city 5")) << "the answering server listed last";
        EXPECT_GT(first.front().latency, 0);
        EXPECT_LT(first.front().latency, 1000);
        int unmeasured = 0;
        for (const KyrelCity &city : first) {
            SCOPED_TRACE(city.name.value_or(QString()).toStdString());
            const auto dcs = city.data_centers.value_or(QList<KyrelDatacenters>{});
            if (!city.name->startsWith(QLatin1String("city"))) {
                EXPECT_EQ(city.latency, kUnreachableLatency) << "probed";
                continue;
            }
            // Unreachable only when every server of it was asked and kept silent.
            bool anyUnmeasured = false;
            for (const KyrelDatacenters &dc : dcs) {
                anyUnmeasured |= dc.latency == 0;
                unmeasured += dc.latency == 0;
            }
            if (city.latency == kUnreachableLatency) EXPECT_FALSE(anyUnmeasured);
            if (anyUnmeasured && city.name != QStringLiteral("city 5")) EXPECT_EQ(city.latency, 0);
        }
        EXPECT_GT(unmeasured, 0) << "servers the pass never reached were taken as unreachable";
        // The not-servers go last, after every city.
        for (qsizetype i = 0; i + 1 < first.size(); ++i)
            if (!first[i].name->startsWith(QLatin1String("city")))
                EXPECT_FALSE(first[i + 1].name->startsWith(QLatin1String("city"))) << first[i].name->toStdString();

        // The next pass asks what the first did not reach.
        const QList<KyrelCity> second = measurePass(meter, cities);
        int stillUnmeasured = 0;
        for (const KyrelCity &city : second)
            for (const KyrelDatacenters &dc : city.data_centers.value_or(QList<KyrelDatacenters>{}))
                stillUnmeasured += dc.latency == 0;
        EXPECT_LT(stillUnmeasured, unmeasured);
    });
    if (!why.empty()) GTEST_SKIP() << why;
}

} // namespace
} // namespace vorlan::sdk
