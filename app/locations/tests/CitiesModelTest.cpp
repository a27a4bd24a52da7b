// The cities list model: the cities handed over by the tab container, search,
// the latency pass and the favourite marks.
#include "app/locations/ExploreTabs.h"
#include "app/locations/tests/LocationsFixture.h"

namespace vorlan::locations::testing {
namespace {

using inventory::testing::idsOf;

// The tab container is given a plain pointer to a model the test body owns, which dies before the
// fixture does; do not use the tabs once the test body has ended.
class CitiesModelTest : public LocationsTest {
protected:
    // Loads the inventory and opens Germany's cities.
    void openGermany(CitiesControllerModel &cities) {
        countries = makeCountriesModel();
        loadWithoutPing(*countries);
        germany = countries->countriesContent()->at(0);
        tabs.setCitiesModel(&cities);
        tabs.showCities(germany);
    }
    std::unique_ptr<CountriesModel> countries;
    ExploreTabViewController tabs;
    ServerPtr germany;
};

TEST_F(CitiesModelTest, TheTabContainerHandsOverTheCitiesSortedByName) {
    scriptInventory();
    auto cities = makeCitiesModel();
    // Before any country was chosen: absent lists, no country.
    tabs.setCitiesModel(cities.get());
    tabs.selectTab(ExploreTabViewController::kCitiesTab);
    EXPECT_FALSE(cities->content().has_value());
    EXPECT_EQ(cities->country(), nullptr);

    openGermany(*cities);
    EXPECT_EQ(tabs.selectedIndex(), ExploreTabViewController::kCitiesTab);
    EXPECT_EQ(cities->country(), germany);
    EXPECT_EQ(idsOf(*cities->content()), (QStringList{"11", "12"}));
    EXPECT_EQ(shownNames(*cities->proxy()), (QStringList{"Berlin", "Munich"}));
    // The display text puts the country code before the name, while shownNames() lists the bare
    // name.
    EXPECT_EQ(cities->proxy()->index(0, 0).data(Qt::DisplayRole).toString(), "DE - Berlin");

    // Started after the cities are in, so a reset made by loading them does not count.
    QSignalSpy resets(cities->items(), &QAbstractItemModel::modelReset);
    // The search looks past case and accents: "mün" finds "Munich".
    cities->setSearchingValue("mün");
    cities->applySearchAndFilters();
    EXPECT_EQ(shownNames(*cities->proxy()), (QStringList{"Munich"}));
    EXPECT_EQ(resets.size(), 0);
}

TEST_F(CitiesModelTest, ALatencyPassReordersTheRowsWithoutAReset) {
    scriptInventory();
    usePingingManager();
    // Berlin is slower than Munich, so ordering by latency turns the name order round and the
    // change can be seen.
    pinging->latencies = {{"11", 30}, {"12", 20}};
    auto cities = makeCitiesModel();
    openGermany(*cities);
    preserved->setEnablePing(true);
    cities->addObservers();
    QSignalSpy resets(cities->items(), &QAbstractItemModel::modelReset);
    platform::NotificationCenter::defaultCenter().post("EnablePingChangedNotification", true);
    // The sort order changes at once with the notification; the figures arrive when the pass is
    // done, which is what the wait is for.
    EXPECT_EQ(cities->sortOrder(), SortOrder::CityPing);
    ASSERT_TRUE(vorlan::testing::spinUntil([&] {
        settle();
        return !cities->fetching();
    }));
    EXPECT_EQ(pinging->cityPings, 1);
    EXPECT_EQ(shownNames(*cities->proxy()), (QStringList{"Munich", "Berlin"}));
    EXPECT_EQ(cities->proxy()->index(0, 0).data(LocationListModel::LatencyRole).toLongLong(), 20);
    // The rows say the figures they are ordered by.
    EXPECT_EQ(cities->proxy()->index(0, 0).data(LocationListModel::PingTextRole).toString(), QStringLiteral("20ms"));
    EXPECT_EQ(cities->proxy()->index(1, 0).data(LocationListModel::PingTextRole).toString(), QStringLiteral("30ms"));
    // A reset would make a view drop its selection and current row, so the reordering has to do
    // without one.
    EXPECT_EQ(resets.size(), 0);

    // Pinging off: nothing is measured, and no figure is shown.
    preserved->setEnablePing(false);
    platform::NotificationCenter::defaultCenter().post("EnablePingChangedNotification", false);
    cities->pingCities();
    settle();
    EXPECT_EQ(pinging->cityPings, 1);
    EXPECT_TRUE(cities->proxy()->index(0, 0).data(LocationListModel::PingTextRole).toString().isEmpty());
}

// Two calls to pingCities() make one pass while it is held open; an account change raises the
// count to 2 without waiting for it.
TEST_F(CitiesModelTest, AnAccountChangeStartsANewPassEvenWhileOneRuns) {
    scriptInventory();
    usePingingManager();
    pinging->latencies = {{"11", 30}};
    // Keeps the pass unfinished until releasePings(), so the next calls arrive while it runs.
    pinging->holdPings = true;
    auto cities = makeCitiesModel();
    openGermany(*cities);
    preserved->setEnablePing(true);
    cities->addObservers();
    cities->pingCities();
    cities->pingCities();
    EXPECT_EQ(pinging->cityPings, 1) << "a second pass waits for the first";
    platform::NotificationCenter::defaultCenter().post("VPNAccountDidChangeNotification");
    EXPECT_EQ(pinging->cityPings, 2);
    pinging->holdPings = false;
    pinging->releasePings();
    // fetching() must go back to false even though one pass was begun on top of another.
    ASSERT_TRUE(vorlan::testing::spinUntil([&] {
        settle();
        return !cities->fetching();
    }));
}

TEST_F(CitiesModelTest, FavouriteUpdatesTouchOnlyTheirRowAndIgnoreOtherLocations) {
    scriptInventory();
    auto cities = makeCitiesModel();
    openGermany(*cities);
    cities->addObservers();
    QSignalSpy changed(cities->items(), &QAbstractItemModel::dataChanged);
    const ServerPtr munich = cities->content()->at(1);
    // Made through the fetcher and not through the model, so the row's dataChanged depends on the
    // model being told of it.
    fetcher->addFavorite(munich, inventory::KyrelDataFetcher::FavoriteVia::Location);
    QCoreApplication::processEvents();
    const int row = cities->items()->rowOf(munich.get());
    // Without this the loop below would pass on an empty list of signals.
    ASSERT_FALSE(changed.isEmpty());
    for (const auto &signal : changed)
        EXPECT_EQ(signal[0].value<QModelIndex>().row(), row);
    EXPECT_TRUE(cities->items()->index(row).data(LocationListModel::FavoriteRole).toBool());

    // A payload that is not the favourites record is ignored.
    changed.clear();
    platform::NotificationCenter::defaultCenter().post("FavoritesUpdated", QVariantMap{{"Added", 1}});
    EXPECT_TRUE(changed.isEmpty());

    // The stored favourites are cleared first and the post follows; the mark must then be gone
    // from the server object as well as from the row.
    preserved->setFavorites({});
    platform::NotificationCenter::defaultCenter().post("PreferencesRefreshed");
    EXPECT_FALSE(munich->favorite());
    EXPECT_FALSE(cities->items()->index(row).data(LocationListModel::FavoriteRole).toBool());
}

// Started from the cities list, a connect to the whole country has the kind "country" but is
// recorded as via City. The second call passes true for fromSearch, hence the Search interface in
// its record.
TEST_F(CitiesModelTest, ConnectingRecordsCityForTheCountryToo) {
    scriptInventory();
    auto cities = makeCitiesModel();
    openGermany(*cities);
    cities->connect(cities->country(), false);
    cities->connect(cities->content()->at(0), true);
    ASSERT_EQ(connecting->calls.size(), 2u);
    EXPECT_EQ(connecting->calls[0].kind, "country");
    EXPECT_EQ(connecting->calls[0].record.connectVia, vpn::rawValue(vpn::ConnectVia::City));
    EXPECT_EQ(connecting->calls[1].kind, "city");
    EXPECT_EQ(connecting->calls[1].record.selectedInterface, vpn::rawValue(vpn::SelectedInterface::Search));
}

} // namespace
} // namespace vorlan::locations::testing
