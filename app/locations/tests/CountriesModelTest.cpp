// The countries list model against the scripted SDK: loads, search, filter,
// sort, favourites and ping passes, with the item models under Qt's tester;
// then connecting from the list.
#include "app/inventory/InventoryNotifications.h"
#include "app/locations/LocationNotifications.h"
#include "app/locations/tests/LocationsFixture.h"

namespace vorlan::locations::testing {
namespace {

using inventory::testing::idsOf;

// Adds nothing to LocationsTest; deriving from it gives these tests their own suite name while
// they share its scripted SDK, stores and helpers.
class CountriesModelTest : public LocationsTest {};

// A load keeps its source lists in load order and leaves sorting to the view: countriesContent()
// stays DE, PL, FR while the proxy shows Poland first.
TEST_F(CountriesModelTest, LoadWithoutPingPublishesCountriesAndInterleavedCities) {
    scriptInventory();
    auto model = makeCountriesModel();
    QSignalSpy fetching(model.get(), &CountriesModel::fetchingChanged);
    loadWithoutPing(*model);
    EXPECT_FALSE(model->fetching());
    // Two signals: one when fetching turns on and one when it turns off again.
    EXPECT_EQ(fetching.size(), 2);
    EXPECT_EQ(idsOf(*model->countriesContent()), (QStringList{"DE", "PL", "FR"}));
    // Without pinging, a country is followed directly by its own cities: 11 and 12 under DE, 21
    // under PL, none under FR.
    EXPECT_EQ(idsOf(*model->contentWithCities()), (QStringList{"DE", "11", "12", "PL", "21", "FR"}));
    EXPECT_EQ(idsOf(*model->content()), (QStringList{"DE", "PL", "FR"}));
    // Popularity order (priority descending) in the view.
    EXPECT_EQ(shownNames(*model->proxy()), (QStringList{"Poland", "Germany", "France"}));
    // Read through the property system, the list arrives in a QVariant, so this also checks that
    // ServerList survives that conversion.
    EXPECT_EQ(model->property("content").value<ServerList>().size(), 3);
}

// One model runs all three loads, so a later case also shows that the country list is rebuilt:
// after the streaming case leaves only FR, the bypass case must bring DE and PL back.
TEST_F(CountriesModelTest, TheFilteredLoadNarrowsByTheStreamingAndBypassSettings) {
    scriptInventory();
    auto model = makeCountriesModel();
    const struct {
        bool streaming;
        bool bypass;
        QStringList countries;
    } cases[] = {
        {true, false, {"FR"}},
        {false, true, {"DE", "PL", "FR"}}, // no virtual location in the inventory
        {false, false, {"DE", "PL", "FR"}},
    };
    for (const auto &c : cases) {
        // Both settings are written before the load starts, so that load already works with them.
        defaults->setBool("alice.allowStreaming", c.streaming);
        defaults->setBool("alice.allowByPass", c.bypass);
        // Empty until the callback runs, which keeps "not answered yet" apart from an answer that
        // carries an error.
        std::optional<Result<bool>> done;
        model->loadFilteredCountries([&done](Result<bool> r) { done = r; });
        ASSERT_TRUE(vorlan::testing::spinUntil([&] { return done.has_value(); }));
        ASSERT_TRUE(done->ok());
        EXPECT_TRUE(done->value());
        EXPECT_EQ(idsOf(*model->countriesContent()), c.countries);
        // Three countries and three cities, even in the case where countriesContent() holds FR
        // alone.
        EXPECT_EQ(model->contentWithCities()->size(), 6) << "cities come from the full list";
    }
}

TEST_F(CountriesModelTest, ALoadWhileOneRunsIsDroppedAndItsCompletionNeverRuns) {
    scriptInventory();
    auto model = makeCountriesModel();
    int first = 0, second = 0;
    model->loadCountries([&first] { ++first; });
    // Issued before control returns to the event loop, so the first load is still running and this
    // one is dropped together with its callback.
    model->loadCountries([&second] { ++second; });
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return first == 1; }));
    // Gives a wrongly queued second load the time to show itself before the counts are checked.
    settle();
    EXPECT_EQ(second, 0);
    EXPECT_EQ(fake->calls().count("getCountries"), 1);
}

TEST_F(CountriesModelTest, KeystrokesAndTheP2pFilterOnlyChangeWhatTheProxyShows) {
    scriptInventory();
    auto model = makeCountriesModel();
    loadWithoutPing(*model);
    // Both spies start after the load, so the reset that fills the rows is not counted.
    QSignalSpy resets(model->items(), &QAbstractItemModel::modelReset);
    QSignalSpy proxyResets(model->proxy(), &QAbstractItemModel::modelReset);

    // Text matches anywhere in the name and ignores case: "an" is in Poland, Germany and France,
    // and "GER" finds Germany. Quotes and exclamation marks are stripped first, so "!!!" becomes
    // empty text, which filters nothing. Cleaning keeps the letters' case.
    const struct {
        QString typed;
        bool p2p;
        QString cleaned;
        QStringList shown;
    } cases[] = {
        {"de", false, "de", {"Germany"}}, // code DE
        {"an", false, "an", {"Poland", "Germany", "France"}},
        {"\"an!", false, "an", {"Poland", "Germany", "France"}},
        {"!!!", false, "", {"Poland", "Germany", "France"}},
        {"", true, "", {"Germany"}}, // only p2p countries
        {"pol", true, "pol", {}},    // text and filter must both match
        {"GER", true, "GER", {"Germany"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        model->setP2pFilter(c.p2p);
        model->setSearchingValue(c.typed);
        // Applied once after both inputs are set, so the result reflects the pair: "pol" with the
        // p2p filter on is empty because Poland matches the text but is not p2p.
        model->applySearchAndFilters();
        EXPECT_EQ(model->searchingValue(), c.cleaned);
        EXPECT_EQ(shownNames(*model->proxy()), c.shown);
    }
    // The last case left the p2p filter on, so its condition is still there, wrapped in
    // parentheses.
    EXPECT_EQ(model->filterPredicateFormat(), "(p2p == true)");
    EXPECT_EQ(resets.size(), 0);
    EXPECT_EQ(proxyResets.size(), 0);

    // Searching with cities switches the rows once, then keystrokes filter.
    model->setP2pFilter(false);
    // No country contains "kra", so the match can only come from a city row, which the
    // countries-only list does not have.
    model->setSearchingValue("kra");
    model->applySearchAndFiltersWithCities();
    EXPECT_EQ(resets.size(), 1);
    EXPECT_EQ(shownNames(*model->proxy()), (QStringList{"Kraków"}));
    model->setSearchingValue("mun");
    model->applySearchAndFiltersWithCities();
    EXPECT_EQ(shownNames(*model->proxy()), (QStringList{"Munich"}));
    // The rows already include the cities, so the second search changes only the proxy's selection
    // and the reset count stays at one.
    EXPECT_EQ(resets.size(), 1);
}

// Nothing has been loaded here. Absent differs from empty: content() has no value and the property
// is an invalid QVariant rather than an empty list, while the view simply has no rows.
TEST_F(CountriesModelTest, AnAbsentSourceGivesAnAbsentContent) {
    auto model = makeCountriesModel();
    model->applySearchAndFilters();
    EXPECT_FALSE(model->content().has_value());
    EXPECT_FALSE(model->property("content").isValid());
    EXPECT_EQ(model->proxy()->rowCount(), 0);
}

TEST_F(CountriesModelTest, AFavouriteChangeIsDataChangedOnItsRowAndTheStarFollowsTheStoredList) {
    scriptInventory();
    auto model = makeCountriesModel();
    model->addObservers();
    loadWithoutPing(*model);
    QSignalSpy resets(model->items(), &QAbstractItemModel::modelReset);
    QSignalSpy changed(model->items(), &QAbstractItemModel::dataChanged);
    const ServerPtr germany = model->countriesContent()->at(0);

    fetcher->addFavorite(germany, inventory::KyrelDataFetcher::FavoriteVia::Location);
    // The change is checked only after an event loop turn, so a queued delivery has reached the
    // rows by then.
    QCoreApplication::processEvents();
    // A row of the source model, not of the proxy; the roles and the signals checked below use the
    // same numbering.
    const int row = model->items()->rowOf(germany.get());
    EXPECT_TRUE(model->items()->index(row).data(LocationListModel::FavoriteRole).toBool());
    EXPECT_TRUE(germany->favorite());
    // The number of signals is left open, but each must begin and end at Germany's row, so no
    // neighbour is repainted.
    ASSERT_GE(changed.size(), 1);
    for (const auto &signal : changed) {
        EXPECT_EQ(signal[0].value<QModelIndex>().row(), row);
        EXPECT_EQ(signal[1].value<QModelIndex>().row(), row);
    }

    // A copy of the location that is not in the list changes no row of it.
    changed.clear();
    auto other = inventory::Server::make("XX", inventory::ServerType::Country, "XX", "Elsewhere");
    fetcher->addFavorite(other, inventory::KyrelDataFetcher::FavoriteVia::Location);
    QCoreApplication::processEvents();
    EXPECT_TRUE(changed.isEmpty());

    fetcher->removeFavorite(germany);
    QCoreApplication::processEvents();
    EXPECT_FALSE(model->items()->index(row).data(LocationListModel::FavoriteRole).toBool());
    EXPECT_EQ(resets.size(), 0);
}

TEST_F(CountriesModelTest, PreferencesRefreshedClearsEveryMarkAndAccountChangesTurnTheFilterOff) {
    scriptInventory();
    auto model = makeCountriesModel();
    model->addObservers();
    loadWithoutPing(*model);
    const ServerPtr germany = model->countriesContent()->at(0);
    fetcher->addFavorite(germany->servers->at(0), inventory::KyrelDataFetcher::FavoriteVia::Location);
    // Marks the object directly, without going through the stored favourites, so the refresh has a
    // mark to clear on the country as well as on the nested location.
    germany->setFavorite(true);
    preserved->setFavorites({});
    // The handler runs inside post(): the marks are checked on the very next line, with no event
    // loop turn between. The stored list was emptied just before, so no mark may remain.
    platform::NotificationCenter::defaultCenter().post("PreferencesRefreshed");
    EXPECT_FALSE(germany->favorite());
    EXPECT_FALSE(germany->servers->at(0)->favorite());
    EXPECT_TRUE(model->items()->favoriteIds().isEmpty());

    for (const char *name : {"VPNAccountDidChangeNotification", "UserPreferences.LoggedInChanged"}) {
        // Switched on again for each name, so the second notification cannot pass on the effect of
        // the first.
        model->setP2pFilter(true);
        platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(name), true);
        // Only the status goes off; the entry keeps its place and its filter string.
        EXPECT_FALSE(model->filterValue.value(0).status) << name;
        EXPECT_EQ(model->filterValue.value(0).filterString, "p2p == true");
    }
}

TEST_F(CountriesModelTest, APingPassMeasuresCountriesThenCitiesAndUpdatesRowsWithoutAReset) {
    scriptInventory();
    usePingingManager();
    pinging->latencies = {{"DE", 25}, {"PL", 5}, {"FR", 40}, {"11", 30}, {"12", 20}, {"21", 10}};
    // Set before the model is made, which then starts in ping order.
    preserved->setEnablePing(true);
    auto model = makeCountriesModel();
    model->addObservers();
    EXPECT_EQ(model->sortOrder(), SortOrder::Ping);
    int completions = 0;
    QSignalSpy pingedAt(model.get(), &CountriesModel::fetchingChanged);
    model->loadCountries([&completions] { ++completions; });
    // fetching() stays true through both stages, countries and then cities, so its end means the
    // whole pass is over.
    ASSERT_TRUE(vorlan::testing::spinUntil([&] {
        settle();
        return !model->fetching();
    }));
    EXPECT_EQ(completions, 0) << "a load with pinging never calls its completion";
    EXPECT_EQ(postsNamed("PingedAtChangedNotification").size(), 1u);
    EXPECT_TRUE(preserved->pingedAt().has_value());
    // Countries keep their load order although their latencies are 25, 5 and 40; the cities follow
    // by latency: 21 (10), 12 (20), 11 (30).
    EXPECT_EQ(idsOf(*model->contentWithCities()), (QStringList{"DE", "PL", "FR", "21", "12", "11"}))
        << "every country before the first city";
    EXPECT_EQ(shownNames(*model->proxy()), (QStringList{"Poland", "Germany", "France"}));

    // A refresh measures the same locations again: values change, rows move
    // once, nothing is reset.
    QSignalSpy resets(model->items(), &QAbstractItemModel::modelReset);
    QSignalSpy layouts(model->items(), &QAbstractItemModel::layoutChanged);
    QSignalSpy changed(model->items(), &QAbstractItemModel::dataChanged);
    // Moves France from last to first: 1 against Poland's 5 and Germany's 25. The first pass gave
    // the same order as popularity, so this change is what proves the sort by latency.
    pinging->latencies["FR"] = 1;
    // Reaches the model only because addObservers() was called above.
    platform::NotificationCenter::defaultCenter().post("RefreshPingValues");
    ASSERT_TRUE(vorlan::testing::spinUntil([&] {
        settle();
        return !model->fetching();
    }));
    EXPECT_EQ(shownNames(*model->proxy()), (QStringList{"France", "Poland", "Germany"}));
    EXPECT_EQ(resets.size(), 0);
    EXPECT_GE(changed.size(), 1);
    EXPECT_GE(layouts.size(), 1);
    EXPECT_EQ(postsNamed("PingedAtChangedNotification").size(), 2u);
}

TEST_F(CountriesModelTest, ARefreshWhileAPassRunsStartsNothingNew) {
    scriptInventory();
    usePingingManager();
    pinging->latencies = {{"DE", 25}};
    // Holds back the answers, which keeps the first pass open while the refresh is posted.
    pinging->holdPings = true;
    preserved->setEnablePing(true);
    auto model = makeCountriesModel();
    model->addObservers();
    model->loadCountries();
    settle();
    ASSERT_TRUE(model->fetching());
    platform::NotificationCenter::defaultCenter().post("RefreshPingValues");
    settle();
    EXPECT_EQ(pinging->countryPings, 1);
    // Turned off before the release, so that the city pings which follow the country answer are
    // not held as well.
    pinging->holdPings = false;
    pinging->releasePings();
    ASSERT_TRUE(vorlan::testing::spinUntil([&] {
        settle();
        return !model->fetching();
    }));
    // Still one after the pass has ended: the refresh was dropped, not postponed.
    EXPECT_EQ(pinging->countryPings, 1);
    EXPECT_EQ(pinging->cityPings, 1);
}

TEST_F(CountriesModelTest, APassTheSdkNeverAnswersEndsUnmeasuredAndALateAnswerIsDropped) {
    scriptInventory();
    usePingingManager();
    pinging->latencies = {{"DE", 25}, {"PL", 5}, {"FR", 40}};
    pinging->holdPings = true;
    preserved->setEnablePing(true);
    // Static, so it holds for the models of later tests too; the 30 seconds are put back once the
    // pass has ended.
    CountriesModel::setPingTimeout(std::chrono::milliseconds(50));
    auto model = makeCountriesModel();
    model->loadCountries();
    ASSERT_TRUE(vorlan::testing::spinUntil([&] {
        settle();
        return !model->fetching();
    }));
    CountriesModel::setPingTimeout(std::chrono::seconds(30));
    EXPECT_EQ(shownNames(*model->proxy()), (QStringList{"Poland", "Germany", "France"}))
        << "unmeasured: the popularity order of equal latencies";
    // Still the interleaved order of a load without pinging, since the city stage never ran. The
    // shown names could not tell the two apart: 5, 25 and 40 would give the same order as
    // popularity.
    EXPECT_EQ(idsOf(*model->contentWithCities()), (QStringList{"DE", "11", "12", "PL", "21", "FR"}));
    EXPECT_EQ(postsNamed("PingedAtChangedNotification").size(), 1u) << "the header stops waiting";
    // The notification goes out on a timeout too, but no time of measurement is stored.
    EXPECT_FALSE(preserved->pingedAt().has_value());

    pinging->holdPings = false;
    pinging->releasePings();
    settle();
    EXPECT_EQ(pinging->cityPings, 0) << "the late answer started nothing";
    EXPECT_EQ(postsNamed("PingedAtChangedNotification").size(), 1u);
}

TEST_F(CountriesModelTest, SortChoicesSetTheFlagsAndTheOrder) {
    // The sort flags live in this shared object, not in the model.
    auto &app = api::AppManager::shared();
    auto model = makeCountriesModel();
    model->selectSort(SortOption::Alphabetical);
    EXPECT_EQ(model->sortDescriptors(), descriptorsFor(SortOrder::Name));
    EXPECT_TRUE(app.isAlphabaticalSortingEnabled);
    model->selectSort(SortOption::Popularity);
    EXPECT_EQ(model->sortDescriptors(), descriptorsFor(SortOrder::Rank));
    EXPECT_TRUE(app.isPopularitySortingEnabled);
    EXPECT_FALSE(app.isAlphabaticalSortingEnabled);
    // Ping while pinging is off: the popularity order, flags as they were.
    model->selectSort(SortOption::Alphabetical);
    // The view falls back to the popularity descriptors while the flags go on naming the
    // alphabetical choice made just before.
    model->selectSort(SortOption::Ping);
    EXPECT_EQ(model->sortDescriptors(), descriptorsFor(SortOrder::Rank));
    EXPECT_TRUE(app.isAlphabaticalSortingEnabled);
    EXPECT_FALSE(app.isPingSortingEnabled);

    auto a = inventory::Server::make("1", inventory::ServerType::Country, "A", "berlin");
    auto b = inventory::Server::make("2", inventory::ServerType::Country, "B", "Berlin");
    auto c = inventory::Server::make("3", inventory::ServerType::Country, "C", "Berlin");
    a->setPriority(1);
    b->setPriority(2);
    c->setPriority(2);
    // Locations 2 and 3 are equal in name and priority and keep their input order.
    EXPECT_EQ(idsOf(CountriesModel::sortLocations({a, b, c}, 0)), (QStringList{"2", "3", "1"}));
    EXPECT_TRUE(app.isAlphabaticalSortingEnabled);
    EXPECT_EQ(idsOf(CountriesModel::sortLocations({a, b, c}, 1)), (QStringList{"2", "3", "1"}));
    EXPECT_TRUE(app.isPopularitySortingEnabled);
    // Option 7 matches no sort, so the list comes back in its input order: 3, 1, 2.
    EXPECT_EQ(idsOf(CountriesModel::sortLocations({c, a, b}, 7)), (QStringList{"3", "1", "2"}));
    EXPECT_TRUE(app.isPopularitySortingEnabled) << "an unknown option leaves the flags alone";
}

// The same location is stored in both lists, so only the row type tells which list is shown. Both
// loads fill the rows before they return; nothing is waited for.
TEST_F(CountriesModelTest, RecentsAndFavouritesAreTheirOwnRows) {
    auto berlin = inventory::Server::make("11", inventory::ServerType::City, "DE", "Berlin");
    preserved->setRecents({berlin});
    preserved->setFavorites({berlin});
    auto model = makeCountriesModel();
    model->loadRecents();
    EXPECT_EQ(shownNames(*model->proxy()), (QStringList{"Berlin"}));
    EXPECT_EQ(model->proxy()->index(0, 0).data(LocationListModel::RowTypeRole).toInt(), int(RowType::Recent));
    model->loadFavorites();
    EXPECT_EQ(model->favoritesCount(), 1);
    EXPECT_EQ(model->proxy()->index(0, 0).data(LocationListModel::RowTypeRole).toInt(),
              int(RowType::Favorite));
    EXPECT_TRUE(model->proxy()->index(0, 0).data(LocationListModel::FavoriteRole).toBool());
}

} // namespace
} // namespace vorlan::locations::testing
