// Connect time through the SDK (request → connected callback) beside the
// bare tunnel program (start → startCompleted) and a bare openvpn client
// (start → "Initialization Sequence Completed") with the same profile against
// the same OpenVPN server in the same namespaces, alternating rounds in one
// run. Root only.
#include "platform/KeyedArchive.h"
#include "sdk/linux/LinuxKyrelManager.h"
#include "sdk/linux/ProfileBuilder.h"
#include "sdk/linux/TunnelSession.h"
#include "testing/apiserver/TestPki.h"
#include "testing/inventory/InventoryServer.h"
#include "testing/vpnlab/VpnLab.h"
#include "tunnel/bench/BareOpenVPN.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>

using namespace vorlan;
using namespace vorlan::sdk;

namespace {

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
    void bump(int &counter) {
        std::lock_guard lock(m);
        ++counter;
        cv.notify_all();
    }
    bool waitFor(int &counter, int value, int seconds) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(seconds), [&] {
            return counter >= value || failed > 0;
        }) && counter >= value;
    }
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The tunnel program alone, started the way the SDK starts it.
double bareTunnel(const TunnelLaunch &launch, const QByteArray &profile) {
    const auto archive =
        platform::KeyedArchive::archive(QVariantMap{{"username", "alice"}, {"password", "correct-horse"}});
    QVariantMap configuration{{"ovpn", profile},
                              {"AppGroup", "bench"},
                              {"credentials", archive.value()},
                              {"openvpnTimeout", qint64(15)}};
    QEventLoop loop;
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
    QElapsedTimer clock;
    clock.start();
    QString why;
    if (!session.start(configuration, &why)) return -1;
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    const double ms = clock.nsecsElapsed() / 1e6;
    session.stop();
    while (!ended) {
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        if (!ended) break;
    }
    return ok ? ms : -1;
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
    QTemporaryDir pkiDir;
    const auto pki = testing::makeTestPki(pkiDir.path().toStdString());
    QFile ca(lab.value()->workDir() + "/ca.crt");
    ca.open(QIODevice::ReadOnly);
    testing::InventoryOptions options;
    options.caPem = QString::fromLatin1(ca.readAll());
    options.verifyX509Name = "vorlan-lab-server";
    options.labCountry = "DE";
    options.labAddress = testing::VpnLab::kServerWanAddress;
    testing::InventoryServer inventory(options);
    if (!pki || !inventory.start(*pki)) {
        std::fprintf(stderr, "inventory server did not start\n");
        return 1;
    }

    LinuxSdkSettings settings;
    settings.inventoryURL = inventory.baseURL();
    settings.inventoryCaPem = QByteArray::fromStdString(pki->caPem);
    settings.tunnelProgram = args[1];
    settings.launcherPrefix = {"ip", "netns", "exec", lab.value()->clientNamespace()};
    settings.elevate = false;
    const TunnelLaunch launch{settings.tunnelProgram, settings.launcherPrefix};

    KyrelDatacenters dc;
    dc.ip = testing::VpnLab::kServerWanAddress;
    const auto profile = buildProfile(OpenVPNSettings{options.caPem, options.verifyX509Name, {}}, dc,
                                      KyrelEndpoint{"UDP", server.port, std::nullopt});

    auto manager = LinuxKyrelManager::make(KyrelConfiguration{}, settings);
    auto events = std::make_shared<Events>();
    manager->setDelegate(events);
    manager->setKyrelCredential(KyrelCredential::initWithUsername("alice", "correct-horse"));
    KyrelCountry germany;
    germany.country = "DE";
    auto properties = KyrelProperties::initWithCountry(germany, std::nullopt);
    properties.setProtocol(KyrelProtocol::withProtocol("UDP"));
    properties.setEnableProtocolSwitch(false);

    std::vector<double> sdkTimes, bareTimes, openvpnTimes, openvpnRatios;
    double cold = -1;
    for (int round = 0; round <= rounds; ++round) { // round 0: the inventory is fetched (cold)
        QElapsedTimer clock;
        clock.start();
        manager->connectWithProperties(properties, nullptr, nullptr);
        const bool up = events->waitFor(events->connected, round + 1, 30);
        const double sdkMs = clock.nsecsElapsed() / 1e6;
        manager->disconnectVPN();
        events->waitFor(events->disconnected, round + 1, 15);
        if (!up) {
            std::fprintf(stderr, "round %d: the SDK did not connect\n", round);
            return 1;
        }
        const double bareMs = bareTunnel(launch, profile.value());
        // A bare openvpn client with the same profile against the same server.
        const double openvpnMs =
            tunnel::bench::BareOpenVPN(*lab.value(), profile.value(), "alice", "correct-horse").start();
        if (round == 0) {
            cold = sdkMs;
            std::printf("round 0 (inventory fetched): SDK %.1f ms, bare tunnel program %.1f ms\n", sdkMs,
                        bareMs);
            continue;
        }
        std::printf("round %d: SDK %.1f ms, bare tunnel program %.1f ms, bare openvpn %.1f ms\n", round, sdkMs,
                    bareMs, openvpnMs);
        sdkTimes.push_back(sdkMs);
        if (bareMs > 0) bareTimes.push_back(bareMs);
        if (openvpnMs > 0) {
            openvpnTimes.push_back(openvpnMs);
            openvpnRatios.push_back(sdkMs / openvpnMs);
        }
    }
    const double s = median(sdkTimes), b = median(bareTimes);
    std::printf("median request → connected: SDK %.1f ms (first, with inventory fetch: %.1f ms), "
                "bare tunnel program %.1f ms, ratio %.2f\n",
                s, cold, b, b > 0 ? s / b : 0.0);
    std::sort(openvpnRatios.begin(), openvpnRatios.end());
    if (!openvpnRatios.empty())
        std::printf("median bare openvpn %.1f ms; ratio SDK / bare openvpn (goal <= 1.2): min %.2f median %.2f "
                    "max %.2f (%zu rounds)\n",
                    median(openvpnTimes), openvpnRatios.front(), median(openvpnRatios), openvpnRatios.back(),
                    openvpnRatios.size());
    manager.reset();
    return bareTimes.size() == size_t(rounds) && openvpnTimes.size() == size_t(rounds) ? 0 : 1;
}
