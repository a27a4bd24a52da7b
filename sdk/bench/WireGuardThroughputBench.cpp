// WireGuard against OpenVPN through the SDK, in one run, alternating which
// goes first each round: request → connected (the state callback), then
// iperf3 both ways through the tunnel to its server's tunnel address.
// Both tunnels run in the lab's client namespace, their servers in its
// server namespace (openvpn 2.6 over UDP; wireguard-go). Root only.
//   sdk_wireguard_throughput_bench [ROUNDS] [SECONDS]
#include "testing/vpnlab/LabSdk.h"
#include "tunnel/bench/IperfRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <condition_variable>
#include <cstdio>
#include <mutex>

using namespace vorlan;
using namespace vorlan::sdk;

namespace {

// The last state the SDK reported, with a wait for the next one.
class States {
public:
    // Called from the SDK's state handler while main's thread sits in waitFor, so the code is
    // stored under the mutex before the waiter is woken.
    void set(quint64 code) {
        std::lock_guard lock(mutex_);
        codes_.push_back(code);
        changed_.notify_all();
    }
    // Compares only the newest code: a state that is replaced before the waiter wakes is missed.
    // The condition is tested before sleeping, so a code already in place returns at once; false
    // means the timeout passed first.
    bool waitFor(quint64 code, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return !codes_.empty() && codes_.back() == code; });
    }
    // Forgets earlier codes so that none of them can satisfy a later wait.
    void clear() {
        std::lock_guard lock(mutex_);
        codes_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<quint64> codes_;
};

// A leg that never connects keeps all three values at -1.
struct Round {
    double connectMs = -1, up = -1, down = -1;
};

// Runs one leg: dial, time the connection, measure both directions, hang up. The same protocol
// goes into all three slots with switching off, so the dial has no other protocol to fall back to
// and the figures belong to the one named.
Round measure(testing::LabSdk &lab, States &states, const QString &protocol, const QString &server, int seconds) {
    auto properties = KyrelProperties::initWithCountry(KyrelCountry{QString("DE"), {}, false, {}, {}, {}, 0},
                                                       KyrelProtocol::withProtocol(protocol));
    properties.setSecondaryProtocol(KyrelProtocol::withProtocol(protocol));
    properties.setTertiaryProtocol(KyrelProtocol::withProtocol(protocol));
    properties.setEnableProtocolSwitch(false);
    Round round;
    // Must come before the dial. If the last leg's disconnect timed out, its connected code could
    // still be the newest, and the wait below would end at once.
    states.clear();
    QElapsedTimer clock;
    clock.start();
    lab.manager()->connectWithProperties(properties, nullptr, nullptr);
    if (!states.waitFor(StateConnected, std::chrono::seconds(30))) {
        std::fprintf(stderr, "%s: not connected\n", qPrintable(protocol));
    } else {
        // Read before iperf starts, so only the dial is counted; 1,234,567,890 ns becomes about
        // 1234.57 ms.
        round.connectMs = double(clock.nsecsElapsed()) / 1e6;
        round.up = tunnel::bench::iperf(lab.lab(), server, seconds, false);
        round.down = tunnel::bench::iperf(lab.lab(), server, seconds, true);
    }
    // Runs after a failed dial too, so that the next leg does not start on top of this one. The
    // wait's result is ignored: after 15 seconds the bench goes on regardless.
    lab.manager()->disconnectVPN();
    states.waitFor(StateDisconnected, std::chrono::seconds(15));
    return round;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, which max raises to 1.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int seconds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    if (const QString why = testing::WireGuardLabServer::unavailableReason(); !why.isEmpty()) {
        std::fprintf(stderr, "cannot run: %s\n", qPrintable(why));
        return 77;
    }
    testing::LabSdkOptions options;
    options.tunnelProgram = QStringLiteral(VORLAN_TUNNEL_PROGRAM);
    options.wireGuardServer = true;
    auto made = testing::LabSdk::create(options);
    if (!made) {
        std::fprintf(stderr, "no lab: %s\n", qPrintable(made.error().message));
        return 1;
    }
    testing::LabSdk &lab = *made.value();
    States states;
    // Has to be set before the first measure, whose waits are fed by this handler alone.
    lab.manager()->setStateDidChangedHandler([&states](quint64 code) { states.set(code); });
    // Every data centre of the lab's country is one server; one WireGuard connect first
    // registers the key, so the rounds measure dials alike.
    const QString wireGuardServer = lab.wireGuard()->tunnelAddress(), openVPNServer = QStringLiteral("10.91.0.1");
    // Its result is dropped, and one second of iperf each way is enough here.
    measure(lab, states, QStringLiteral("WireGuard"), wireGuardServer, 1);

    std::vector<double> wgConnect, ovConnect, wgUp, ovUp, wgDown, ovDown;
    for (int i = 0; i < rounds; ++i) {
        const bool wireGuardFirst = i % 2 == 0;
        Round wg, ov;
        for (int leg = 0; leg < 2; ++leg) {
            // In round index 1 wireGuardFirst is false: leg 0 compares true with false and dials
            // OpenVPN, leg 1 compares false with false and dials WireGuard. Either way each
            // protocol gets one leg.
            if ((leg == 0) == wireGuardFirst)
                wg = measure(lab, states, QStringLiteral("WireGuard"), wireGuardServer, seconds);
            else
                ov = measure(lab, states, QStringLiteral("UDP"), openVPNServer, seconds);
        }
        std::printf("round %d (%s first): connect WireGuard %.0f ms, OpenVPN %.0f ms; up WireGuard %.0f, OpenVPN "
                    "%.0f Mbit/s; down WireGuard %.0f, OpenVPN %.0f Mbit/s\n",
                    i + 1, wireGuardFirst ? "WireGuard" : "OpenVPN", wg.connectMs, ov.connectMs, wg.up, ov.up,
                    wg.down, ov.down);
        // Shows each round as it ends even when the output goes to a pipe or file, where stdio
        // would hold it back.
        std::fflush(stdout);
        // The six lists grow together, so the same index in a WireGuard and an OpenVPN list is the
        // same round.
        wgConnect.push_back(wg.connectMs);
        ovConnect.push_back(ov.connectMs);
        wgUp.push_back(wg.up);
        ovUp.push_back(ov.up);
        wgDown.push_back(wg.down);
        ovDown.push_back(ov.down);
    }
    using tunnel::bench::median;
    std::printf("\nmedian of %d rounds (iperf3 %d s each way, up = client → server)\n", rounds, seconds);
    std::printf("request → connected: WireGuard %.0f ms, OpenVPN (UDP) %.0f ms\n", median(wgConnect),
                median(ovConnect));
    std::printf("up: WireGuard %.0f Mbit/s, OpenVPN %.0f Mbit/s\n", median(wgUp), median(ovUp));
    std::printf("down: WireGuard %.0f Mbit/s, OpenVPN %.0f Mbit/s\n", median(wgDown), median(ovDown));
    // For a time the lower ratio favours WireGuard; for the two rates below it is the higher one.
    tunnel::bench::printRatios("connect time WireGuard / OpenVPN", wgConnect, ovConnect);
    tunnel::bench::printRatios("up WireGuard / OpenVPN", wgUp, ovUp);
    tunnel::bench::printRatios("down WireGuard / OpenVPN", wgDown, ovDown);
    return 0;
}
