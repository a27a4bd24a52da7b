// Resident memory of the app's side of a connection over many connect and
// disconnect cycles: the facade, the state listener and the Linux SDK dial
// the lab's OpenVPN server (the tunnel program in the lab's client namespace)
// and hang up, cycle after cycle. Prints VmRSS after each cycle and the growth
// per cycle after the warm-up (least squares). Root only; not a test.
// Usage: vpn_connect_cycles_bench TUNNEL_PROGRAM [CYCLES] [WARMUP]
#include "app/foundation/AppPreferences.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "app/inventory/model/Server.h"
#include "app/vpn/Kyrel.h"
#include "app/vpn/StateListener.h"
#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "sdk/linux/LinuxKyrelManager.h"
#include "testing/vpnlab/LabSdk.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <cstdio>
#include <malloc.h>
#include <vector>

using namespace vorlan;

namespace {

qint64 rssKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

bool spin(const std::function<bool()> &done, int seconds) {
    QDeadlineTimer deadline(seconds * 1000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TUNNEL_PROGRAM [CYCLES] [WARMUP]\n", argv[0]);
        return 2;
    }
    const int cycles = argc > 2 ? std::atoi(argv[2]) : 300;
    const int warmup = argc > 3 ? std::atoi(argv[3]) : 30;

    auto defaults = platform::UserDefaults::inMemory();
    platform::UserDefaults::setStandard(defaults);
    platform::KeychainBackend::setShared(platform::KeychainBackend::inMemory());
    defaults->setString(QString::fromLatin1(foundation::UserKeys::kVpnUsername), QStringLiteral("alice"));
    foundation::User(defaults).setStatus(foundation::User::Status::Active);

    auto made = testing::LabSdk::create({QString::fromLocal8Bit(argv[1])});
    if (!made) {
        std::fprintf(stderr, "no lab: %s\n", qPrintable(made.error().message));
        return 1;
    }
    const auto manager = made.value()->manager();
    auto preserved = std::make_shared<foundation::PreservedPreferences>(defaults);
    auto appPreferences = std::make_shared<foundation::AppPreferences>(defaults);
    vpn::VpnSeams seams = vpn::VpnSeams::standard();
    seams.sharedManager = [manager] { return manager; };
    seams.networkReachable = [] { return true; };
    seams.firewall = nullptr;
    seams.fetchRecommendedLocation = [] {};
    seams.addToRecents = [](const inventory::ServerPtr &) {};
    auto listener = std::make_shared<vpn::StateListener>(appPreferences, nullptr, preserved, false,
                                                         &vpn::Kyrel::stateChangeHandler,
                                                         &vpn::StateListener::handlePacketsTransmitted, seams);
    manager->setDelegate(listener);
    manager->setStateDidChangedHandler(&vpn::Kyrel::stateChangeHandler);
    manager->setOnPacketsTransmitted(&vpn::StateListener::handlePacketsTransmitted);

    std::atomic<int> connected{0}, disconnected{0};
    const platform::ObserverToken token = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(vpn::notifications::kVPNState), [&](const platform::Notification &n) {
            const auto *info = n.objectAs<vpn::ConnectionInfo>();
            if (!info) return;
            if (info->state == vpn::KyrelConnectionState::Connected) ++connected;
            if (info->state == vpn::KyrelConnectionState::Disconnected) ++disconnected;
        });

    auto germany = inventory::Server::make("DE", inventory::ServerType::Country, "DE", "Germany");
    foundation::LastConnection record;
    record.connectionInitiatedBy = vpn::rawValue(vpn::ConnectionInitiatedBy::User);
    record.server = germany;
    std::vector<qint64> rss;
    QElapsedTimer clock;
    clock.start();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const int up = connected, down = disconnected;
        std::make_shared<vpn::Kyrel>(manager, nullptr, foundation::User(defaults), appPreferences, nullptr,
                                     preserved, nullptr, seams)
            ->connectToCountry(*germany, record, true, [](std::optional<Error>) {});
        if (!spin([&] { return connected > up; }, 40)) {
            std::fprintf(stderr, "cycle %d: not connected\n", cycle);
            return 1;
        }
        manager->disconnectVPN();
        if (!spin([&] { return disconnected > down && manager->getCurrentVPNStatus() == sdk::StatusDisconnected; },
                  20)) {
            std::fprintf(stderr, "cycle %d: not disconnected\n", cycle);
            return 1;
        }
        spin([] { return false; }, 0);
        malloc_trim(0); // what the allocator keeps but no one uses is no growth
        rss.push_back(rssKiB());
        std::printf("cycle %d rss %lld KiB\n", cycle + 1, (long long)rss.back());
        std::fflush(stdout);
    }
    // Least-squares slope over the cycles after the warm-up.
    const int first = std::min(warmup, int(rss.size()) - 2);
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = std::max(0, first); i < int(rss.size()); ++i) {
        n += 1;
        sx += i;
        sy += double(rss[size_t(i)]);
        sxx += double(i) * i;
        sxy += double(i) * double(rss[size_t(i)]);
    }
    const double slope = n > 1 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0;
    std::printf("cycles %d (warm-up %d) in %.0f s; rss after warm-up %lld KiB, at the end %lld KiB; "
                "growth %.2f KiB per cycle\n",
                cycles, warmup, clock.elapsed() / 1000.0, (long long)rss[size_t(std::max(0, first))],
                (long long)rss.back(), slope);
    manager->setDelegate(nullptr);
    return 0;
}
