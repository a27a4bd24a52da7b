// The countries list model over a large inventory (200 countries, 10,000
// cities), with a list view attached to its proxy as a screen would:
// - one search keystroke through the model (clean, search, re-filter the
//   proxy, the view's update); goal under 1 ms;
// - the first load: the fetch through the scripted SDK (records to
//   locations, off the main thread), then the model's rows made and sorted;
// - the rows alone: one reset of the item model with 10,200 locations.
// With --search [ROUNDS]: the keystroke's time at 10,000 and 100,000 cities,
// median and 95th percentile per round, rounds alternating the order of the
// sizes; min/median/max over the rounds, with the load average.
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/inventory/KyrelDataFetcher.h"
#include "app/locations/CountriesModel.h"
#include "app/locations/LocationCells.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "sdk/fake/FakeKyrelManager.h"
#include "testing/TestSupport.h"

#include <QApplication>
#include <QFile>
#include <QListView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <benchmark/benchmark.h>

namespace vl = vorlan::locations;
namespace vi = vorlan::inventory;

namespace {

constexpr int kCountries = 200;
constexpr int kCitiesPerCountry = 50;

// Two letters counted in base 26: 0 gives AA, 27 gives BB and 199, the last country, gives HR.
// Codes stay distinct and within A to Z below 676.
QString countryCode(int i) {
    return QString(QChar(u'A' + i / 26)) + QChar(u'A' + i % 26);
}

// The stem repeats every ten numbers and the number keeps names apart: 21 gives "Zürich 21". The
// stems mix accented Latin and Cyrillic letters, so the text work is not limited to ASCII.
QString placeName(int i) {
    static const QStringList stems{"Berlin", "Zürich",    "São Paulo", "Москва",   "Kraków",
                                   "Lisbon", "Reykjavík", "Dubai",     "Montréal", "Osaka"};
    return stems[i % stems.size()] + QStringLiteral(" ") + QString::number(i);
}

QList<vorlan::sdk::KyrelCountry> inventory(int citiesPerCountry = kCitiesPerCountry) {
    QList<vorlan::sdk::KyrelCountry> countries;
    // Runs on across countries, so ids are unique: with 50 cities each, the second country starts
    // at 51. City names are made from the id and not from the position within the country.
    qint64 cityId = 1;
    for (int i = 0; i < kCountries; ++i) {
        vorlan::sdk::KyrelCountry country;
        country.country = countryCode(i);
        country.name = placeName(i);
        country.protocols = QList{vorlan::sdk::KyrelProtocol::withProtocol("IKEV")};
        QList<vorlan::sdk::KyrelCity> cities;
        for (int c = 0; c < citiesPerCountry; ++c, ++cityId) {
            vorlan::sdk::KyrelCity city;
            city.cityId = cityId;
            city.name = placeName(int(cityId));
            city.country = country.country;
            cities.append(city);
        }
        country.cities = cities;
        countries.append(country);
    }
    return countries;
}

struct Fixture {
    explicit Fixture(int citiesPerCountry = kCitiesPerCountry) {
        // The defaults and the keychain are kept in memory but installed for the whole process, so
        // a later Fixture replaces those of an earlier one. They are set before the preferences
        // and the fetcher are built.
        defaults = vorlan::platform::UserDefaults::inMemory();
        vorlan::platform::UserDefaults::setStandard(defaults);
        vorlan::platform::KeychainBackend::setShared(vorlan::platform::KeychainBackend::inMemory());
        defaults->setString(QStringLiteral("UserPreferences.vpnUsername"), QStringLiteral("alice"));
        preference = std::make_shared<vorlan::foundation::PreservedPreferences>(defaults);
        preference->setAutomaticProtocol(true);
        app = std::make_shared<vorlan::foundation::AppPreferences>(defaults);
        fake = vorlan::sdk::fake::FakeKyrelManager::make();
        fake->countries = std::optional<QList<vorlan::sdk::KyrelCountry>>(inventory(citiesPerCountry));
        fetcher =
            vi::KyrelDataFetcher::make(preference, app, fake, nullptr, vorlan::foundation::User(defaults));
        fetcher->setCountriesTableLoader([] { return vi::CountriesTable{}; });
    }
    // Each call gives a fresh model over the same fetcher and preferences.
    std::unique_ptr<vl::CountriesModel> makeModel() {
        vl::CountriesModel::Collaborators c;
        c.kyrelDataFetcher = fetcher;
        c.preference = preference;
        return std::make_unique<vl::CountriesModel>(std::move(c));
    }
    // Turns the callback of loadCountries into a blocking step, waiting at most 60 seconds, so
    // that callers can use the rows right after it.
    void load(vl::CountriesModel &model) {
        bool done = false;
        model.loadCountries([&done] { done = true; });
        vorlan::testing::spinUntil([&] { return done; }, std::chrono::seconds(60));
    }
    std::shared_ptr<vorlan::platform::UserDefaults> defaults;
    std::shared_ptr<vorlan::foundation::PreservedPreferences> preference;
    std::shared_ptr<vorlan::foundation::AppPreferences> app;
    std::shared_ptr<vorlan::sdk::fake::FakeKyrelManager> fake;
    std::shared_ptr<vi::KyrelDataFetcher> fetcher;
};

// The All tab searching over every country and city, shown in a list view.
struct SearchScreen {
    explicit SearchScreen(int citiesPerCountry) : f(citiesPerCountry), model(f.makeModel()) {
        f.load(*model);
        vl::setUpLocationList(&view, &delegate);
        view.setModel(model->proxy());
        // The same window for both inventory sizes, so the view has about the same area to paint
        // while the model grows tenfold.
        view.resize(400, 600);
        view.show();
        model->setSearching(true);
        model->setSearchingValue(QStringLiteral("z"));
        model->applySearchAndFiltersWithCities(); // rows switch to countries and cities once
        QCoreApplication::processEvents();
    }
    // Typing on and deleting again: "zu", "zur", "zu", …
    void keystroke() {
        // Together with the "z" set in the constructor these six form a closed cycle in which each
        // step adds or removes one letter, also when the index wraps from "z" back to "zu".
        static const QStringList keystrokes{"zu", "zur", "zuri", "zur", "zu", "z"};
        model->setSearchingValue(keystrokes[next++ % keystrokes.size()]);
        model->applySearchAndFiltersWithCities();
        // Lets the view handle its pending layout and paint events, so that they count towards the
        // keystroke.
        QCoreApplication::processEvents();
    }
    // Members are built in this order: model is made from f, so f must stay first. The view comes
    // after the model and is therefore destroyed before it.
    Fixture f;
    std::unique_ptr<vl::CountriesModel> model;
    QListView view;
    vl::LocationRowDelegate delegate;
    int next = 0;
};

void BM_SearchKeystroke(benchmark::State &state) {
    // Built before the loop, so loading the inventory is not part of the measured time.
    SearchScreen screen(kCitiesPerCountry);
    for (auto _ : state)
        screen.keystroke();
    // Rows that pass the filter after the last keystroke, against all rows in the item model
    // below.
    state.counters["shown"] = double(screen.model->proxy()->rowCount());
    state.counters["rows"] = double(screen.model->items()->rowCount());
}

// CPU time of the calling thread alone, in milliseconds: 0 s and 2,500,000 ns give 2.5. Time spent
// waiting or on other threads is left out.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Takes a copy, as it sorts. The index is p times the size: for 300 samples 0.5 reads index 150
// and 0.95 index 285, and min() keeps p = 1 in range. The list must not be empty, or size() - 1
// would wrap around.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// An even count takes the mean of the two middle values: 1, 2, 4, 5 give "1.000 3.000 5.000". It
// needs at least one value, which main ensures by asking for at least one round.
QString minMedianMax(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    return QStringLiteral("%1 %2 %3").arg(v.front(), 0, 'f', 3).arg(median, 0, 'f', 3).arg(v.back(), 0, 'f', 3);
}

// Per round and size: 300 keystrokes after 20 unmeasured ones.
int searchPercentiles(int rounds) {
    // Times 200 countries this makes 10,000 and 100,000 cities. Both screens are loaded up front
    // and stay alive, so no loading falls between the rounds.
    std::vector<int> perCountry{50, 500};
    std::vector<std::unique_ptr<SearchScreen>> screens;
    for (int n : perCountry)
        screens.push_back(std::make_unique<SearchScreen>(n));
    std::vector<std::vector<double>> p50(perCountry.size()), p95(perCountry.size()), cpu50(perCountry.size()),
        cpu95(perCountry.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < perCountry.size(); ++k) {
            // Even rounds run the sizes as 0, 1 and odd ones as 1, 0, so a slow drift of the
            // machine does not always fall on the same size.
            const size_t i = round % 2 ? perCountry.size() - 1 - k : k;
            SearchScreen &screen = *screens[i];
            for (int warm = 0; warm < 20; ++warm)
                screen.keystroke();
            std::vector<double> ms, cpu;
            // 300 keystrokes are 50 full cycles of the six search texts, so each text weighs the
            // same in the percentiles.
            for (int n = 0; n < 300; ++n) {
                const auto start = std::chrono::steady_clock::now();
                const double cpuStart = threadCpuMs();
                screen.keystroke();
                // The CPU clock starts after the wall clock and is read before it, so the CPU span
                // lies within the wall span.
                cpu.push_back(threadCpuMs() - cpuStart);
                ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
            p50[i].push_back(percentile(ms, 0.5));
            p95[i].push_back(percentile(ms, 0.95));
            cpu50[i].push_back(percentile(cpu, 0.5));
            cpu95[i].push_back(percentile(cpu, 0.95));
        }
    }
    // A Linux file whose first three fields are the load averages over 1, 5 and 15 minutes. If it
    // cannot be read, the text is empty and the figures still print.
    QFile load(QStringLiteral("/proc/loadavg"));
    load.open(QIODevice::ReadOnly);
    std::printf("Search keystroke (ms), %d rounds alternating, 300 keystrokes each, load average %s\n", rounds,
                qPrintable(QString::fromLatin1(load.readAll()).section(QLatin1Char(' '), 0, 2)));
    std::printf("wall: time to the screen's update; CPU: the main thread's own time (what the load does not stretch)\n");
    for (size_t i = 0; i < perCountry.size(); ++i)
        std::printf("%7d cities  wall median %s  p95 %s   CPU median %s  p95 %s   (min median max over rounds)\n",
                    kCountries * perCountry[i], qPrintable(minMedianMax(p50[i])), qPrintable(minMedianMax(p95[i])),
                    qPrintable(minMedianMax(cpu50[i])), qPrintable(minMedianMax(cpu95[i])));
    return 0;
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMicrosecond);

void BM_FirstLoad(benchmark::State &state) {
    Fixture f;
    // The model is made inside the loop because a first load needs one without rows. The fixture
    // is shared, so each pass fetches the same inventory again.
    for (auto _ : state) {
        auto model = f.makeModel();
        model->setSearching(true); // rows: every country and city
        f.load(*model);
        benchmark::DoNotOptimize(model->items()->rowCount());
    }
    // Each country counts once for itself and once for each of its 50 cities: 200 * 51 = 10,200.
    state.counters["locations"] = double(kCountries * (kCitiesPerCountry + 1));
}
// Fixed at five passes, so the library does not choose the count itself.
BENCHMARK(BM_FirstLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RowsReset(benchmark::State &state) {
    QList<vi::ServerPtr> locations;
    for (int i = 0; i < kCountries * (kCitiesPerCountry + 1); ++i) {
        auto s = vi::Server::make(QString::number(i), vi::ServerType::City, countryCode(i % kCountries),
                                  placeName(i));
        // Priorities run from 0 to 16 and repeat, so many of the 10,200 locations tie on this
        // value.
        s->setPriority(i % 17);
        locations.append(s);
    }
    vl::LocationListModel items;
    // Set before the loop, so the change of order itself is not timed.
    items.setSortOrder(vl::SortOrder::Rank);
    for (auto _ : state) {
        items.setLocations(locations);
        benchmark::DoNotOptimize(items.rowCount());
    }
}
BENCHMARK(BM_RowsReset)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    // Must come before QApplication, which picks its platform plugin when it is built; offscreen
    // lets the views run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // "--search 8" runs 8 rounds and "--search" alone 5. Text that is not a number reads as 0 and
    // is raised to 1. This path returns before the benchmark library sees the arguments.
    if (argc > 1 && QByteArray(argv[1]) == "--search")
        return searchPercentiles(argc > 2 ? std::max(1, std::atoi(argv[2])) : 5);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
