// iperf3 throughput through the tunnel program with and without scrambling,
// same namespaces, alternating rounds in one run; prints the medians and the
// ratio scrambled / plain for UDP and TCP transports. The scrambled path has
// the server's relay in front of openvpn as well.
#include "testing/vpnlab/VpnLab.h"
#include "tunnel/tests/TunnelProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <algorithm>
#include <cstdio>

using namespace vorlan;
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
};

// Mbit/s received by the server, or -1.
double throughput(const testing::VpnLab &lab, const Setup &setup, const QString &program, int seconds) {
    tunnel::testing::TunnelProcess tunnel;
    if (!tunnel.start(lab.clientNamespace(), program)) return -1;
    tunnel.send(tunnel::testing::startMessage(
        lab.clientProfile(setup.server, setup.transport) + setup.extraProfile, kUser, kPassword, 20));
    const auto done = tunnel.waitFor(QStringLiteral("startCompleted"), 25s);
    double mbits = -1;
    if (done && !done->contains(QStringLiteral("error"))) {
        QProcess server;
        server.start(QStringLiteral("ip"), {"netns", "exec", lab.serverNamespace(), "iperf3", "-s", "-1",
                                            "-B", setup.server.tunnelAddress(), "-p", "5298"});
        server.waitForStarted(3000);
        testing::LabCommandResult run;
        for (int attempt = 0; attempt < 20 && !run.ok(); ++attempt) {
            QThread::msleep(100);
            run = lab.runIn(lab.clientNamespace(),
                            {"iperf3", "-c", setup.server.tunnelAddress(), "-p", "5298", "-t",
                             QString::number(seconds), "-J"},
                            std::chrono::seconds(seconds + 15));
        }
        server.kill();
        server.waitForFinished(2000);
        if (run.ok())
            mbits = QJsonDocument::fromJson(run.output.mid(run.output.indexOf('{')))
                        .object()[QStringLiteral("end")][QStringLiteral("sum_received")]
                                 [QStringLiteral("bits_per_second")]
                        .toDouble() /
                    1e6;
    } else {
        std::fprintf(stderr, "%s: no connection\n%s\n", setup.name, qPrintable(tunnel.allLogs().right(2000)));
    }
    tunnel.send({{QStringLiteral("type"), QStringLiteral("stop")}});
    tunnel.waitForExit(5s);
    QDeadlineTimer deadline(5000);
    while (lab.runIn(lab.clientNamespace(), {"ip", "link", "show", "type", "tun"}).output.contains("tun") &&
           !deadline.hasExpired())
        QThread::msleep(20);
    return mbits;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TUNNEL_PROGRAM SERVER_RELAY_PROGRAM [ROUNDS] [SECONDS]\n", argv[0]);
        return 2;
    }
    const QString program = QString::fromLocal8Bit(argv[1]);
    const QString relayProgram = QString::fromLocal8Bit(argv[2]);
    const int rounds = argc > 3 ? std::max(1, atoi(argv[3])) : 3;
    const int seconds = argc > 4 ? std::max(1, atoi(argv[4])) : 3;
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
    const std::vector<Setup> setups = {
        {"udp plain", {1194, QStringLiteral("10.91.0"), false}, {}, {}},
        {"udp scrambled", {1196, QStringLiteral("10.94.0"), false}, relayed(false, 2196), line},
        {"tcp plain", {1195, QStringLiteral("10.93.0"), false}, tcp, {}},
        {"tcp scrambled", {1197, QStringLiteral("10.95.0"), false}, relayed(true, 2197), line},
    };
    for (const Setup &s : setups)
        if (Status started = lab.value()->startServer(s.server, s.transport); !started) {
            std::fprintf(stderr, "%s: %s\n", s.name, qPrintable(started.error().message));
            return 1;
        }
    std::vector<std::vector<double>> results(setups.size());
    for (int round = 0; round < rounds; ++round)
        for (std::size_t i = 0; i < setups.size(); ++i) {
            const double mbits = throughput(*lab.value(), setups[i], program, seconds);
            std::printf("round %d  %-14s %8.1f Mbit/s\n", round + 1, setups[i].name, mbits);
            std::fflush(stdout);
            if (mbits > 0) results[i].push_back(mbits);
        }
    std::printf("\nmedian of %d rounds of %d s (iperf3, client → server through the tunnel)\n", rounds,
                seconds);
    for (std::size_t i = 0; i < setups.size(); ++i)
        std::printf("%-14s %8.1f Mbit/s\n", setups[i].name, median(results[i]));
    for (std::size_t i = 0; i + 1 < setups.size(); i += 2) {
        const double plain = median(results[i]), scrambled = median(results[i + 1]);
        std::printf("ratio %s scrambled/plain: %.3f (goal >= 0.9)\n", i == 0 ? "udp" : "tcp",
                    plain > 0 && scrambled > 0 ? scrambled / plain : 0.0);
    }
    return 0;
}
