// Memory per city of the Locations list, at 10,000 and 100,000 cities, on the
// road the app takes: the Linux SDK fetches the local inventory service's
// generated document over HTTPS and keeps its inventory, the fetcher builds the
// locations and writes its caches into a settings file, the countries model
// makes its rows and a list view shows them, as the Locations tab does. The
// resident set (RSS), proportional set (PSS) and the heap in use (every malloc
// arena) are read before the load (everything made, nothing fetched) and once
// the list has arrived and shown; the growth over the number of cities is the
// figure. The heap is then broken down by taking the pieces apart one by one
// (view, model rows, locations, cached copies, the SDK and its inventory).
//
// Each measurement runs in a process of its own (a fresh heap), the
// inventory service in another; rounds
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
#include "platform/Heap.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "sdk/linux/LinuxKyrelManager.h"
#include "testing/TestSupport.h"
#include "testing/apiserver/TestPki.h"
#include "testing/inventory/InventoryServer.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QProcess>
#include <malloc.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace vi = vorlan::inventory;
namespace vl = vorlan::locations;

namespace {

using vorlan::testing::loadAverage;
using vorlan::testing::median;

// Bytes of heap in use over every malloc arena (the SDK parses on its own
// thread, in an arena of its own; glibc sums them all): the chunks handed
// out, plus those mapped on their own.
long long heapInUse() {
    const struct mallinfo2 info = ::mallinfo2();
    return (long long)(info.uordblks + info.hblkhd);
}

struct Memory {
    long rss = 0; // KiB
    long pss = 0; // KiB
    long long heap = 0;
};

Memory memoryNow() {
    return {vorlan::testing::procField("/proc/self/status", "VmRSS"),
            vorlan::testing::procField("/proc/self/smaps_rollup", "Pss"), heapInUse()};
}

// The pieces of the heap growth, in the order they are taken apart.
const char *const kParts[] = {"view", "rows", "locations", "sdkCache", "userCache", "sdkRecords"};

// One measurement at `cities` cities: prints "rssKiB pssKiB heapBytes cities"
// of the growth, then the bytes each piece freed, in the order of kParts.
int measure(int cities) {
    QTemporaryDir dir;
    const auto fail = [](const char *why) {
        std::cerr << why << '\n';
        return 1;
    };
    if (!dir.isValid()) return fail("no temporary folder");
    // The app's kind of store: a settings file, rewritten on each change.
    auto defaults = vorlan::platform::UserDefaults::atPath(dir.filePath(QStringLiteral("defaults.json")));
    vorlan::platform::UserDefaults::setStandard(defaults);
    vorlan::platform::KeychainBackend::setShared(vorlan::platform::KeychainBackend::inMemory());
    defaults->setString(QStringLiteral("UserPreferences.vpnUsername"), QStringLiteral("alice"));
    auto preference = std::make_shared<vorlan::foundation::PreservedPreferences>(defaults);
    preference->setAutomaticProtocol(false);
    preference->setSelectedProtocol(vorlan::foundation::VPNProtocol::UDP);
    preference->setEnablePing(false); // no latency probes to made-up hosts
    auto app = std::make_shared<vorlan::foundation::AppPreferences>(defaults);

    // The inventory service in a process of its own: its document and what
    // sending it takes are not the app's.
    QProcess server;
    const QList<QByteArray> served = vorlan::testing::startHelperProcess(
        server, {QStringLiteral("--serve"), QString::number(cities)}, "serving");
    if (served.size() != 3) return fail("the inventory service did not start");
    const int total = served[2].toInt();

    vorlan::sdk::LinuxSdkSettings settings;
    settings.inventoryURL = QString::fromUtf8(served[0]);
    settings.inventoryCaPem = QByteArray::fromBase64(served[1]);
    auto manager = vorlan::sdk::LinuxKyrelManager::make(vorlan::sdk::KyrelConfiguration{}, settings);
    // Fetching and reading 100,000 cities on a loaded machine outlasts the
    // app's 30 s; the figure is what the list costs once it is there.
    vi::KyrelDataFetcher::setFetchTimeout(std::chrono::minutes(5));
    auto fetcher = vi::KyrelDataFetcher::make(preference, app, manager, nullptr, vorlan::foundation::User(defaults));
    vl::CountriesModel::Collaborators c;
    c.kyrelDataFetcher = fetcher;
    c.preference = preference;
    auto model = std::make_unique<vl::CountriesModel>(std::move(c));
    auto view = std::make_unique<QListView>();
    vl::LocationRowDelegate delegate;
    vl::setUpLocationList(view.get(), &delegate);
    view->setModel(model->proxy());
    view->resize(400, 600);
    view->show();
    QCoreApplication::processEvents();
    ::malloc_trim(0);
    const Memory before = memoryNow();

    bool done = false;
    model->loadCountries([&done] { done = true; });
    if (!vorlan::testing::spinUntil(
            [&] {
                manager->drainCallbacks();
                return done;
            },
            std::chrono::seconds(300)))
        return fail("the list did not arrive");
    // As the All tab shows it while searching: the list with its cities.
    model->applySearchAndFiltersWithCities();
    view->repaint();
    QCoreApplication::processEvents();
    const Memory after = memoryNow();
    if (!model->contentWithCities()) return fail("no list with cities");
    std::cout << (after.rss - before.rss) << ' ' << (after.pss - before.pss) << ' ' << (after.heap - before.heap)
              << ' ' << total;

    // Taken apart: each step prints the heap it gave back.
    long long heap = after.heap;
    const auto freed = [&heap] {
        const long long now = heapInUse();
        std::cout << ' ' << (heap - now);
        heap = now;
    };
    view.reset();
    freed();
    const vl::ServerList locations = *model->countriesContent();
    model.reset();
    freed();
    const_cast<vl::ServerList &>(locations).clear();
    freed();
    defaults->remove(QString::fromLatin1(vorlan::foundation::AppPreferenceKeys::kCountries));
    freed();
    defaults->remove(vorlan::foundation::PreservedPreferences::userKey(QStringLiteral("countries")));
    freed();
    fetcher.reset();
    manager.reset();
    QCoreApplication::processEvents();
    freed();
    std::cout << std::endl;
    server.closeWriteChannel();
    server.waitForFinished(10000);
    return 0;
}

// The inventory service with `cities` cities: prints "serving URL CA-PEM(base64)
// CITIES" and serves until its input closes.
int serve(int cities) {
    QTemporaryDir dir;
    const auto pki = vorlan::testing::makeTestPki(dir.path().toStdString());
    if (!dir.isValid() || !pki) return 1;
    vorlan::testing::InventoryOptions options;
    options.cities = cities;
    vorlan::testing::InventoryServer server(options);
    if (!server.start(*pki)) return 1;
    int total = 0;
    for (const QJsonValue &country : server.inventory().value(QStringLiteral("countries")).toArray())
        total += int(country.toObject().value(QStringLiteral("cities")).toArray().size());
    std::cout << "serving " << server.baseURL().toStdString() << ' '
              << QByteArray::fromStdString(pki->caPem).toBase64().toStdString() << ' ' << total << std::endl;
    return vorlan::testing::runUntilInputCloses();
}


int drive(int rounds, const std::vector<int> &sizes) {
    const QString self = QCoreApplication::applicationFilePath();
    std::map<int, std::vector<double>> rssPerCity, pssPerCity, heapPerCity;
    std::map<int, std::vector<std::vector<double>>> partsPerCity; // by part, then round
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
            constexpr qsizetype kPartCount = qsizetype(std::size(kParts));
            if (child.exitCode() != 0 || parts.size() != 4 + kPartCount) {
                std::cerr << "round " << round + 1 << ", " << size << " cities: FAILED\n";
                ++failed;
                continue;
            }
            citiesOf[size] = parts[3].toInt();
            rssPerCity[size].push_back(parts[0].toDouble() * 1024 / citiesOf[size]);
            pssPerCity[size].push_back(parts[1].toDouble() * 1024 / citiesOf[size]);
            heapPerCity[size].push_back(parts[2].toDouble() / citiesOf[size]);
            partsPerCity[size].resize(size_t(kPartCount));
            for (qsizetype i = 0; i < kPartCount; ++i)
                partsPerCity[size][size_t(i)].push_back(parts[4 + i].toDouble() / citiesOf[size]);
        }
    }
    std::printf("Locations memory per city, %d rounds alternating, %d failed, load average %s\n", rounds, failed,
                qPrintable(loadAverage()));
    const auto line = [](const char *label, std::vector<double> v) {
        if (v.empty()) return;
        std::printf("  %-34s %7.0f %7.0f %7.0f\n", label, *std::min_element(v.begin(), v.end()), median(v),
                    *std::max_element(v.begin(), v.end()));
    };
    for (int size : sizes) {
        if (rssPerCity[size].empty()) continue;
        std::printf("%d cities (%d requested), bytes per city   min     med     max\n", citiesOf[size], size);
        line("RSS growth", rssPerCity[size]);
        line("PSS growth", pssPerCity[size]);
        line("heap growth (all arenas)", heapPerCity[size]);
        for (size_t i = 0; i < std::size(kParts); ++i)
            line(qPrintable(QStringLiteral("  of it, freed with %1").arg(QString::fromLatin1(kParts[i]))),
                 partsPerCity[size][i]);
    }
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char **argv) {
    vorlan::platform::keepLargeBlocksMapped(); // as the app does
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 2 && QByteArray(argv[1]) == "--measure") return measure(std::atoi(argv[2]));
    if (argc > 2 && QByteArray(argv[1]) == "--serve") return serve(std::atoi(argv[2]));
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {10000, 100000};
    return drive(rounds, sizes);
}
