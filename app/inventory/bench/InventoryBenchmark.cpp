// The inventory's hot paths over a large inventory (200 countries, 10,000
// cities): building the location list from the SDK records and the countries
// table (the merge of each fetch), and one search keystroke over every country
// and city. Goal for a keystroke: under 1 ms.
#include "app/foundation/PreservedPreferences.h"
#include "app/inventory/InventoryBuilder.h"
#include "app/inventory/LocationSearch.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace vi = vorlan::inventory;

namespace {

constexpr int kCountries = 200;
constexpr int kCitiesPerCountry = 50;

QString countryCode(int i) {
    return QString(QChar(u'A' + i / 26)) + QChar(u'A' + i % 26);
}

// Names of mixed kinds: plain ASCII, Latin with accents, Cyrillic.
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
        country.protocols = QList{vorlan::sdk::KyrelProtocol::withProtocol("IKEV"),
                                  vorlan::sdk::KyrelProtocol::withProtocol("UDP")};
        QList<vorlan::sdk::KyrelCity> cities;
        for (int c = 0; c < kCitiesPerCountry; ++c, ++cityId) {
            vorlan::sdk::KyrelCity city;
            city.cityId = cityId;
            city.name = placeName(int(cityId));
            city.country = country.country;
            vorlan::sdk::KyrelDatacenters center;
            center.dataCenterId = cityId;
            center.ip = QStringLiteral("10.0.%1.%2").arg(cityId / 250).arg(cityId % 250);
            city.data_centers = QList{center};
            cities.append(city);
        }
        country.cities = cities;
        countries.append(country);
    }
    return countries;
}

vi::CountriesTable table() {
    vi::CountriesTable rows;
    for (int i = 0; i < kCountries; ++i)
        rows.insert(countryCode(i), vi::LocalJsonCountry{i, i % 3 == 0, i % 5 == 0, i % 7 == 0});
    return rows;
}

QList<vi::ServerPtr> favourites() {
    QList<vi::ServerPtr> list;
    for (int i = 0; i < 20; ++i)
        list.append(vi::Server::make(QString::number(i * 97 + 1), vi::ServerType::City, "AA", placeName(i)));
    return list;
}

void BM_MergeInventory(benchmark::State &state) {
    const auto countries = inventory();
    const auto rows = table();
    const auto favs = favourites();
    for (auto _ : state) {
        auto offered = vi::filterCountries(countries, "IKEV");
        auto built = vi::buildServers(offered, favs, rows, {});
        benchmark::DoNotOptimize(built);
    }
    state.counters["cities"] = kCountries * kCitiesPerCountry;
}
BENCHMARK(BM_MergeInventory)->Unit(benchmark::kMillisecond);

// What a fetch then does on the main thread: store the per-user countries
// list (one JSON document per country, its cities inside).
void BM_StoreInventory(benchmark::State &state) {
    auto defaults = vorlan::platform::UserDefaults::inMemory();
    vorlan::platform::UserDefaults::setStandard(defaults);
    vorlan::foundation::PreservedPreferences preserved(defaults);
    const auto built = vi::buildServers(vi::filterCountries(inventory(), "IKEV"), favourites(), table(), {});
    for (auto _ : state)
        preserved.setCountries(built);
}
BENCHMARK(BM_StoreInventory)->Unit(benchmark::kMillisecond);

QList<vi::ServerPtr> countriesWithCities() {
    const auto built = vi::buildServers(inventory(), {}, table(), {});
    QList<vi::ServerPtr> all;
    for (const auto &country : built) {
        all.append(country);
        if (country->servers) all.append(*country->servers);
    }
    return all;
}

// Once per loaded list.
void BM_SearchIndexBuild(benchmark::State &state) {
    const auto all = countriesWithCities();
    for (auto _ : state) {
        vi::SearchIndex index(all);
        benchmark::DoNotOptimize(index);
    }
    state.counters["entries"] = double(all.size());
}
BENCHMARK(BM_SearchIndexBuild)->Unit(benchmark::kMillisecond);

// One keystroke: clean the field's text, build the filter text, match every
// country and city. Arg 0: no filter; 1: the p2p filter on.
void BM_SearchKeystroke(benchmark::State &state) {
    const auto all = countriesWithCities();
    const vi::SearchIndex index(all);
    auto filters = vi::defaultFilterTable();
    filters[0].status = state.range(0) == 1;
    const QStringList typed{"b", "be", "ber", "berl", "z", "zü", "zür", "mo", "мос", "são p", "9"};
    size_t i = 0;
    qint64 matched = 0;
    for (auto _ : state) {
        const auto outcome =
            vi::applySearchAndFilters(index, typed[qsizetype(i++ % size_t(typed.size()))], filters);
        matched += outcome.content->size();
        benchmark::DoNotOptimize(outcome);
    }
    state.counters["entries"] = double(all.size());
    state.counters["matched/keystroke"] = double(matched) / double(state.iterations());
}
BENCHMARK(BM_SearchKeystroke)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
