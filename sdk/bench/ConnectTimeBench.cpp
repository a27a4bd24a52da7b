// Connect time through the SDK (request → connected callback) with the
// tunnel program waiting ahead and started at the request, beside the bare
// tunnel program waiting ahead (start → startCompleted; plain and, with the
// server's relay, scrambled) and a bare openvpn client (start →
// "Initialization Sequence Completed") with the plain profile against the same
// OpenVPN server in the same namespaces, alternating rounds in one run; the
// idle memory of the waiting program. Root only.
#include "platform/KeyedArchive.h"
#include "sdk/linux/LinuxKyrelManager.h"
#include "sdk/linux/engine/TunnelSession.h"
#include "sdk/linux/openvpn/ProfileBuilder.h"
#include "testing/apiserver/TestPki.h"
#include "testing/inventory/InventoryServer.h"
#include "testing/vpnlab/LabInventory.h"
#include "testing/vpnlab/VpnLab.h"
#include "tunnel/bench/BareOpenVPN.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>

using namespace vorlan;
using namespace vorlan::sdk;

namespace {

// Counts the callbacks of one SDK. The counters only grow, so a callback that comes before waitFor
// is called is not lost. waitFor blocks its thread without running a Qt event loop, so a callback
// that needed that loop would not arrive during the wait.
struct Events : KyrelManagerDelegate {
    std::mutex m;
    std::condition_variable cv;
    int connected = 0, disconnected = 0, failed = 0;
    void kyrelManagerDidConnect(const std::optional<KyrelConnectionDetails> &) override { bump(connected); }
    void kyrelManagerDidDisconnect(const std::optional<KyrelConnectionDetails> &) override {
        bump(disconnected);
    }
    void kyrelManagerDialErrorReceived(const std::optional<Error> &e,
                                       const std::optional<KyrelConnectionDetails> &) override {
        std::fprintf(stderr, "dial error: %s\n", e ? qPrintable(e->message) : "?");
        bump(failed);
    }
    // The counter is changed under the same mutex that waitFor holds while testing it, so a
    // wake-up cannot slip between its test and its sleep.
    void bump(int &counter) {
        std::lock_guard lock(m);
        ++counter;
        cv.notify_all();
    }
    // Waits until the counter reaches a running total, not for one more event: the second connect
    // of an SDK waits for 2. A dial error also ends the wait, so that a failed round does not use
    // up the whole timeout.
    bool waitFor(int &counter, int value, int seconds) {
        std::unique_lock lock(m);
        // The wait can end through failed alone, so the counter is tested again, still under the
        // lock, to decide the result.
        return cv.wait_for(lock, std::chrono::seconds(seconds), [&] {
            return counter >= value || failed > 0;
        }) && counter >= value;
    }
};

// Takes a copy, so sorting leaves the caller's order alone. {3, 1, 2} gives 2; {4, 1, 3, 2} gives
// (2 + 3) / 2 = 2.5; no values give 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Finds the openvpn process among the children of the given one, or returns 0. The comm file ends
// with a newline, hence trimmed(); a child that has exited meanwhile fails to open and is passed
// over.
qint64 openvpnOf(qint64 pid) {
    for (const qint64 child : testing::childProcesses(pid)) {
        QFile comm(QString("/proc/%1/comm").arg(child));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "openvpn") return child;
    }
    return 0;
}

// The program's openvpn is running: what a connect that comes later finds.
bool waitForOpenvpn(qint64 pid) {
    // Polls every 10 ms for up to 5 s. A pid of 0 is not refused at once: it uses up the whole
    // time and then gives false.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
        if (pid > 0 && openvpnOf(pid) > 0) return true;
        QThread::msleep(10);
    }
    return false;
}

// Keeps the first three fields, the averages over 1, 5 and 15 minutes: "0.10 0.20 0.30 1/234 567"
// becomes "0.10 0.20 0.30".
QByteArray loadAverage() {
    QFile file("/proc/loadavg");
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').mid(0, 3).join(' ') : QByteArray("?");
}

qint64 rssKiB(qint64 pid) {
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    // A line such as "VmRSS:   1234 kB" loses its six-character label, is trimmed to "1234 kB",
    // and gives 1234. A process that cannot be read gives 0.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

// The tunnel program alone, started the way the SDK starts it: at the request,
// or (`ahead`) launched first and given the start once its openvpn runs, as
// the SDK's waiting program is.
double bareTunnel(const TunnelLaunch &launch, const QByteArray &profile, bool ahead = false) {
    // The same account that main creates in the lab; the two must stay equal for the login to
    // succeed.
    const auto archive =
        platform::KeyedArchive::archive(QVariantMap{{"username", "alice"}, {"password", "correct-horse"}});
    QVariantMap configuration{{"ovpn", profile},
                              {"AppGroup", "bench"},
                              {"credentials", archive.value()},
                              {"openvpnTimeout", qint64(15)}};
    QEventLoop loop;
    // Both callbacks write to these locals by reference and quit the loop. If the session ends
    // before it reports a start, ok stays false and the result is -1.
    bool ok = false, ended = false;
    TunnelSession::Callbacks callbacks;
    callbacks.startCompleted = [&](std::optional<TunnelFailure> failure) {
        ok = !failure;
        loop.quit();
    };
    callbacks.ended = [&] {
        ended = true;
        loop.quit();
    };
    TunnelSession session(launch, callbacks);
    QString why;
    if (ahead) {
        if (!session.launch(&why) || !waitForOpenvpn(session.pid())) return -1;
    }
    // With ahead, the launch and openvpn's own start lie before this point and are not counted;
    // without it, they fall inside the measured time.
    QElapsedTimer clock;
    clock.start();
    if (!session.start(configuration, &why)) return -1;
    // Bounds the wait for a start that reports neither success nor failure; ok is then still
    // false.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    // Read before stop(), so the shutdown does not enter the figure. 250,000,000 ns gives 250 ms.
    const double ms = clock.nsecsElapsed() / 1e6;
    session.stop();
    // Gives the stopped program up to 10 s to report its end while the session and the captured
    // locals still exist, then goes on regardless.
    while (!ended) {
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        if (!ended) break;
    }
    return ok ? ms : -1;
}

// Works on a copy, since main's vectors are in round order. The check for an empty list also
// protects front() and back().
void printSpread(const char *what, std::vector<double> values) {
    if (values.empty()) {
        std::printf("%s: no complete round\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    std::printf("%s: min %.2f median %.2f max %.2f (%zu rounds)\n", what, values.front(), median(values),
                values.back(), values.size());
}

} // namespace

// Exits with 2 for bad usage or a machine that cannot run the lab, 1 when the setup or any
// measurement in rounds 1 and later fails, and 0 when each of those rounds is complete.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: %s TUNNEL_PROGRAM [ROUNDS] [SERVER_RELAY_PROGRAM]\n", argv[0]);
        return 2;
    }
    // Text that is not a number converts to 0 and is raised to 1, so at least one round runs.
    const int rounds = args.size() > 2 ? std::max(1, args[2].toInt()) : 5;
    const QString relayProgram = args.size() > 3 ? args[3] : QString();
    if (const QString why = testing::VpnLab::unavailableReason(); !why.isEmpty()) {
        std::fprintf(stderr, "cannot run: %s\n", qPrintable(why));
        return 2;
    }
    auto lab = testing::VpnLab::create({{"alice", "correct-horse"}});
    if (!lab) {
        std::fprintf(stderr, "lab: %s\n", qPrintable(lab.error().message));
        return 1;
    }
    testing::VpnLabServer server;
    if (const Status s = lab.value()->startServer(server); !s) {
        std::fprintf(stderr, "server: %s\n", qPrintable(s.error().message));
        return 1;
    }
    std::vector<QByteArray> scrambledProfiles;
    // Without a relay program the profile list stays empty, and that emptiness is what later
    // switches off the scrambled runs and their output.
    if (!relayProgram.isEmpty()) {
        auto started = tunnel::bench::startScrambledServers(*lab.value(), relayProgram, rounds);
        if (!started) return 1;
        scrambledProfiles = std::move(*started);
    }
    QTemporaryDir pkiDir;
    const auto pki = testing::makeTestPki(pkiDir.path().toStdString());
    testing::InventoryOptions options;
    // Has to run before the inventory server is built from options; the same options are read
    // again below for the plain profile.
    const bool listed = testing::listLabServers(options, *lab.value());
    testing::InventoryServer inventory(options);
    if (!pki || !listed || !inventory.start(*pki)) {
        std::fprintf(stderr, "inventory server did not start\n");
        return 1;
    }

    LinuxSdkSettings settings;
    settings.inventoryURL = inventory.baseURL();
    settings.inventoryCaPem = QByteArray::fromStdString(pki->caPem);
    settings.tunnelProgram = args[1];
    // Runs the tunnel program inside the lab client's network namespace. The SDK settings and the
    // bare launch share this prefix, so both reach the server by the same route.
    settings.launcherPrefix = {"ip", "netns", "exec", lab.value()->clientNamespace()};
    settings.elevate = false;
    const TunnelLaunch launch{settings.tunnelProgram, settings.launcherPrefix};

    KyrelDatacenters dc;
    dc.ip = testing::VpnLab::kServerWanAddress;
    OpenVPNSettings openvpn;
    openvpn.caPem = options.caPem;
    openvpn.verifyX509Name = options.verifyX509Name;
    openvpn.tlsCryptKey = options.tlsCryptKey;
    // The initialiser goes by position: protocol, port, scramble, publicKey, allowedIPs,
    // presharedKey, persistentKeepalive, mtu. A field inserted in KyrelEndpoint must be inserted
    // here too.
    const auto profile = buildProfile(openvpn, dc, KyrelEndpoint{"UDP", server.port, std::nullopt, std::nullopt, {}, {}, {}, {}});

    // Two SDKs in the same rounds: the program started at the request (as
    // before) and the one waiting ahead of it.
    struct Sdk {
        std::shared_ptr<LinuxKyrelManager> manager;
        std::shared_ptr<Events> events = std::make_shared<Events>();
    };
    Sdk atRequest, ahead;
    // The only setting that changes between the two make calls, so the managers differ in nothing
    // else.
    settings.tunnelAhead = false;
    atRequest.manager = LinuxKyrelManager::make(KyrelConfiguration{}, settings);
    settings.tunnelAhead = true;
    ahead.manager = LinuxKyrelManager::make(KyrelConfiguration{}, settings);
    for (Sdk *sdk : {&atRequest, &ahead}) {
        sdk->manager->setDelegate(sdk->events);
        sdk->manager->setKyrelCredential(KyrelCredential::initWithUsername("alice", "correct-horse"));
    }
    KyrelCountry germany;
    germany.country = "DE";
    auto properties = KyrelProperties::initWithCountry(germany, std::nullopt);
    // UDP without protocol switching matches the UDP endpoint in the plain profile; a fallback to
    // another protocol would make the ratios compare different things.
    properties.setProtocol(KyrelProtocol::withProtocol("UDP"));
    properties.setEnableProtocolSwitch(false);

    // The waiting program of the SDK that keeps one runs its openvpn.
    auto aheadSettled = [&] {
        // The inner lambda first polls up to 5 s for a pid, because the manager reports 0 while no
        // program is waiting. The outcome is ignored: after a timeout the round is measured all
        // the same.
        waitForOpenvpn([&] {
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 5000 && ahead.manager->waitingTunnelPid() == 0)
                QThread::msleep(10);
            return ahead.manager->waitingTunnelPid();
        }());
    };
    // Connects and disconnects; milliseconds from the request to the connected callback, or -1.
    // Either SDK dials once the other's next waiting program has started: one loading
    // beside the program measured would take CPU from it.
    auto connectOnce = [&](Sdk &sdk, int n) {
        // Must come before the clock starts; otherwise the wait would count as connect time.
        aheadSettled();
        QElapsedTimer clock;
        clock.start();
        sdk.manager->connectWithProperties(properties, nullptr, nullptr);
        const bool up = sdk.events->waitFor(sdk.events->connected, n, 30);
        // Taken before the disconnect, so only the connect is measured. The teardown below also
        // runs after a failed connect, to clear the way for the next one.
        const double ms = clock.nsecsElapsed() / 1e6;
        sdk.manager->disconnectVPN();
        sdk.events->waitFor(sdk.events->disconnected, n, 15);
        tunnel::bench::waitForNoTun(*lab.value());
        return up ? ms : -1.0;
    };

    std::printf("load average: %s\n", loadAverage().constData());
    // Round 0 fetches the inventory (cold) for both SDKs.
    std::printf("round 0 (inventory fetched): SDK at request %.1f ms, SDK ahead %.1f ms\n",
                connectOnce(atRequest, 1), connectOnce(ahead, 1));
    {
        // Waits for openvpn to run before reading its memory. If there is none, the pid is 0 and
        // the size is printed as 0.
        const qint64 waiting = ahead.manager->waitingTunnelPid();
        waitForOpenvpn(waiting);
        const qint64 openvpn = openvpnOf(waiting);
        std::printf("idle cost of the waiting program: program %lld KiB, its openvpn %lld KiB resident\n",
                    (long long)rssKiB(waiting), (long long)rssKiB(openvpn));
    }

    std::vector<double> sdkAhead, sdkAtRequest, openvpnTimes, ratioAhead, ratioAtRequest, programAhead,
        programAheadRatio, scrambledAhead, scrambledAheadRatio;
    bool complete = true;
    for (int round = 1; round <= rounds; ++round) {
        // Round 0 used up the first connect of each SDK, so round 1 waits for the second callback,
        // hence round + 1.
        const double a = connectOnce(ahead, round + 1);
        const double r = connectOnce(atRequest, round + 1);
        const double p = bareTunnel(launch, profile.value(), /*ahead*/ true);
        tunnel::bench::waitForNoTun(*lab.value());
        double sa = -1;
        if (!scrambledProfiles.empty()) {
            // Each round takes its own profile, so the list needs at least as many entries as
            // there are rounds.
            sa = bareTunnel(launch, scrambledProfiles[size_t(round - 1)], true);
            tunnel::bench::waitForNoTun(*lab.value());
        }
        // A bare openvpn client with the same profile against the same server.
        const double o =
            tunnel::bench::BareOpenVPN(*lab.value(), profile.value(), "alice", "correct-horse").start();
        std::printf("round %d: SDK ahead %.1f ms, SDK at request %.1f ms, program ahead %.1f ms", round, a, r,
                    p);
        if (!scrambledProfiles.empty()) std::printf(", scrambled program ahead %.1f ms", sa);
        std::printf(", bare openvpn %.1f ms\n", o);
        std::fflush(stdout);
        // A missing scrambled time counts as a failure only when scrambled runs were asked for.
        // This stands before the continue below, so a round without an openvpn time still makes
        // the exit code 1.
        complete = complete && a > 0 && r > 0 && p > 0 && o > 0 && (scrambledProfiles.empty() || sa > 0);
        // The openvpn time is the divisor of each ratio, so without it the whole round is left out
        // of the statistics.
        if (o <= 0) continue;
        openvpnTimes.push_back(o);
        // Ratios are formed within a round, so load that slows the whole round largely cancels
        // out: 240 ms against 200 ms gives 1.2. A failed run drops only its own pair of values.
        if (a > 0) sdkAhead.push_back(a), ratioAhead.push_back(a / o);
        if (r > 0) sdkAtRequest.push_back(r), ratioAtRequest.push_back(r / o);
        if (p > 0) programAhead.push_back(p), programAheadRatio.push_back(p / o);
        if (sa > 0) scrambledAhead.push_back(sa), scrambledAheadRatio.push_back(sa / o);
    }
    // A series without values shows as 0.0 here, because median returns 0 for an empty list.
    std::printf(
        "median ms: SDK ahead %.1f, SDK at request %.1f, program ahead %.1f, scrambled program ahead %.1f, "
        "bare openvpn %.1f\n",
        median(sdkAhead), median(sdkAtRequest), median(programAhead), median(scrambledAhead),
        median(openvpnTimes));
    printSpread("ratio SDK, program waiting ahead / bare openvpn (goal <= 1.2)", ratioAhead);
    printSpread("ratio SDK, program started at the request / bare openvpn (before)", ratioAtRequest);
    printSpread("ratio tunnel program waiting ahead, plain / bare openvpn", programAheadRatio);
    if (!scrambledProfiles.empty())
        printSpread("ratio tunnel program waiting ahead, scrambled / bare openvpn plain (goal <= 1.2)",
                    scrambledAheadRatio);
    std::printf("load average: %s\n", loadAverage().constData());
    // Both managers are released while the lab and the inventory server still exist.
    ahead.manager.reset();
    atRequest.manager.reset();
    return complete ? 0 : 1;
}
