// Time from start to "connected": the tunnel program (plain and, with the
// server's relay, scrambled; over WireGuard and IKEv2 where the lab's servers
// run; launched at the request or ahead of it) against a bare openvpn client
// with the plain profile, same namespaces, alternating rounds in one run.
// Prints each round's ratios and their min/median/max.
#include "testing/vpnlab/StrongSwanLabServer.h"
#include "testing/vpnlab/VpnLab.h"
#include "testing/vpnlab/WireGuardLabServer.h"
#include "tunnel/bench/BareOpenVPN.h"
#include "tunnel/tests/TunnelProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <array>
#include <iterator>
#include <cstdio>

using namespace vorlan;
using namespace std::chrono_literals;

namespace {

const QString kUser = QStringLiteral("bench");
const QString kPassword = QStringLiteral("bench-password");

// openvpn's steps that both runs log, in order: where the time goes.
const char *const kSteps[] = {"TLS: Initial packet from", "Peer Connection Initiated",
                              "Initialization Sequence Completed"};
constexpr size_t kStepCount = std::size(kSteps);
using Steps = std::array<double, kStepCount + 1>; // milliseconds at each step, then at the end

// The time of the first log line containing `text` ("[N ms] …" lines), or -1.
double logTime(const QString &logs, const char *text) {
    for (const QString &line : logs.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1Char('[')) || !line.contains(QLatin1String(text))) continue;
        return line.mid(1, line.indexOf(QLatin1Char(' ')) - 1).toDouble();
    }
    return -1;
}

// How a program is launched: at the request (with its protocol, as the SDK
// launches one when none waits); ahead of it with its protocol (such a launch
// whose request comes once its client runs); or ahead without one, as the
// SDK's waiting program is (openvpn started, another client at the request).
enum class Launch { AtRequest, AheadWithProtocol, Waiting };
// How long before its start request a program launched ahead is launched.
constexpr auto kAheadTime = 500ms;

// Milliseconds to the start completion, or -1. The program starts in the
// client's namespace through `ip netns exec`, as bare openvpn does, or through
// `enter` (which enters it and files of the program's own). Launched ahead,
// kAheadTime before the request, the time counts from the request.
double tunnelProgram(const testing::VpnLab &lab, const QJsonObject &start, const QString &program,
                     Steps *steps, const QStringList &enter = {}, const QString &protocol = {},
                     Launch launch = Launch::AtRequest) {
    tunnel::testing::TunnelProcess tunnel;
    QElapsedTimer clock;
    clock.start();
    if (!tunnel.start(enter.isEmpty() ? lab.clientNamespace() : QString(), program, enter,
                      protocol.isEmpty() || launch == Launch::Waiting
                          ? QStringList()
                          : QStringList{QStringLiteral("--protocol"), protocol}))
        return -1;
    if (launch != Launch::AtRequest) {
        QEventLoop wait;
        QTimer::singleShot(kAheadTime, &wait, &QEventLoop::quit);
        wait.exec();
        clock.restart();
    }
    tunnel.send(start);
    const auto done = tunnel.waitFor(QStringLiteral("startCompleted"), 20s);
    const double ms = clock.nsecsElapsed() / 1e6;
    const bool ok = done && !done->contains(QStringLiteral("error"));
    const QString logs = tunnel.allLogs();
    if (!ok) std::fprintf(stderr, "%s\n", qPrintable(logs.right(2000)));
    for (size_t i = 0; i < kStepCount; ++i)
        (*steps)[i] = logTime(logs, kSteps[i]);
    (*steps)[kStepCount] = ms;
    tunnel.send({{QStringLiteral("type"), QStringLiteral("stop")}});
    tunnel.waitForExit(5s);
    tunnel::bench::waitForNoTun(lab);
    return ok ? ms : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

void printSpread(const char *what, std::vector<double> values) {
    if (values.empty()) {
        std::printf("%s: no complete round\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    std::printf("%s: min %.2f median %.2f max %.2f (%zu rounds)\n", what, values.front(),
                values[values.size() / 2], values.back(), values.size());
}

// Median time of each step and of each stretch between two, over complete rounds.
void printSteps(const char *what, const std::vector<Steps> &rounds) {
    std::printf("%s, median ms at each step (stretch since the one before):", what);
    double before = 0;
    for (size_t i = 0; i <= kStepCount; ++i) {
        std::vector<double> at;
        for (const Steps &steps : rounds)
            if (steps[i] >= 0) at.push_back(steps[i]);
        const double m = median(at);
        std::printf(" %s %.0f (+%.0f)%s", i < kStepCount ? kSteps[i] : "done", m, m - before,
                    i < kStepCount ? "," : "\n");
        before = m;
    }
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: %s TUNNEL_PROGRAM [ROUNDS] [SERVER_RELAY_PROGRAM] [EARLIER_TUNNEL_PROGRAM]\n",
                     argv[0]);
        return 2;
    }
    const int rounds = args.size() > 2 ? std::max(1, args[2].toInt()) : 5;
    const QString relayProgram = args.size() > 3 ? args[3] : QString();
    // Another build of the program (before a change), run in the same rounds with the plain profile.
    const QString earlier = args.size() > 4 ? args[4] : QString();
    // nsenter starts it from the root of the mount namespace it enters.
    const QString program = QFileInfo(args[1]).absoluteFilePath();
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
    std::vector<QByteArray> scrambledProfiles;
    if (!relayProgram.isEmpty()) {
        auto started = tunnel::bench::startScrambledServers(*lab.value(), relayProgram, rounds);
        if (!started) return 1;
        scrambledProfiles = std::move(*started);
    }
    const bool scrambled = !scrambledProfiles.empty();
    // WireGuard and IKEv2 through the program, where their servers can run here;
    // the program sees files of its own (resolv.conf, /run, /var/lib), as in the tests.
    std::unique_ptr<testing::WireGuardLabServer> wireGuard;
    if (const QString why = testing::WireGuardLabServer::unavailableReason(); why.isEmpty()) {
        wireGuard = std::make_unique<testing::WireGuardLabServer>(*lab.value());
        if (Status started = wireGuard->start(); !started) {
            std::fprintf(stderr, "no WireGuard rounds: %s\n", qPrintable(started.error().message));
            wireGuard.reset();
        }
    } else {
        std::fprintf(stderr, "no WireGuard rounds: %s\n", qPrintable(why));
    }
    std::unique_ptr<testing::StrongSwanLabServer> ikev2;
    if (const QString why = testing::StrongSwanLabServer::unavailableReason(); why.isEmpty()) {
        ikev2 = std::make_unique<testing::StrongSwanLabServer>(*lab.value(), QMap<QString, QString>{{kUser, kPassword}});
        if (Status started = ikev2->start(); !started) {
            std::fprintf(stderr, "no IKEv2 rounds: %s\n", qPrintable(started.error().message));
            ikev2.reset();
        }
    } else {
        std::fprintf(stderr, "no IKEv2 rounds: %s\n", qPrintable(why));
    }
    // Over the kernel's WireGuard, as over IKEv2 (charon gets a /run of its own from the program),
    // the program touches none of the machine's files (the namespace's resolv.conf is the host's:
    // it is left alone); wireguard-go's socket goes to /run/wireguard: then the program runs with
    // files of its own, in a mount namespace made once and held by a process of ours. nsenter
    // enters it with the client's network namespace: one program on the way, as `ip netns exec`
    // is on the others' (the same cost here), not the five of making it anew each time.
    const QString probe = QStringLiteral("wgbench%1").arg(QCoreApplication::applicationPid() % 100000);
    const bool kernelWireGuard =
        lab.value()->runIn(lab.value()->clientNamespace(), {"ip", "link", "add", "dev", probe, "type", "wireguard"}).ok();
    if (kernelWireGuard) lab.value()->runIn(lab.value()->clientNamespace(), {"ip", "link", "del", "dev", probe});
    const QString files = lab.value()->workDir() + QStringLiteral("/bench-files");
    QDir().mkpath(files + QStringLiteral("/run"));
    QDir().mkpath(files + QStringLiteral("/var-lib"));
    if (QFile resolv(files + QStringLiteral("/resolv.conf")); resolv.open(QIODevice::WriteOnly))
        resolv.write("nameserver 198.18.0.1\n");
    QProcess filesHolder;
    QStringList ownFiles;
    if (wireGuard && !kernelWireGuard) {
        filesHolder.start(QStringLiteral("ip"),
                          QStringList{QStringLiteral("netns"), QStringLiteral("exec"), lab.value()->clientNamespace()} +
                              tunnel::testing::privateFilesWrapper(files + QStringLiteral("/resolv.conf"),
                                                                   files + QStringLiteral("/run"),
                                                                   files + QStringLiteral("/var-lib")) +
                              QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                                          QStringLiteral("echo ready && exec sleep 86400")});
        if (filesHolder.waitForReadyRead(5000) && filesHolder.readAll().contains("ready")) {
            ownFiles = {QStringLiteral("nsenter"),
                        QStringLiteral("--net=/run/netns/") + lab.value()->clientNamespace(),
                        QStringLiteral("--mount=/proc/%1/ns/mnt").arg(filesHolder.processId())};
        } else {
            std::fprintf(stderr, "no WireGuard rounds: no mount namespace with files of its own\n");
            wireGuard.reset();
        }
    }
    const QByteArray ikev2Profile =
        QJsonDocument(QJsonObject{{QStringLiteral("server"), QString::fromLatin1(testing::VpnLab::kServerWanAddress)},
                                  {QStringLiteral("ca"), QString::fromLatin1(lab.value()->caCertificate())}})
            .toJson(QJsonDocument::Compact);
    // The setups of one round; each round runs them in another order (rotated, and backwards every
    // other round), so none always comes first or always follows the same one on a changing machine.
    enum Setup {
        Tunnel, Bare, Scrambled, Earlier, WireGuard, Ikev2, // the first four: OpenVPN, compared step by step
        TunnelWaiting, WireGuardAhead, WireGuardWaiting, Ikev2Ahead, Ikev2Waiting, SetupCount
    };
    const auto launchOf = [](Setup setup) {
        return setup == WireGuardAhead || setup == Ikev2Ahead ? Launch::AheadWithProtocol
               : setup == TunnelWaiting || setup == WireGuardWaiting || setup == Ikev2Waiting ? Launch::Waiting
                                                                                               : Launch::AtRequest;
    };
    std::vector<Setup> order = {Tunnel, Bare, TunnelWaiting};
    if (scrambled) order.push_back(Scrambled);
    if (!earlier.isEmpty()) order.push_back(Earlier);
    if (wireGuard) order.insert(order.end(), {WireGuard, WireGuardAhead, WireGuardWaiting});
    if (ikev2) order.insert(order.end(), {Ikev2, Ikev2Ahead, Ikev2Waiting});
    const char *const names[] = {"tunnel program", "bare openvpn", "scrambled", "earlier tunnel program",
                                 kernelWireGuard ? "WireGuard" : "WireGuard (wireguard-go, own files)", "IKEv2",
                                 "tunnel program waiting",
                                 kernelWireGuard ? "WireGuard launched ahead"
                                                 : "WireGuard (wireguard-go, own files) launched ahead",
                                 kernelWireGuard ? "WireGuard waiting" : "WireGuard (wireguard-go, own files) waiting",
                                 "IKEv2 launched ahead", "IKEv2 waiting"};
    std::vector<double> tunnelTimes, bareTimes, scrambledTimes, ratios, scrambledRatios;
    std::vector<Steps> tunnelSteps, bareSteps, scrambledSteps, earlierSteps;
    std::vector<double> earlierRatios, earlierTimes;
    std::vector<double> otherTimes[SetupCount], otherRatios[SetupCount]; // from WireGuard on
    int failed[SetupCount] = {};
    for (int round = 0; round < rounds; ++round) {
        std::vector<Setup> thisRound = order;
        std::rotate(thisRound.begin(), thisRound.begin() + round % int(order.size()), thisRound.end());
        if (round % 2) std::reverse(thisRound.begin(), thisRound.end());
        double times[SetupCount] = {};
        std::printf("round %d:", round + 1);
        for (const Setup setup : thisRound) {
            Steps steps{};
            double t = -1;
            if (setup == Bare) {
                tunnel::bench::BareOpenVPN bare(*lab.value(), profile, kUser, kPassword);
                t = bare.start();
                for (size_t i = 0; i < kStepCount; ++i)
                    steps[i] = bare.lineTime(kSteps[i]);
                steps[kStepCount] = t;
            } else if (setup == WireGuard || setup == WireGuardAhead || setup == WireGuardWaiting) {
                const QVariantMap configuration{{QStringLiteral("wireguard"), wireGuard->clientConfig()},
                                                {QStringLiteral("AppGroup"), QStringLiteral("group.com.vorlan.vpn")},
                                                {QStringLiteral("openvpnTimeout"), 15}};
                t = tunnelProgram(*lab.value(),
                                  {{QStringLiteral("type"), QStringLiteral("start")},
                                   {QStringLiteral("providerConfiguration"), tunnel::control::variantToJson(configuration)}},
                                  program, &steps, kernelWireGuard ? QStringList() : ownFiles,
                                  QStringLiteral("wireguard"), launchOf(setup));
            } else if (setup == Ikev2 || setup == Ikev2Ahead || setup == Ikev2Waiting) {
                t = tunnelProgram(*lab.value(),
                                  tunnel::testing::startMessage(QStringLiteral("ikev2"), ikev2Profile, kUser,
                                                                kPassword, 15),
                                  program, &steps, {}, QStringLiteral("ikev2"), launchOf(setup));
            } else {
                const QByteArray &p = setup == Scrambled ? scrambledProfiles[size_t(round)] : profile;
                t = tunnelProgram(*lab.value(), tunnel::testing::startMessage(p, kUser, kPassword),
                                  setup == Earlier ? earlier : program, &steps, {}, {}, launchOf(setup));
            }
            times[setup] = t;
            if (t > 0 && setup >= WireGuard) {
                otherTimes[setup].push_back(t);
            } else if (t > 0) {
                (setup == Tunnel ? tunnelSteps : setup == Bare ? bareSteps
                                             : setup == Scrambled ? scrambledSteps : earlierSteps)
                    .push_back(steps);
                (setup == Tunnel ? tunnelTimes : setup == Bare ? bareTimes
                                             : setup == Scrambled ? scrambledTimes : earlierTimes)
                    .push_back(t);
            } else {
                ++failed[setup];
            }
            std::printf(" %s %.1f ms%s", names[setup], t, t > 0 ? "" : " (FAILED)");
        }
        std::printf("\n");
        std::fflush(stdout);
        const double t = times[Tunnel], b = times[Bare], s = times[Scrambled], e = times[Earlier];
        if (t > 0 && b > 0) ratios.push_back(t / b);
        if (s > 0 && b > 0) scrambledRatios.push_back(s / b);
        if (t > 0 && e > 0) earlierRatios.push_back(t / e);
        for (int other = WireGuard; other < SetupCount; ++other)
            if (times[other] > 0 && b > 0) otherRatios[other].push_back(times[other] / b);
    }
    bool complete = true;
    for (const Setup setup : order)
        if (failed[setup]) {
            complete = false;
            std::printf("%s: %d of %d rounds failed\n", names[setup], failed[setup], rounds);
        }
    std::printf("median start → CONNECTED: tunnel program %.1f ms, bare openvpn %.1f ms", median(tunnelTimes),
                median(bareTimes));
    if (scrambled) std::printf(", scrambled %.1f ms", median(scrambledTimes));
    std::printf("\n");
    printSteps("bare openvpn", bareSteps);
    printSteps("tunnel program", tunnelSteps);
    if (scrambled) printSteps("scrambled", scrambledSteps);
    if (!earlier.isEmpty()) {
        printSteps("earlier tunnel program", earlierSteps);
        std::printf("median earlier tunnel program %.1f ms\n", median(earlierTimes));
        printSpread("ratio tunnel program / earlier tunnel program", earlierRatios);
    }
    printSpread("ratio tunnel program / bare openvpn (goal <= 1.2)", ratios);
    if (scrambled)
        printSpread("ratio scrambled tunnel program / bare openvpn (goal <= 1.2)", scrambledRatios);
    for (int i = WireGuard; i < SetupCount; ++i) {
        const Setup other = Setup(i);
        if (std::find(order.begin(), order.end(), other) == order.end()) continue;
        std::printf("median start → connected over %s: %.1f ms\n", names[other], median(otherTimes[other]));
        printSpread(qPrintable(QStringLiteral("ratio tunnel program over %1 / bare openvpn (goal <= 1.2)")
                                   .arg(QString::fromLatin1(names[other]))),
                    otherRatios[other]);
    }
    filesHolder.kill();
    filesHolder.waitForFinished(1000);
    return complete ? 0 : 1;
}
