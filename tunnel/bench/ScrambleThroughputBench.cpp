// iperf3 throughput in both directions, UDP and TCP transports, in alternating
// rounds of one run (each round starts at another setup and every other round
// goes backwards). Per transport, one openvpn server reached five ways:
//   plain        the tunnel program, straight to the server
//   bare         a plain openvpn client with the same profile, straight to the server, as it
//                comes (the program gives its openvpn no options of its own for packet sizes)
//   relays off   the tunnel program through a client relay and a server relay that transform nothing
//   relays on    the same two relays scrambling ("obfuscate")
//   in program   the tunnel program's own scrambling relay, to a server relay scrambling
// "relays on" over "relays off" is the cost of the transform alone (same path, same
// processes); "plain" over "bare" the cost of the tunnel program. CPU per Gbit counts the
// client side: the program and its openvpn (or bare openvpn) and the client relay.
#include "testing/vpnlab/LabBlackHole.h"
#include "testing/vpnlab/VpnLab.h"
#include "tunnel/bench/BareOpenVPN.h"
#include "tunnel/bench/IperfRun.h"
#include "tunnel/ManagementProtocol.h"
#include "tunnel/TunnelRouting.h"
#include "tunnel/tests/TunnelProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

using namespace vorlan;
using namespace vorlan::tunnel::bench;
using namespace std::chrono_literals;

namespace {

const QString kUser = QStringLiteral("bench");
const QString kPassword = QStringLiteral("bench-password");
const QString kKey = QStringLiteral("KEYvorlan");

enum class Path { Direct, Bare, Relays, ProgramRelay };

struct Setup {
    std::string name;
    bool tcp;
    Path path;
    bool scrambled = false;
    QByteArray bareOptions = {}; // Path::Bare: profile lines added to the bare client's (a candidate's)
};

// Packet-size options weighed against each other ("candidates"): throughput beside openvpn's
// default, and whether a large transfer passes a path that drops large packets silently.
const std::vector<std::pair<std::string, QByteArray>> kCandidates = {
    {"mtu-disc yes", "mtu-disc yes\n"},
    {"mssfix 1400 mtu", "mssfix 1400 mtu\n"},
    {"mssfix 1360 mtu", "mssfix 1360 mtu\n"},
    {"mssfix 1280 mtu", "mssfix 1280 mtu\n"},
};

// The options the tunnel program gives its openvpn, each added alone to bare openvpn
// ("options"): what one of them costs shows beside bare openvpn as it comes.
std::vector<std::pair<std::string, QByteArray>> programOptions() {
    const QByteArray mark = "mark " + QByteArray::number(tunnel::kTunnelFirewallMark) + "\n";
    // The program's whole list of suites is longer than a profile line may be; TLS 1.2 with
    // its first four (ECDSA and RSA) stands for it.
    const QByteArray tls = "tls-version-max 1.2\ntls-cipher " +
                           QByteArray(tunnel::management::kAESCBCCipherSuites).split(':').mid(0, 4).join(':') +
                           "\n";
    // A management interface nobody connects to: what its mere presence costs.
    const QByteArray management = "management 127.0.0.1 7505\n";
    return {{"mark", mark},
            {"persist-tun", "persist-tun\n"},
            {"tls 1.2 cbc", tls},
            {"management", management},
            {"all of these", mark + "persist-tun\n" + tls + management}};
}

const QByteArray kSameAgain = "# the same once more\n"; // changes nothing openvpn does

struct Mbits {
    double up = -1;         // client → server
    double down = -1;       // server → client
    double cpuSeconds = -1; // the client side's processes meanwhile
    double programCpuSeconds = -1; // the tunnel program alone (without its openvpn), where it runs
    bool connected = false;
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

double loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').first().toDouble() : -1;
}

// One relay process (scramble_server_relay) for one round; ended when it goes out of scope.
class Relay {
public:
    Relay(const QString &program, const QString &ns, const QStringList &arguments) {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral("ip"), QStringList{"netns", "exec", ns, program} + arguments);
        QByteArray output;
        QDeadlineTimer deadline(5000);
        while (process_.waitForStarted(1000) && !deadline.hasExpired() && process_.state() == QProcess::Running) {
            process_.waitForReadyRead(100);
            output += process_.readAll();
            if (output.contains("ready")) {
                ready_ = true;
                return;
            }
        }
        std::fprintf(stderr, "relay %s: not ready\n%s\n", qPrintable(arguments.join(' ')), output.constData());
    }
    ~Relay() {
        process_.terminate();
        if (!process_.waitForFinished(3000)) process_.kill();
        process_.waitForFinished(1000);
    }
    bool ready() const { return ready_; }
    qint64 pid() const { return process_.processId(); } // "ip netns exec" runs the relay in its place

private:
    QProcess process_;
    bool ready_ = false;
};

struct Bench {
    testing::VpnLab &lab;
    QString program;
    QString relayProgram;
    int seconds;
    testing::VpnLabServer udpServer{1194, QStringLiteral("10.91.0"), false};
    testing::VpnLabServer tcpServer{1195, QStringLiteral("10.93.0"), false};
    quint16 nextPort = 2400; // a fresh pair of relay ports every round
    int blackHoleBytes = 0;  // > 0: 2 MB transfers over a path dropping larger packets, no throughput

    const testing::VpnLabServer &server(const Setup &s) const { return s.tcp ? tcpServer : udpServer; }

    // `programPid`: the tunnel program's, whose own share is also counted apart.
    Mbits bothWays(const Setup &setup, std::vector<qint64> clientPids, qint64 programPid = 0) {
        const auto cpu = [&] {
            double total = 0;
            for (qint64 pid : clientPids) {
                const double seconds = processTreeCpuSeconds(pid);
                if (seconds < 0) return -1.0;
                total += seconds;
            }
            return total;
        };
        const double before = cpu();
        const double programBefore = programPid ? processCpuSeconds(programPid) : -1;
        const QString address = server(setup).tunnelAddress();
        if (blackHoleBytes > 0) {
            Mbits transfers{testing::timedTransfer(lab, address, 2, false, 20s),
                            testing::timedTransfer(lab, address, 2, true, 20s)};
            transfers.connected = true;
            return transfers;
        }
        Mbits mbits{iperf(lab, address, seconds, false), iperf(lab, address, seconds, true)};
        mbits.connected = true;
        const double after = cpu();
        if (before >= 0 && after >= 0) mbits.cpuSeconds = after - before;
        if (const double programAfter = programPid ? processCpuSeconds(programPid) : -1;
            programBefore >= 0 && programAfter >= 0)
            mbits.programCpuSeconds = programAfter - programBefore;
        return mbits;
    }

    Mbits run(const Setup &setup) {
        testing::VpnLabTransport transport;
        transport.tcp = setup.tcp;
        const QByteArray direct = lab.clientProfile(server(setup), transport);
        std::optional<testing::LabBlackHole> blackHole;
        if (blackHoleBytes > 0) blackHole.emplace(lab, blackHoleBytes);
        if (setup.path == Path::Bare) {
            BareOpenVPN openvpn(lab, direct + setup.bareOptions, kUser, kPassword);
            if (openvpn.start() < 0) {
                std::fprintf(stderr, "%s: no connection\n", setup.name.c_str());
                return {};
            }
            return bothWays(setup, {openvpn.pid()});
        }
        QByteArray profile = direct;
        std::unique_ptr<Relay> serverRelay, clientRelay;
        if (setup.path != Path::Direct) {
            const QStringList method = setup.scrambled ? QStringList{QStringLiteral("obfuscate"), kKey}
                                                       : QStringList{QStringLiteral("none")};
            const QString kind = setup.tcp ? QStringLiteral("tcp") : QStringLiteral("udp");
            const QString wan = QString::fromLatin1(testing::VpnLab::kServerWanAddress);
            const QString serverPort = QString::number(nextPort++);
            serverRelay = std::make_unique<Relay>(
                relayProgram, lab.serverNamespace(),
                QStringList{wan, serverPort, wan, QString::number(server(setup).port), kind} + method);
            if (!serverRelay->ready()) return {};
            const QByteArray remote = "remote " + wan.toLatin1() + " " + QByteArray::number(server(setup).port) + "\n";
            if (setup.path == Path::Relays) {
                const QString clientPort = QString::number(nextPort++);
                clientRelay = std::make_unique<Relay>(
                    relayProgram, lab.clientNamespace(),
                    QStringList{"--client", "127.0.0.1", clientPort, wan, serverPort, kind} + method);
                if (!clientRelay->ready()) return {};
                profile.replace(remote, "remote 127.0.0.1 " + clientPort.toLatin1() + "\n");
            } else {
                profile.replace(remote, "remote " + wan.toLatin1() + " " + serverPort.toLatin1() + "\n");
                profile += "scramble obfuscate " + kKey.toUtf8() + "\n";
            }
        }
        tunnel::testing::TunnelProcess tunnel;
        if (!tunnel.start(lab.clientNamespace(), program)) return {};
        tunnel.send(tunnel::testing::startMessage(profile, kUser, kPassword, 20));
        const auto done = tunnel.waitFor(QStringLiteral("startCompleted"), 25s);
        Mbits mbits;
        if (done && !done->contains(QStringLiteral("error"))) {
            std::vector<qint64> pids{tunnel.pid()};
            if (clientRelay) pids.push_back(clientRelay->pid());
            mbits = bothWays(setup, pids, tunnel.pid());
        } else {
            std::fprintf(stderr, "%s: no connection\n%s\n", setup.name.c_str(),
                         qPrintable(tunnel.allLogs().right(2000)));
        }
        tunnel.send({{QStringLiteral("type"), QStringLiteral("stop")}});
        tunnel.waitForExit(5s);
        waitForNoTun(lab);
        return mbits;
    }
};

// CPU seconds per Gbit carried both ways, or -1.
double cpuPerGbit(const Mbits &m, int seconds) {
    if (m.up <= 0 || m.down <= 0 || m.cpuSeconds < 0) return -1;
    return m.cpuSeconds / ((m.up + m.down) * seconds / 1000);
}

// min/median/max of the positive values (failed rounds left out).
void printSpread(const char *what, std::vector<double> values, const char *unit, int decimals = 1) {
    std::erase_if(values, [](double v) { return v <= 0; });
    std::sort(values.begin(), values.end());
    if (values.empty()) {
        std::printf(" %s -", what);
        return;
    }
    std::printf(" %s %.*f/%.*f/%.*f%s", what, decimals, values.front(), decimals, values[values.size() / 2],
                decimals, values.back(), unit);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s TUNNEL_PROGRAM RELAY_PROGRAM [ROUNDS] [SECONDS] [udp|tcp|both] "
                     "[all|bare|scramble|candidates|options]\n",
                     argv[0]);
        return 2;
    }
    const int rounds = argc > 3 ? std::max(1, atoi(argv[3])) : 3;
    const int seconds = argc > 4 ? std::max(1, atoi(argv[4])) : 3;
    const std::string transports = argc > 5 ? argv[5] : "both";
    const std::string which = argc > 6 ? argv[6] : "all";
    if (const QString reason = testing::VpnLab::unavailableReason(); !reason.isEmpty()) {
        std::fprintf(stderr, "cannot run: %s\n", qPrintable(reason));
        return 1;
    }
    auto lab = testing::VpnLab::create({{kUser, kPassword}});
    if (!lab) {
        std::fprintf(stderr, "lab: %s\n", qPrintable(lab.error().message));
        return 1;
    }
    Bench bench{*lab.value(), QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), seconds};

    // Setups of one transport in a fixed layout: plain, bare, relays off, relays on, in program.
    std::vector<Setup> setups;
    for (const bool tcp : {false, true}) {
        if (transports == (tcp ? "udp" : "tcp")) continue;
        testing::VpnLabTransport transport;
        transport.tcp = tcp;
        if (Status started = bench.lab.startServer(bench.server({"", tcp, Path::Direct}), transport); !started) {
            std::fprintf(stderr, "server: %s\n", qPrintable(started.error().message));
            return 1;
        }
        if (which != "scramble")
            setups.insert(setups.end(), {{tcp ? "tcp plain" : "udp plain", tcp, Path::Direct},
                                         {tcp ? "tcp bare" : "udp bare", tcp, Path::Bare}});
        // The same bare openvpn once more: its ratio to the first is what the machine's noise
        // alone makes of a ratio, the floor the goal ratios are read against.
        if (which == "bare" || which == "options")
            setups.push_back({tcp ? "tcp bare again" : "udp bare again", tcp, Path::Bare, false, kSameAgain});
        if (which == "candidates" || which == "options")
            for (const auto &[name, lines] : which == "options" ? programOptions() : kCandidates)
                setups.push_back({(tcp ? "tcp bare " : "udp bare ") + name, tcp, Path::Bare, false, lines});
        if (which != "bare" && which != "candidates" && which != "options")
            setups.insert(setups.end(), {{tcp ? "tcp relays off" : "udp relays off", tcp, Path::Relays, false},
                                         {tcp ? "tcp relays on" : "udp relays on", tcp, Path::Relays, true},
                                         {tcp ? "tcp in program" : "udp in program", tcp, Path::ProgramRelay, true}});
    }
    const std::size_t count = setups.size();
    std::vector<std::vector<double>> up(count), down(count), cpu(count), programCpu(count);
    std::vector<double> loads;
    std::vector<int> failed(count);
    for (int round = 0; round < rounds; ++round) {
        loads.push_back(loadAverage());
        for (std::size_t k = 0; k < count; ++k) {
            // Every other round runs the one before it backwards, so each setup runs as often
            // before another as after it (with two setups, too); each pair of rounds starts at
            // another setup. Load drifting during a run favours no setup.
            const std::size_t base = std::size_t(round - round % 2);
            const std::size_t i = (round % 2 ? base + count - 1 - k : base + k) % count;
            const long long clientDropsBefore = udpBufferDrops(bench.lab, bench.lab.clientNamespace());
            const long long serverDropsBefore = udpBufferDrops(bench.lab, bench.lab.serverNamespace());
            const Mbits mbits = bench.run(setups[i]);
            const bool ok = mbits.up > 0 && mbits.down > 0;
            Mbits programAlone = mbits;
            programAlone.cpuSeconds = mbits.programCpuSeconds;
            const QString programShare =
                mbits.programCpuSeconds >= 0
                    ? QStringLiteral(" (program itself %1)").arg(cpuPerGbit(programAlone, seconds), 0, 'f', 3)
                    : QString();
            std::printf("round %d  %-28s up %8.1f  down %8.1f Mbit/s  CPU %.3f s/Gbit%s  udp buffer drops: client "
                        "%lld server %lld  load %.1f%s\n",
                        round + 1, setups[i].name.c_str(), mbits.up, mbits.down, cpuPerGbit(mbits, seconds),
                        qPrintable(programShare),
                        udpBufferDrops(bench.lab, bench.lab.clientNamespace()) - clientDropsBefore,
                        udpBufferDrops(bench.lab, bench.lab.serverNamespace()) - serverDropsBefore, loadAverage(),
                        ok ? "" : "  FAILED (no transfer one way or both)");
            std::fflush(stdout);
            failed[i] += ok ? 0 : 1;
            up[i].push_back(mbits.up); // -1 when it failed: rounds stay aligned for the ratios
            down[i].push_back(mbits.down);
            cpu[i].push_back(cpuPerGbit(mbits, seconds));
            programCpu[i].push_back(cpuPerGbit(programAlone, seconds));
        }
    }
    loads.push_back(loadAverage());

    std::printf("\n%d rounds of %d s each way (iperf3 through the tunnel; up = client → server), min/median/max:\n",
                rounds, seconds);
    printSpread("load average (1 min) at round starts and the end:", loads, "\n");
    for (std::size_t i = 0; i < count; ++i) {
        std::printf("%-28s", setups[i].name.c_str());
        printSpread("up", up[i], " Mbit/s ");
        printSpread("down", down[i], " Mbit/s ");
        printSpread("CPU", cpu[i], " s/Gbit", 3);
        if (setups[i].path != Path::Bare)
            printSpread(" program itself", programCpu[i], " s/Gbit", 3);
        if (failed[i]) std::printf("  (%d of %d rounds failed)", failed[i], rounds);
        std::printf("\n");
    }
    std::printf("\nper-round ratios, min/median/max:\n");
    const auto find = [&](bool tcp, Path path, bool scrambled) -> int {
        for (std::size_t i = 0; i < count; ++i)
            if (setups[i].tcp == tcp && setups[i].path == path && setups[i].scrambled == scrambled) return int(i);
        return -1;
    };
    const auto ratios = [&](const std::string &what, int a, int b, bool withCpu, const char *goal) {
        if (a < 0 || b < 0) return;
        printRatios((what + " up" + goal).c_str(), up[a], up[b]);
        printRatios((what + " down" + goal).c_str(), down[a], down[b]);
        if (withCpu) printRatios((what + " CPU per Gbit" + (*goal ? " (goal <= 1.05)" : "")).c_str(), cpu[a], cpu[b]);
    };
    for (const bool tcp : {false, true}) {
        const std::string proto = tcp ? "tcp" : "udp";
        ratios(proto + " tunnel program/bare openvpn as it comes", find(tcp, Path::Direct, false),
               find(tcp, Path::Bare, false), true, " (goal >= 0.95)");
        ratios(proto + " scrambled/not, same relays", find(tcp, Path::Relays, true), find(tcp, Path::Relays, false),
               true, " (goal >= 0.95)");
        ratios(proto + " scrambling in the program/in a relay", find(tcp, Path::ProgramRelay, true),
               find(tcp, Path::Relays, true), false, "");
        ratios(proto + " relays off/plain", find(tcp, Path::Relays, false), find(tcp, Path::Direct, false), false,
               "");
        for (std::size_t i = 0; i < count; ++i)
            if (setups[i].tcp == tcp && !setups[i].bareOptions.isEmpty())
                ratios(setups[i].name + "/bare openvpn as it comes", int(i), find(tcp, Path::Bare, false), true, "");
    }
    if (which == "candidates") {
        // Pass or stall, once per setup: the outcome does not vary from round to round.
        bench.blackHoleBytes = 1400;
        std::printf("\n2 MB both ways over a path that drops every packet over %d bytes silently:\n",
                    bench.blackHoleBytes);
        for (const Setup &setup : setups) {
            const Mbits mbits = bench.run(setup);
            const auto outcome = [](double mbit) {
                return mbit > 0 ? QStringLiteral("passes (%1 Mbit/s)").arg(mbit, 0, 'f', 1) : QStringLiteral("stalls");
            };
            if (mbits.connected)
                std::printf("%-28s up %s, down %s\n", setup.name.c_str(), qPrintable(outcome(mbits.up)),
                            qPrintable(outcome(mbits.down)));
            else
                std::printf("%-28s no connection\n", setup.name.c_str());
            std::fflush(stdout);
        }
    }
    return std::count_if(failed.begin(), failed.end(), [](int f) { return f > 0; }) ? 1 : 0;
}
