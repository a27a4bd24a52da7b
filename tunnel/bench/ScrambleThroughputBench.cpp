// iperf3 throughput in both directions through the tunnel program with and
// without scrambling, and through a bare openvpn client with the plain
// profile; same namespaces, alternating rounds in one run (every other round
// in reverse order). Prints the medians and the ratios scrambled / plain and
// tunnel program / bare openvpn for UDP and TCP transports. The scrambled path
// has the server's relay in front of openvpn as well.
#include "testing/vpnlab/VpnLab.h"
#include "tunnel/bench/BareOpenVPN.h"
#include "tunnel/bench/IperfRun.h"
#include "tunnel/tests/TunnelProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <algorithm>
#include <string>
#include <cstdio>

using namespace vorlan;
using namespace vorlan::tunnel::bench;
using namespace std::chrono_literals;

namespace {

const QString kUser = QStringLiteral("bench");
const QString kPassword = QStringLiteral("bench-password");
const QString kKey = QStringLiteral("KEYvorlan");

struct Setup {
    const char *name;
    testing::VpnLabServer server;
    testing::VpnLabTransport transport;
    QByteArray extraProfile;
    bool bare = false; // a plain openvpn client instead of the tunnel program
};

struct Mbits {
    double up = -1;   // client → server
    double down = -1; // server → client
    double cpuSeconds = -1; // the client side's processes (program and its openvpn, or bare openvpn) meanwhile
};

// UDP datagrams dropped for a full receive or send buffer in a namespace so far.
long long udpBufferDrops(const testing::VpnLab &lab, const QString &ns) {
    const auto snmp = lab.runIn(ns, {"cat", "/proc/net/snmp"});
    QList<QByteArray> names, values;
    for (const QByteArray &line : snmp.output.split('\n'))
        if (line.startsWith("Udp: ")) (names.isEmpty() ? names : values) = line.simplified().split(' ');
    long long drops = 0;
    for (int i = 0; i < names.size() && i < values.size(); ++i)
        if (names[i] == "RcvbufErrors" || names[i] == "SndbufErrors") drops += values[i].toLongLong();
    return drops;
}

Mbits bothWays(const testing::VpnLab &lab, const Setup &setup, int seconds, qint64 clientPid) {
    const double cpuBefore = tunnel::bench::processTreeCpuSeconds(clientPid);
    Mbits mbits{iperf(lab, setup.server.tunnelAddress(), seconds, false),
                iperf(lab, setup.server.tunnelAddress(), seconds, true)};
    const double cpuAfter = tunnel::bench::processTreeCpuSeconds(clientPid);
    if (cpuBefore >= 0 && cpuAfter >= 0) mbits.cpuSeconds = cpuAfter - cpuBefore;
    return mbits;
}

// CPU seconds per Gbit carried both ways, or -1.
double cpuPerGbit(const Mbits &m, int seconds) {
    if (m.up <= 0 || m.down <= 0 || m.cpuSeconds < 0) return -1;
    return m.cpuSeconds / ((m.up + m.down) * seconds / 1000);
}

Mbits throughput(const testing::VpnLab &lab, const Setup &setup, const QString &program, int seconds) {
    const QByteArray profile = lab.clientProfile(setup.server, setup.transport) + setup.extraProfile;
    if (setup.bare) {
        tunnel::bench::BareOpenVPN openvpn(lab, profile, kUser, kPassword);
        if (openvpn.start() < 0) {
            std::fprintf(stderr, "%s: no connection\n", setup.name);
            return {};
        }
        return bothWays(lab, setup, seconds, openvpn.pid());
    }
    tunnel::testing::TunnelProcess tunnel;
    if (!tunnel.start(lab.clientNamespace(), program)) return {};
    tunnel.send(tunnel::testing::startMessage(profile, kUser, kPassword, 20));
    const auto done = tunnel.waitFor(QStringLiteral("startCompleted"), 25s);
    Mbits mbits;
    if (done && !done->contains(QStringLiteral("error")))
        mbits = bothWays(lab, setup, seconds, tunnel.pid());
    else
        std::fprintf(stderr, "%s: no connection\n%s\n", setup.name, qPrintable(tunnel.allLogs().right(2000)));
    tunnel.send({{QStringLiteral("type"), QStringLiteral("stop")}});
    tunnel.waitForExit(5s);
    tunnel::bench::waitForNoTun(lab);
    return mbits;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TUNNEL_PROGRAM SERVER_RELAY_PROGRAM [ROUNDS] [SECONDS] [udp|tcp|both]\n",
                     argv[0]);
        return 2;
    }
    const QString program = QString::fromLocal8Bit(argv[1]);
    const QString relayProgram = QString::fromLocal8Bit(argv[2]);
    const int rounds = argc > 3 ? std::max(1, atoi(argv[3])) : 3;
    const int seconds = argc > 4 ? std::max(1, atoi(argv[4])) : 3;
    const std::string transports = argc > 5 ? argv[5] : "both";
    if (const QString reason = testing::VpnLab::unavailableReason(); !reason.isEmpty()) {
        std::fprintf(stderr, "cannot run: %s\n", qPrintable(reason));
        return 1;
    }
    auto lab = testing::VpnLab::create({{kUser, kPassword}});
    if (!lab) {
        std::fprintf(stderr, "lab: %s\n", qPrintable(lab.error().message));
        return 1;
    }
    auto relayed = [&](bool tcp, quint16 port) {
        testing::VpnLabTransport t;
        t.tcp = tcp;
        t.relayProgram = relayProgram;
        t.relayPort = port;
        t.scramble = {QStringLiteral("obfuscate"), kKey};
        return t;
    };
    testing::VpnLabTransport tcp;
    tcp.tcp = true;
    const QByteArray line = "scramble obfuscate " + kKey.toUtf8() + "\n";
    std::vector<Setup> setups;
    if (transports != "tcp")
        setups.insert(setups.end(),
                      {
                          {"udp plain", {1194, QStringLiteral("10.91.0"), false}, {}, {}},
                          {"udp scrambled", {1196, QStringLiteral("10.94.0"), false}, relayed(false, 2196), line},
                          {"udp bare", {1194, QStringLiteral("10.91.0"), false}, {}, {}, true},
                      });
    if (transports != "udp")
        setups.insert(setups.end(),
                      {
                          {"tcp plain", {1195, QStringLiteral("10.93.0"), false}, tcp, {}},
                          {"tcp scrambled", {1197, QStringLiteral("10.95.0"), false}, relayed(true, 2197), line},
                          {"tcp bare", {1195, QStringLiteral("10.93.0"), false}, tcp, {}, true},
                      });
    for (const Setup &s : setups)
        if (Status started = s.bare ? Status(Ok{}) : lab.value()->startServer(s.server, s.transport); !started) {
            std::fprintf(stderr, "%s: %s\n", s.name, qPrintable(started.error().message));
            return 1;
        }
    std::vector<std::vector<double>> up(setups.size()), down(setups.size()), cpu(setups.size());
    std::vector<int> failed(setups.size());
    for (int round = 0; round < rounds; ++round)
        for (std::size_t k = 0; k < setups.size(); ++k) {
            // Every other round runs the setups backwards, so a machine getting busier or
            // quieter during a run does not favour the setup that always comes first.
            const std::size_t i = round % 2 ? setups.size() - 1 - k : k;
            const long long clientDropsBefore = udpBufferDrops(*lab.value(), lab.value()->clientNamespace());
            const long long serverDropsBefore = udpBufferDrops(*lab.value(), lab.value()->serverNamespace());
            const Mbits mbits = throughput(*lab.value(), setups[i], program, seconds);
            const bool ok = mbits.up > 0 && mbits.down > 0;
            std::printf("round %d  %-14s up %8.1f  down %8.1f Mbit/s  CPU %.2f s/Gbit  udp buffer drops: client %lld "
                        "server %lld%s\n",
                        round + 1, setups[i].name, mbits.up, mbits.down, cpuPerGbit(mbits, seconds),
                        udpBufferDrops(*lab.value(), lab.value()->clientNamespace()) - clientDropsBefore,
                        udpBufferDrops(*lab.value(), lab.value()->serverNamespace()) - serverDropsBefore,
                        ok ? "" : "  FAILED (no transfer one way or both)");
            std::fflush(stdout);
            failed[i] += ok ? 0 : 1;
            up[i].push_back(mbits.up); // -1 when it failed: rounds stay aligned for the ratios
            down[i].push_back(mbits.down);
            cpu[i].push_back(cpuPerGbit(mbits, seconds));
        }
    std::printf("\nmedian of %d rounds of %d s each way (iperf3 through the tunnel; up = client → server)\n",
                rounds, seconds);
    for (std::size_t i = 0; i < setups.size(); ++i)
        std::printf("%-14s up %8.1f  down %8.1f Mbit/s  CPU %.2f s/Gbit%s\n", setups[i].name, median(up[i]),
                    median(down[i]), median(cpu[i]),
                    failed[i] ? qPrintable(QStringLiteral("  (%1 of %2 rounds failed)").arg(failed[i]).arg(rounds))
                              : "");
    std::printf("\nper-round ratios, min/median/max:\n");
    for (std::size_t i = 0; i + 2 < setups.size(); i += 3) {
        const std::string proto = setups[i].name[0] == 'u' ? "udp" : "tcp";
        printRatios((proto + " scrambled/plain up (goal >= 0.95)").c_str(), up[i + 1], up[i]);
        printRatios((proto + " scrambled/plain down (goal >= 0.95)").c_str(), down[i + 1], down[i]);
        printRatios((proto + " tunnel program/bare openvpn up (goal >= 0.95)").c_str(), up[i], up[i + 2]);
        printRatios((proto + " tunnel program/bare openvpn down (goal >= 0.95)").c_str(), down[i], down[i + 2]);
        printRatios((proto + " tunnel program/bare openvpn CPU per Gbit (goal <= 1.05)").c_str(), cpu[i], cpu[i + 2]);
    }
    return std::count_if(failed.begin(), failed.end(), [](int f) { return f > 0; }) ? 1 : 0;
}
