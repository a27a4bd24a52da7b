// The countries list model over a large inventory (200 countries, 10,000
// cities), with a list view attached to its proxy as a screen would:
// - one search keystroke through the model (clean, search, re-filter the
//   proxy, the view's update); goal under 1 ms;
// - the first load: the fetch through the scripted SDK (records to
//   locations, off the main thread), then the model's rows made and sorted;
// - the rows alone: one reset of the item model with 10,200 locations.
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
#include <QListView>
#include <benchmark/benchmark.h>

namespace vl = vorlan::locations;
namespace vi = vorlan::inventory;

namespace {

constexpr int kCountries = 200;
constexpr int kCitiesPerCountry = 50;

QString countryCode(int i) {
    return QString(QChar(u'A' + i / 26)) + QChar(u'A' + i % 26);
}

QString placeName(int i) {
    static const QStringList stems{"Berlin", "Zürich",    "São Paulo", "Москва",   "Kraków",
                                   "Lisbon", "Reykjavík", "Dubai",     "Montréal", "Osaka"};
    return stems[i % stems.size()] + QStringLiteral(" ") + QString::number(i);
}

QList<vorlan::sdk::KyrelCountry> inventory() {
    QList<vorlan::sdk::KyrelCountry> countries;
    qint64 cityId = 1;
    for (int i = 0; i < kCountries; ++i) {
        vorlan::sdk::KyrelCountry country;
        country.country = countryCode(i);
        country.name = placeName(i);
        country.protocols = QList{vorlan::sdk::KyrelProtocol::withProtocol("IKEV")};
        QList<vorlan::sdk::KyrelCity> cities;
        for (int c = 0; c < kCitiesPerCountry; ++c, ++cityId) {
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
    Fixture() {
        defaults = vorlan::platform::UserDefaults::inMemory();
        vorlan::platform::UserDefaults::setStandard(defaults);
        vorlan::platform::KeychainBackend::setShared(vorlan::platform::KeychainBackend::inMemory());
        defaults->setString(QStringLiteral("UserPreferences.vpnUsername"), QStringLiteral("alice"));
        preference = std::make_shared<vorlan::foundation::PreservedPreferences>(defaults);
        preference->setAutomaticProtocol(true);
        app = std::make_shared<vorlan::foundation::AppPreferences>(defaults);
        fake = vorlan::sdk::fake::FakeKyrelManager::make();
        fake->countries = std::optional<QList<vorlan::sdk::KyrelCountry>>(inventory());
        fetcher =
            vi::KyrelDataFetcher::make(preference, app, fake, nullptr, vorlan::foundation::User(defaults));
        fetcher->setCountriesTableLoader([] { return vi::CountriesTable{}; });
    }
    std::unique_ptr<vl::CountriesModel> makeModel() {
        vl::CountriesModel::Collaborators c;
        c.kyrelDataFetcher = fetcher;
        c.preference = preference;
        return std::make_unique<vl::CountriesModel>(std::move(c));
    }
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

void BM_SearchKeystroke(benchmark::State &state) {
    Fixture f;
    auto model = f.makeModel();
    f.load(*model);
    QListView view;
    vl::LocationRowDelegate delegate;
    vl::setUpLocationList(&view, &delegate);
    view.setModel(model->proxy());
    view.resize(400, 600);
    view.show();
    model->setSearching(true);
    model->setSearchingValue(QStringLiteral("z"));
    model->applySearchAndFiltersWithCities(); // rows switch to countries and cities once
    QCoreApplication::processEvents();
    // Typing on and deleting again: "zu", "zur", "zu", …
    const QStringList keystrokes{"zu", "zur", "zuri", "zur", "zu", "z"};
    int i = 0;
    for (auto _ : state) {
        model->setSearchingValue(keystrokes[i++ % keystrokes.size()]);
        model->applySearchAndFiltersWithCities();
        QCoreApplication::processEvents();
    }
    state.counters["shown"] = double(model->proxy()->rowCount());
    state.counters["rows"] = double(model->items()->rowCount());
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMicrosecond);

void BM_FirstLoad(benchmark::State &state) {
    Fixture f;
    for (auto _ : state) {
        auto model = f.makeModel();
        model->setSearching(true); // rows: every country and city
        f.load(*model);
        benchmark::DoNotOptimize(model->items()->rowCount());
    }
    state.counters["locations"] = double(kCountries * (kCitiesPerCountry + 1));
}
BENCHMARK(BM_FirstLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RowsReset(benchmark::State &state) {
    QList<vi::ServerPtr> locations;
    for (int i = 0; i < kCountries * (kCitiesPerCountry + 1); ++i) {
        auto s = vi::Server::make(QString::number(i), vi::ServerType::City, countryCode(i % kCountries),
                                  placeName(i));
        s->setPriority(i % 17);
        locations.append(s);
    }
    vl::LocationListModel items;
    items.setSortOrder(vl::SortOrder::Rank);
    for (auto _ : state) {
        items.setLocations(locations);
        benchmark::DoNotOptimize(items.rowCount());
    }
}
BENCHMARK(BM_RowsReset)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
