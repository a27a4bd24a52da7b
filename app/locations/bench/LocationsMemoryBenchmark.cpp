// Memory per city of the Locations list, at 10,000 and 100,000 cities: the
// SDK hands over the inventory (the local inventory service's generated
// document, read by the Linux SDK's own parser, so the records carry data
// centres as the real ones do), the fetcher builds the locations and stores
// its caches, the countries model makes its rows and a list view shows them,
// as the Locations tab does. The resident set (RSS) and proportional set (PSS)
// are read before the load (everything made, the SDK's records held, freed
// heap given back) and once the list has arrived and shown; the difference
// over the number of cities is the figure. What the SDK itself holds is not in
// it: the app's side is.
//
// Each measurement runs in a process of its own (a fresh heap); rounds
// alternate the order of the sizes. Prints min/median/max over the rounds
// with the load average. Not a test.
//
// Usage: locations_memory_bench [ROUNDS] [CITIES...]   (default 5, 10000 100000)
#include "app/foundation/AppPreferences.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "app/inventory/KyrelDataFetcher.h"
#include "app/locations/CountriesModel.h"
#include "app/locations/LocationCells.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "sdk/fake/FakeKyrelManager.h"
#include "sdk/linux/InventoryDocument.h"
#include "testing/TestSupport.h"
#include "testing/inventory/InventoryServer.h"

#include <QApplication>
#include <QFile>
#include <QListView>
#include <QJsonDocument>
#include <QProcess>
#include <malloc.h>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace vi = vorlan::inventory;
namespace vl = vorlan::locations;

namespace {

struct Memory {
    long rss = 0;
    long pss = 0;
};

Memory memoryNow() {
    return {vorlan::testing::procField("/proc/self/status", "VmRSS"),
            vorlan::testing::procField("/proc/self/smaps_rollup", "Pss")};
}

// One measurement at `cities` cities: prints "rssKiB pssKiB cities" of the growth.
int measure(int cities) {
    auto defaults = vorlan::platform::UserDefaults::inMemory();
    vorlan::platform::UserDefaults::setStandard(defaults);
    vorlan::platform::KeychainBackend::setShared(vorlan::platform::KeychainBackend::inMemory());
    defaults->setString(QStringLiteral("UserPreferences.vpnUsername"), QStringLiteral("alice"));
    auto preference = std::make_shared<vorlan::foundation::PreservedPreferences>(defaults);
    preference->setAutomaticProtocol(false);
    preference->setSelectedProtocol(vorlan::foundation::VPNProtocol::UDP);
    preference->setEnablePing(false); // no latency probes to made-up hosts
    auto app = std::make_shared<vorlan::foundation::AppPreferences>(defaults);
    vorlan::testing::InventoryOptions options;
    options.cities = cities;
    auto inventory =
        vorlan::sdk::parseInventory(QJsonDocument(vorlan::testing::generateInventory(options)).toJson());
    if (!inventory) return 1;
    int total = 0;
    for (const auto &country : inventory.value().countries)
        total += country.cities ? int(country.cities->size()) : 0;
    auto manager = vorlan::sdk::fake::FakeKyrelManager::make();
    manager->countries = std::optional<QList<vorlan::sdk::KyrelCountry>>(inventory.value().countries);
    inventory = vorlan::sdk::Inventory{};
    auto fetcher = vi::KyrelDataFetcher::make(preference, app, manager, nullptr, vorlan::foundation::User(defaults));
    vl::CountriesModel::Collaborators c;
    c.kyrelDataFetcher = fetcher;
    c.preference = preference;
    vl::CountriesModel model(std::move(c));
    QListView view;
    vl::LocationRowDelegate delegate;
    vl::setUpLocationList(&view, &delegate);
    view.setModel(model.proxy());
    view.resize(400, 600);
    view.show();
    QCoreApplication::processEvents();
    ::malloc_trim(0);
    const Memory before = memoryNow();

    bool done = false;
    model.loadCountries([&done] { done = true; });
    if (!vorlan::testing::spinUntil(
            [&] {
                manager->drainCallbacks();
                return done;
            },
            std::chrono::seconds(120)))
        return 1;
    // As the All tab shows it: the list with its cities.
    model.applySearchAndFiltersWithCities();
    view.repaint();
    QCoreApplication::processEvents();
    const Memory after = memoryNow();
    if (!model.contentWithCities()) return 1;
    std::cout << (after.rss - before.rss) << ' ' << (after.pss - before.pss) << ' ' << total << std::endl;
    return 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

QString loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2) : QString();
}

int drive(int rounds, const std::vector<int> &sizes) {
    const QString self = QCoreApplication::applicationFilePath();
    std::map<int, std::vector<double>> rssPerCity, pssPerCity;
    std::map<int, int> citiesOf;
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<int> order = sizes;
        if (round % 2) std::reverse(order.begin(), order.end());
        for (int size : order) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(self, {QStringLiteral("--measure"), QString::number(size)});
            child.waitForFinished(600000);
            const QStringList parts =
                QString::fromLatin1(child.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
            if (child.exitCode() != 0 || parts.size() != 3) {
                std::cerr << "round " << round + 1 << ", " << size << " cities: FAILED\n";
                ++failed;
                continue;
            }
            citiesOf[size] = parts[2].toInt();
            rssPerCity[size].push_back(parts[0].toDouble() * 1024 / citiesOf[size]);
            pssPerCity[size].push_back(parts[1].toDouble() * 1024 / citiesOf[size]);
        }
    }
    std::printf("Locations memory per city, %d rounds alternating, %d failed, load average %s\n", rounds, failed,
                qPrintable(loadAverage()));
    std::printf("%-10s %-8s %-26s %-26s\n", "requested", "cities", "RSS bytes/city min/med/max",
                "PSS bytes/city min/med/max");
    for (int size : sizes) {
        auto &r = rssPerCity[size];
        auto &p = pssPerCity[size];
        if (r.empty()) continue;
        std::printf("%-10d %-8d %6.0f %6.0f %6.0f        %6.0f %6.0f %6.0f\n", size, citiesOf[size],
                    *std::min_element(r.begin(), r.end()), median(r), *std::max_element(r.begin(), r.end()),
                    *std::min_element(p.begin(), p.end()), median(p), *std::max_element(p.begin(), p.end()));
    }
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 2 && QByteArray(argv[1]) == "--measure") return measure(std::atoi(argv[2]));
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {10000, 100000};
    return drive(rounds, sizes);
}
