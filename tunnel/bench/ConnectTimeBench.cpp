// Time from start to "connected": the tunnel program against a bare openvpn
// client, same server, same namespaces, alternating rounds in one run.
#include "testing/vpnlab/VpnLab.h"
#include "tunnel/bench/BareOpenVPN.h"
#include "tunnel/tests/TunnelProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

using namespace vorlan;
using namespace std::chrono_literals;

namespace {

const QString kUser = QStringLiteral("bench");
const QString kPassword = QStringLiteral("bench-password");

// Milliseconds to the start completion, or -1.
double tunnelProgram(const testing::VpnLab &lab, const QByteArray &profile, const QString &program) {
    tunnel::testing::TunnelProcess tunnel;
    QElapsedTimer clock;
    clock.start();
    if (!tunnel.start(lab.clientNamespace(), program)) return -1;
    tunnel.send(tunnel::testing::startMessage(profile, kUser, kPassword));
    const auto done = tunnel.waitFor(QStringLiteral("startCompleted"), 20s);
    const double ms = clock.nsecsElapsed() / 1e6;
    const bool ok = done && !done->contains(QStringLiteral("error"));
    tunnel.send({{QStringLiteral("type"), QStringLiteral("stop")}});
    tunnel.waitForExit(5s);
    tunnel::bench::waitForNoTun(lab);
    return ok ? ms : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: %s TUNNEL_PROGRAM [ROUNDS]\n", argv[0]);
        return 2;
    }
    const int rounds = args.size() > 2 ? args[2].toInt() : 5;
    if (const QString why = testing::VpnLab::unavailableReason(); !why.isEmpty()) {
        std::fprintf(stderr, "cannot run: %s\n", qPrintable(why));
        return 2;
    }
    auto lab = testing::VpnLab::create({{kUser, kPassword}});
    if (!lab) {
        std::fprintf(stderr, "lab: %s\n", qPrintable(lab.error().message));
        return 1;
    }
    const testing::VpnLabServer server;
    if (Status started = lab.value()->startServer(server); !started) {
        std::fprintf(stderr, "server: %s\n", qPrintable(started.error().message));
        return 1;
    }
    const QByteArray profile = lab.value()->clientProfile(server);
    std::vector<double> tunnelTimes, bareTimes;
    for (int round = 0; round < rounds; ++round) {
        const double t = tunnelProgram(*lab.value(), profile, args[1]);
        const double b = tunnel::bench::BareOpenVPN(*lab.value(), profile, kUser, kPassword).start();
        std::printf("round %d: tunnel program %.1f ms, bare openvpn %.1f ms\n", round + 1, t, b);
        if (t > 0) tunnelTimes.push_back(t);
        if (b > 0) bareTimes.push_back(b);
    }
    const double t = median(tunnelTimes), b = median(bareTimes);
    std::printf("median start → CONNECTED: tunnel program %.1f ms, bare openvpn %.1f ms, ratio %.2f\n", t, b,
                b > 0 ? t / b : 0.0);
    return tunnelTimes.size() == size_t(rounds) && bareTimes.size() == size_t(rounds) ? 0 : 1;
}
